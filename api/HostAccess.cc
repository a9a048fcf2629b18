/*
 * Lends callers the engine objects behind a document handle; the entry is let go on return, so a
 * borrowed pointer lasts only while the handle stays open.
 */
#include "api/HostAccess.h"

#include "api/DocEntry.h"
#include "devices/TextOutputDev.h"

EngineDocument* engineDocumentOf(unsigned long handle) {
  std::shared_ptr<DocEntry> entry = lookupDocument(handle);
  return entry ? entry->document : nullptr;
}

EngineDocument* releaseEngineDocument(unsigned long handle) {
  std::shared_ptr<DocEntry> entry = documentTable ? documentTable->erase(handle) : nullptr;
  if (!entry) return nullptr;
  EngineDocument* document = entry->document;
  // Cleared so that the entry's destructor leaves the document alone: the caller owns it now.
  entry->document = nullptr;
  return document;
}

TextOutputDev* textDeviceOf(unsigned long handle) {
  std::shared_ptr<DocEntry> entry = lookupDocument(handle);
  return entry ? entry->textDevice.get() : nullptr;
}

int64_t textPagesDrawn(unsigned long handle) {
  std::shared_ptr<DocEntry> entry = lookupDocument(handle);
  return entry ? entry->textPagesDrawn : -1;
}
