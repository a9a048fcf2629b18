// EngineDocument: one opened PDF document of the reading engine. It owns the byte source (a
// file opened by name, or a stream handed over), finds the "%PDF-" header, builds the
// cross-reference resolver, unlocks an encrypted document with the given passwords, reads
// the catalog with its page table and the outline, and draws pages on request. The host
// interface reads several fields directly, so their order is part of the interface.
#pragma once
#include <cstdint>
#include <cstdio>

#include "reader/PageNode.h"

class BaseStream;
class ByteString;
class DocumentCatalog;
class OutlineTree;
class OutputDev;
class XrefResolver;

enum DocOpenError : int32_t {
  docErrorNone = 0,
  docErrorOpenFile = 1,
  docErrorBadCatalog = 2,
  docErrorDamaged = 3,
  docErrorEncrypted = 4,
};

class EngineDocument {
 public:
  // Opens a file by its exact name with a share flag of the shared open; takes the name
  // over. The passwords (or null) stay the caller's.
  EngineDocument(ByteString* fileName, const ByteString* ownerPassword, const ByteString* userPassword,
                 void* promptData, int shareMode);
  // Opens a document over a stream, which it takes over.
  EngineDocument(BaseStream* stream, const ByteString* ownerPassword, const ByteString* userPassword,
                 void* promptData);
  ~EngineDocument();
  EngineDocument(const EngineDocument&) = delete;
  EngineDocument& operator=(const EngineDocument&) = delete;

  // Draws page pageNumber (from 1); a number outside the page table is reported and
  // nothing is drawn. Defined beside the interpreter (interp/PageDrawing.cc).
  void renderPage(OutputDev* out, int pageNumber, double hDPI, double vDPI, int rotation, bool useMediaBox,
                  bool crop, bool printing, AbortCheckFunc abortCheck, void* abortData);
  // True when the first object of the file is a linearisation dictionary.
  bool checkLinearized();
  // The page count (0 when the document did not open).
  int32_t pageCount() const;

  ByteString* fileName = nullptr;
  FILE* file = nullptr;
  BaseStream* stream = nullptr;
  void* promptData = nullptr;
  double version = 0;
  XrefResolver* xref = nullptr;
  DocumentCatalog* catalog = nullptr;
  OutlineTree* outline = nullptr;
  bool ok = false;
  int32_t errorCode = docErrorNone;

 private:
  bool completeOpen(const ByteString* ownerPassword, const ByteString* userPassword);
  void scanHeader();
  bool setupDecryption(const ByteString* ownerPassword, const ByteString* userPassword);
};
