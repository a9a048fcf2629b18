// DocEntry: the record behind a document handle (the engine document, the text device of
// its searches, the host's callbacks, the passwords and sharing mode that reopen it), and
// the library-wide state of the host interface: the two handle tables, the PostScript
// switches and the script interpreter's command line.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "api/HandleTable.h"
#include "api/Vorn.h"

class ByteString;
class EngineDocument;
class GDIOutputDev;
class MemStream;
class OutputDev;
class PdfValue;
class PtrList;
class SplashOutputDev;
class TextOutputDev;

struct DocEntry {
  DocEntry();
  // Frees the document, the overlays, the text device and the memory dictionary, and wipes
  // the passwords.
  ~DocEntry();
  DocEntry(const DocEntry&) = delete;
  DocEntry& operator=(const DocEntry&) = delete;

  // Puts a rebuilt engine document in place of the old one (which the caller has freed):
  // the page the text device holds and the kept raster device (its fonts came from the old
  // one) are dropped, and the generation counts on, so that the GDI devices of the handle
  // start again on the new document at their next page. The editing exports call it.
  void replaceDocument(EngineDocument* rebuilt);
  // Overwrites the kept passwords with zeros and empties them.
  void wipePasswords();

  EngineDocument* document = nullptr;  // owned; never null in a stored entry
  PtrList* overlays = nullptr;         // owned; the overlays drawn when printing
  std::unique_ptr<TextOutputDev> textDevice;
  PdfValue* memoryDictionary = nullptr;  // owned; the memory stream's dictionary (null)
  MemStream* memoryStream = nullptr;     // owned by the document
  QVBVorn::GdiOverlayCallback gdiOverlayCallback = nullptr;
  QVBVorn::PrintStatusCallback printStatusCallback = nullptr;
  QVBVorn::PrintAbortCallback printAbortCallback = nullptr;
  void* printStatusUser = nullptr;
  void* gdiOverlayUser = nullptr;
  void* printAbortUser = nullptr;
  std::string ownerPassword;
  std::string userPassword;
  int shareMode = 0;
  // The page whose text textDevice holds (0: none), and how many pages the searches drew.
  int textDevicePage = 0;
  int64_t textPagesDrawn = 0;
  // Counts the engine documents the handle has held (replaceDocument adds one).
  uint64_t documentGeneration = 0;
  // The raster device of ConvertPageToBitmap, kept with its font and glyph caches for the
  // next page (never with a page's raster), and what it was made for.
  std::unique_ptr<SplashOutputDev> bitmapDevice;
  int bitmapMode = -1;
  bool bitmapDropColor = false;
  bool bitmapAntialias = false;
  int64_t bitmapPagesDrawn = 0;
  int64_t bitmapDevicesMade = 0;
};

// The engine's copy of a password for one open (null for a null or empty password), wiped
// before it is freed.
class PasswordCopy {
 public:
  explicit PasswordCopy(const char* text);
  ~PasswordCopy();
  PasswordCopy(const PasswordCopy&) = delete;
  PasswordCopy& operator=(const PasswordCopy&) = delete;
  const ByteString* get() const { return copy_; }
  // Overwrites the copy with zeros (it stays allocated until the destructor).
  void wipe();

 private:
  ByteString* copy_;
};

// A GDI device made for a document, with the engine document it was started with (the
// document's generation): a rebuilt document makes it start again before its next page.
struct GdiDeviceEntry {
  ~GdiDeviceEntry();
  uint32_t documentHandle = 0;
  plat::HDC dc = nullptr;           // the host's; not owned
  GDIOutputDev* device = nullptr;   // owned (a GDIDropColorOutputDev)
  EngineDocument* document = nullptr;  // not owned
  uint64_t documentGeneration = 0;
};

typedef HandleTable<DocEntry> DocumentTable;
typedef HandleTable<GdiDeviceEntry> GdiDeviceTable;

// Made at attach, destroyed at detach; null outside.
extern DocumentTable* documentTable;
extern GdiDeviceTable* gdiDeviceTable;

// The entry of a document handle for the length of a call (null for an unknown handle).
std::shared_ptr<DocEntry> lookupDocument(unsigned long handle);
// A new entry, freed under the library lock when its last holder lets it go.
std::shared_ptr<DocEntry> makeDocEntry();
// The entry of a GDI-device handle for the length of a call (null for an unknown handle),
// and a new one, freed under the library lock like a document's.
std::shared_ptr<GdiDeviceEntry> lookupGdiDevice(unsigned long handle);
std::shared_ptr<GdiDeviceEntry> makeGdiDeviceEntry();

struct PostScriptPrintSettings {
  bool allowPostScript = false;
  bool writeToFile = false;
  char folder[260] = {0};  // at most 259 characters
};
extern PostScriptPrintSettings postScriptPrintSettings;

// The library's start-up and shutdown, run by the shared library's load and unload hooks and
// by hosts linked with the library's layers (the vorn tool, the tests). A host with its own
// configuration file names it here, so that the settings are read once, as InitLib would
// read them.
void vornAttach(const char* configFile = nullptr);
void vornDetach();
