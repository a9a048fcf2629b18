/*
 * Finds where the numbered objects of a PDF lie and reads them on request. Construction follows
 * the cross-reference sections from newest to oldest, filling slots still unset, and falls back on
 * scanning the raw lines when the chain or its Root is unusable. fetchObject turns a slot into a
 * value, by parsing at a file offset or through a PackedObjectStream, which holds one object
 * stream's decoded bytes and parses its members on demand. Reading can re-enter fetchObject, so
 * depth and fetch counts are bounded. In an encrypted file storeEncryption must supply the key
 * before strings and streams come out decrypted.
 */
#include "reader/XrefResolver.h"

#include <algorithm>
#include <cstring>

#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/EmbedStream.h"
#include "reader/MemStream.h"
#include "reader/PdfLexer.h"
#include "reader/Stream.h"
#include "reader/ValueParser.h"

namespace {

PdfValue nullValue() {
  PdfValue v;
  v.makeNull();
  return v;
}

// A parser over the document's bytes from an absolute position to the end.
ValueParser* parserAt(XrefResolver* xref, BaseStream* base, int64_t pos, bool allowStreams) {
  // Sub-streams take a 32-bit position, so anything outside that range is refused before the cast
  // could wrap it.
  if (pos < 0 || pos > UINT32_MAX) return nullptr;
  Stream* sub = base->makeSubStream(static_cast<uint32_t>(pos), false, 0, nullValue());
  if (!sub) return nullptr;
  return new ValueParser(xref, new PdfLexer(xref, sub, true), allowStreams);
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

// Counts re-entrant fetches for the life of one fetchObject call.
class DepthGuard {
 public:
  explicit DepthGuard(int32_t* depth) : depth_(depth) { ++*depth_; }
  ~DepthGuard() { --*depth_; }

 private:
  int32_t* depth_;
};

}  // namespace

XrefResolver::XrefResolver(BaseStream* baseStream)
    : stream(baseStream),
      start(baseStream->getStart()),
      slots(nullptr),
      size(0),
      rootNumber(-1),
      rootGeneration(-1),
      ok(true),
      xrefStream(false),
      errorCode(0),
      startXref(0),
      streamEnds(nullptr),
      streamEndCount(0),
      cachedObjectStream(nullptr),
      encrypted(false),
      permissionBits(0xfffc),
      ownerPasswordMatched(false),
      keyLength(0),
      encryptionVersion(0),
      cipher(cipherRC4),
      encryptMetadata(true),
      encryptDictNumber(-1),
      sectionOffsets_(nullptr),
      sectionObjects_(nullptr),
      sectionCount_(0),
      fetchDepth_(0),
      nestedFetches_(0),
      buildingCount_(0),
      repairObjectStreams_(nullptr),
      repairObjectStreamCount_(0) {
  std::memset(fileKey, 0, sizeof fileKey);
  for (PackedObjectStream*& p : olderObjectStreams_) p = nullptr;
  trailer.makeNone();

  int64_t offset = 0;
  // An offset of 0 counts as none, which also covers a startxref keyword with no digits after it.
  bool haveOffset = locateStartXref(&offset) && offset != 0;
  if (haveOffset) {
    // Each call replaces the offset with that of the previous section. The loop ends both at the
    // end of the chain and on a failure; only ok tells the two apart.
    while (readSectionAt(&offset)) {
    }
  }
  bool repaired = false;
  if (!haveOffset || !ok) {
    ok = rebuildFromScan();
    if (!ok) {
      errorCode = 3;
      return;
    }
    repaired = true;
  }
  // A rebuild has set the root numbers itself. A chain that read without error may still lack a
  // Root reference, and then the scan gets its turn here.
  if (!repaired) {
    PdfValue root;
    if (trailer.isDict()) trailer.dictValue()->lookupRaw("Root", &root);
    if (root.isRef()) {
      rootNumber = root.refNum();
      rootGeneration = root.refGen();
    } else {
      ok = rebuildFromScan();
      if (!ok) errorCode = 3;
    }
    root.release();
  }
  // An encrypted file's object streams can be read only once the key is stored.
  if (ok && repairObjectStreamCount_ > 0 && !(trailer.isDict() && trailer.dictValue()->hasKey("Encrypt"))) {
    recoverPackedObjects();
  }
}

XrefResolver::~XrefResolver() {
  memFree(slots);
  trailer.release();
  memFree(streamEnds);
  clearObjectStreams();
  memFree(sectionOffsets_);
  memFree(sectionObjects_);
  memFree(repairObjectStreams_);
  secureWipe(fileKey, sizeof fileKey);
}

// Grows the table to hold at least n slots and never shrinks it. Without exact the size doubles
// from 1024, so n = 1500 gives 2048 and row-by-row filling does not reallocate each time; when
// doubling would pass the object limit, just n is taken.
void XrefResolver::ensureSize(int64_t n, bool exact) {
  if (n <= size) return;
  int64_t newSize = n;
  if (!exact) {
    newSize = size < 1024 ? 1024 : size;
    while (newSize < n) newSize *= 2;
    if (newSize > limits::kMaxObjects) newSize = n;
  }
  slots = static_cast<XrefSlot*>(memReallocN(slots, static_cast<int>(newSize), sizeof(XrefSlot)));
  for (int64_t i = size; i < newSize; ++i) {
    // An offset of -1 marks a slot that no section has defined yet. The section readers rely on it
    // to let the first definition they meet stand.
    slots[i].offset = -1;
    slots[i].generation = 0;
    slots[i].kind = xrefFree;
  }
  size = static_cast<int32_t>(newSize);
}

void XrefResolver::useAsTrailer(const PdfValue& dict) {
  // The newest section is read first, so its dictionary stays the trailer and those of older
  // sections are passed over.
  if (trailer.isNone()) dict.copyTo(&trailer);
}

bool XrefResolver::locateStartXref(int64_t* offset) {
  char buf[1025];
  stream->setPos(1024, -1);
  int n = 0;
  for (int c; n < 1024 && (c = stream->readByte()) != -1;) buf[n++] = static_cast<char>(c);
  buf[n] = '\0';
  // Searching backwards finds the last startxref, the one that belongs to the latest update. With
  // fewer than nine bytes read the loop does not run at all.
  for (int i = n - 9; i >= 0; --i) {
    if (std::strncmp(buf + i, "startxref", 9) != 0) continue;
    int p = i + 9;
    while (p < n && PdfLexer::isWhite(static_cast<unsigned char>(buf[p]))) ++p;
    int64_t value = 0;
    // Ten digits at most keep the sum well inside 64 bits; the range check then refuses what a
    // 32-bit offset cannot hold.
    for (int digits = 0; digits < 10 && p < n && isDecimal(buf[p]); ++digits, ++p) value = value * 10 + (buf[p] - '0');
    if (value > INT32_MAX) return false;
    startXref = static_cast<int32_t>(value);
    *offset = value;
    return true;
  }
  return false;
}

// Reads one section, table or stream, and returns true when an older one follows, with its
// position in offset. A plain false is the normal end of the chain; damage also clears ok.
bool XrefResolver::readSectionAt(int64_t* offset) {
  // A section already read means the chain loops; too many sections is as bad.
  for (int32_t i = 0; i < sectionCount_; ++i) {
    if (sectionOffsets_[i] == *offset) {
      ok = false;
      return false;
    }
  }
  if (sectionCount_ >= limits::kMaxXrefSections) {
    reportError(-1, "Too many cross-reference sections (limit %d)", limits::kMaxXrefSections);
    ok = false;
    return false;
  }
  sectionOffsets_ = static_cast<int64_t*>(memReallocN(sectionOffsets_, sectionCount_ + 1, sizeof(int64_t)));
  sectionObjects_ = static_cast<int32_t*>(memReallocN(sectionObjects_, sectionCount_ + 1, sizeof(int32_t)));
  // The offset is recorded before anything is parsed, so a section that leads back to itself,
  // through Prev or XRefStm, is caught on the next call.
  sectionOffsets_[sectionCount_] = *offset;
  // Tables keep -1 here. A cross-reference stream puts in its own object number, by which
  // storedInClear later knows not to decrypt it.
  sectionObjects_[sectionCount_] = -1;
  int32_t section = sectionCount_++;

  // Offsets in the file count from the header, which may lie past the first byte, hence the added
  // start.
  ValueParser* parser = *offset >= 0 ? parserAt(this, stream, start + *offset, true) : nullptr;
  if (!parser) {
    ok = false;
    return false;
  }
  bool further = false;
  PdfValue token;
  parser->readValue(&token, true);
  if (token.isCommandEqual("xref")) {
    // The first token decides the form: the word xref opens a table, while an integer must begin
    // an object header such as "12 0 obj" with a stream behind it.
    further = readTableSection(parser, offset);
  } else if (token.isInt()) {
    PdfValue gen, obj, value;
    parser->readValue(&gen, true);
    parser->readValue(&obj, true);
    if (gen.isInt() && obj.isCommandEqual("obj") && parser->readValue(&value)->isStream()) {
      xrefStream = true;
      sectionObjects_[section] = token.intValue();
      further = readStreamSection(value, offset);
    } else {
      ok = false;
    }
    gen.release();
    obj.release();
    value.release();
  } else {
    ok = false;
  }
  token.release();
  delete parser;
  return further;
}

// Reads subsections, each a first number and a count followed by that many rows, until the trailer
// keyword, then the trailer dictionary. Returns true if Prev names an older section and nothing
// has failed.
bool XrefResolver::readTableSection(ValueParser* parser, int64_t* offset) {
  for (;;) {
    PdfValue token;
    parser->readValue(&token, true);
    if (token.isCommandEqual("trailer")) {
      token.release();
      break;
    }
    PdfValue countValue;
    parser->readValue(&countValue, true);
    // The sum is formed in 64 bits, since two large 32-bit numbers would overflow before the limit
    // could be tested.
    if (!token.isInt() || !countValue.isInt() || token.intValue() < 0 || countValue.intValue() < 0 ||
        int64_t(token.intValue()) + countValue.intValue() > limits::kMaxObjects) {
      token.release();
      countValue.release();
      ok = false;
      return false;
    }
    int64_t first = token.intValue();
    int64_t count = countValue.intValue();
    token.release();
    countValue.release();
    int64_t num = first;
    for (int64_t i = 0; i < count; ++i, ++num) {
      PdfValue off, gen, type;
      parser->readValue(&off, true);
      parser->readValue(&gen, true);
      parser->readValue(&type, true);
      bool inFile = type.isCommandEqual("n");
      bool good = off.isInt() && gen.isInt() && (inFile || type.isCommandEqual("f"));
      int32_t rowOffset = good ? off.intValue() : 0;
      int32_t rowGen = good ? gen.intValue() : 0;
      off.release();
      gen.release();
      type.release();
      if (!good) {
        ok = false;
        return false;
      }
      // Growing by the row, rather than by the stated count, means that a large count in a short
      // file does not claim the memory up front.
      ensureSize(num + 1, false);
      // A newer section has already defined this object, and its entry must not be overwritten by
      // an older one. The row's three tokens have been consumed by now, so the parser stays in
      // step.
      if (slots[num].offset != -1) continue;
      slots[num].offset = rowOffset;
      slots[num].generation = rowGen;
      slots[num].kind = inFile ? xrefInFile : xrefFree;
      // A common numbering error: a table that starts at 1 with the free head of the list
      // (0 65535 f) really starts at 0.
      if (i == 0 && first == 1 && rowOffset == 0 && rowGen == 65535 && !inFile) {
        // For a subsection "1 5" whose first row is the free head, slot 1 is unset again, the head
        // moves to slot 0, and num goes back to 0. The loop's increment makes it 1 for the second
        // row, which can then fill slot 1.
        slots[1].offset = -1;
        slots[1].generation = 0;
        if (slots[0].offset == -1) {
          slots[0].offset = 0;
          slots[0].generation = 65535;
          slots[0].kind = xrefFree;
        }
        num = 0;
      }
    }
  }

  PdfValue dict;
  // Read without simpleOnly, as the dictionary is wanted whole and not as a bare "<<" token.
  parser->readValue(&dict);
  if (!dict.isDict()) {
    dict.release();
    ok = false;
    return false;
  }
  bool further = false;
  PdfValue prev;
  dict.dictValue()->lookupRaw("Prev", &prev);
  if (prev.isInt()) {
    *offset = prev.intValue();
    // Some files write Prev as a reference, such as "4711 0 R"; the number in front is then taken
    // as the offset.
    further = true;
  } else if (prev.isRef()) {
    *offset = prev.refNum();
    further = true;
  }
  prev.release();
  // This comes before the XRefStm section is read, so that the table's own dictionary becomes the
  // trailer and not that of the stream.
  useAsTrailer(dict);

  PdfValue xrefStm;
  dict.dictValue()->lookupValue("XRefStm", &xrefStm);
  if (xrefStm.isInt()) {
    // A separate variable takes the stream's own Prev, if it has one, so the chain goes on from
    // the table's Prev. The result is ignored, but a failure clears ok and so ends the chain in
    // the return below.
    int64_t streamOffset = xrefStm.intValue();
    readSectionAt(&streamOffset);
  }
  xrefStm.release();
  dict.release();
  return ok && further;
}

// Checks the dictionary of a cross-reference stream, decodes its rows into the slots and passes on
// Prev. Entries are looked up raw, so an indirect Size or W is refused rather than fetched through
// a table that is still being built.
bool XrefResolver::readStreamSection(const PdfValue& xrefStreamValue, int64_t* offset) {
  PdfDict* dict = xrefStreamValue.streamDict();
  Stream* data = xrefStreamValue.streamValue();
  PdfValue sizeValue, w, index, prev;
  dict->lookupRaw("Size", &sizeValue);
  dict->lookupRaw("W", &w);
  dict->lookupRaw("Index", &index);
  dict->lookupRaw("Prev", &prev);
  bool good = sizeValue.isInt() && sizeValue.intValue() >= 0 && sizeValue.intValue() <= limits::kMaxObjects;
  int widths[3] = {0, 0, 0};
  if (good && w.isArray() && w.arrayValue()->length() >= 3) {
    for (int i = 0; i < 3; ++i) {
      const PdfValue& v = w.arrayValue()->rawRef(i);
      // A field wider than four bytes would not fit the 32-bit value it is gathered in.
      if (!v.isInt() || v.intValue() < 0 || v.intValue() > 4) good = false;
      widths[i] = v.isInt() ? v.intValue() : 0;
    }
  } else {
    good = false;
  }

  if (good) {
    data->rewind();
    if (index.isArray()) {
      PdfArray* pairs = index.arrayValue();
      // Index holds pairs of first number and count: [0 3 10 2] covers objects 0 to 2 and then 10
      // and 11, with their rows back to back in the same data. An odd item at the end is ignored.
      for (int i = 0; good && i + 1 < pairs->length(); i += 2) {
        const PdfValue& first = pairs->rawRef(i);
        const PdfValue& count = pairs->rawRef(i + 1);
        good = first.isInt() && count.isInt() && first.intValue() >= 0 && count.intValue() >= 0 &&
               decodeStreamRows(data, widths, first.intValue(), count.intValue());
      }
    } else {
      // Without an Index the rows run from object 0 for Size objects.
      good = decodeStreamRows(data, widths, 0, sizeValue.intValue());
    }
    data->finish();
  }

  bool further = false;
  if (good) {
    if (prev.isInt()) {
      *offset = prev.intValue();
      further = true;
    }
    PdfValue dictValue;
    useAsTrailer(*dictValue.shareDict(dict));
    dictValue.release();
  } else {
    ok = false;
  }
  sizeValue.release();
  w.release();
  index.release();
  prev.release();
  return further;
}

// Reads count rows from the stream's current position, so calls for successive Index pairs
// continue where the last one stopped. Fails when the data ends early or a row has an unknown
// type.
bool XrefResolver::decodeStreamRows(Stream* data, const int widths[3], int64_t first, int64_t count) {
  if (first + count > limits::kMaxObjects) return false;
  for (int64_t i = 0; i < count; ++i) {
    uint32_t field[3];
    for (int f = 0; f < 3; ++f) {
      uint32_t v = 0;
      for (int k = 0; k < widths[f]; ++k) {
        int c = data->readByte();
        if (c == -1) return false;
        // Fields are stored high byte first. With widths 1, 2, 1 the bytes 01 0F 2A 00 give type
        // 1, offset 3882 and generation 0.
        v = (v << 8) | static_cast<uint32_t>(c);
      }
      // A type field of width zero is left out of the rows and stands for type 1, an object in the
      // file.
      field[f] = (f == 0 && widths[0] == 0) ? 1 : v;
    }
    int64_t num = first + i;
    ensureSize(num + 1, false);
    // The test comes after the row's bytes are read; skipping earlier would shift the rows that
    // follow.
    if (slots[num].offset != -1) continue;
    switch (field[0]) {
      case 0:
        slots[num].kind = xrefFree;
        break;
      case 1:
        slots[num].kind = xrefInFile;
        break;
      case 2:
        // For this type the slot's fields change their meaning: offset holds the number of the
        // object stream and generation the index within it.
        slots[num].kind = xrefInObjectStream;
        break;
      default:
        return false;
    }
    slots[num].offset = static_cast<int32_t>(field[1]);
    slots[num].generation = static_cast<int32_t>(field[2]);
  }
  return true;
}

// Drops the table and builds a new one from lines that look like "12 0 obj", noting trailers,
// stream ends, structure streams and catalogs on the way. It then looks for a Root in the
// trailers, the cross-reference streams and the catalogs, in that order. The result tells whether
// a Root was found; the slots stay filled either way.
bool XrefResolver::rebuildFromScan() {
  memFree(slots);
  slots = nullptr;
  size = 0;
  memFree(streamEnds);
  streamEnds = nullptr;
  streamEndCount = 0;
  int32_t streamEndCapacity = 0;
  clearObjectStreams();
  reportError(-1, "PDF file is damaged - attempting to reconstruct xref table...");
  // Offsets of a sound file count from its header, but a damaged file may hold its objects
  // and trailer before a header found further in (or have no header at all): the scan
  // covers the whole file, so offsets count from its first byte from here on.
  if (start > 0) {
    // The offset is taken back before start is cleared, since the amount to move is start itself.
    stream->moveStart(-static_cast<int32_t>(start));
    start = 0;
  }

  int64_t* trailerAt = nullptr;
  int32_t trailerCount = 0, trailerCapacity = 0;
  // Cross-reference streams and object streams: the object whose header line came last
  // when a line names /XRef or /ObjStm.
  int32_t* xrefAt = nullptr;
  int32_t xrefCount = 0, xrefCapacity = 0, objStmCapacity = 0;
  int64_t lastObject = -1;
  // Objects whose lines name /Catalog, the last few kept, in case no trailer gives a Root.
  int32_t catalogAt[limits::kMaxRepairTrailerTries];
  int32_t catalogCount = 0;
  auto noteCatalog = [&](const char* line) {
    if (lastObject < 0 || !std::strstr(line, "/Catalog")) return;
    // An object whose lines name /Catalog more than once is noted once. When the list is full its
    // oldest entry goes, because the search below prefers the last ones.
    if (catalogCount > 0 && catalogAt[catalogCount - 1] == lastObject) return;
    if (catalogCount == limits::kMaxRepairTrailerTries) {
      std::memmove(catalogAt, catalogAt + 1, (catalogCount - 1) * sizeof(int32_t));
      --catalogCount;
    }
    catalogAt[catalogCount++] = static_cast<int32_t>(lastObject);
  };
  memFree(repairObjectStreams_);
  repairObjectStreams_ = nullptr;
  repairObjectStreamCount_ = 0;
  char buf[256];
  stream->rewind();
  for (;;) {
    // The position is taken before the line is read, as it serves as the object's offset.
    int64_t lineStart = stream->tellPos();
    if (!stream->readLine(buf, sizeof buf)) break;
    const char* p = buf;
    while (*p && PdfLexer::isWhite(static_cast<unsigned char>(*p))) ++p;

    if (std::strncmp(p, "trailer", 7) == 0) {
      if (trailerCount == trailerCapacity) {
        if (trailerCapacity >= INT32_MAX / 16) continue;
        trailerCapacity = trailerCapacity ? 2 * trailerCapacity : 16;
        trailerAt = static_cast<int64_t*>(memReallocN(trailerAt, trailerCapacity, sizeof(int64_t)));
      }
      // The position just behind the keyword: a line at 5000 with two blanks in front gives 5000 +
      // 2 + 7 = 5009.
      trailerAt[trailerCount++] = lineStart + (p - buf) + 7;
    } else if (isDecimal(*p)) {
      int64_t num = 0;
      while (isDecimal(*p)) {
        // Digits past the 32-bit range are consumed but no longer added, so a long run cannot
        // overflow and is still seen as too large.
        if (num <= INT32_MAX) num = num * 10 + (*p - '0');
        ++p;
      }
      if (num <= 0 || !PdfLexer::isWhite(static_cast<unsigned char>(*p))) continue;
      while (PdfLexer::isWhite(static_cast<unsigned char>(*p)) && *p) ++p;
      if (!isDecimal(*p)) continue;
      int64_t gen = 0;
      while (isDecimal(*p)) {
        if (gen <= INT32_MAX) gen = gen * 10 + (*p - '0');
        ++p;
      }
      if (!PdfLexer::isWhite(static_cast<unsigned char>(*p))) continue;
      while (PdfLexer::isWhite(static_cast<unsigned char>(*p)) && *p) ++p;
      if (std::strncmp(p, "obj", 3) != 0) continue;
      // Object numbers beyond the table limit cannot be real; the line is passed over.
      if (num >= limits::kMaxObjects || gen > INT32_MAX) {
        reportError(-1, "Bad object number");
        continue;
      }
      // Rounds up to the next multiple of 256 above num: 300 gives 556, cut to 512. The result is
      // larger than num even when num is itself a multiple.
      if (num >= size) ensureSize((num + 256) & ~int64_t(255), true);
      XrefSlot& slot = slots[num];
      // Later lines replace earlier ones of the same number, as updates are appended to a file,
      // but a lower generation does not displace a higher one.
      if (slot.kind == xrefFree || gen >= slot.generation) {
        slot.offset = static_cast<int32_t>(lineStart - start);
        slot.generation = static_cast<int32_t>(gen);
        slot.kind = xrefInFile;
      }
      // Lines that follow are credited to this object until another header turns up, since /Type
      // often stands on a line of its own.
      lastObject = num;
      noteStructureStream(buf, lastObject, &xrefAt, &xrefCount, &xrefCapacity, &repairObjectStreams_,
                          &repairObjectStreamCount_, &objStmCapacity);
      noteCatalog(buf);
    } else if (std::strncmp(p, "endstream", 9) == 0) {
      if (streamEndCount == streamEndCapacity) {
        if (streamEndCapacity >= INT32_MAX / 8) continue;
        streamEndCapacity = streamEndCapacity ? 2 * streamEndCapacity : 64;
        streamEnds = static_cast<uint32_t*>(memReallocN(streamEnds, streamEndCapacity, sizeof(uint32_t)));
      }
      // The scan runs forward, so the list comes out in ascending order, which the binary search
      // in findStreamEnd needs.
      streamEnds[streamEndCount++] = static_cast<uint32_t>(lineStart);
    } else {
      noteStructureStream(buf, lastObject, &xrefAt, &xrefCount, &xrefCapacity, &repairObjectStreams_,
                          &repairObjectStreamCount_, &objStmCapacity);
      noteCatalog(buf);
    }
  }
  stream->finish();

  // The last trailer with a Root wins, so they are tried from the last one; each is read
  // from a bounded window, since a damaged one may never close.
  bool foundTrailer = false;
  for (int32_t i = trailerCount - 1; i >= 0 && i >= trailerCount - limits::kMaxRepairTrailerTries && !foundTrailer;
       --i) {
    if (trailerAt[i] > UINT32_MAX) continue;
    Stream* window = stream->makeSubStream(static_cast<uint32_t>(trailerAt[i]), true,
                                           limits::kMaxRepairTrailerBytes, nullValue());
    if (!window) continue;
    ValueParser parser(this, new PdfLexer(this, window), false);
    PdfValue dict;
    parser.readValue(&dict);
    PdfValue root;
    if (dict.isDict()) dict.dictValue()->lookupRaw("Root", &root);
    if (root.isRef()) {
      rootNumber = root.refNum();
      rootGeneration = root.refGen();
      trailer.release();
      // The value is moved by plain assignment; emptying dict afterwards keeps its release below
      // from freeing what trailer now owns.
      trailer = dict;
      dict.makeNone();
      foundTrailer = true;
    }
    root.release();
    dict.release();
  }
  memFree(trailerAt);

  // A file written with cross-reference streams has no trailer keyword: the last such
  // stream whose dictionary has a Root serves instead.
  for (int32_t i = xrefCount - 1; i >= 0 && i >= xrefCount - limits::kMaxRepairTrailerTries && !foundTrailer; --i) {
    const XrefSlot& slot = slots[xrefAt[i]];
    if (slot.kind != xrefInFile) continue;
    PdfValue v, root;
    // The slots are filled by now, so the object can be fetched in the ordinary way. The text
    // match alone proves nothing, hence the check of its Type.
    fetchObject(xrefAt[i], slot.generation, &v);
    PdfDict* dict = v.streamDict();
    if (dict && dict->isOfType("XRef") && dict->lookupRaw("Root", &root)->isRef()) {
      rootNumber = root.refNum();
      rootGeneration = root.refGen();
      trailer.release();
      trailer.shareDict(dict);
      foundTrailer = true;
    }
    root.release();
    v.release();
  }
  memFree(xrefAt);

  // No trailer names a Root (a trailer too damaged to read, or none at all): the last
  // object that reads as a catalog with a page tree serves, in a trailer made for it.
  for (int32_t i = catalogCount - 1; i >= 0 && !foundTrailer; --i) {
    const int32_t num = catalogAt[i];
    if (num >= size || slots[num].kind != xrefInFile) continue;
    const int32_t gen = slots[num].generation;
    PdfValue v;
    fetchObject(num, gen, &v);
    PdfValue pages;
    // The name /Catalog may occur in an object that is no catalog, so the Type and a Pages entry
    // that resolves to a dictionary are both required.
    if (v.isDict() && v.dictValue()->isOfType("Catalog") && v.dictValue()->lookupValue("Pages", &pages)->isDict()) {
      rootNumber = num;
      rootGeneration = gen;
      PdfValue root;
      root.makeRef(num, gen);
      trailer.release();
      trailer.makeDict(this);
      trailer.dictValue()->appendEntryCopyKey("Root", root);
      foundTrailer = true;
    }
    pages.release();
    v.release();
  }
  if (!foundTrailer) reportError(-1, "Couldn't find trailer dictionary");
  return foundTrailer;
}

// Adds the current object to the list of cross-reference streams or of object streams when the
// line names one. A line with both names counts as a cross-reference stream. The lists are passed
// by pointer because growing them can move them.
void XrefResolver::noteStructureStream(const char* line, int64_t lastObject, int32_t** xrefAt, int32_t* xrefCount,
                                       int32_t* xrefCapacity, int32_t** objStmAt, int32_t* objStmCount,
                                       int32_t* objStmCapacity) {
  if (lastObject < 0) return;
  bool isXref = std::strstr(line, "/XRef") != nullptr;
  bool isObjStm = std::strstr(line, "/ObjStm") != nullptr;
  if (!isXref && !isObjStm) return;
  int32_t** list = isXref ? xrefAt : objStmAt;
  int32_t* count = isXref ? xrefCount : objStmCount;
  int32_t* capacity = isXref ? xrefCapacity : objStmCapacity;
  // Comparing with the last entry is enough to avoid noting an object twice in a row, as its lines
  // come one after another.
  if (*count > 0 && (*list)[*count - 1] == lastObject) return;
  if (*count >= limits::kMaxRepairObjectStreams) return;
  if (*count == *capacity) {
    *capacity = *capacity ? 2 * *capacity : 16;
    *list = static_cast<int32_t*>(memReallocN(*list, *capacity, sizeof(int32_t)));
  }
  (*list)[(*count)++] = static_cast<int32_t>(lastObject);
}

// Enters the members of the object streams found by the scan, whose headers the line scan cannot
// see because they are packed inside streams. For encrypted files the constructor leaves this to
// storeEncryption.
void XrefResolver::recoverPackedObjects() {
  int32_t count = repairObjectStreamCount_;
  // Cleared first, so that the work is not started a second time by a later call.
  repairObjectStreamCount_ = 0;
  for (int32_t c = 0; c < count; ++c) {
    int32_t streamNum = repairObjectStreams_[c];
    // An earlier round of this loop may have given the number to a packed object, and then it no
    // longer names a stream in the file.
    if (slots[streamNum].kind != xrefInFile) continue;
    int64_t streamAt = slots[streamNum].offset;
    PackedObjectStream packed(this, streamNum);
    for (int32_t i = 0; i < packed.count(); ++i) {
      int32_t num = packed.numberAt(i);
      if (num == streamNum || num >= limits::kMaxObjects) continue;
      if (num >= size) ensureSize((int64_t(num) + 256) & ~int64_t(255), true);
      // Taken only after ensureSize, which can move the table and would leave an earlier reference
      // dangling.
      XrefSlot& slot = slots[num];
      // The definition that comes later in the file wins, as in the line scan.
      bool older = slot.offset == -1 || slot.kind == xrefFree ||
                   (slot.kind == xrefInFile && slot.offset < streamAt) ||
                   (slot.kind == xrefInObjectStream && slot.offset >= 0 && slot.offset < size &&
                    slots[slot.offset].offset < streamAt);
      // If object 7 stands at 9000, a stream at 12000 takes it over and one at 4000 does not. For
      // an object already packed, the position of the stream that holds it is compared instead.
      if (!older) continue;
      slot.kind = xrefInObjectStream;
      slot.offset = streamNum;
      slot.generation = i;
    }
  }
  memFree(repairObjectStreams_);
  repairObjectStreams_ = nullptr;
  // Object streams cached during the loop were read while slots were still changing, so they are
  // dropped and built afresh when needed.
  clearObjectStreams();
}

// Finds the first endstream at or after pos. The test for the last entry comes first, so the
// search is sure to have an answer. With ends 100, 400, 900 and pos 250, mid 400 lowers hi to 1,
// mid 100 raises lo to 1, and 400 is returned.
bool XrefResolver::findStreamEnd(uint32_t pos, uint32_t* end) const {
  if (streamEndCount == 0 || streamEnds[streamEndCount - 1] < pos) return false;
  int32_t lo = 0, hi = streamEndCount - 1;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (streamEnds[mid] < pos) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *end = streamEnds[lo];
  return true;
}

// Reads an object through its slot; the value is null for an unknown number, a wrong generation, a
// malformed object or an exceeded limit. Two limits apply: the depth of fetches within fetches,
// and their total number below one outermost call, since a shallow but wide structure can also
// take very long.
PdfValue* XrefResolver::fetchObject(int32_t num, int32_t gen, PdfValue* out) {
  if (num < 0 || num >= size) return out->makeNull();
  if (fetchDepth_ == 0) {
    nestedFetches_ = 0;
  } else if (++nestedFetches_ > limits::kMaxNestedFetches) {
    // Reported just once per outermost fetch, when the limit is first passed.
    if (nestedFetches_ == limits::kMaxNestedFetches + 1) {
      reportError(-1, "Too many objects fetched for one object (limit %d)", limits::kMaxNestedFetches);
    }
    return out->makeNull();
  }
  if (fetchDepth_ >= limits::kMaxFetchDepth) {
    reportError(-1, "Indirect objects nested too deeply (limit %d)", limits::kMaxFetchDepth);
    return out->makeNull();
  }
  DepthGuard guard(&fetchDepth_);
  if (keepObjects_ && objectCache_.lookup(num, gen, out)) return out;
  // Remembered so that an object whose reading reported errors is returned but not kept in the
  // cache.
  const uint64_t reportsBefore = errorsReportedOnThread();
  const XrefSlot slot = slots[num];

  if (slot.kind == xrefInObjectStream) {
    // Packed objects have generation 0, and slot.generation is their index here, so it must not be
    // compared with gen.
    if (gen != 0) return out->makeNull();
    fetchFromObjectStream(slot.offset, slot.generation, num, out);
  } else if (slot.kind == xrefInFile) {
    if (gen != slot.generation || slot.offset < 0) return out->makeNull();
    ValueParser* parser = parserAt(this, stream, int64_t(start) + slot.offset, true);
    if (!parser) return out->makeNull();
    PdfValue n, g, cmd;
    parser->readValue(&n, true);
    parser->readValue(&g, true);
    parser->readValue(&cmd, true);
    // The header found at the offset must name the very object asked for; a stale or wrong offset
    // gives null and not some other object's value.
    if (n.isInt() && n.intValue() == num && g.isInt() && g.intValue() == gen && cmd.isCommandEqual("obj")) {
      parser->setOrigin(num, gen);
      // The key goes in together with the object's number and generation, as the decryption
      // depends on the object's identity.
      if (encrypted && !storedInClear(num)) {
        parser->readValue(out, false, fileKey, cipher, keyLength, num, gen);
      } else {
        parser->readValue(out);
      }
    } else {
      out->makeNull();
    }
    n.release();
    g.release();
    cmd.release();
    delete parser;
  } else {
    return out->makeNull();
  }
  // Tokens that are no value (a bare command, an error, the end of the data) mean the
  // object is malformed.
  if (out->isCommand() || out->isError() || out->isEOF() || out->isNone()) {
    out->release();
    out->makeNull();
  } else if (keepObjects_ && errorsReportedOnThread() == reportsBefore) {
    objectCache_.store(num, gen, *out);
  }
  return out;
}

void XrefResolver::clearObjectStreams() {
  delete cachedObjectStream;
  cachedObjectStream = nullptr;
  for (PackedObjectStream*& p : olderObjectStreams_) {
    delete p;
    p = nullptr;
  }
}

// Looks first at the stream used last, then at the older ones, and builds the stream if neither
// has it. Objects tend to be asked for in groups from one stream, so this saves decoding it again.
PdfValue* XrefResolver::fetchFromObjectStream(int32_t streamNum, int32_t index, int32_t num, PdfValue* out) {
  if (cachedObjectStream && cachedObjectStream->number() == streamNum) {
    return cachedObjectStream->objectAt(index, num, out);
  }
  for (int i = 0; i < kOlderObjectStreams; ++i) {
    PackedObjectStream* p = olderObjectStreams_[i];
    if (p && p->number() == streamNum) {
      // A hit moves to the front. Found at place 2, the entries at 0 and 1 slide to 1 and 2, the
      // former front goes to 0, and the found one takes its place.
      for (int k = i; k > 0; --k) olderObjectStreams_[k] = olderObjectStreams_[k - 1];
      olderObjectStreams_[0] = cachedObjectStream;
      cachedObjectStream = p;
      return p->objectAt(index, num, out);
    }
  }
  // An object stream that needs itself while it is being built gives nothing.
  for (int32_t i = 0; i < buildingCount_; ++i) {
    if (building_[i] == streamNum) return out->makeNull();
  }
  // Building can re-enter fetchObject and change the cache, so no cache entry is held
  // across it; the new stream goes to the front when it is complete.
  building_[buildingCount_++] = streamNum;
  PackedObjectStream* packed = new PackedObjectStream(this, streamNum);
  --buildingCount_;
  // The stream unused for longest makes room. A stream that could not be read is cached too, with
  // no objects in it, so it is not decoded again for each member.
  delete olderObjectStreams_[kOlderObjectStreams - 1];
  for (int k = kOlderObjectStreams - 1; k > 0; --k) olderObjectStreams_[k] = olderObjectStreams_[k - 1];
  olderObjectStreams_[0] = cachedObjectStream;
  cachedObjectStream = packed;
  return packed->objectAt(index, num, out);
}

// Tells whether an object was written unencrypted, which holds for the encryption dictionary and
// the cross-reference streams; decrypting them would garble their contents.
bool XrefResolver::storedInClear(int32_t num) const {
  if (num == encryptDictNumber) return true;
  for (int32_t i = 0; i < sectionCount_; ++i)
    if (sectionObjects_[i] == num) return true;
  return false;
}

PdfValue* XrefResolver::lookupInfo(PdfValue* out) {
  if (!trailer.isDict()) return out->makeNull();
  return trailer.dictValue()->lookupValue("Info", out);
}

PdfValue* XrefResolver::lookupInfoRaw(PdfValue* out) {
  if (!trailer.isDict()) return out->makeNull();
  return trailer.dictValue()->lookupRaw("Info", out);
}

void XrefResolver::storeEncryption(int32_t permissions, bool ownerMatched, const unsigned char* key, int32_t length,
                                   int32_t version, StreamCipher streamCipher) {
  // What was kept was read without the key.
  objectCache_.clear();
  encrypted = true;
  permissionBits = permissions;
  ownerPasswordMatched = ownerMatched;
  // The length is held between 0 and 16 before it is used as the size of the copy.
  if (length > 16) length = 16;
  if (length < 0) length = 0;
  std::memcpy(fileKey, key, length);
  keyLength = length;
  encryptionVersion = version;
  cipher = streamCipher;
  // Comes last, because reading the object streams goes through fetchObject and needs the key, the
  // cipher and the encrypted flag already set.
  if (repairObjectStreamCount_ > 0) recoverPackedObjects();
}

// ---------------------------------------------------------------------------------------

PackedObjectStream::PackedObjectStream(XrefResolver* xref, int32_t number)
    : xref_(xref),
      objectStreamNumber_(number),
      count_(0),
      objects_(nullptr),
      numbers_(nullptr),
      data_(nullptr),
      dataLength_(0),
      starts_(nullptr),
      parsed_(nullptr),
      byNumber_(nullptr) {
  PdfValue streamValue;
  // On each early return below count_ is still 0, and objectAt then answers null for whatever is
  // asked.
  xref->fetchObject(number, 0, &streamValue);
  if (!streamValue.isStream()) {
    streamValue.release();
    return;
  }
  PdfDict* dict = streamValue.streamDict();
  PdfValue nValue, firstValue;
  dict->lookupValue("N", &nValue);
  dict->lookupValue("First", &firstValue);
  int32_t count = nValue.isInt() ? nValue.intValue() : -1;
  int32_t first = firstValue.isInt() ? firstValue.intValue() : -1;
  nValue.release();
  firstValue.release();
  // Each pair needs at least four bytes of the header, so a count that cannot fit before
  // First is refused before anything is allocated.
  bool good = count == 0 || (count > 0 && first >= 0 && int64_t(count) * 4 - 1 <= first);
  // The shortest header for three pairs is like "1 0 2 5 3 9", 11 bytes, which is 3 * 4 - 1 as the
  // last pair needs no blank after it.
  if (good && count > limits::kMaxObjectStreamObjects) {
    reportError(-1, "Object stream holds too many objects (limit %d)", limits::kMaxObjectStreamObjects);
    good = false;
  }
  if (!good || count == 0) {
    streamValue.release();
    return;
  }

  // The decoded bytes, read in blocks.
  Stream* data = streamValue.streamValue();
  data->rewind();
  int64_t capacity = 0, length = 0;
  for (;;) {
    if (length == capacity) {
      if (capacity >= limits::kMaxObjectStreamBytes) {
        reportError(-1, "Object stream too large (limit %lld bytes); the rest is not read",
                    static_cast<long long>(limits::kMaxObjectStreamBytes));
        break;
      }
      const int64_t grown = std::min<int64_t>(capacity ? 2 * capacity : 65536, limits::kMaxObjectStreamBytes);
      // The result goes to a separate pointer, so that when memory runs out data_ keeps what was
      // read so far and the objects in it remain usable.
      char* bigger = static_cast<char*>(tryMemRealloc(data_, grown));
      if (!bigger) break;
      data_ = bigger;
      capacity = grown;
    }
    const int want = static_cast<int>(std::min<int64_t>(capacity - length, 1 << 20));
    const int got = data->readBlock(reinterpret_cast<unsigned char*>(data_) + length, want);
    if (got <= 0) break;
    length += got;
  }
  data->finish();
  // The bytes have been copied, so the stream itself is no longer needed and objects can be parsed
  // at any later time.
  streamValue.release();
  dataLength_ = static_cast<uint32_t>(length);

  // The header: count pairs of object number and offset from First, within the bytes
  // before First.
  uint32_t* starts = static_cast<uint32_t*>(memAllocN(count, sizeof(uint32_t)));
  numbers_ = static_cast<int32_t*>(memAllocN(count, sizeof(int32_t)));
  {
    const uint32_t headerLength = std::min<uint32_t>(dataLength_, static_cast<uint32_t>(first));
    ValueParser header(xref, new PdfLexer(xref, new MemStream(data_ ? data_ : "", 0, headerLength, nullValue()), true),
                       false);
    int32_t previous = 0;
    for (int32_t i = 0; i < count && good; ++i) {
      PdfValue n, off;
      header.readValue(&n, true);
      header.readValue(&off, true);
      // Offsets may repeat but not go down. An object ends where the next begins, and a falling
      // offset would make the unsigned length in parsedObject wrap round.
      good = n.isInt() && off.isInt() && n.intValue() >= 0 && off.intValue() >= 0 &&
             (i == 0 || off.intValue() >= previous);
      if (good) {
        numbers_[i] = n.intValue();
        previous = off.intValue();
        // Objects begin at First plus their offset; past the data they are empty.
        starts[i] = static_cast<uint32_t>(std::min<int64_t>(int64_t(first) + previous, dataLength_));
      }
      n.release();
      off.release();
    }
  }
  if (!good) {
    memFree(starts);
    memFree(numbers_);
    numbers_ = nullptr;
    memFree(data_);
    data_ = nullptr;
    dataLength_ = 0;
    return;
  }
  starts_ = starts;
  objects_ = static_cast<PdfValue*>(memAllocN(count, sizeof(PdfValue)));
  parsed_ = static_cast<bool*>(memAllocN(count, sizeof(bool)));
  // The array of values is raw memory at this point. These flags say which entries hold a value,
  // and the destructor releases only those.
  for (int32_t i = 0; i < count; ++i) parsed_[i] = false;
  count_ = count;
}

PackedObjectStream::~PackedObjectStream() {
  if (objects_) {
    for (int32_t i = 0; i < count_; ++i) {
      if (parsed_[i]) objects_[i].release();
    }
  }
  memFree(objects_);
  memFree(parsed_);
  memFree(numbers_);
  memFree(byNumber_);
  memFree(starts_);
  memFree(data_);
}

// Parses member i when it is first asked for and keeps the value. The pointer returned belongs to
// this object, so callers copy from it.
PdfValue* PackedObjectStream::parsedObject(int32_t i) {
  if (!parsed_[i]) {
    const uint32_t start = starts_[i];
    // The last object has no successor and runs to the end of the data.
    const uint32_t end = i + 1 < count_ ? starts_[i + 1] : dataLength_;
    ValueParser parser(xref_, new PdfLexer(xref_, new MemStream(data_ ? data_ : "", start, end - start, nullValue()), true),
                       false);
    parser.setOrigin(numbers_[i], 0);
    // No key is passed, as the strings were decrypted along with the object stream that holds
    // them.
    parser.readValue(&objects_[i]);
    parsed_[i] = true;
  }
  return &objects_[i];
}

// Trusts the index only if the header gives the same number there; otherwise the object is
// searched for by number, so a wrong index in the table does no harm.
PdfValue* PackedObjectStream::objectAt(int32_t index, int32_t num, PdfValue* out) {
  if (count_ == 0) return out->makeNull();
  if (index >= 0 && index < count_ && numbers_[index] == num) return parsedObject(index)->copyTo(out);
  if (!byNumber_) {
    byNumber_ = static_cast<int64_t*>(memAllocN(count_, sizeof(int64_t)));
    // The number fills the upper half of the key and the index the lower, so number 5 at index 2
    // becomes 5 * 2^32 + 2. Sorting orders by number and, for a repeated number, by index.
    for (int32_t i = 0; i < count_; ++i) byNumber_[i] = (int64_t(numbers_[i]) << 32) | uint32_t(i);
    std::sort(byNumber_, byNumber_ + count_);
  }
  // The search key has index 0, so it lands on the first entry with this number, if there is one;
  // the upper half is then compared to make sure.
  const int64_t* found = std::lower_bound(byNumber_, byNumber_ + count_, int64_t(num) << 32);
  if (found == byNumber_ + count_ || (*found >> 32) != num) return out->makeNull();
  return parsedObject(static_cast<int32_t>(static_cast<uint32_t>(*found)))->copyTo(out);
}
