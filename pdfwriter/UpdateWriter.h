// The incremental update every editor of Document appends: the objects it changed or made,
// one cross-reference section listing exactly those, a trailer naming the previous section
// by /Prev, and a new end marker.
//
// The whole update is built in memory first, at the offsets it will have in the file (the
// file's size plus the position in the buffer), after the editor has checked its arguments
// and built its new values; building it reads the file's last byte and nothing else. Commit
// then appends the body (the CR LF a file without a final line end needs, the objects, the
// section and the trailer) with checked writes and a flush, then "startxref", the section's
// offset and "%%EOF", and flushes again. When anything fails the file is cut back to its old
// size and flushed, and Commit is false: a torn update never becomes the newest revision,
// since its "startxref" is the last thing written. The document's table, section list and
// trailer change only after the update is on the disk.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdfwriter/ByteIO.h"
#include "pdfwriter/PdfObject.h"

namespace PdfParser {

class Document;

class UpdateWriter {
 public:
  // Reads the file's size and last byte (false from Ready() when it cannot).
  explicit UpdateWriter(Document& doc);
  bool Ready() const { return ready_; }

  // The offset the next byte will have in the file.
  int64_t Position() const { return base_ + buffer_.Position(); }
  // A number for a new object (from the table's entry count upward, in order).
  int NewObjectNumber();
  // Writes an indirect object and lists it (in use, at its offset, with its generation). A
  // direct object (number 0) is not written: its container carries it.
  void WriteObject(Object& object);
  void WriteBytes(const char* text);
  // Lists an object as freed.
  void FreeObject(int number);
  // The trailer that will be written (a copy of the document's, made at the first call);
  // an editor puts a changed direct value there.
  Dictionary& Trailer();

  // Writes the section, the trailer and the end and appends the update to the file. The
  // page-duplication form puts no line end before "xref" (the editor wrote it) and one after
  // "%%EOF". False with *message when the file could not take it (the file is as it was).
  bool Commit(bool duplicationForm, std::string* message);

 private:
  struct Line {
    int number;
    int64_t offset;
    uint16_t generation;
    bool free;
  };
  void Apply(int64_t sectionOffset, int64_t trailerOffset);

  Document& doc_;
  MemoryIO buffer_;
  int64_t base_ = 0;
  bool ready_ = false;
  int newObjects_ = 0;
  std::vector<Line> lines_;
  std::unique_ptr<Dictionary> trailer_;
};

}  // namespace PdfParser
