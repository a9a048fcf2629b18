// The ends of the whole-file rewriters: the one place where a rewrite reaches the disk. A
// new file is written beside the target (in its folder, under a fresh name), flushed,
// opened again with the engine and checked to hold the same number of pages, and only
// then moved over the target; any failure removes the new file and leaves the target as
// it was.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "pdfwriter/EngineRewriter.h"

class EngineDocument;

struct RewriteReport {
  RewriteRefusal refusal = RewriteRefusal::none;
  std::string message;
  EngineRewriteStats stats;
};

// Publishes the bytes body writes as the file target (a symbolic link is followed and the
// file it names replaced; the new file takes the old one's mode, or a new file's). body
// returns false (with report filled) to give up. beforeMove runs once the new file has
// passed its check, just before the move (a document reading the target closes there).
bool publishNewFile(const std::string& target, int32_t expectedPages,
                    const std::function<bool(FILE* out, RewriteReport* report)>& body,
                    const std::function<void()>& beforeMove, RewriteReport* report);

// Rewrites an open document into target, with the font pass when embedFonts is set. The
// document is taken over and deleted before the move (target may be its own file).
bool rewriteDocumentToFile(EngineDocument* doc, const std::string& target, bool embedFonts, RewriteReport* report);

// Rewrites a PDF file in place: compactFile opens it sharing nothing, embedNonEmbeddedFonts
// shares it for reading and writing and runs the font pass first. True when the file was
// rewritten.
bool compactFile(const char* fileName, RewriteReport* report = nullptr);
bool embedNonEmbeddedFonts(const char* fileName, RewriteReport* report = nullptr);
