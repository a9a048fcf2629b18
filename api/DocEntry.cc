/*
 * Builds and frees the entries behind document and GDI-device handles, and holds the tables that
 * map handles to them. The make functions attach a deleter that takes the library lock, so the
 * thread that drops the last reference runs the engine's destructors under it. The look-ups answer
 * null while the tables do not exist.
 */
#include "api/DocEntry.h"

#include "devices/GDIOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "devices/TextOutputDev.h"
#include "foundation/ByteString.h"
#include "foundation/LibraryLock.h"
#include "foundation/Memory.h"
#include "foundation/PtrList.h"
#include "print/Overlays.h"
#include "reader/EngineDocument.h"
#include "reader/PdfValue.h"

DocumentTable* documentTable = nullptr;
GdiDeviceTable* gdiDeviceTable = nullptr;
PostScriptPrintSettings postScriptPrintSettings;

namespace {

void wipe(std::string* s) {
  // Every byte the text held; clear() keeps the buffer, which the string frees later.
  if (!s->empty()) secureWipe(&(*s)[0], s->size());
  s->clear();
}

void freeDocEntry(DocEntry* entry) {
  LibraryLock::Guard hold;
  delete entry;
}

void freeGdiDeviceEntry(GdiDeviceEntry* entry) {
  LibraryLock::Guard hold;
  delete entry;
}

}  // namespace

DocEntry::DocEntry() : overlays(new PtrList()), textDevice(std::make_unique<TextOutputDev>()) {}

DocEntry::~DocEntry() {
  bitmapDevice.reset();
  // Null when an edit or releaseEngineDocument has taken the document away, and then nothing is
  // deleted. A memory document's stream goes here, before the dictionary below is released.
  delete document;
  QVBVorn::clearOverlays(overlays);
  delete overlays;
  textDevice.reset();
  if (memoryDictionary) {
    memoryDictionary->release();
    delete memoryDictionary;
  }
  wipePasswords();
}

void DocEntry::wipePasswords() {
  wipe(&ownerPassword);
  wipe(&userPassword);
}

PasswordCopy::PasswordCopy(const char* text) : copy_(text && *text ? new ByteString(text) : nullptr) {}

PasswordCopy::~PasswordCopy() {
  wipe();
  delete copy_;
}

void PasswordCopy::wipe() {
  // The length stays as it was, so a second wipe from the destructor only zeroes the same bytes
  // again.
  if (copy_) secureWipe(copy_->data(), static_cast<size_t>(copy_->length()));
}

void DocEntry::replaceDocument(EngineDocument* rebuilt) {
  // The raster device keeps no pointer into the old document that its destruction reads.
  bitmapDevice.reset();
  bitmapMode = -1;
  document = rebuilt;
  textDevicePage = 0;
  // GDIRenderPageToDC compares this number as well as the pointer, because a rebuilt document may
  // be allocated at the old one's address. A device started at generation 0 sees 1 after an edit
  // and starts again.
  ++documentGeneration;
}

GdiDeviceEntry::~GdiDeviceEntry() { delete device; }

std::shared_ptr<DocEntry> lookupDocument(unsigned long handle) {
  return documentTable ? documentTable->find(handle) : nullptr;
}

std::shared_ptr<DocEntry> makeDocEntry() { return std::shared_ptr<DocEntry>(new DocEntry(), freeDocEntry); }

std::shared_ptr<GdiDeviceEntry> lookupGdiDevice(unsigned long handle) {
  return gdiDeviceTable ? gdiDeviceTable->find(handle) : nullptr;
}

std::shared_ptr<GdiDeviceEntry> makeGdiDeviceEntry() {
  return std::shared_ptr<GdiDeviceEntry>(new GdiDeviceEntry(), freeGdiDeviceEntry);
}
