// Helpers of the object-model tests: objects written to text, text parsed into objects,
// documents over memory copies of fixtures, and files in a fresh folder.
#pragma once
#include <memory>
#include <string>

#include "pdfwriter/ByteIO.h"
#include "pdfwriter/Document.h"
#include "pdfwriter/ObjectParser.h"
#include "pdfwriter/PdfObject.h"
#include "support/TestSupport.h"

namespace pdfwriter_test {

inline std::string bytesOf(PdfParser::MemoryIO& io) {
  return io.Size() ? std::string(reinterpret_cast<const char*>(io.Data()), static_cast<size_t>(io.Size())) : "";
}

// The body an object writes.
inline std::string written(PdfParser::Object& o) {
  PdfParser::MemoryIO io;
  o.Write(io);
  return bytesOf(io);
}

inline std::string writtenTopLevel(PdfParser::Object& o) {
  PdfParser::MemoryIO io;
  o.WriteTopLevel(io);
  return bytesOf(io);
}

// Text in a memory io the parser reads.
struct TextIO {
  explicit TextIO(const std::string& text) : io(text.data(), static_cast<int64_t>(text.size())) {}
  int64_t position() { return io.Size() ? io.Seek(0, PdfParser::kSeekCurrent) : 0; }
  std::string rest() { return bytesOf(io).substr(static_cast<size_t>(position())); }
  PdfParser::MemoryIO io;
};

// One object parsed from text; null with the message in *error.
inline std::unique_ptr<PdfParser::Object> parse(const std::string& text, std::string* error = nullptr,
                                                std::string* rest = nullptr) {
  TextIO t(text);
  std::string e;
  std::unique_ptr<PdfParser::Object> o(PdfParser::ParseObject(t.io, &e));
  if (error) *error = e;
  if (rest) *rest = t.rest();
  return o;
}

inline std::string fixture(const std::string& name) { return vorn_test::fixturePath("objmodel/" + name); }

// A document over a memory copy of a fixture's bytes; the copy lives beside it.
struct MemoryDocument {
  explicit MemoryDocument(const std::string& bytes) : io(bytes.data(), static_cast<int64_t>(bytes.size())) {
    doc.reset(new PdfParser::Document(&io, -1));
  }
  std::string bytes() { return bytesOf(io); }
  PdfParser::MemoryIO io;
  std::unique_ptr<PdfParser::Document> doc;
};

// The message a document's opening throws ("" when it opens).
inline std::string openMessage(const std::string& bytes) {
  PdfParser::MemoryIO io(bytes.data(), static_cast<int64_t>(bytes.size()));
  try {
    PdfParser::Document doc(&io, -1);
  } catch (const std::string& m) {
    return m;
  }
  return "";
}

}  // namespace pdfwriter_test
