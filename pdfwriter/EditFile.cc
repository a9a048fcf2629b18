/*
 * Runs an editor callback on the PDF at a path and turns whatever goes wrong, thrown or returned,
 * into false plus a message. EditFile reads the file afresh for its one edit, while EditSession
 * holds on to the parsed Document between calls and reuses it if the file's size and closing bytes
 * still match. Both go through runEdit, which opens the file, obtains a Document, calls the editor
 * and closes the file again. ScratchCopy serves work done on a temporary copy: Make first, then
 * Publish to move it over the target, or Discard.
 */
#include "pdfwriter/EditFile.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "platform/Files.h"

namespace PdfParser {

namespace {

// The message of whatever an editor or the opening threw.
template <typename Fn>
bool guarded(Fn fn, std::string* message) {
  // A plain false from fn leaves the message alone, so fn sets its own reason. bad_alloc derives
  // from std::exception and has to be caught before it.
  try {
    return fn();
  } catch (const std::string& m) {
    *message = m;
  } catch (const std::bad_alloc&) {
    *message = "Out of memory.";
  } catch (const std::exception& e) {
    *message = e.what();
  } catch (...) {
    *message = "Unknown exception thrown.";
  }
  return false;
}

std::unique_ptr<FileIO> openFile(const char* path, plat::DWORD access, std::string* message) {
  std::unique_ptr<FileIO> file;
  guarded([&] {
    file.reset(new FileIO(path, access, plat::FILE_SHARE_READ));
    if (!file->IsOpen()) {
      // Dropped before the throw, because the caller recognises failure by the null pointer alone.
      file.reset();
      throw std::string("File not found.");
    }
    return true;
  }, message);
  return file;
}

int editsUntilFailure = 0;
bool reuseDocuments = true;

// The bytes of the file from offset to its end (at most a few sections' worth); false when
// they cannot all be read.
bool readTail(BaseIO& io, int64_t offset, std::string* bytes) {
  const int64_t size = io.Size();
  constexpr int64_t kMaxTail = int64_t(1) << 20;
  // An offset equal to the size is valid and gives an empty tail; more than 1 MiB (1048576 bytes)
  // after the offset counts as failure.
  if (offset < 0 || offset > size || size - offset > kMaxTail) return false;
  bytes->assign(static_cast<size_t>(size - offset), '\0');
  if (bytes->empty()) return true;
  return io.Seek(offset, kSeekStart) == offset &&
         io.Read(&(*bytes)[0], static_cast<int64_t>(bytes->size())) == static_cast<int64_t>(bytes->size());
}

}  // namespace

// With n = 3 the next two edits run, the third fails before its file is opened, and later ones run
// again. Zero or a negative n switches this off.
void FailNthEditForTest(int n) { editsUntilFailure = n > 0 ? n : 0; }

EditLock::~EditLock() = default;

// The Document an edit left, detached from its (closed) file, and what the file was then.
struct EditSession::Kept {
  std::string path;
  // Its io is null while it is kept; runEdit attaches the newly opened file before the next use.
  std::unique_ptr<Document> doc;
  int64_t size = 0;
  std::string tail;  // from the newest section's "xref" to the end
};

struct EditSession::State {
  // Guards only the kept pointer, not a running edit: Take moves the Document out, so an edit
  // works on it without holding the mutex.
  std::mutex mutex;
  std::unique_ptr<Kept> kept;
};

namespace {

// One edit: the file opened, the kept Document used again when the file is still as its
// last edit left it (else the file read), the editor under the lock. On success the
// Document is handed back through *keep (when keep is given) detached from the file.
bool runEdit(const char* path, const Editor& editor, std::string* message, EditLock* lock,
             std::unique_ptr<EditSession::Kept>* keep, std::unique_ptr<EditSession::Kept> kept, bool durable = true,
             bool readOnly = false);

}  // namespace

bool EditFile(const char* path, const Editor& editor, std::string* message, EditLock* lock) {
  return runEdit(path, editor, message, lock, nullptr, nullptr);
}

EditSession::EditSession() : state_(new State) {}
EditSession::~EditSession() = default;

void EditSession::SetReuseForTest(bool reuse) { reuseDocuments = reuse; }

std::unique_ptr<EditSession::Kept> EditSession::Take(const char* path) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  std::unique_ptr<Kept> kept = std::move(state_->kept);
  // A Document kept for another path is destroyed here, not put back. A null path matches nothing,
  // which is how End empties the session.
  if (kept && (!path || kept->path != path)) kept.reset();
  return kept;
}

void EditSession::Keep(std::unique_ptr<Kept> kept) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->kept = std::move(kept);
}

void EditSession::End() { Take(nullptr); }

bool EditSession::Read(const char* path, const Editor& reader, std::string* message) {
  std::unique_ptr<Kept> kept = Take(path);
  // Take has already emptied the session, so with reuse off the old Document is gone as well as
  // unused.
  if (!reuseDocuments) kept.reset();
  std::unique_ptr<Kept> next;
  const bool ok = runEdit(path, reader, message, nullptr, &next, std::move(kept), true, true);
  if (next) Keep(std::move(next));
  return ok;
}

void EditSession::CopiedTo(const char* from, const char* to) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  // The kept Document now answers to the copy's path; the size and tail comparison in runEdit
  // still decides whether it fits that file.
  if (state_->kept && from && to && state_->kept->path == from) state_->kept->path = to;
}

bool EditSession::Edit(const char* path, const Editor& editor, std::string* message, EditLock* lock, bool durable) {
  std::unique_ptr<Kept> kept = Take(path);
  if (!reuseDocuments) kept.reset();
  std::unique_ptr<Kept> next;
  const bool ok = runEdit(path, editor, message, lock, &next, std::move(kept), durable);
  if (next) Keep(std::move(next));
  return ok;
}

namespace {

bool runEdit(const char* path, const Editor& editor, std::string* message, EditLock* lock,
             std::unique_ptr<EditSession::Kept>* keep, std::unique_ptr<EditSession::Kept> kept, bool durable,
             bool readOnly) {
  std::string ignored;
  if (!message) message = &ignored;
  message->clear();
  // The readOnly test comes first, so reads do not use up the countdown.
  if (!readOnly && editsUntilFailure > 0 && --editsUntilFailure == 0) {
    *message = "The edit failed (test seam).";
    return false;
  }
  std::unique_ptr<FileIO> file =
      openFile(path, readOnly ? plat::GENERIC_READ : plat::GENERIC_READ | plat::GENERIC_WRITE, message);
  if (!file) return false;
  file->SetDurable(durable);
  std::unique_ptr<Document> doc;
  if (kept) {
    std::string tail;
    const int64_t size = file->Size();
    // With a kept size of 50000 and a tail of 1200 bytes, the file must still be 50000 long and
    // its bytes from 48800 on must be identical.
    if (size == kept->size && readTail(*file, size - static_cast<int64_t>(kept->tail.size()), &tail) &&
        tail == kept->tail) {
      doc = std::move(kept->doc);
      doc->io = file.get();
      doc->xref->ResetReadBudget(size);
    }
    // Frees a Document that did not match before the file is parsed again.
    kept.reset();
  }
  if (!doc && !guarded([&] {
        doc.reset(new Document(file.get(), -1));
        return true;
      }, message)) {
    // The lock has not been entered yet, so there is no Leave to make up for.
    return false;
  }
  // Entered only after opening and parsing, which keeps the time under the lock short. Exceptions
  // from the editor stop in guarded, so they cannot skip Leave.
  if (lock) lock->Enter();
  const bool ok = guarded([&] {
    if (editor(*doc)) return true;
    *message = doc->FailureMessage().empty() ? "The edit was refused." : doc->FailureMessage();
    return false;
  }, message);
  // Only a Document whose every change reached the file is kept.
  if (ok && keep && doc->IsOpen() && doc->xref->newest && !doc->xref->sectionOffsets.empty()) {
    auto next = std::make_unique<EditSession::Kept>();
    next->path = path;
    next->size = file->Size();
    // If the tail cannot be read or is too long, nothing is kept, but the edit still counts as
    // successful.
    if (readTail(*file, doc->xref->sectionOffsets.back(), &next->tail)) {
      doc->io = nullptr;
      next->doc = std::move(doc);
      *keep = std::move(next);
    }
  }
  // The Document holds a raw pointer to the file, so it goes first; the file is then closed before
  // the lock is left.
  doc.reset();
  file.reset();
  if (lock) lock->Leave();
  return ok;
}

}  // namespace

ScratchCopy::~ScratchCopy() { Discard(); }

bool ScratchCopy::Make(const char* path, std::string* message) {
  Discard();
  const std::string real = plat::finalPathOf(path ? path : "");
  const size_t slash = real.find_last_of('/');
  // "/a.pdf" gives "/", "/x/a.pdf" gives "/x", and a bare name gives the current directory.
  // Staying in the target's folder lets Publish replace it by a move.
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : real.substr(0, slash));
  FILE* in = std::fopen(real.c_str(), "rb");
  if (!in) {
    *message = "The file " + real + " could not be read.";
    return false;
  }
  std::string temp;
  FILE* out = plat::createRandomTempFile(folder, "qvb", ".tmp", "wb", &temp);
  bool ok = out != nullptr;
  if (ok) {
    char block[64 * 1024];
    size_t n;
    while (ok && (n = std::fread(block, 1, sizeof block, in)) > 0) ok = std::fwrite(block, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    // Buffered bytes may be written only at the close, so a failing close spoils the copy too.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) plat::removeFile(temp.c_str());
  }
  std::fclose(in);
  if (!ok) {
    *message = "A scratch copy of " + real + " could not be made beside it.";
    return false;
  }
  // Set only once the copy is complete; after a failed Make, scratch_ is empty and Publish
  // refuses.
  target_ = real;
  scratch_ = temp;
  return true;
}

bool ScratchCopy::Publish(std::string* message) {
  if (scratch_.empty()) {
    *message = "There is no scratch copy to publish.";
    return false;
  }
  FILE* f = std::fopen(scratch_.c_str(), "rb");
  // The contents are flushed before the move, so the target's name is not given to data still
  // waiting to be written.
  bool ok = f && plat::flushToDisk(f);
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    *message = "The scratch copy " + scratch_ + " could not be flushed to the disk.";
  } else {
    // Must precede the move, which replaces the file whose mode is being taken over.
    plat::adoptFileMode(target_.c_str(), scratch_.c_str());
    if (!plat::MoveFileExA(scratch_.c_str(), target_.c_str(), plat::MOVEFILE_REPLACE_EXISTING)) {
      ok = false;
      // The move may have been made with only the folder's flush failing.
      const bool moved = !plat::sameFile(scratch_.c_str(), scratch_.c_str());
      if (moved) scratch_.clear();
      *message = moved ? "The folder of " + target_ + " could not be flushed to the disk."
                       : "The scratch copy could not be moved over " + target_ + ".";
    }
  }
  if (!ok) {
    Discard();
    return false;
  }
  // The scratch name no longer belongs to this object; clearing it leaves the destructor nothing
  // to remove.
  scratch_.clear();
  return true;
}

void ScratchCopy::Discard() {
  if (!scratch_.empty()) plat::removeFile(scratch_.c_str());
  scratch_.clear();
}

bool CompactFile(const char* input, const char* output, std::string* message) {
  std::string ignored;
  if (!message) message = &ignored;
  message->clear();
  std::unique_ptr<FileIO> file = openFile(input, plat::GENERIC_READ, message);
  if (!file) return false;
  return guarded([&] {
    // Local to the lambda, so it is destroyed before the file it reads from.
    Document doc(file.get(), -1);
    if (doc.CompactRewriteTo(output)) return true;
    *message = doc.FailureMessage();
    return false;
  }, message);
}

}  // namespace PdfParser
