#include "pdfwriter/EditFile.h"

#include <exception>
#include <memory>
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

}  // namespace

void FailNthEditForTest(int n) { editsUntilFailure = n > 0 ? n : 0; }

EditLock::~EditLock() = default;

bool EditFile(const char* path, const Editor& editor, std::string* message, EditLock* lock) {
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
  if (!guarded([&] {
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
  doc.reset();
  file.reset();
  if (lock) lock->Leave();
  return ok;
}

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
