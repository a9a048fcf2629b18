// XrefResolver: finds the indirect objects of a PDF file. It reads the cross-reference data
// that "startxref" points to (classic tables, cross-reference streams, hybrid files with
// XRefStm, and the chain of earlier sections through Prev) into one slot per object number,
// and rebuilds the table by a line scan of the whole file when that fails. fetchObject
// parses an object at its offset (decrypting the strings and streams of encrypted
// documents) or takes it from an object stream, of which the last one parsed is cached.
// Once the document is open, parsed objects other than streams are kept for later fetches
// (ObjectCache).
#pragma once
#include <cstdint>

#include "foundation/Limits.h"
#include "reader/DecryptStream.h"
#include "reader/ObjectCache.h"
#include "reader/PdfValue.h"

class BaseStream;
class PackedObjectStream;
class Stream;
class ValueParser;

enum XrefSlotKind : int32_t {
  xrefFree = 0,
  xrefInFile = 1,
  xrefInObjectStream = 2,
};

struct XrefSlot {
  // In the file: offset from the document start; in an object stream: the stream's object
  // number; free: the next free number. -1 when no section defined the slot.
  int32_t offset;
  // In an object stream: the index within it.
  int32_t generation;
  XrefSlotKind kind;
};

class XrefResolver {
 public:
  // Builds the table over the document's stream; the caller checks ok.
  explicit XrefResolver(BaseStream* stream);
  ~XrefResolver();
  XrefResolver(const XrefResolver&) = delete;
  XrefResolver& operator=(const XrefResolver&) = delete;

  // The object from the file or an object stream; null when it is absent, free,
  // mismatched or malformed. The caller releases it.
  PdfValue* fetchObject(int32_t num, int32_t gen, PdfValue* out);
  // The trailer's Info, resolved / as stored.
  PdfValue* lookupInfo(PdfValue* out);
  PdfValue* lookupInfoRaw(PdfValue* out);
  // The smallest "endstream" line position found by a repair scan at or after pos.
  bool findStreamEnd(uint32_t pos, uint32_t* end) const;
  // The results of the security handler; from then on strings and streams are decrypted.
  void storeEncryption(int32_t permissions, bool ownerMatched, const unsigned char* key, int32_t length,
                       int32_t version, StreamCipher streamCipher);

  // Fields read directly by the host interface and the file rewriters.
  BaseStream* stream;
  uint32_t start;
  XrefSlot* slots;
  int32_t size;
  int32_t rootNumber;
  int32_t rootGeneration;
  bool ok;
  bool xrefStream;
  int32_t errorCode;
  PdfValue trailer;
  int32_t startXref;
  uint32_t* streamEnds;
  int32_t streamEndCount;
  // The object stream used last; the few used before it wait in olderObjectStreams_.
  PackedObjectStream* cachedObjectStream;
  bool encrypted;
  int32_t permissionBits;
  bool ownerPasswordMatched;
  unsigned char fileKey[16];
  int32_t keyLength;
  int32_t encryptionVersion;
  StreamCipher cipher;
  // Set by the document when unlocking: metadata streams stay in clear when false; the
  // encryption dictionary's own object is never decrypted.
  bool encryptMetadata;
  int32_t encryptDictNumber;

  // True for the objects that are stored in clear in an encrypted file: the encryption
  // dictionary and the cross-reference streams.
  bool storedInClear(int32_t num) const;

  // From now on parsed objects are kept for later fetches: the document calls it once its
  // table and key are final (objects read before then may have been read without the key).
  // A fetch that reported a problem is not kept, so a later fetch reports it again.
  void keepParsedObjects() {
    keepObjects_ = true;
    objectCache_.sizeFor(size);
  }
  const ObjectCache& objectCache() const { return objectCache_; }

 private:
  bool locateStartXref(int64_t* offset);
  // Reads the section at *offset; true when it names a further section (in *offset).
  bool readSectionAt(int64_t* offset);
  bool readTableSection(ValueParser* parser, int64_t* offset);
  bool readStreamSection(const PdfValue& xrefStreamValue, int64_t* offset);
  bool decodeStreamRows(Stream* data, const int widths[3], int64_t first, int64_t count);
  bool rebuildFromScan();
  // After a repair: the objects packed in the object streams the scan found. Run once the
  // file key is known (object streams are encrypted with the document).
  void recoverPackedObjects();
  // Notes the last object of the scan as a cross-reference or object stream when the line
  // names its type.
  static void noteStructureStream(const char* line, int64_t lastObject, int32_t** xrefAt, int32_t* xrefCount,
                                  int32_t* xrefCapacity, int32_t** objStmAt, int32_t* objStmCount,
                                  int32_t* objStmCapacity);
  // Grows the table so that it has at least n slots (n within the object limit).
  void ensureSize(int64_t n, bool exact);
  PdfValue* fetchFromObjectStream(int32_t streamNum, int32_t index, int32_t num, PdfValue* out);
  void useAsTrailer(const PdfValue& dict);

  // Offsets of the sections read, to stop Prev and XRefStm chains that come back, and the
  // object numbers of the cross-reference streams among them (-1 for tables).
  int64_t* sectionOffsets_;
  int32_t* sectionObjects_;
  int32_t sectionCount_;
  // Re-entrant fetches under way, and the object streams being built by them.
  int32_t fetchDepth_;
  int32_t nestedFetches_;
  int32_t building_[limits::kMaxFetchDepth];
  int32_t buildingCount_;
  static constexpr int kOlderObjectStreams = 3;
  PackedObjectStream* olderObjectStreams_[kOlderObjectStreams];
  void clearObjectStreams();
  bool keepObjects_ = false;
  ObjectCache objectCache_;
  // Objects the repair scan found whose dictionary line names ObjStm, in file order.
  int32_t* repairObjectStreams_;
  int32_t repairObjectStreamCount_;
};

// One parsed object stream: its objects and their numbers.
// An object stream: its decoded bytes and header are read when it is made, each object is
// parsed at its first look-up.
class PackedObjectStream {
 public:
  PackedObjectStream(XrefResolver* xref, int32_t number);
  ~PackedObjectStream();
  PackedObjectStream(const PackedObjectStream&) = delete;
  PackedObjectStream& operator=(const PackedObjectStream&) = delete;

  // A copy of the object at the index when it has that object number; otherwise the
  // object of that number elsewhere in the stream (a cross-reference index that does not
  // match the stream's own header), else null.
  PdfValue* objectAt(int32_t index, int32_t num, PdfValue* out);
  int32_t number() const { return objectStreamNumber_; }
  int32_t count() const { return count_; }
  int32_t numberAt(int32_t index) const { return numbers_[index]; }

 private:
  // Parses object i from its bytes when it was not parsed yet.
  PdfValue* parsedObject(int32_t i);

  XrefResolver* xref_;
  int32_t objectStreamNumber_;
  int32_t count_;
  PdfValue* objects_;
  int32_t* numbers_;
  // The decoded bytes, and where each object's bytes start in them (they end where the next
  // object's start, the last one at the end).
  char* data_;
  uint32_t dataLength_;
  uint32_t* starts_;
  bool* parsed_;
  // (number, index) pairs sorted by number, made at the first mismatched look-up.
  int64_t* byNumber_;
};
