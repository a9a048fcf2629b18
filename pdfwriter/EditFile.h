// One edit of a PDF file through the editable object model: the file opened for reading and
// writing (others may only read it meanwhile), a Document over its newest revision, one
// editor, then both closed. Thrown messages become a false result and the message, so no
// exception leaves.
#pragma once
#include <functional>
#include <string>

#include "pdfwriter/Document.h"

namespace PdfParser {

// The host's lock around the editor and the closing of the file (the library lock); the
// opening runs outside it.
class EditLock {
 public:
  virtual ~EditLock();
  virtual void Enter() = 0;
  virtual void Leave() = 0;
};

using Editor = std::function<bool(Document&)>;

// Runs editor on the file. False with *message when the file does not open ("File not
// found.", "Access denied.", ...), the document does not open (its message), or the editor
// refuses or throws (its message).
bool EditFile(const char* path, const Editor& editor, std::string* message, EditLock* lock = nullptr);

// Test seam: the n-th EditFile call from now (1 the next one) fails before it opens the
// file, with the message "The edit failed (test seam)."; 0 turns it off.
void FailNthEditForTest(int n);

// Writes the compacted form of input to output (beside it, then moved over it); input is
// only read.
bool CompactFile(const char* input, const char* output, std::string* message);

}  // namespace PdfParser
