// JBIG2Stream: the stream operations, the segment reader with its data windows, the page
// information segment, page assembly and the code-table segment.
#include "codecs/JBIG2Stream.h"

#include <cstring>

#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "reader/MemStream.h"

namespace {

PdfValue nullValue() {
  PdfValue v;
  v.makeNull();
  return v;
}

// Segment types (T.88 7.3).
enum : uint32_t {
  segSymbolDict = 0,
  segIntermediateText = 4,
  segImmediateText = 6,
  segImmediateLosslessText = 7,
  segPatternDict = 16,
  segIntermediateHalftone = 20,
  segImmediateHalftone = 22,
  segImmediateLosslessHalftone = 23,
  segIntermediateGeneric = 36,
  segImmediateGeneric = 38,
  segImmediateLosslessGeneric = 39,
  segIntermediateRefinement = 40,
  segImmediateRefinement = 42,
  segImmediateLosslessRefinement = 43,
  segPageInfo = 48,
  segEndOfStripe = 50,
  segProfiles = 52,
  segCodeTable = 53,
  segExtension = 62,
};

constexpr uint32_t kUnknownLength = 0xFFFFFFFF;

// Reads n big-endian bytes from a stream; false at its end.
bool readBigEndian(Stream* s, int n, uint32_t* out) {
  // Bytes 0x01 0x02 with n = 2 give 0x0102. On failure *out is left unset and the bytes read so
  // far stay consumed; n must not exceed 4, or the high bytes are shifted out.
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    int c = s->readByte();
    if (c < 0) return false;
    v = (v << 8) | static_cast<uint32_t>(c);
  }
  *out = v;
  return true;
}

}  // namespace

JBIG2Stream::JBIG2Stream(Stream* source, const PdfValue& globals, int64_t memoryBudget)
    : FilterStream(source), budget_(memoryBudget) {
  globals.copyTo(&globals_);
  for (int i = 0; i < intStatCount; ++i) intStats_[i] = new MQContextTable(512);
}

JBIG2Stream::~JBIG2Stream() {
  // The segment lists credit budget_ as they are deleted, so this has to happen while the members
  // still exist.
  release();
  for (int i = 0; i < intStatCount; ++i) delete intStats_[i];
  globals_.release();
  delete source_;
}

// Frees what a decode built, so that a second rewind starts clean and reads after finish
// give -1.
void JBIG2Stream::release() {
  delete page_;
  page_ = nullptr;
  delete pageSegs_;
  pageSegs_ = nullptr;
  delete globalSegs_;
  globalSegs_ = nullptr;
  segs_ = nullptr;
  if (segBuf_) {
    memFree(segBuf_);
    budget_.credit(segBufSize_);
  }
  segBuf_ = nullptr;
  segBufSize_ = 0;
  segLen_ = 0;
  dataPtr_ = dataEnd_ = nullptr;
  pageW_ = pageH_ = curPageH_ = 0;
  pageDefPixel_ = pageDefCombOp_ = 0;
  stopReading_ = false;
  pixelsPastData_ = 0;
  // Each rewind gets the full work allowance again; the globals and the page segments then draw on
  // it together.
  workLeft_ = budget_.limit() * jbig2limits::kWorkPerBudgetByte;
}

// Globals are read first, so that page segments can refer to them. stopReading_ is not cleared
// between the two passes: when the globals exhaust memory or work, the page pass reads nothing and
// no page is delivered.
void JBIG2Stream::rewind() {
  release();
  globalSegs_ = new JBIG2SegmentList(&budget_);
  if (globals_.isStream()) {
    Stream* g = globals_.streamValue();
    segs_ = globalSegs_;
    g->rewind();
    readSegments(g);
    g->finish();
  }
  pageSegs_ = new JBIG2SegmentList(&budget_);
  segs_ = pageSegs_;
  source_->rewind();
  readSegments(source_);
  // The segment data buffer is not needed any more.
  if (segBuf_) {
    memFree(segBuf_);
    budget_.credit(segBufSize_);
    segBuf_ = nullptr;
    segBufSize_ = 0;
  }
  if (page_ && page_->hasData()) {
    dataPtr_ = page_->data();
    // The product is taken in 64 bits. Without a page both pointers stay null from release(), and
    // every read reports the end.
    dataEnd_ = dataPtr_ + static_cast<int64_t>(page_->height()) * page_->bytesPerRow();
  }
}

void JBIG2Stream::finish() {
  release();
  source_->finish();
}

// Gives the inverted page bytes eight at a time, then singly: with 20 bytes left and n = 100 it
// does two 8-byte steps and four single bytes, and returns 20. At the end it returns 0, not -1.
// The memcpy calls avoid any alignment demand on either pointer.
int JBIG2Stream::readBlock(unsigned char* buffer, int n) {
  int64_t avail = dataEnd_ - dataPtr_;
  int take = avail < n ? static_cast<int>(avail) : n;
  int i = 0;
  for (; i + 8 <= take; i += 8) {
    uint64_t v;
    std::memcpy(&v, dataPtr_ + i, 8);
    v = ~v;
    std::memcpy(buffer + i, &v, 8);
  }
  for (; i < take; ++i) buffer[i] = static_cast<unsigned char>(dataPtr_[i] ^ 0xFF);
  if (take > 0) dataPtr_ += take;
  return take > 0 ? take : 0;
}

// ---------------------------------------------------------------- segment reader

void JBIG2Stream::readSegments(Stream* src) {
  uint32_t* refs = nullptr;
  uint32_t refsCap = 0;
  while (!stopReading_) {
    uint32_t segNum, flags, refFlags, pageAssoc, length;
    // The data may end cleanly before a segment number.
    if (!readBigEndian(src, 4, &segNum)) break;
    segStartPos_ = src->tellPos();
    cur_ = nullptr;
    if (!readBigEndian(src, 1, &flags) || !readBigEndian(src, 1, &refFlags)) {
      eofError();
      break;
    }
    // The low six bits hold the type. The top three bits of the next byte hold the reference
    // count, so 0x40 means two references, while the value 7 selects the long form.
    uint32_t type = flags & 0x3F;
    uint32_t nRefs = refFlags >> 5;
    bool ok = true;
    if (nRefs == 7) {
      // Long form: a 29-bit count, then one retention bit per referred segment and one for
      // this segment, rounded up to whole bytes.
      uint32_t rest;
      if (!readBigEndian(src, 3, &rest)) {
        eofError();
        break;
      }
      nRefs = ((refFlags & 0x1F) << 24) | rest;
      if (nRefs > jbig2limits::kMaxReferredSegments) {
        reportError(src->tellPos(), "Too many referred-to segments in JBIG2 stream");
        break;
      }
      // Nine references need ten bits, and (9 + 8) / 8 gives 2 bytes. They are read only to reach
      // the reference numbers behind them.
      for (uint32_t i = 0; ok && i < (nRefs + 8) / 8; ++i) ok = src->readByte() >= 0;
    }
    // The array is reused from segment to segment and only grows; it is freed once after the loop.
    if (nRefs > refsCap) {
      uint32_t* p = static_cast<uint32_t*>(tryMemRealloc(refs, static_cast<int64_t>(nRefs) * sizeof(uint32_t)));
      if (!p) {
        tooLarge();
        break;
      }
      refs = p;
      refsCap = nRefs;
    }
    // The width follows from this segment's own number, because references go to lower numbers:
    // segment 256 needs one byte for 0 to 255, segment 257 needs two.
    int refSize = segNum <= 256 ? 1 : segNum <= 65536 ? 2 : 4;
    for (uint32_t i = 0; ok && i < nRefs; ++i) ok = readBigEndian(src, refSize, &refs[i]);
    ok = ok && readBigEndian(src, (flags & 0x40) ? 4 : 1, &pageAssoc) && readBigEndian(src, 4, &length);
    if (!ok) {
      eofError();
      break;
    }
    // From here on the position marks the start of the data, which errPos() relies on when it adds
    // the offset inside the window.
    segStartPos_ = src->tellPos();

    bool handled = true;
    switch (type) {
      case segEndOfStripe:
      case segProfiles:
      case segExtension:
        handled = false;
        break;
      case segSymbolDict: case segIntermediateText: case segImmediateText: case segImmediateLosslessText:
      case segPatternDict: case segIntermediateHalftone: case segImmediateHalftone:
      case segImmediateLosslessHalftone: case segIntermediateGeneric: case segImmediateGeneric:
      case segImmediateLosslessGeneric: case segIntermediateRefinement: case segImmediateRefinement:
      case segImmediateLosslessRefinement: case segPageInfo: case segCodeTable:
        break;
      // An unknown type is reported but still skipped by its length, so the segments after it are
      // read.
      default:
        reportError(segStartPos_, "Unknown segment type in JBIG2 stream");
        handled = false;
        break;
    }
    // Here kUnknownLength means that no row count came with the data; a real count replaces it
    // below.
    uint32_t unknownLengthRows = kUnknownLength;
    if (length == kUnknownLength) {
      // Only an immediate generic region may leave its length open (T.88 7.2.7).
      if (type != segImmediateGeneric && type != segImmediateLosslessGeneric) {
        reportError(segStartPos_, "Unknown segment length in JBIG2 stream");
        break;
      }
      if (!readUnknownLengthData(src, &unknownLengthRows)) break;
    } else if (!handled) {
      // Skipped without buffering.
      unsigned char scratch[4096];
      uint32_t left = length;
      while (left > 0) {
        int n = src->readBlock(scratch, left < sizeof scratch ? static_cast<int>(left) : static_cast<int>(sizeof scratch));
        if (n <= 0) break;
        left -= static_cast<uint32_t>(n);
      }
      // A skipped segment that is cut short ends the reading, unlike a buffered one, which is
      // still decoded from the bytes that came.
      if (left > 0) {
        eofError();
        break;
      }
      continue;
    } else if (!readSegmentData(src, length)) {
      break;
    }

    // The window lives on the stack for this iteration only and reads segBuf_ in place, so the
    // buffer must not grow or move while a handler runs.
    MemStream window(reinterpret_cast<const char*>(segBuf_), 0, static_cast<uint32_t>(segLen_), nullValue());
    cur_ = &window;
    huff_.attachStream(cur_);
    if (unknownLengthRows != kUnknownLength)
      readGenericRegionSeg(segNum, true, unknownLengthRows);
    else
      handleSegment(segNum, type, refs, nRefs);
    // The decoders are members and outlive the window, so they are detached before it goes out of
    // scope; otherwise they would keep a dangling pointer.
    arith_.attachStream(nullptr, 0);
    huff_.attachStream(nullptr);
    mmr_.attachStream(nullptr, 0);
    cur_ = nullptr;
    // The source was read to the end of this segment's data.
  }
  memFree(refs);
}

// Immediate types pass true and go to the page; intermediate ones pass false and are kept under
// segNum for later reference. Lossless variants share the decoder of the plain ones. The refs
// array belongs to readSegments and is overwritten by the next segment.
void JBIG2Stream::handleSegment(uint32_t segNum, uint32_t type, const uint32_t* refs, uint32_t nRefs) {
  switch (type) {
    case segSymbolDict:
      // A failed dictionary is dropped; the segments after it are still read (text
      // regions that refer to it report the missing reference).
      readSymbolDictSeg(segNum, refs, nRefs);
      break;
    case segIntermediateText:
      readTextRegionSeg(segNum, false, refs, nRefs);
      break;
    case segImmediateText:
    case segImmediateLosslessText:
      readTextRegionSeg(segNum, true, refs, nRefs);
      break;
    case segPatternDict:
      readPatternDictSeg(segNum);
      break;
    case segIntermediateHalftone:
      readHalftoneRegionSeg(segNum, false, refs, nRefs);
      break;
    case segImmediateHalftone:
    case segImmediateLosslessHalftone:
      readHalftoneRegionSeg(segNum, true, refs, nRefs);
      break;
    case segIntermediateGeneric:
      readGenericRegionSeg(segNum, false, kUnknownLength);
      break;
    case segImmediateGeneric:
    case segImmediateLosslessGeneric:
      readGenericRegionSeg(segNum, true, kUnknownLength);
      break;
    case segIntermediateRefinement:
      readGenericRefinementRegionSeg(segNum, false, refs, nRefs);
      break;
    case segImmediateRefinement:
    case segImmediateLosslessRefinement:
      readGenericRefinementRegionSeg(segNum, true, refs, nRefs);
      break;
    case segPageInfo:
      readPageInfoSeg();
      break;
    case segCodeTable:
      readCodeTableSeg(segNum);
      break;
    default:
      break;
  }
}

// Charges only the growth, and before allocating. When the allocation fails the charge is returned
// and the old buffer stays in place with its old size, so release() still credits the right
// amount.
bool JBIG2Stream::growSegmentBuffer(int64_t size) {
  if (size <= segBufSize_) return true;
  bool charged = budget_.charge(size - segBufSize_);
  uint8_t* p = charged ? static_cast<uint8_t*>(tryMemRealloc(segBuf_, size)) : nullptr;
  if (!p) {
    if (charged) budget_.credit(size - segBufSize_);
    reportError(segStartPos_, "JBIG2 segment too large");
    stopReading_ = true;
    return false;
  }
  segBuf_ = p;
  segBufSize_ = size;
  return true;
}

// Reads the data of one segment into the window buffer, which grows as the data comes. A
// source that ends early leaves a shorter window (decoders read fills past it); false only
// when the memory is spent.
bool JBIG2Stream::readSegmentData(Stream* src, uint32_t length) {
  segLen_ = 0;
  const int64_t want = length;
  while (segLen_ < want) {
    if (segLen_ == segBufSize_) {
      // The size doubles but stops at the wanted length: 10000 bytes into an empty buffer go
      // through 4096, 8192 and 10000. A huge declared length with little data behind it therefore
      // costs little memory.
      int64_t size = segBufSize_ ? segBufSize_ * 2 : 4096;
      if (!growSegmentBuffer(size < want ? size : want)) return false;
    }
    int64_t room = segBufSize_ - segLen_;
    if (room > want - segLen_) room = want - segLen_;
    int n = src->readBlock(segBuf_ + segLen_, room > (1 << 30) ? (1 << 30) : static_cast<int>(room));
    if (n <= 0) break;
    segLen_ += n;
  }
  return true;
}

// An immediate generic region of unknown length (T.88 7.2.7): its data runs to the end
// sequence (0x00 0x00 for MMR, else 0xFF 0xAC), which is followed by the row count. The
// window holds the data with the end sequence.
bool JBIG2Stream::readUnknownLengthData(Stream* src, uint32_t* rowCount) {
  segLen_ = 0;
  // Region information (17 bytes) and the flags; then the AT pixels of arithmetic data.
  int64_t fixed = 18;
  bool mmr = false;
  for (;;) {
    // Byte 17, the flags, has just arrived, and this length is seen only once. Template 0 has four
    // adaptive pixels of two bytes each, the other templates have one, so fixed becomes 26 or 20;
    // for MMR it stays 18.
    if (segLen_ == 18) {
      mmr = segBuf_[17] & 1;
      if (!mmr) fixed += ((segBuf_[17] >> 1) & 3) == 0 ? 8 : 2;
    }
    // Both bytes of the end sequence must lie behind the fixed part, since sizes, positions or
    // pixel offsets there may hold the same values. With template 0 the first test is made at 28
    // bytes.
    if (segLen_ >= fixed + 2) {
      int prev = segBuf_[segLen_ - 2], last = segBuf_[segLen_ - 1];
      if (mmr ? (prev == 0x00 && last == 0x00) : (prev == 0xFF && last == 0xAC)) break;
    }
    int c = src->readByte();
    if (c < 0) {
      eofError();
      return false;
    }
    if (segLen_ == segBufSize_ && !growSegmentBuffer(segBufSize_ ? segBufSize_ * 2 : 4096)) return false;
    segBuf_[segLen_++] = static_cast<uint8_t>(c);
  }
  if (!readBigEndian(src, 4, rowCount)) {
    eofError();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- fixed fields

bool JBIG2Stream::readUByte(uint32_t* x) {
  // The wider readers are built on this one, so without a window they all fail too. A failed read
  // may already have consumed the leading bytes of a field.
  int c = cur_ ? cur_->readByte() : -1;
  if (c < 0) return false;
  *x = static_cast<uint32_t>(c);
  return true;
}

// The byte is sign-extended: 0xFF becomes -1 and 0x80 becomes -128.
bool JBIG2Stream::readSByte(int32_t* x) {
  uint32_t v;
  if (!readUByte(&v)) return false;
  *x = static_cast<int32_t>(static_cast<int8_t>(v));
  return true;
}

bool JBIG2Stream::readUWord(uint32_t* x) {
  uint32_t a, b;
  if (!readUByte(&a) || !readUByte(&b)) return false;
  *x = a << 8 | b;
  return true;
}

bool JBIG2Stream::readULong(uint32_t* x) {
  uint32_t a, b;
  if (!readUWord(&a) || !readUWord(&b)) return false;
  *x = a << 16 | b;
  return true;
}

bool JBIG2Stream::readRegionInfo(uint32_t* w, uint32_t* h, uint32_t* x, uint32_t* y, uint32_t* flags) {
  return readULong(w) && readULong(h) && readULong(x) && readULong(y) && readUByte(flags);
}

bool JBIG2Stream::readATPixels(int n, int* atx, int* aty) {
  for (int i = 0; i < n; ++i) {
    int32_t ax, ay;
    if (!readSByte(&ax) || !readSByte(&ay)) return false;
    atx[i] = ax;
    aty[i] = ay;
  }
  return true;
}

int64_t JBIG2Stream::errPos() { return cur_ ? segStartPos_ + cur_->tellPos() : segStartPos_; }

void JBIG2Stream::eofError() { reportError(errPos(), "Unexpected EOF in JBIG2 stream"); }

bool JBIG2Stream::dataRunOut(int64_t w) {
  // Meant to be asked once per row. The count covers the whole decode, not one region: rows 1000
  // pixels wide are let through 8389 times, which passes 2^23, and the next call returns true.
  // Later regions that overrun their data then stop at once.
  if (arith_.feedsPastData() <= jbig2limits::kMaxFillBytes) return false;
  if (pixelsPastData_ < jbig2limits::kMaxPixelsPastData) {
    pixelsPastData_ += w;
    return false;
  }
  reportError(errPos(), "JBIG2 region data ended early; the rest of the region is blank");
  return true;
}

void JBIG2Stream::tooLarge() {
  reportError(errPos(), "JBIG2 bitmap too large");
  // The handler that called this still has to return by itself; the flag only keeps readSegments
  // from starting another segment.
  stopReading_ = true;
}

int64_t JBIG2Stream::dataOffset() { return cur_ ? cur_->tellPos() : 0; }

int64_t JBIG2Stream::dataLeft() { return segLen_ - dataOffset(); }

// Offsets are clamped to the window. The Huffman reader is reset because its buffered bits belong
// to the old position; the arithmetic and MMR readers are not touched, so callers must start those
// again themselves.
void JBIG2Stream::seekData(int64_t offset) {
  if (offset > segLen_) offset = segLen_;
  if (offset < 0) offset = 0;
  if (cur_) cur_->setPos(static_cast<uint32_t>(offset), 0);
  huff_.reset();
}

void JBIG2Stream::startArith() { startArithLimited(dataLeft()); }

void JBIG2Stream::startArithLimited(int64_t length) {
  // The length keeps the decoder from taking bytes that belong to whatever follows in the same
  // window.
  arith_.attachStream(cur_, length);
  arith_.start();
}

// ---------------------------------------------------------------- page

int64_t JBIG2Stream::bitmapLimit() const {
  if (!page_) return jbig2limits::kMaxPagePixels;
  // A striped page has no final height yet, so its present area would be too strict and the page
  // maximum is used. A 2000 x 3000 page has 6,000,000 pixels and gets the floor of 16,777,216; a
  // 5000 x 7000 page gets its own 35,000,000.
  int64_t area = pageH_ == 0xFFFFFFFF ? jbig2limits::kMaxPagePixels
                                      : static_cast<int64_t>(page_->width()) * page_->height();
  return area > jbig2limits::kMinBitmapPixelLimit ? area : jbig2limits::kMinBitmapPixelLimit;
}

bool JBIG2Stream::chargeWork(int64_t units) {
  if (units <= workLeft_) {
    workLeft_ -= units;
    return true;
  }
  // Only the first stop is reported. With workLeft_ at 0, later charges of one unit or more fail
  // silently while the current handler unwinds.
  if (!stopReading_) reportError(errPos(), "JBIG2 stream takes too much work to decode");
  workLeft_ = 0;
  stopReading_ = true;
  return false;
}

// The caller owns the result. Null has already been reported and stops the reading, so callers
// only need to clean up.
JBIG2Bitmap* JBIG2Stream::newBitmap(int64_t w, int64_t h) {
  JBIG2Bitmap* bm = JBIG2Bitmap::create(&budget_, 0, w, h, bitmapLimit());
  if (!bm) tooLarge();
  return bm;
}

void JBIG2Stream::readPageInfoSeg() {
  uint32_t xRes, yRes, flags, striping;
  if (!readULong(&pageW_) || !readULong(&pageH_) || !readULong(&xRes) || !readULong(&yRes) || !readUByte(&flags) ||
      !readUWord(&striping)) {
    eofError();
    return;
  }
  pageDefPixel_ = (flags >> 2) & 1;
  pageDefCombOp_ = (flags >> 3) & 3;
  // A page of unknown height starts with the maximum stripe size, the low 15 bits of the striping
  // field: 0x8100 gives 256 rows. growPageFor() extends it later.
  curPageH_ = pageH_ == 0xFFFFFFFF ? (striping & 0x7FFF) : pageH_;
  // A repeated page information segment replaces the page. The old bitmap goes first, so that two
  // pages are never held at the same time.
  delete page_;
  page_ = JBIG2Bitmap::create(&budget_, 0, pageW_, curPageH_, jbig2limits::kMaxPagePixels);
  if (!page_) {
    tooLarge();
    return;
  }
  page_->fill(pageDefPixel_);
}

bool JBIG2Stream::growPageFor(int64_t y, int64_t h) {
  // The sum is made in 64 bits, so large 32-bit fields cannot wrap. A striped page of 1000 rows
  // that gets a region at y = 900 with 300 rows grows to 1200; a page of known height never grows.
  if (pageH_ != 0xFFFFFFFF || y + h <= page_->height()) return true;
  if (!page_->grow(y + h, pageDefPixel_, jbig2limits::kMaxPagePixels)) {
    tooLarge();
    return false;
  }
  return true;
}

bool JBIG2Stream::pageReady(bool imm) {
  if (!imm || page_) return true;
  reportError(errPos(), "JBIG2 region before page information");
  return false;
}

// Takes ownership of bm in both cases: it is deleted even when placeOnPage() draws nothing, and
// keepSegment() hands it to the list or has it deleted. Callers must not use it afterwards.
void JBIG2Stream::finishRegion(JBIG2Bitmap* bm, uint32_t segNum, bool imm, uint32_t x, uint32_t y, int op) {
  if (imm) {
    placeOnPage(bm, x, y, op);
    delete bm;
  } else {
    bm->setSegNum(segNum);
    keepSegment(bm);
  }
}

bool JBIG2Stream::startGeneric(bool mmr, int templ) {
  if (mmr) return true;
  if (!resetGenericStats(templ, nullptr)) return false;
  startArith();
  return true;
}

void JBIG2Stream::placeOnPage(const JBIG2Bitmap* bm, int64_t x, int64_t y, int op) {
  if (!pageReady(true)) return;
  // Drawing costs an eighth of a unit per pixel, so a 1000 x 800 region costs 100,000. The charge
  // comes before combine(), so an exhausted allowance leaves the region undrawn.
  if (!growPageFor(y, bm->height()) || !chargeWork(static_cast<int64_t>(bm->width()) * bm->height() / 8)) return;
  page_->combine(bm, x, y, op);
}

bool JBIG2Stream::keepSegment(JBIG2Segment* seg) {
  if (segs_->append(seg)) return true;
  tooLarge();
  return false;
}

JBIG2Segment* JBIG2Stream::findSegment(uint32_t segNum) {
  // Globals are searched first, so a global segment hides a page segment of the same number.
  // discardSegment() keeps the same order and thus removes the very segment found here.
  JBIG2Segment* seg = globalSegs_ ? globalSegs_->find(segNum) : nullptr;
  if (!seg && pageSegs_) seg = pageSegs_->find(segNum);
  return seg;
}

void JBIG2Stream::discardSegment(uint32_t segNum) {
  if (globalSegs_ && globalSegs_->discard(segNum)) return;
  if (pageSegs_) pageSegs_->discard(segNum);
}

// ---------------------------------------------------------------- code tables

void JBIG2Stream::readCodeTableSeg(uint32_t segNum) {
  uint32_t flags, low, high;
  if (!readUByte(&flags) || !readULong(&low) || !readULong(&high)) {
    eofError();
    return;
  }
  // Flags of 0x42 mean no out-of-band row, prefix lengths stored in 2 bits and range lengths
  // stored in 5 bits.
  const bool oob = flags & 1;
  const int prefixBits = static_cast<int>((flags >> 1) & 7) + 1;
  const int rangeBits = static_cast<int>((flags >> 4) & 7) + 1;
  // The bounds are signed 32-bit values held in 64 bits, so that htLow - 1 and the sums in the
  // loop cannot overflow.
  const int64_t htLow = static_cast<int32_t>(low), htHigh = static_cast<int32_t>(high);
  // Lines are bounded by a count and by the bits the segment holds.
  const int64_t bitsLeft = dataLeft() * 8;
  // With 90 bytes left and 7 bits per line, 720 / 7 allows 102 lines. This bound also sizes the
  // array, so a wide value range cannot force a large allocation.
  int64_t maxLines = bitsLeft / (prefixBits + rangeBits);
  if (maxLines > jbig2limits::kMaxCodeTableLines) maxLines = jbig2limits::kMaxCodeTableLines;
  // The fixed fields were read straight from the window, so the bit reader has to start afresh at
  // the byte after them.
  huff_.reset();
  // Up to three more rows follow the counted lines: lower range, upper range and out-of-band.
  const int64_t rowsCap = maxLines + 4;
  JBIG2HuffmanEntry* rows = static_cast<JBIG2HuffmanEntry*>(tryMemAlloc(rowsCap * sizeof(JBIG2HuffmanEntry)));
  if (!rows) {
    tooLarge();
    return;
  }
  int n = 0;
  bool bad = false;
  for (int64_t value = htLow; value < htHigh;) {
    if (n >= maxLines) {
      bad = true;
      break;
    }
    uint32_t prefixLen = huff_.readBits(prefixBits);
    uint32_t rangeLen = huff_.readBits(rangeBits);
    // Eight-bit fields can hold up to 255, and the shift below needs a range length under 63.
    if (prefixLen > 32 || rangeLen > 32) {
      bad = true;
      break;
    }
    rows[n++] = {value, prefixLen, rangeLen, 0};
    // Each line covers 2^rangeLen values. From 0 to a high bound of 20, range lengths 4 and 3
    // cover 0 to 15 and 16 to 23, and the loop ends at 24.
    value += int64_t(1) << rangeLen;
  }
  if (!bad) {
    // These rows store only a prefix length in the data. They must be read in this order: below
    // the range, above it, then out-of-band when the flag is set.
    rows[n++] = {htLow - 1, huff_.readBits(prefixBits), kJBIG2HuffLowerRange, 0};
    rows[n++] = {htHigh, huff_.readBits(prefixBits), 32, 0};
    if (oob) rows[n++] = {0, huff_.readBits(prefixBits), kJBIG2HuffOOB, 0};
    for (int i = n - (oob ? 3 : 2); i < n; ++i) bad = bad || rows[i].prefixLen > 32;
  }
  JBIG2HuffmanTable* table = bad ? nullptr : JBIG2HuffmanTable::build(rows, n);
  // The rows are freed right after the build, so the table must not point into them.
  memFree(rows);
  if (!table) {
    reportError(errPos(), "Bad JBIG2 code table");
    return;
  }
  keepSegment(new JBIG2CodeTable(segNum, table));
}
