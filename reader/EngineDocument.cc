/*
 * Opens a PDF document and keeps the objects the rest of the reader works on. Both constructors
 * end in completeOpen, which finds the header, builds the cross-reference resolver, unlocks the
 * document and then reads the catalog and the outline; the order matters because later steps use
 * what earlier ones set up. When the resolver, the decryption or the catalog fails, an error code
 * is stored, ok stays false, and whatever was built so far is kept until the destructor.
 */
#include "reader/EngineDocument.h"

#include <charconv>
#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "platform/Files.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineSettings.h"
#include "reader/FileStream.h"
#include "reader/OutlineTree.h"
#include "reader/PdfLexer.h"
#include "reader/SecurityHandler.h"
#include "reader/Stream.h"
#include "reader/ValueParser.h"
#include "reader/XrefResolver.h"

namespace {

PdfValue nullValue() {
  PdfValue v;
  v.makeNull();
  return v;
}

}  // namespace

EngineDocument::EngineDocument(ByteString* name, const ByteString* ownerPassword, const ByteString* userPassword,
                               void* prompt, int shareMode)
    : fileName(name), promptData(prompt) {
  // Only the exact name: on a case-sensitive file system another spelling could be
  // another file.
  file = plat::_fsopen(fileName->text(), "rb", shareMode);
  // ok is still false here and stream, xref and catalog stay null, which is why checkLinearized
  // and pageCount test for null first.
  if (!file) {
    reportError(-1, "Couldn't open file '%s'", fileName->text());
    errorCode = docErrorOpenFile;
    return;
  }
  stream = new FileStream(file, 0, false, 0, nullValue());
  ok = completeOpen(ownerPassword, userPassword);
}

EngineDocument::EngineDocument(BaseStream* baseStream, const ByteString* ownerPassword,
                               const ByteString* userPassword, void* prompt)
    : stream(baseStream), promptData(prompt) {
  // The destructor deletes fileName, so the stream's name is duplicated instead of shared.
  if (ByteString* name = stream->sourceFileName()) fileName = ByteString::duplicate(name);
  ok = completeOpen(ownerPassword, userPassword);
}

EngineDocument::~EngineDocument() {
  // Dependents go first: the outline and the catalog were built on xref, xref on the stream, and
  // the stream on the open file.
  delete outline;
  delete catalog;
  delete xref;
  delete stream;
  if (file) std::fclose(file);
  delete fileName;
}

bool EngineDocument::completeOpen(const ByteString* ownerPassword, const ByteString* userPassword) {
  stream->rewind();
  scanHeader();
  xref = new XrefResolver(stream);
  if (!xref->ok) {
    reportError(-1, "Couldn't read xref table");
    errorCode = xref->errorCode;
    return false;
  }
  if (!setupDecryption(ownerPassword, userPassword)) {
    errorCode = docErrorEncrypted;
    return false;
  }
  // Reached only with an unlocked document, so the catalog and the outline are read after the
  // encryption data has been stored in xref.
  xref->keepParsedObjects();
  catalog = new DocumentCatalog(xref);
  if (!catalog->ok) {
    reportError(-1, "Couldn't read page catalog");
    errorCode = docErrorBadCatalog;
    return false;
  }
  outline = new OutlineTree(catalog->outlines, xref);
  return true;
}

void EngineDocument::scanHeader() {
  char buf[1025];
  // Past the end of the stream the buffer is filled with 0xff, so a short file still gives 1024
  // defined bytes.
  for (int i = 0; i < 1024; ++i) {
    int c = stream->readByte();
    buf[i] = static_cast<char>(c == -1 ? 0xff : c);
  }
  buf[1024] = '\0';
  version = 0;
  int at = -1;
  // 1018 is the last start that leaves room for a version: the marker then takes bytes 1018 to
  // 1022, and byte 1023 is left.
  for (int i = 0; i <= 1018; ++i) {
    if (std::memcmp(buf + i, "%PDF-", 5) == 0) {
      at = i;
      break;
    }
  }
  if (at < 0) {
    reportError(-1, "May not be a PDF file (continuing anyway)");
    return;
  }
  // Bytes in front of the marker are skipped from here on. This has to happen before completeOpen
  // hands the stream to the resolver.
  stream->moveStart(at);

  auto isSeparator = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const char* p = buf + at + 5;
  const char* end = buf + 1024;
  while (p < end && isSeparator(*p)) ++p;
  const char* q = p;
  while (q < end && *q && !isSeparator(*q)) ++q;
  if (q == p) {
    reportError(-1, "May not be a PDF file (continuing anyway)");
    return;
  }
  // When the text is not a number, from_chars leaves version at 0. The limit of 1.7001 below lets
  // 1.7 pass whatever its rounding, while 1.8 is reported.
  std::from_chars(p, q, version);
  bool digitFirst = buf[at + 5] >= '0' && buf[at + 5] <= '9';
  if (!digitFirst || version > 1.7001) {
    ByteString text(p, static_cast<int>(q - p));
    reportError(-1, "PDF version %s -- vorn supports version %s (continuing anyway)", text.text(), "1.7");
  }
}

bool EngineDocument::setupDecryption(const ByteString* ownerPassword, const ByteString* userPassword) {
  PdfValue encrypt, encryptRef;
  if (xref->trailer.isDict()) {
    xref->trailer.dictValue()->lookupValue("Encrypt", &encrypt);
    // The raw entry is read as well, because the looked-up one no longer shows whether the
    // dictionary is an indirect object, nor its number.
    xref->trailer.dictValue()->lookupRaw("Encrypt", &encryptRef);
  }
  // Without an encryption dictionary the document counts as unlocked; with one for which no
  // handler can be made, it counts as locked.
  bool unlocked = true;
  if (encrypt.isDict()) {
    SecurityHandler* handler = makeSecurityHandler(this, encrypt);
    unlocked = handler && handler->checkPasswords(ownerPassword, userPassword);
    if (unlocked) {
      xref->storeEncryption(handler->permissionBits(), handler->ownerPasswordMatched(), handler->fileKeyBytes(),
                            handler->keyByteCount(), handler->cipherVersion(), handler->cipherAlgorithm());
      xref->encryptMetadata = handler->encryptsMetadata();
      if (encryptRef.isRef()) xref->encryptDictNumber = encryptRef.refNum();
    }
    delete handler;
  }
  encrypt.release();
  encryptRef.release();
  return unlocked;
}

bool EngineDocument::checkLinearized() {
  if (!stream || !xref) return false;
  Stream* sub = stream->makeSubStream(stream->getStart(), false, 0, nullValue());
  if (!sub) return false;
  ValueParser parser(xref, new PdfLexer(xref, sub), true);
  PdfValue num, gen, obj, dict;
  parser.readValue(&num, true);
  parser.readValue(&gen, true);
  parser.readValue(&obj, true);
  bool linearized = false;
  // The fourth value is parsed only after the first three match, as in "1 0 obj"; otherwise dict
  // keeps its initial state, and releasing it below still works.
  if (num.isInt() && gen.isInt() && obj.isCommandEqual("obj") && parser.readValue(&dict)->isDict()) {
    PdfValue v;
    dict.dictValue()->lookupValue("Linearized", &v);
    linearized = v.isNumber() && v.numberValue() > 0;
    v.release();
  }
  num.release();
  gen.release();
  obj.release();
  dict.release();
  return linearized;
}

// A catalog that failed to load is kept too, so the pointer alone does not prove that there is a
// page count.
int32_t EngineDocument::pageCount() const { return catalog && catalog->ok ? catalog->pageCount : 0; }

