// JBIG2Stream: the JBIG2Decode filter. It decodes bilevel images coded by ITU-T T.88 in the
// embedded organisation that PDF uses (a plain sequence of segments, optionally preceded by
// the global segments of the JBIG2Globals stream). The whole page is decoded on rewind and
// then delivered row by row, eight pixels to a byte, every byte inverted so that black
// pixels read as 0 bits.
//
// Each segment is decoded inside a window of exactly its data length: its data is read
// into a buffer first and every decoder (arithmetic, Huffman, MMR) reads from that window,
// so that read-ahead, padding or a handler that stops early never misaligns the next
// segment header. Sizes and counts from the data are bounded (see the constants below) and
// all live memory of a stream is charged to one budget (limits::kCodecMemoryBudget).
#pragma once
#include <cstdint>

#include "codecs/JBIG2Huffman.h"
#include "codecs/JBIG2MMRReader.h"
#include "codecs/JBIG2Segment.h"
#include "codecs/MQDecoder.h"
#include "reader/MemStream.h"
#include "reader/Stream.h"



// Bounds on what a JBIG2 stream may ask for.
namespace jbig2limits {
// Pixels of the page bitmap, also after the growth of a striped page (128 MiB).
constexpr int64_t kMaxPagePixels = int64_t(1) << 30;
// Pixels of any other bitmap: the page's largest area, but never below this floor, so that
// dictionaries wider than a small page still decode.
constexpr int64_t kMinBitmapPixelLimit = int64_t(1) << 24;
// Referred-to segments of one segment.
constexpr uint32_t kMaxReferredSegments = 1u << 16;
// Symbols of a dictionary (new, and input plus new) and of a text region: symbol code
// lengths stay at most 20 and the IAID table at most 2 MiB.
constexpr uint32_t kMaxSymbols = 1u << 20;
constexpr int kMaxSymbolCodeLength = 20;
// Symbol instances of a text region.
constexpr uint32_t kMaxTextInstances = 1u << 24;
// Loop steps a dictionary may take beyond one per symbol (empty height classes, export
// runs of 0) before it is taken for damaged.
constexpr uint32_t kMaxIdleSteps = 64;
// Cells of a halftone grid.
constexpr int64_t kMaxHalftoneCells = int64_t(1) << 24;
// Pattern pixels a halftone region may draw in all (cells x pattern area).
constexpr int64_t kMaxHalftoneDrawPixels = int64_t(1) << 32;
// Lines of a code-table segment.
constexpr int kMaxCodeTableLines = 1 << 16;
// Decoding work a stream may ask for, in pixels decided (generic and refinement bitmaps)
// plus pixels drawn (instances, patterns, regions on the page) over eight plus 64 per
// symbol instance, per byte of the memory budget: 2^32 for the 256 MiB budget, four times
// a full page of the largest size decoded and placed.
constexpr int64_t kWorkPerBudgetByte = 16;
// Pixels a stream may decode from the arithmetic decoder's fills once it ran past a
// region's coded data (more than kMaxFillBytes feeds past it: valid data end within a few);
// then the rest of each region is left blank, so that the work follows the data that are
// there, not the sizes declared. Streams cut short still decode as far as others do.
constexpr int64_t kMaxFillBytes = 64;
constexpr int64_t kMaxPixelsPastData = int64_t(1) << 23;
}  // namespace jbig2limits

class JBIG2Stream : public FilterStream {
 public:
  // Keeps its own copy of the globals value (a null value when there are none). The memory
  // budget bounds the live memory of a decode (and, through it, the work it may take).
  JBIG2Stream(Stream* source, const PdfValue& globals, int64_t memoryBudget = limits::kCodecMemoryBudget);
  ~JBIG2Stream() override;

  StreamKindCode streamKind() override { return streamJBIG2; }
  void rewind() override;
  void finish() override;
  int readByte() override { return dataPtr_ < dataEnd_ ? (*dataPtr_++ ^ 0xFF) : -1; }
  int peekByte() override { return dataPtr_ < dataEnd_ ? (*dataPtr_ ^ 0xFF) : -1; }
  int readBlock(unsigned char* buffer, int n) override;
  ByteString* psFilterText(int, const char*) override { return nullptr; }
  bool producesBinary(bool) override { return source_->producesBinary(true); }

  // The decoded page (after rewind), or null.
  const JBIG2Bitmap* pageBitmap() const { return page_; }

 private:
  // ---- segment reader and page (JBIG2Stream.cc)
  void release();
  void readSegments(Stream* src);
  bool readSegmentData(Stream* src, uint32_t length);
  // Makes room for at least size bytes of segment data (reported, and reading stops, when
  // the budget is spent).
  bool growSegmentBuffer(int64_t size);
  bool readUnknownLengthData(Stream* src, uint32_t* rowCount);
  void handleSegment(uint32_t segNum, uint32_t type, const uint32_t* refs, uint32_t nRefs);
  void readPageInfoSeg();
  void readCodeTableSeg(uint32_t segNum);
  bool readUByte(uint32_t* x);
  bool readSByte(int32_t* x);
  bool readUWord(uint32_t* x);
  bool readULong(uint32_t* x);
  bool readRegionInfo(uint32_t* w, uint32_t* h, uint32_t* x, uint32_t* y, uint32_t* flags);
  // n adaptive pixels as signed byte pairs (x, y).
  bool readATPixels(int n, int* atx, int* aty);
  // Whether an immediate region has a page to go on (reported when not).
  bool pageReady(bool imm);
  // Places an immediate region on the page and frees it, or keeps an intermediate one.
  void finishRegion(JBIG2Bitmap* bm, uint32_t segNum, bool imm, uint32_t x, uint32_t y, int op);
  // Starts the arithmetic decoder with fresh generic statistics for data that is not MMR.
  bool startGeneric(bool mmr, int templ);
  int64_t errPos();
  void eofError();
  // True (after a report) once the arithmetic decoder ran far past the region's data and
  // the stream's allowance of pixels decoded from fills is spent; counts a row of w pixels.
  bool dataRunOut(int64_t w);
  void tooLarge();
  // The pixel limit of a bitmap other than the page.
  int64_t bitmapLimit() const;
  JBIG2Bitmap* newBitmap(int64_t w, int64_t h);
  // Counts work against the limit; false (reported, and reading stops) once it is spent.
  bool chargeWork(int64_t units);
  // Places an immediate region on the page, growing a striped page first.
  void placeOnPage(const JBIG2Bitmap* bm, int64_t x, int64_t y, int op);
  bool growPageFor(int64_t y, int64_t h);
  bool keepSegment(JBIG2Segment* seg);
  JBIG2Segment* findSegment(uint32_t segNum);
  void discardSegment(uint32_t segNum);
  // Puts the segment data reader at an absolute offset of the segment data.
  void seekData(int64_t offset);
  int64_t dataOffset();
  int64_t dataLeft();
  void startArith();
  void startArithLimited(int64_t length);

  // ---- generic and refinement regions (JBIG2GenericRegion.cc)
  bool resetGenericStats(int templ, const MQContextTable* prev);
  bool resetRefinementStats(int templ, const MQContextTable* prev);
  bool resetIntStats(int symCodeLen);
  void readGenericRegionSeg(uint32_t segNum, bool imm, uint32_t unknownLengthRows);
  void readGenericRefinementRegionSeg(uint32_t segNum, bool imm, const uint32_t* refs, uint32_t nRefs);
  // The generic procedure; null when the bitmap cannot be made (reported).
  JBIG2Bitmap* readGenericBitmap(bool mmr, int64_t w, int64_t h, int templ, bool tpgdon, const JBIG2Bitmap* skip,
                                 const int* atx, const int* aty, int64_t mmrDataLength);
  void decodeGenericRows(JBIG2Bitmap* bm, int templ, bool tpgdon, const JBIG2Bitmap* skip, const int* atx,
                         const int* aty);
  // The refinement procedure; null when the bitmap cannot be made (reported).
  JBIG2Bitmap* readRefinementBitmap(int64_t w, int64_t h, int templ, bool tpgron, const JBIG2Bitmap* ref, int64_t dx,
                                    int64_t dy, const int* atx, const int* aty);

  // ---- symbol dictionaries and text regions (JBIG2TextRegion.cc)
  struct TextRegionParams;
  struct Referred;
  // The symbols (in order) and code tables of the segments a dictionary or text region
  // ("what", for the messages) refers to; false (reported) when there are more than
  // maxSymbols symbols or the memory is spent.
  bool readReferred(const uint32_t* refs, uint32_t nRefs, const char* what, uint64_t maxSymbols, Referred* out);
  bool readSymbolDictSeg(uint32_t segNum, const uint32_t* refs, uint32_t nRefs);
  void readTextRegionSeg(uint32_t segNum, bool imm, const uint32_t* refs, uint32_t nRefs);
  JBIG2Bitmap* readTextRegion(const TextRegionParams& p);
  bool decodeTextInt(bool huff, const JBIG2HuffmanTable* table, MQContextTable* stats, int32_t* value);
  JBIG2HuffmanTable* readSymbolIdTable(uint32_t numSyms);

  // ---- pattern dictionaries and halftone regions (JBIG2Halftone.cc)
  void readPatternDictSeg(uint32_t segNum);
  void readHalftoneRegionSeg(uint32_t segNum, bool imm, const uint32_t* refs, uint32_t nRefs);

  enum IntStat { iadh, iadw, iaex, iaai, iadt, iait, iafs, iads, iardx, iardy, iardw, iardh, iari, intStatCount };

  PdfValue globals_;
  JBIG2MemoryBudget budget_;

  // Page.
  uint32_t pageW_ = 0;
  uint32_t pageH_ = 0;
  uint32_t curPageH_ = 0;
  int pageDefPixel_ = 0;
  int pageDefCombOp_ = 0;
  JBIG2Bitmap* page_ = nullptr;

  // Segments of the globals stream and of the page stream; segs_ is where new ones go.
  JBIG2SegmentList* globalSegs_ = nullptr;
  JBIG2SegmentList* pageSegs_ = nullptr;
  JBIG2SegmentList* segs_ = nullptr;

  // The data window of the segment being decoded.
  uint8_t* segBuf_ = nullptr;
  int64_t segBufSize_ = 0;
  int64_t segLen_ = 0;
  int64_t segStartPos_ = 0;
  MemStream* cur_ = nullptr;
  // Set when reading must stop (a bitmap too large, memory or work spent).
  bool stopReading_ = false;
  int64_t pixelsPastData_ = 0;
  int64_t workLeft_ = 0;

  // Delivery.
  const uint8_t* dataPtr_ = nullptr;
  const uint8_t* dataEnd_ = nullptr;

  // Decoders and statistics.
  MQDecoder arith_;
  MQContextTable genericStats_{2};
  MQContextTable refinementStats_{2};
  MQContextTable* intStats_[intStatCount];
  MQContextTable iaidStats_{2};
  JBIG2HuffmanReader huff_;
  JBIG2MMRReader mmr_;
};
