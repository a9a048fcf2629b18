// JBIG2Bitmap: a bilevel bitmap of the JBIG2 decoder (a region result, the page, a symbol
// or a pattern), and JBIG2Segment, the base of every decoded segment kept for reference.
//
// Rows run from the top, pixel x of a row in bit 7 - (x mod 8) of byte x / 8, 1 = black.
// The bits after the last pixel of each row are always 0, and one guard byte follows the
// last row, so that row-wise readers may look one byte ahead.
//
// Every bitmap's memory is charged to the JBIG2MemoryBudget of its stream; a bitmap that
// would exceed its size limit or the budget is not made (create gives null).
#pragma once
#include <cstdint>

#include "foundation/Limits.h"

// Live memory of one JBIG2 stream: bitmaps, symbol arrays, gray-scale values and segment
// data all count against one budget.
class JBIG2MemoryBudget {
 public:
  explicit JBIG2MemoryBudget(int64_t limit = limits::kCodecMemoryBudget) : limit_(limit) {}
  bool charge(int64_t bytes) {
    if (bytes < 0 || bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
  }
  void credit(int64_t bytes) { used_ -= bytes; }
  int64_t used() const { return used_; }
  int64_t limit() const { return limit_; }

 private:
  int64_t limit_;
  int64_t used_ = 0;
};

enum JBIG2SegmentKind {
  jbig2SegBitmap = 0,
  jbig2SegSymbolDict = 1,
  jbig2SegPatternDict = 2,
  jbig2SegCodeTable = 3,
};

class JBIG2Segment {
 public:
  explicit JBIG2Segment(uint32_t segNum) : segNum_(segNum) {}
  virtual ~JBIG2Segment() {}
  JBIG2Segment(const JBIG2Segment&) = delete;
  JBIG2Segment& operator=(const JBIG2Segment&) = delete;
  virtual JBIG2SegmentKind segmentKind() const = 0;
  uint32_t segNum() const { return segNum_; }
  void setSegNum(uint32_t n) { segNum_ = n; }

 private:
  uint32_t segNum_;
};

enum JBIG2CombOp {
  jbig2CombOr = 0,
  jbig2CombAnd = 1,
  jbig2CombXor = 2,
  jbig2CombXnor = 3,
  jbig2CombReplace = 4,
};

class JBIG2Bitmap : public JBIG2Segment {
 public:
  // A w x h bitmap, all 0, or null when it exceeds maxPixels or the budget. A bitmap with
  // no pixels (w or h 0) is made, with no data. w and h may come straight from the data.
  static JBIG2Bitmap* create(JBIG2MemoryBudget* budget, uint32_t segNum, int64_t w, int64_t h, int64_t maxPixels);
  // What create charges to the budget for a w x h bitmap, charged without making one (for
  // a region drawn straight onto another bitmap); -1, and nothing charged, where create
  // would give null for the size or the budget. The caller credits it back.
  static int64_t chargeFor(JBIG2MemoryBudget* budget, int64_t w, int64_t h, int64_t maxPixels);
  ~JBIG2Bitmap() override;
  JBIG2SegmentKind segmentKind() const override { return jbig2SegBitmap; }

  int width() const { return w_; }
  int height() const { return h_; }
  int bytesPerRow() const { return line_; }
  bool hasData() const { return data_ != nullptr; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  uint8_t* row(int y) { return data_ + static_cast<int64_t>(y) * line_; }
  const uint8_t* row(int y) const { return data_ + static_cast<int64_t>(y) * line_; }

  int pixel(int64_t x, int64_t y) const {
    if (x < 0 || x >= w_ || y < 0 || y >= h_) return 0;
    return (data_[y * line_ + (x >> 3)] >> (7 - (x & 7))) & 1;
  }
  void setPixel(int x, int y) { data_[static_cast<int64_t>(y) * line_ + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
  // Every pixel 0 or 1.
  void fill(int pixelValue);

  // A new w x h bitmap holding the pixels at (x, y) of this one (0 outside); null when the
  // memory cannot be had.
  JBIG2Bitmap* slice(int64_t x, int64_t y, int64_t w, int64_t h, int64_t maxPixels) const;
  // A new bitmap with the same pixels (segment number 0).
  JBIG2Bitmap* copy() const;
  // Adds rows up to newHeight (pixels filled with fillPixel); false when the new size
  // exceeds maxPixels or the budget (the bitmap is then unchanged).
  bool grow(int64_t newHeight, int fillPixel, int64_t maxPixels);
  // Lays src with its top left pixel on (x, y); only covered pixels inside this bitmap
  // change. Operators above 4 change nothing.
  void combine(const JBIG2Bitmap* src, int64_t x, int64_t y, int op);

  JBIG2MemoryBudget* budget() const { return budget_; }

  // Zero bytes kept after the guard byte (not charged), so that a row of a narrow bitmap
  // can be read as one eight-byte word down to the last row.
  static constexpr int kWordSlack = 7;

 private:
  JBIG2Bitmap(JBIG2MemoryBudget* budget, uint32_t segNum, int w, int h);
  int64_t charged() const;
  void clearPadding(int fromRow);

  JBIG2MemoryBudget* budget_;
  int w_;
  int h_;
  int line_;
  uint8_t* data_ = nullptr;
};
