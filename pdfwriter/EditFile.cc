#include "pdfwriter/EditFile.h"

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
  if (offset < 0 || offset > size || size - offset > kMaxTail) return false;
  bytes->assign(static_cast<size_t>(size - offset), '\0');
  if (bytes->empty()) return true;
  return io.Seek(offset, kSeekStart) == offset &&
         io.Read(&(*bytes)[0], static_cast<int64_t>(bytes->size())) == static_cast<int64_t>(bytes->size());
}

}  // namespace

void FailNthEditForTest(int n) { editsUntilFailure = n > 0 ? n : 0; }

EditLock::~EditLock() = default;

// The Document an edit left, detached from its (closed) file, and what the file was then.
struct EditSession::Kept {
  std::string path;
  std::unique_ptr<Document> doc;
  int64_t size = 0;
  std::string tail;  // from the newest section's "xref" to the end
};

struct EditSession::State {
  std::mutex mutex;
  std::unique_ptr<Kept> kept;
};

namespace {

// One edit: the file opened, the kept Document used again when the file is still as its
// last edit left it (else the file read), the editor under the lock. On success the
// Document is handed back through *keep (when keep is given) detached from the file.
bool runEdit(const char* path, const Editor& editor, std::string* message, EditLock* lock,
             std::unique_ptr<EditSession::Kept>* keep, std::unique_ptr<EditSession::Kept> kept);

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
  if (kept && (!path || kept->path != path)) kept.reset();
  return kept;
}

void EditSession::Keep(std::unique_ptr<Kept> kept) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->kept = std::move(kept);
}

void EditSession::End() { Take(nullptr); }

bool EditSession::Edit(const char* path, const Editor& editor, std::string* message, EditLock* lock) {
  std::unique_ptr<Kept> kept = Take(path);
  if (!reuseDocuments) kept.reset();
  std::unique_ptr<Kept> next;
  const bool ok = runEdit(path, editor, message, lock, &next, std::move(kept));
  if (next) Keep(std::move(next));
  return ok;
}

namespace {

bool runEdit(const char* path, const Editor& editor, std::string* message, EditLock* lock,
             std::unique_ptr<EditSession::Kept>* keep, std::unique_ptr<EditSession::Kept> kept) {
  std::string ignored;
  if (!message) message = &ignored;
  message->clear();
  if (editsUntilFailure > 0 && --editsUntilFailure == 0) {
    *message = "The edit failed (test seam).";
    return false;
  }
  std::unique_ptr<FileIO> file = openFile(path, plat::GENERIC_READ | plat::GENERIC_WRITE, message);
  if (!file) return false;
  std::unique_ptr<Document> doc;
  if (kept) {
    std::string tail;
    const int64_t size = file->Size();
    if (size == kept->size && readTail(*file, size - static_cast<int64_t>(kept->tail.size()), &tail) &&
        tail == kept->tail) {
      doc = std::move(kept->doc);
      doc->io = file.get();
      doc->xref->ResetReadBudget(size);
    }
    kept.reset();
  }
  if (!doc && !guarded([&] {
        doc.reset(new Document(file.get(), -1));
        return true;
      }, message)) {
    return false;
  }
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
    if (readTail(*file, doc->xref->sectionOffsets.back(), &next->tail)) {
      doc->io = nullptr;
      next->doc = std::move(doc);
      *keep = std::move(next);
    }
  }
  doc.reset();
  file.reset();
  if (lock) lock->Leave();
  return ok;
}

}  // namespace

bool CompactFile(const char* input, const char* output, std::string* message) {
  std::string ignored;
  if (!message) message = &ignored;
  message->clear();
  std::unique_ptr<FileIO> file = openFile(input, plat::GENERIC_READ, message);
  if (!file) return false;
  return guarded([&] {
    Document doc(file.get(), -1);
    if (doc.CompactRewriteTo(output)) return true;
    *message = doc.FailureMessage();
    return false;
  }, message);
}

}  // namespace PdfParser
