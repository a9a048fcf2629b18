/*
 * Gathers changed objects in a memory buffer and appends them to the open file as one update. An
 * editor checks Ready(), numbers and writes or frees its objects, may alter Trailer(), and then
 * calls Commit once. Every object written or freed leaves a Line, used twice: for its entry in the
 * cross-reference section and, after the file has taken the update, for the table in memory
 * through Apply. All offsets rest on the file size seen by the constructor.
 */
#include "pdfwriter/UpdateWriter.h"

#include <cstdio>

#include "pdfwriter/Document.h"
#include "platform/PlatformTypes.h"

namespace PdfParser {

namespace {

// Offsets and generations of a cross-reference line: ten and five digits.
constexpr int64_t kMaxTableOffset = 9999999999LL;

// Offset 1234 with generation 0 gives "0000001234 00000 n" plus CR LF, exactly 20 bytes. The
// format demands this fixed length, which an offset of more than ten digits would break.
std::string entryLine(int64_t offset, unsigned generation, char kind) {
  char line[32];
  std::snprintf(line, sizeof line, "%010lld %05u %c\r\n", static_cast<long long>(offset), generation, kind);
  return line;
}

// A double holds whole numbers exactly up to 2^53, far beyond a ten-digit offset.
Number* wholeNumber(int64_t v) {
  Number* n = new Number;
  n->SetValue(static_cast<double>(v), 0);
  return n;
}

}  // namespace

UpdateWriter::UpdateWriter(Document& doc) : doc_(doc) {
  BaseIO& io = *doc.io;
  const int64_t size = io.Size();
  // Any early return leaves ready_ false; an empty file is turned down as well.
  if (size <= 0 || io.Seek(-1, kSeekEnd) != size - 1) return;
  unsigned char last = 0;
  if (io.Read(&last, 1) != 1) return;
  // If a 1000-byte file lacks a final line end, CR LF takes bytes 1000 and 1001 and the first
  // object starts at 1002.
  base_ = size;
  // The update starts on a line of its own.
  if (last != '\r' && last != '\n') Put(buffer_, "\r\n");
  ready_ = true;
}

int UpdateWriter::NewObjectNumber() {
  // The table does not grow until Apply, so the counter keeps numbers distinct: with 40 entries
  // the calls give 40, then 41.
  return static_cast<int>(doc_.xref->entries.size()) + newObjects_++;
}

void UpdateWriter::WriteObject(Object& object) {
  if (object.objectNumber <= 0) return;
  // Taken before writing, because WriteTopLevel moves the buffer's position.
  const int64_t offset = Position();
  object.WriteTopLevel(buffer_);
  lines_.push_back(Line{object.objectNumber, offset, object.generation, false});
}

void UpdateWriter::WriteBytes(const char* text) { Put(buffer_, text); }

void UpdateWriter::FreeObject(int number) {
  // Generation 65535 marks a number that is not to be used again.
  if (number > 0) lines_.push_back(Line{number, 0, 65535, true});
}

Dictionary& UpdateWriter::Trailer() {
  // Edits to this copy reach the file; Apply itself sets only /Prev and /Size in the document's
  // own trailer.
  if (!trailer_) trailer_.reset(new Dictionary(*doc_.trailer));
  return *trailer_;
}

bool UpdateWriter::Commit(bool duplicationForm, std::string* message) {
  XrefTable& table = *doc_.xref;
  for (const Line& line : lines_) {
    if (line.offset > kMaxTableOffset) {
      *message = "The file is too large for a cross reference table.";
      return false;
    }
  }
  int64_t sectionAt;
  if (duplicationForm) {
    sectionAt = Position();
    Put(buffer_, "xref\r\n");
  } else {
    // Skips the CR LF put in front, so that startxref points at the "x" of "xref": at position
    // 5000 the section is at 5002.
    sectionAt = Position() + 2;
    Put(buffer_, "\r\nxref\r\n");
  }
  Put(buffer_, "0 1\r\n0000000000 65535 f\r\n");
  // Each object forms a subsection of its own, so the lines need neither sorting nor grouping.
  for (const Line& line : lines_) {
    Put(buffer_, std::to_string(line.number) + " 1\r\n");
    Put(buffer_, line.free ? entryLine(0, 65535, 'f') : entryLine(line.offset, line.generation, 'n'));
  }
  const int64_t trailerAt = Position();
  Put(buffer_, "trailer\r\n");
  Dictionary& trailer = Trailer();
  const int64_t previous = table.sectionOffsets.empty() ? 0 : table.sectionOffsets.back();
  trailer.Set("/Prev", wholeNumber(previous));
  // One more than the highest number given out: 40 entries and two new objects make 42.
  const int64_t entryCount = static_cast<int64_t>(table.entries.size()) + newObjects_;
  if (trailer.Get("/Size")) trailer.Set("/Size", wholeNumber(entryCount));
  trailer.Write(buffer_);
  Put(buffer_, "\r\n");
  const std::string tail =
      "startxref\r\n" + std::to_string(sectionAt) + "\r\n%%EOF" + (duplicationForm ? "\r\n" : "");

  BaseIO& io = *doc_.io;
  FileIO* file = dynamic_cast<FileIO*>(&io);
  const char* stage = "";
  bool ok = false;
  // The buffered offsets hold only if the file still ends at base_; the seek also places the write
  // there.
  if (io.Seek(0, kSeekEnd) != base_) {
    stage = "The file changed while it was being edited.";
  } else if (io.Write(buffer_.Data(), buffer_.Size()) != buffer_.Size()) {
    stage = "Writing the update failed.";
  } else if (!io.Flush()) {
    stage = "Flushing the update to the disk failed.";
  } else if (io.Write(tail.data(), static_cast<int64_t>(tail.size())) != static_cast<int64_t>(tail.size())) {
    stage = "Writing the end of the update failed.";
  } else if (!io.Flush()) {
    stage = "Flushing the end of the update to the disk failed.";
  } else {
    ok = true;
  }
  if (!ok) {
    std::string why = stage;
    // Read before the rollback, whose own file calls could replace the error.
    if (file && file->LastError()) why += " " + FileErrorText(file->LastError());
    io.Seek(base_, kSeekStart);
    if (io.Seek(0, kSeekCurrent) != base_ || !io.Truncate() || !io.Flush()) {
      why += " The file could not be cut back to its old size.";
    }
    *message = why;
    return false;
  }
  Apply(sectionAt, trailerAt);
  return true;
}

void UpdateWriter::Apply(int64_t sectionOffset, int64_t trailerOffset) {
  XrefTable& table = *doc_.xref;
  // The index the new section gets from push_back below, so it is taken first; it is capped to fit
  // 16 bits.
  const uint16_t section = static_cast<uint16_t>(table.sectionOffsets.size() > 65535 ? 65535 : table.sectionOffsets.size());
  const int64_t previous = table.sectionOffsets.empty() ? 0 : table.sectionOffsets.back();
  const size_t count = table.entries.size() + static_cast<size_t>(newObjects_);
  if (table.entries.size() < count) table.entries.resize(count);
  // If a number was listed twice, the later line decides.
  for (const Line& line : lines_) {
    if (static_cast<size_t>(line.number) >= table.entries.size()) table.entries.resize(static_cast<size_t>(line.number) + 1);
    XrefEntry& e = table.entries[static_cast<size_t>(line.number)];
    e.offset = line.free ? 0 : line.offset;
    e.generation = line.generation;
    e.section = section;
    e.free = line.free;
  }
  table.sectionOffsets.push_back(sectionOffset);
  table.trailerOffset = trailerOffset;
  doc_.trailer->Set("/Prev", wholeNumber(previous));
  if (doc_.trailer->Get("/Size")) doc_.trailer->Set("/Size", wholeNumber(static_cast<int64_t>(count)));
}

}  // namespace PdfParser
