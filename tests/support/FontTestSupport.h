// Helpers of the font-file tests: output sinks for the writers, fonttools dumps, corpus font
// extraction and Ghostscript runs.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace font_test {

// A copy of the bytes that lives until the test binary ends, for parsers built over a
// buffer they do not own.
const std::string& keepAlive(const std::string& bytes);

// A FoFiWriteFunc appending to a std::string (the stream).
void appendToString(void* stream, const char* bytes, int length);

// The lines of a fonttools_dump.py run ("truetype", "cff", "type1"), split into fields.
std::vector<std::vector<std::string>> fonttoolsDump(const std::string& kind,
                                                    const std::string& path);

// Font programs embedded in corpus PDFs, extracted once per test run; by kind ("t1",
// "ttf", "type1c", "cidfonttype0c", "opentype"). Empty when the corpus or qpdf is missing.
std::vector<std::string> corpusFontPrograms(const std::string& kind);

// The eexec sections of PostScript font text, decrypted (lead bytes dropped); hex sections
// end at the zero lines, a binary section at the end of the text.
std::vector<std::string> eexecSections(const std::string& text, bool hex = true);
// The "/name len RD <bytes> ND" glyphs of a decrypted private part, as plain Type 1
// charstrings (charstring encryption and lead bytes removed).
std::map<std::string, std::string> type1Glyphs(const std::string& privatePart);

// The files of a folder whose names end in suffix, sorted.
std::vector<std::string> filesIn(const std::string& folder, const std::string& suffix);

// Runs a PostScript program through Ghostscript into a one-bit raster; the status, the
// messages, and the count of black pixels.
struct GsResult {
  int status = -1;
  std::string messages;
  long inkPixels = 0;
};
GsResult runGhostscript(const std::string& program, int width = 600, int height = 300);

}  // namespace font_test
