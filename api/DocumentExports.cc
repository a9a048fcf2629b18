// Opening and closing documents by handle.
#include <cstdint>
#include <cstring>

#include "api/DocEntry.h"
#include "api/HostAccess.h"
#include "api/Vorn.h"
#include "foundation/ByteString.h"
#include "reader/EngineDocument.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"

namespace {

// Kept per thread, so an open on another thread does not disturb it. Both opens set it to
// docErrorOpenFile first and success does not clear it, so it has meaning only after an open that
// returned 0.
thread_local int lastOpenError = 0;

// Stores an opened document under a new handle; 0 (the document freed) when it did not open.
unsigned long storeDocument(EngineDocument* document, const char* ownerPassword, const char* userPassword,
                            int shareMode, PdfValue* memoryDictionary, MemStream* memoryStream) {
  if (!document->ok) {
    // Read before the delete, since the code lives in the document. The dictionary is freed here
    // too, because no entry has taken it over.
    lastOpenError = document->errorCode;
    delete document;
    if (memoryDictionary) {
      memoryDictionary->release();
      delete memoryDictionary;
    }
    return 0;
  }
  std::shared_ptr<DocEntry> entry = makeDocEntry();
  // From here the entry owns the document and the dictionary, and its destructor frees both on a
  // later failure.
  entry->document = document;
  entry->memoryDictionary = memoryDictionary;
  entry->memoryStream = memoryStream;
  if (ownerPassword) entry->ownerPassword = ownerPassword;
  if (userPassword) entry->userPassword = userPassword;
  entry->shareMode = shareMode;
  const uint32_t handle = documentTable->insert(entry);
  // The table's counter has run out and nothing was stored: the local reference is the last one,
  // so the document is freed on return.
  if (handle == 0) lastOpenError = docErrorOpenFile;
  return handle;
}

}  // namespace

int lastOpenErrorCode() { return lastOpenError; }

namespace QVBVorn {

unsigned long OpenPDF(const char* fileName, const char* ownerPassword, const char* userPassword, int shareMode) {
  lastOpenError = docErrorOpenFile;
  if (!fileName || !documentTable) return 0;
  try {
    // These copies serve the engine during the open and are wiped when the block ends. The entry
    // keeps its own from the caller's text, for opening the file again after an edit.
    PasswordCopy owner(ownerPassword), user(userPassword);
    EngineDocument* document =
        new EngineDocument(new ByteString(fileName), owner.get(), user.get(), nullptr, shareMode);
    return storeDocument(document, ownerPassword, userPassword, shareMode, nullptr, nullptr);
  } catch (...) {
    return 0;
  }
}

unsigned long OpenPDFMem(const char* data, unsigned long length, const char* ownerPassword,
                         const char* userPassword) {
  lastOpenError = docErrorOpenFile;
  // The memory stream addresses at most 4 GiB.
  if (!documentTable || (!data && length > 0) || length > UINT32_MAX) return 0;
  try {
    PasswordCopy owner(ownerPassword), user(userPassword);
    PdfValue* dictionary = new PdfValue();
    dictionary->makeNull();
    PdfValue given;
    // The stream gets this copy, while the original goes to the entry, which releases it after the
    // document.
    dictionary->copyTo(&given);
    MemStream* stream = new MemStream(data, 0, static_cast<uint32_t>(length), given);
    EngineDocument* document = new EngineDocument(stream, owner.get(), user.get(), nullptr);
    // There is no file to share, so the sharing mode is 0. The stream kept in the entry marks it
    // as a memory document, which the in-place edits refuse.
    return storeDocument(document, ownerPassword, userPassword, 0, dictionary, stream);
  } catch (...) {
    return 0;
  }
}

void ClosePDF(unsigned long handle) {
  if (!documentTable) return;
  try {
    // The entry is freed (under the library lock) once no call holds it any more.
    std::shared_ptr<DocEntry> entry = documentTable->erase(handle);
  } catch (...) {
  }
}

}  // namespace QVBVorn
