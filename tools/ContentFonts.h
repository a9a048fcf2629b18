// What the page-content commands (add-content, watermark) share: their --font FACE[=FONTFILE]
// options, each made into an export font record from the standard-font metrics of FACE
// (resource names /QVB_F1, /QVB_F2... in the order given), and the content file.
#pragma once
#include <string>
#include <vector>

#include "pdfwriter/ExportFontRegistry.h"

struct ContentFontArgs {
  std::vector<std::string> rest;   // the arguments other than the --font options
  std::vector<std::string> faces;  // the faces, in order
  std::vector<std::string> files;  // per face its font file, or empty
};

// Takes the --font options out of args; false (with a message) when one lacks its value.
bool takeFontOptions(const std::vector<std::string>& args, ContentFontArgs* out, const char* command);
// Fills the registry with one record per face, under the face's name; false with *why for a
// face that is no standard font or a font file that cannot be read.
bool buildFontRecords(const ContentFontArgs& fonts, ExportFontRegistry* registry, std::string* why);
// The bytes of the content file; false with *why when it cannot be read or is too large.
bool readContentFile(const std::string& path, std::string* bytes, std::string* why);
