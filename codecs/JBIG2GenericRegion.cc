// JBIG2Stream: generic and refinement region decoding (T.88 6.2 and 6.3), their statistics,
// and the generic and generic refinement region segments (T.88 7.4.6 and 7.4.7).
//
// The arithmetic procedures keep each contributing row as a running window inside one
// context word: per pixel the word is shifted left by one, the bits that cross into the
// next window are masked off and one new pixel per row enters. The windows are laid out
// so that the nominal adaptive pixels fall inside them; the statistics only need the
// layout to be one fixed permutation of the context bits, so the fixed contexts of typical
// prediction are converted into it.
#include <cstring>

#include "codecs/JBIG2Stream.h"
#include "foundation/ErrorReport.h"

namespace {

// The pixels of one row from a start column on (columns outside the row, and a missing
// row, read as 0), eight at a time: load(x) takes in the eight pixels from column
// start + x on, next() hands them out in order. The callers load every row together at each
// multiple of eight pixels.
class RowWindow {
 public:
  void init(const JBIG2Bitmap* bm, int64_t y, int64_t start) {
    row_ = nullptr;
    line_ = 0;
    start_ = start;
    word_ = 0;
    if (!bm || !bm->hasData() || y < 0 || y >= bm->height()) return;
    row_ = bm->row(static_cast<int>(y));
    line_ = bm->bytesPerRow();
  }
  void load(int64_t x) {
    if (!row_) return;
    const int64_t col = start_ + x;
    const int64_t b = col >> 3;  // floor division for negative columns
    const int sh = static_cast<int>(col & 7);
    const uint32_t hi = (b >= 0 && b < line_) ? row_[b] : 0;
    const uint32_t lo = (b + 1 >= 0 && b + 1 < line_) ? row_[b + 1] : 0;
    word_ = ((hi << 8 | lo) << (sh + 16));
  }
  uint32_t next() {
    const uint32_t bit = word_ >> 31;
    word_ <<= 1;
    return bit;
  }

 private:
  const uint8_t* row_ = nullptr;
  int64_t line_ = 0;
  int64_t start_ = 0;
  uint32_t word_ = 0;
};

struct Pixel {
  int dx, dy;
};
bool operator==(const Pixel& a, const Pixel& b) { return a.dx == b.dx && a.dy == b.dy; }

// Bit of a pixel in a layout of n bits (most significant first), or -1.
template <typename P>
int layoutBit(const P* layout, int n, const P& p) {
  for (int i = 0; i < n; ++i)
    if (layout[i] == p) return n - 1 - i;
  return -1;
}

// A context written in an order, moved into a layout of the same pixels.
template <typename P>
uint32_t toLayout(uint32_t value, const P* order, const P* layout, int n) {
  uint32_t out = 0;
  for (int i = 0; i < n; ++i)
    if (value & (1u << (n - 1 - i))) out |= 1u << layoutBit(layout, n, order[i]);
  return out;
}

// Context layouts of the generic templates, most significant bit first, with the nominal
// adaptive pixels in place: the layout the decoder uses, and the order in which the fixed
// typical-prediction contexts are written.
const Pixel kGenericLayout0[16] = {{-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-3, -1}, {-2, -1}, {-1, -1},
                                   {0, -1},  {1, -1},  {2, -1}, {3, -1}, {-4, 0}, {-3, 0},  {-2, 0},  {-1, 0}};
const Pixel kGenericOrder0[16] = {{-1, -2}, {0, -2}, {1, -2}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1}, {2, -1},
                                  {-4, 0},  {-3, 0}, {-2, 0}, {-1, 0},  {3, -1},  {-3, -1}, {2, -2}, {-2, -2}};
const Pixel kGenericLayout1[13] = {{-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-2, -1}, {-1, -1}, {0, -1},
                                   {1, -1},  {2, -1}, {3, -1}, {-3, 0}, {-2, 0},  {-1, 0}};
const Pixel kGenericOrder1[13] = {{-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-2, -1}, {-1, -1}, {0, -1},
                                  {1, -1},  {2, -1}, {-3, 0}, {-2, 0}, {-1, 0},  {3, -1}};
const Pixel kGenericLayout2[10] = {{-1, -2}, {0, -2}, {1, -2}, {-2, -1}, {-1, -1},
                                   {0, -1},  {1, -1}, {2, -1}, {-2, 0},  {-1, 0}};
const Pixel kGenericOrder2[10] = {{-1, -2}, {0, -2}, {1, -2}, {-2, -1}, {-1, -1},
                                  {0, -1},  {1, -1}, {-2, 0}, {-1, 0},  {2, -1}};
const Pixel kGenericLayout3[10] = {{-3, -1}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1},
                                   {2, -1},  {-4, 0},  {-3, 0},  {-2, 0}, {-1, 0}};
const Pixel kGenericOrder3[10] = {{-3, -1}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1},
                                  {-4, 0},  {-3, 0},  {-2, 0},  {-1, 0}, {2, -1}};

struct GenericTemplate {
  int bits;
  const Pixel* layout;
  const Pixel* order;
  uint32_t typicalContext;  // in the order above
  int nAT;
  Pixel nominalAT[4];
};

const GenericTemplate kGeneric[4] = {
    {16, kGenericLayout0, kGenericOrder0, 0x3953, 4, {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}}},
    {13, kGenericLayout1, kGenericOrder1, 0x079A, 1, {{3, -1}}},
    {10, kGenericLayout2, kGenericOrder2, 0x00E3, 1, {{2, -1}}},
    {10, kGenericLayout3, kGenericOrder3, 0x018B, 1, {{2, -1}}},
};

// How each template's context word runs along a row: the bits kept when it shifts by one
// pixel, the bits where rows y-2 and y-1 take their new pixel (-1: no row y-2), and the
// columns, relative to the pixel decided, of those new pixels.
struct RowWindows {
  uint32_t keep;
  int bit2, bit1, col2, col1;
};
constexpr RowWindows kWindows[4] = {
    {0xF7EF, 11, 4, 3, 4}, {0x1DF7, 9, 3, 3, 4}, {0x037B, 7, 2, 2, 3}, {0x03EF, -1, 4, 0, 3}};

// Refinement templates: decoded pixels (dy of the decoded bitmap) and reference pixels;
// 'ref' marks reference pixels.
struct RefPixel {
  bool ref;
  int dx, dy;
};
bool operator==(const RefPixel& a, const RefPixel& b) { return a.ref == b.ref && a.dx == b.dx && a.dy == b.dy; }
const RefPixel kRefLayout0[13] = {{false, -1, -1}, {false, 0, -1}, {false, 1, -1}, {false, -1, 0}, {true, -1, -1},
                                  {true, 0, -1},   {true, 1, -1},  {true, -1, 0},  {true, 0, 0},   {true, 1, 0},
                                  {true, -1, 1},   {true, 0, 1},   {true, 1, 1}};
const RefPixel kRefOrder0[13] = {{false, 0, -1}, {false, 1, -1}, {false, -1, 0}, {true, 0, -1}, {true, 1, -1},
                                 {true, -1, 0},  {true, 0, 0},   {true, 1, 0},   {true, -1, 1}, {true, 0, 1},
                                 {true, 1, 1},   {false, -1, -1}, {true, -1, -1}};
const RefPixel kRefLayout1[10] = {{false, -1, -1}, {false, 0, -1}, {false, 1, -1}, {false, -1, 0}, {true, 0, -1},
                                  {true, -1, 0},   {true, 0, 0},   {true, 1, 0},   {true, 0, 1},   {true, 1, 1}};

inline void putPixel(uint8_t* row, int x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }

// One row of a generic region with the nominal adaptive pixels and no skip bitmap, eight
// pixels per output byte: rows y-1 (p1) and y-2 (p2, or null) are read a byte pair at a time
// and their next pixel shifted into the context after each decision.
template <int T>
void decodeNominalRow(MQDecoder& mq, MQContextTable* stats, uint8_t* row, const uint8_t* p1, const uint8_t* p2,
                      int w, int line) {
  constexpr uint32_t keep = kWindows[T].keep;
  constexpr int bit2 = kWindows[T].bit2, bit1 = kWindows[T].bit1;
  constexpr int col2 = kWindows[T].col2, col1 = kWindows[T].col1;
  // The context of pixel 0: each row's window ends at column col - 1, and its columns from
  // 0 are the leading bits of the row's first byte (columns before 0 and row y are 0).
  uint32_t ctx = p1 ? (static_cast<uint32_t>(p1[0]) >> (8 - col1)) << bit1 : 0;
  if constexpr (bit2 >= 0) ctx |= p2 ? (static_cast<uint32_t>(p2[0]) >> (8 - col2)) << bit2 : 0;
  mq.withLocalRegisters(stats, [&](auto& decision) {
    for (int xb = 0, x = 0; xb < line; ++xb, x += 8) {
      const bool more = xb + 1 < line;
      // The byte pairs moved up so that the pixel entering after pixel j is bit 31 of the
      // word shifted left j times.
      uint32_t l1 = p1 ? (static_cast<uint32_t>(p1[xb]) << 8 | (more ? p1[xb + 1] : 0)) << (16 + col1) : 0;
      uint32_t l2 = 0;
      if constexpr (bit2 >= 0) l2 = p2 ? (static_cast<uint32_t>(p2[xb]) << 8 | (more ? p2[xb + 1] : 0)) << (16 + col2) : 0;
      const int n = w - x < 8 ? w - x : 8;
      uint32_t out = 0;
      for (int j = 0; j < n; ++j) {
        const uint32_t pix = static_cast<uint32_t>(decision(static_cast<int>(ctx)));
        out = out << 1 | pix;
        ctx = ((ctx << 1) & keep) | ((l1 >> (31 - bit1)) & (1u << bit1)) | pix;
        l1 <<= 1;
        if constexpr (bit2 >= 0) {
          ctx |= (l2 >> (31 - bit2)) & (1u << bit2);
          l2 <<= 1;
        }
      }
      row[xb] = static_cast<uint8_t>(out << (8 - n));
    }
  });
}

}  // namespace

// ---------------------------------------------------------------- statistics

namespace {
const int kGenericBits[4] = {16, 13, 10, 10};
const int kRefinementBits[2] = {13, 10};

bool resetStats(MQContextTable* table, int count, const MQContextTable* prev) {
  if (!table->resetTo(count)) return false;
  if (prev && prev->count() == count) table->copyFrom(*prev);
  return true;
}
}  // namespace

bool JBIG2Stream::resetGenericStats(int templ, const MQContextTable* prev) {
  if (resetStats(&genericStats_, 1 << kGenericBits[templ & 3], prev)) return true;
  tooLarge();
  return false;
}

bool JBIG2Stream::resetRefinementStats(int templ, const MQContextTable* prev) {
  if (resetStats(&refinementStats_, 1 << kRefinementBits[templ & 1], prev)) return true;
  tooLarge();
  return false;
}

bool JBIG2Stream::resetIntStats(int symCodeLen) {
  for (int i = 0; i < intStatCount; ++i) intStats_[i]->reset();
  if (symCodeLen < 0) symCodeLen = 0;
  if (symCodeLen > jbig2limits::kMaxSymbolCodeLength) symCodeLen = jbig2limits::kMaxSymbolCodeLength;
  if (iaidStats_.resetTo(2 << symCodeLen)) return true;
  tooLarge();
  return false;
}

// ---------------------------------------------------------------- generic procedure

JBIG2Bitmap* JBIG2Stream::readGenericBitmap(bool mmr, int64_t w, int64_t h, int templ, bool tpgdon,
                                            const JBIG2Bitmap* skip, const int* atx, const int* aty,
                                            int64_t mmrDataLength) {
  JBIG2Bitmap* bm = newBitmap(w, h);
  if (!bm) return nullptr;
  if (!bm->hasData()) return bm;
  if (!chargeWork(static_cast<int64_t>(bm->width()) * bm->height())) {
    delete bm;
    return nullptr;
  }
  if (mmr) {
    // The MMR reader takes no byte beyond the MMR data (or the segment's end).
    int64_t start = dataOffset();
    mmr_.attachStream(cur_, mmrDataLength >= 0 && mmrDataLength < dataLeft() ? mmrDataLength : dataLeft());
    if (!mmr_.decodeBitmap(bm, mmrDataLength, &budget_)) {
      delete bm;
      tooLarge();
      return nullptr;
    }
    // Past exactly the MMR data, so that what follows is read from the right byte.
    seekData(start + mmr_.consumedBytes());
  } else {
    decodeGenericRows(bm, templ & 3, tpgdon, skip, atx, aty);
  }
  return bm;
}

void JBIG2Stream::decodeGenericRows(JBIG2Bitmap* bm, int templ, bool tpgdon, const JBIG2Bitmap* skip,
                                    const int* atx, const int* aty) {
  const GenericTemplate& t = kGeneric[templ];
  const int w = bm->width(), h = bm->height(), line = bm->bytesPerRow();
  MQContextTable* stats = &genericStats_;
  const uint32_t typical = toLayout(t.typicalContext, t.order, t.layout, t.bits);

  // Custom adaptive pixels replace the nominal ones' bits of the context.
  bool customAT = false;
  uint32_t atMask = 0;
  int atBit[4];
  for (int i = 0; i < t.nAT; ++i) {
    atBit[i] = layoutBit(t.layout, t.bits, t.nominalAT[i]);
    atMask |= 1u << atBit[i];
    if (atx[i] != t.nominalAT[i].dx || aty[i] != t.nominalAT[i].dy) customAT = true;
  }

  const uint32_t keep = kWindows[templ].keep;
  const int bit2 = kWindows[templ].bit2, bit1 = kWindows[templ].bit1;
  const int col2 = kWindows[templ].col2, col1 = kWindows[templ].col1;

  int ltp = 0;
  RowWindow r2, r1, rs, at[4];
  for (int y = 0; y < h; ++y) {
    if (dataRunOut(w)) break;
    uint8_t* row = bm->row(y);
    if (tpgdon) {
      ltp ^= arith_.decodeBit(static_cast<int>(typical), stats);
      if (ltp) {
        if (y > 0) std::memcpy(row, row - line, line);
        continue;
      }
    }
    if (!customAT && !skip) {
      const uint8_t* p1 = y >= 1 ? bm->row(y - 1) : nullptr;
      const uint8_t* p2 = y >= 2 ? bm->row(y - 2) : nullptr;
      switch (templ) {
        case 0: decodeNominalRow<0>(arith_, stats, row, p1, p2, w, line); break;
        case 1: decodeNominalRow<1>(arith_, stats, row, p1, p2, w, line); break;
        case 2: decodeNominalRow<2>(arith_, stats, row, p1, p2, w, line); break;
        default: decodeNominalRow<3>(arith_, stats, row, p1, p2, w, line); break;
      }
      continue;
    }
    // The context of pixel 0, then readers for the pixels that enter it afterwards.
    uint32_t ctx = 0;
    for (int i = 0; i < t.bits; ++i) ctx |= static_cast<uint32_t>(bm->pixel(t.layout[i].dx, y + t.layout[i].dy)) << (t.bits - 1 - i);
    if (bit2 >= 0) r2.init(bm, y - 2, col2);
    r1.init(bm, y - 1, col1);
    if (skip) rs.init(skip, y, 0);
    // Adaptive pixels in rows above come from windows; one in this row is read as it is
    // then (the pixels before it were decided in this row).
    if (customAT)
      for (int i = 0; i < t.nAT; ++i)
        if (aty[i] < 0) at[i].init(bm, static_cast<int64_t>(y) + aty[i], atx[i]);
    arith_.withLocalRegisters(stats, [&](auto& decision) {
      for (int x = 0; x < w; ++x) {
        if ((x & 7) == 0) {
          r1.load(x);
          if (bit2 >= 0) r2.load(x);
          if (skip) rs.load(x);
          if (customAT)
            for (int i = 0; i < t.nAT; ++i)
              if (aty[i] < 0) at[i].load(x);
        }
        uint32_t atBits = 0;
        if (customAT)
          for (int i = 0; i < t.nAT; ++i)
            atBits |= (aty[i] < 0 ? at[i].next()
                                  : static_cast<uint32_t>(bm->pixel(static_cast<int64_t>(x) + atx[i], static_cast<int64_t>(y) + aty[i])))
                      << atBit[i];
        int pix;
        if (skip && rs.next()) {
          pix = 0;
        } else {
          const uint32_t cx = customAT ? (ctx & ~atMask) | atBits : ctx;
          pix = decision(static_cast<int>(cx));
          if (pix) putPixel(row, x);
        }
        ctx = ((ctx << 1) & keep) | (r1.next() << bit1) | static_cast<uint32_t>(pix);
        if (bit2 >= 0) ctx |= r2.next() << bit2;
      }
    });
  }
}

// ---------------------------------------------------------------- refinement procedure

JBIG2Bitmap* JBIG2Stream::readRefinementBitmap(int64_t w, int64_t h, int templ, bool tpgron, const JBIG2Bitmap* ref,
                                               int64_t dx, int64_t dy, const int* atx, const int* aty) {
  JBIG2Bitmap* bm = newBitmap(w, h);
  if (!bm || !bm->hasData()) return bm;
  if (!chargeWork(static_cast<int64_t>(bm->width()) * bm->height())) {
    delete bm;
    return nullptr;
  }
  const int width = bm->width(), height = bm->height();
  MQContextTable* stats = &refinementStats_;
  const bool t0 = (templ & 1) == 0;
  const RefPixel* layout = t0 ? kRefLayout0 : kRefLayout1;
  const int bits = t0 ? 13 : 10;
  const uint32_t typical = t0 ? toLayout(0x0040, kRefOrder0, kRefLayout0, 13) : 0x0008;
  // Per template: bits kept on a shift, and the bits where the new pixels enter: decoded
  // row y-1, this row, reference rows y-1, y and y+1 (-1: none).
  const uint32_t keep = t0 ? 0x19B6 : 0x031A;
  const int bD1 = t0 ? 10 : 7, bD0 = t0 ? 9 : 6, bR1 = t0 ? 6 : 5, bR0 = t0 ? 3 : 2, bR2 = 0;
  const int colR1 = t0 ? 2 : 1;  // reference row y-1 enters at x + 2 (template 0) or x + 1
  const bool customAT = t0 && (atx[0] != -1 || aty[0] != -1 || atx[1] != -1 || aty[1] != -1);
  const uint32_t atMask = t0 ? (1u << 12) | (1u << 8) : 0;

  auto pixelAt = [&](const RefPixel& p, int64_t x, int64_t y) {
    return static_cast<uint32_t>(p.ref ? ref->pixel(x + p.dx - dx, y + p.dy - dy) : bm->pixel(x + p.dx, y + p.dy));
  };

  int ltp = 0;
  RowWindow d1, r1, r0, r2, t1, tc, t2;
  for (int y = 0; y < height; ++y) {
    if (dataRunOut(width)) break;
    uint8_t* row = bm->row(y);
    if (tpgron) ltp ^= arith_.decodeBit(static_cast<int>(typical), stats);
    uint32_t ctx = 0;
    for (int i = 0; i < bits; ++i) ctx |= pixelAt(layout[i], 0, y) << (bits - 1 - i);
    const int64_t ry = y - dy;
    d1.init(bm, y - 1, 2);
    r1.init(ref, ry - 1, colR1 - dx);
    r0.init(ref, ry, 2 - dx);
    r2.init(ref, ry + 1, 2 - dx);
    // The 3 x 3 reference neighbourhood of typical prediction, as its own window.
    uint32_t tp = 0;
    if (ltp) {
      for (int k = -1; k <= 1; ++k)
        for (int i = -1; i <= 1; ++i) tp = tp << 1 | static_cast<uint32_t>(ref->pixel(i - dx, ry + k));
      t1.init(ref, ry - 1, 2 - dx);
      tc.init(ref, ry, 2 - dx);
      t2.init(ref, ry + 1, 2 - dx);
    }
    for (int x = 0; x < width; ++x) {
      if ((x & 7) == 0) {
        d1.load(x);
        r1.load(x);
        r0.load(x);
        r2.load(x);
        if (ltp) {
          t1.load(x);
          tc.load(x);
          t2.load(x);
        }
      }
      int pix;
      if (ltp && (tp == 0 || tp == 0x1FF)) {
        pix = tp ? 1 : 0;
      } else {
        uint32_t cx = ctx;
        if (customAT) {
          cx = (cx & ~atMask) | static_cast<uint32_t>(bm->pixel(static_cast<int64_t>(x) + atx[0], static_cast<int64_t>(y) + aty[0])) << 12 |
               static_cast<uint32_t>(ref->pixel(x - dx + atx[1], ry + aty[1])) << 8;
        }
        pix = arith_.decodeBit(static_cast<int>(cx), stats);
      }
      if (pix) putPixel(row, x);
      ctx = ((ctx << 1) & keep) | d1.next() << bD1 | static_cast<uint32_t>(pix) << bD0 | r1.next() << bR1 |
            r0.next() << bR0 | r2.next() << bR2;
      if (ltp) tp = ((tp << 1) & 0x1B6) | t1.next() << 6 | tc.next() << 3 | t2.next();
    }
  }
  return bm;
}

// ---------------------------------------------------------------- segments

void JBIG2Stream::readGenericRegionSeg(uint32_t segNum, bool imm, uint32_t unknownLengthRows) {
  uint32_t w, h, x, y, segInfoFlags, flags;
  int atx[4] = {0, 0, 0, 0}, aty[4] = {0, 0, 0, 0};
  if (!readRegionInfo(&w, &h, &x, &y, &segInfoFlags) || !readUByte(&flags)) {
    eofError();
    return;
  }
  const bool mmr = flags & 1;
  const int templ = (flags >> 1) & 3;
  const bool tpgdon = (flags >> 3) & 1;
  if (!mmr && !readATPixels(templ == 0 ? 4 : 1, atx, aty)) {
    eofError();
    return;
  }
  // A region of unknown length ends with its row count.
  if (unknownLengthRows < h) h = unknownLengthRows;
  if (!pageReady(imm) || !startGeneric(mmr, templ)) return;
  JBIG2Bitmap* bm = readGenericBitmap(mmr, w, h, templ, tpgdon, nullptr, atx, aty, dataLeft());
  if (bm) finishRegion(bm, segNum, imm, x, y, segInfoFlags & 7);
}

void JBIG2Stream::readGenericRefinementRegionSeg(uint32_t segNum, bool imm, const uint32_t* refs, uint32_t nRefs) {
  uint32_t w, h, x, y, segInfoFlags, flags;
  int atx[2] = {-1, -1}, aty[2] = {-1, -1};
  if (!readRegionInfo(&w, &h, &x, &y, &segInfoFlags) || !readUByte(&flags)) {
    eofError();
    return;
  }
  const int templ = flags & 1;
  const bool tpgron = (flags >> 1) & 1;
  if (templ == 0 && !readATPixels(2, atx, aty)) {
    eofError();
    return;
  }
  if (nRefs > 1) {
    reportError(errPos(), "Bad reference in JBIG2 generic refinement segment");
    return;
  }
  if (!pageReady(nRefs == 0 || imm)) return;
  if ((nRefs == 0 || imm) && !growPageFor(y, h)) return;
  const JBIG2Bitmap* ref;
  JBIG2Bitmap* pageSlice = nullptr;
  if (nRefs == 1) {
    JBIG2Segment* seg = findSegment(refs[0]);
    if (!seg || seg->segmentKind() != jbig2SegBitmap) {
      reportError(errPos(), "Bad bitmap reference in JBIG2 generic refinement segment");
      return;
    }
    ref = static_cast<JBIG2Bitmap*>(seg);
  } else {
    if (!(pageSlice = page_->slice(x, y, w, h, bitmapLimit()))) {
      tooLarge();
      return;
    }
    ref = pageSlice;
  }
  if (!resetRefinementStats(templ, nullptr)) {
    delete pageSlice;
    return;
  }
  startArith();
  JBIG2Bitmap* bm = readRefinementBitmap(w, h, templ, tpgron, ref, 0, 0, atx, aty);
  delete pageSlice;
  if (bm) finishRegion(bm, segNum, imm, x, y, segInfoFlags & 7);
  if (nRefs == 1) discardSegment(refs[0]);
}
