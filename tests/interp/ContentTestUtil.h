// Helpers of the content interpreter tests: content run on a page of 100 x 100 points at
// 72 dpi with resources written as value text (direct streams allowed), traced by the
// recording device; and selections of trace lines.
#pragma once
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "interp/ContentInterpreter.h"
#include "interp/OutputDev.h"
#include "interp/TraceOutputDev.h"
#include "reader/MemStream.h"
#include "support/ValueText.h"

namespace interp_test {

inline PdfValue contentStream(const std::string& bytes) {
  PdfValue none;
  none.makeNull();
  PdfValue v;
  v.makeStream(new MemStream(bytes.data(), 0, static_cast<uint32_t>(bytes.size()), none));
  return v;
}

// Runs content through a page interpreter on the device; the device sees the page set-up
// and, when the interpreter ends, finishPage.
inline void runContent(OutputDev* out, const std::string& content, const std::string& resources = "",
                       AbortCheckFunc abortCheck = nullptr, void* abortData = nullptr,
                       void (*afterSetup)(OutputDev*) = nullptr) {
  vorn_test::ValueText vt;
  PdfValue res;
  res.makeNull();
  if (!resources.empty()) res = vt.parse(resources);
  {
    const GfxBox box{0, 0, 100, 100};
    ContentInterpreter interpreter(nullptr, out, 1, res.isDict() ? res.dictValue() : nullptr, 72, 72, box, nullptr, 0,
                                   abortCheck, abortData);
    if (afterSetup) afterSetup(out);
    const std::string bytes = content;
    PdfValue stream = contentStream(bytes);
    interpreter.executeContent(stream, true);
    stream.release();
  }
  res.release();
}

// The trace of the content alone: without the page set-up, the final flush and the page
// end.
inline std::string traceContent(const std::string& content, const std::string& resources = "",
                                const TraceOutputDev::Options& options = TraceOutputDev::Options()) {
  TraceOutputDev dev(nullptr, options);
  runContent(&dev, content, resources, nullptr, nullptr,
             [](OutputDev* d) { static_cast<TraceOutputDev*>(d)->clear(); });
  std::string text = dev.text();
  const std::string tail = "flushOutput\nfinishPage\n";
  if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
    text.resize(text.size() - tail.size());
  }
  return text;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The lines whose operation (first word) is one of the names.
inline std::vector<std::string> select(const std::string& text, std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const std::string& line : lines(text)) {
    const std::string op = line.substr(0, line.find(' '));
    for (const char* n : names) {
      if (op == n) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

inline int count(const std::string& text, const char* name) { return static_cast<int>(select(text, {name}).size()); }

// A device with nothing but the required queries: everything else is the base behaviour.
class BareDevice : public OutputDev {
 public:
  bool isTopDown() override { return false; }
  bool wantsGlyphCalls() override { return true; }
  bool runsType3Glyphs() override { return true; }
};

}  // namespace interp_test
