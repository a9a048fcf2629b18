// Helpers of the reader tests: values parsed from text, value dumps, and documents opened
// from fixtures or from bytes.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ByteString.h"
#include "platform/Files.h"
#include "reader/EngineDocument.h"
#include "reader/MemStream.h"
#include "reader/PdfLexer.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"
#include "reader/ValueParser.h"
#include "support/TestSupport.h"

namespace reader_test {

inline PdfValue nullValue() {
  PdfValue v;
  v.makeNull();
  return v;
}

// PdfValue::dump as a string.
inline std::string dumpValue(const PdfValue& v) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  v.dump(f);
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// A parser over its own copy of a text (the MemStream reads the copy in place, so the copy
// lives on the heap and stays put when the holder moves).
class TextParser {
 public:
  TextParser(const std::string& text, bool allowStreams, XrefResolver* xref) : text_(new std::string(text)) {
    Stream* s = new MemStream(text_->data(), 0, static_cast<uint32_t>(text_->size()), nullValue());
    parser_.reset(new ValueParser(xref, new PdfLexer(xref, s), allowStreams));
  }
  ValueParser* operator->() { return parser_.get(); }

 private:
  std::unique_ptr<std::string> text_;
  std::unique_ptr<ValueParser> parser_;
};

inline TextParser parserOver(const std::string& text, bool allowStreams = false, XrefResolver* xref = nullptr) {
  return TextParser(text, allowStreams, xref);
}

// The first value of the text, dumped.
inline std::string parseDump(const std::string& text) {
  auto parser = parserOver(text);
  ScopedValue v;
  parser->readValue(v.ptr());
  return dumpValue(v.get());
}

// All bytes of a stream from its start.
inline std::string readStream(Stream* s) {
  std::string out;
  s->rewind();
  unsigned char buf[4096];
  int n;
  while ((n = s->readBlock(buf, sizeof buf)) > 0) out.append(reinterpret_cast<char*>(buf), n);
  s->finish();
  return out;
}

struct DocDeleter {
  void operator()(EngineDocument* d) const { delete d; }
};
using DocPtr = std::unique_ptr<EngineDocument, DocDeleter>;

inline DocPtr openFile(const std::string& path, const char* owner = nullptr, const char* user = nullptr) {
  ByteString o(owner ? owner : ""), u(user ? user : "");
  return DocPtr(new EngineDocument(new ByteString(path.c_str()), owner ? &o : nullptr, user ? &u : nullptr, nullptr,
                                   plat::_SH_DENYNO));
}

inline DocPtr openFixture(const std::string& name, const char* owner = nullptr, const char* user = nullptr) {
  return openFile(vorn_test::fixturePath("reader/" + name), owner, user);
}

// A document over bytes that the caller keeps alive.
inline DocPtr openBytes(const std::string& bytes, const char* owner = nullptr, const char* user = nullptr) {
  ByteString o(owner ? owner : ""), u(user ? user : "");
  return DocPtr(new EngineDocument(new MemStream(bytes.data(), 0, static_cast<uint32_t>(bytes.size()), nullValue()),
                                   owner ? &o : nullptr, user ? &u : nullptr, nullptr));
}

inline std::string fixtureBytes(const std::string& name) {
  return vorn_test::readFile(vorn_test::fixturePath("reader/" + name));
}

}  // namespace reader_test
