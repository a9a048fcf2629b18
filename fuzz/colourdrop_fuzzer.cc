// Content bytes through the colour dropper's emission rules (with colour spaces that give
// the Red separation something to find); the text it writes must tokenise again without an
// error token, and give the same text when dropped a second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ErrorReport.h"
#include "pdfwriter/ColourDrop.h"
#include "reader/MemStream.h"
#include "reader/PdfLexer.h"
#include "reader/PdfValue.h"

namespace {

std::string drop(const std::string& content, bool* ok) {
  PdfValue none;
  none.makeNull();
  std::string out, why;
  *ok = dropColourText(nullptr, new MemStream(content.data(), 0, static_cast<uint32_t>(content.size()), none), nullptr,
                       &out, &why);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 20)) return 0;
  setErrorQuiet(true);
  const std::string input(reinterpret_cast<const char*>(data), size);
  bool ok = false;
  const std::string out = drop(input, &ok);
  if (!ok) return 0;
  // Re-tokenise: every token of the output is one the lexer accepts. Inline image data is
  // copied as it came, so only outputs without one are held to it.
  if (out.find("BI ") == std::string::npos) {
    PdfValue none;
    none.makeNull();
    PdfLexer lexer(nullptr, new MemStream(out.data(), 0, static_cast<uint32_t>(out.size()), none));
    for (;;) {
      PdfValue token;
      lexer.nextToken(&token);
      const bool end = token.isEOF();
      if (token.isError()) std::abort();
      token.release();
      if (end) break;
    }
    bool again = false;
    if (drop(out, &again) != out || !again) std::abort();
  }
  return 0;
}
