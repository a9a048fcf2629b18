// One edit of a PDF file through the editable object model: the file opened for reading and
// writing (others may only read it meanwhile), a Document over its newest revision, one
// editor, then both closed. Thrown messages become a false result and the message, so no
// exception leaves.
#pragma once
#include <functional>
#include <memory>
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

// Consecutive edits of one file that keep its Document in memory between them, so that a run
// of N updates reads the file's cross-reference sections once instead of N times. Each Edit
// opens and closes the file as EditFile does (the same access, share mode, lock and test
// seam); the kept Document is used again only when the file is the one its last edit left:
// the same path, the same size and the same bytes from its newest section to the end.
// Otherwise, and after any failed edit (whose changes to loaded objects never reached the
// file), the Document is read afresh. Safe to share between threads: a session kept by one
// is simply not found by another.
class EditSession {
 public:
  EditSession();
  ~EditSession();
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;

  // As EditFile. durable false: the update is not flushed to the disk (the file is a
  // ScratchCopy, made durable whole when it is published).
  bool Edit(const char* path, const Editor& editor, std::string* message, EditLock* lock = nullptr,
            bool durable = true);
  // Runs reader on the file opened for reading only (the kept Document when the file is as
  // the last edit left it), and keeps the Document; nothing is written, and the test seam
  // does not count it. A reader that changes the Document must return false (it is then
  // not kept). False with *message as Edit.
  bool Read(const char* path, const Editor& reader, std::string* message);
  // The file from was copied to the file to (a ScratchCopy): a Document kept for from
  // serves the next edits of to, under the same checks.
  void CopiedTo(const char* from, const char* to);
  // Drops the kept Document.
  void End();

  // Test switch: false makes every Edit read the file afresh.
  static void SetReuseForTest(bool reuse);

  struct Kept;  // the Document between edits (EditFile.cc)

 private:
  std::unique_ptr<Kept> Take(const char* path);
  void Keep(std::unique_ptr<Kept> kept);
  struct State;
  std::unique_ptr<State> state_;
};

// A copy of a file beside it (a symbolic link's target: the copy can replace it by a
// rename) that nobody else knows of, for a run of updates that need not reach the disk one
// by one. Publish flushes it to the disk once, gives it the file's permissions and renames
// it over the file (the folder flushed too); a copy not published is removed.
class ScratchCopy {
 public:
  ScratchCopy() = default;
  ~ScratchCopy();
  ScratchCopy(const ScratchCopy&) = delete;
  ScratchCopy& operator=(const ScratchCopy&) = delete;

  // Copies path; false with *message when the copy cannot be made (nothing is left then).
  bool Make(const char* path, std::string* message);
  // The copy's path, empty when there is none.
  const std::string& Path() const { return scratch_; }
  // False with *message when the copy could not be made durable or moved; it is removed
  // then and the file is as it was.
  bool Publish(std::string* message);
  // Removes the copy.
  void Discard();

 private:
  std::string target_, scratch_;
};

// Test seam: the n-th EditFile call from now (1 the next one) fails before it opens the
// file, with the message "The edit failed (test seam)."; 0 turns it off.
void FailNthEditForTest(int n);

// Writes the compacted form of input to output (beside it, then moved over it); input is
// only read.
bool CompactFile(const char* input, const char* output, std::string* message);

}  // namespace PdfParser
