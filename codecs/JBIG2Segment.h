// The decoded JBIG2 segments that later segments refer to, besides intermediate region
// bitmaps (JBIG2Bitmap): symbol dictionaries, pattern dictionaries and code tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "codecs/JBIG2Bitmap.h"

class JBIG2HuffmanTable;
class MQContextTable;

// A list of bitmaps that grows as they are decoded, owning them or not; its slot array is
// charged to the stream's budget.
class JBIG2BitmapList {
 public:
  explicit JBIG2BitmapList(JBIG2MemoryBudget* budget, bool owning = true) : budget_(budget), owning_(owning) {}
  ~JBIG2BitmapList();
  JBIG2BitmapList(const JBIG2BitmapList&) = delete;
  JBIG2BitmapList& operator=(const JBIG2BitmapList&) = delete;

  // Appends (and takes over, when owning) the bitmap; false when the slots cannot grow (an
  // owned bitmap is then deleted).
  bool append(JBIG2Bitmap* bm);
  uint32_t size() const { return size_; }
  JBIG2Bitmap* at(uint32_t i) const { return items_[i]; }
  JBIG2Bitmap** items() const { return items_; }
  // Hands an owned bitmap over to the caller; its slot becomes null.
  JBIG2Bitmap* take(uint32_t i) {
    JBIG2Bitmap* bm = items_[i];
    items_[i] = nullptr;
    return bm;
  }

 private:
  JBIG2MemoryBudget* budget_;
  bool owning_;
  JBIG2Bitmap** items_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

class JBIG2SymbolDict : public JBIG2Segment {
 public:
  JBIG2SymbolDict(uint32_t segNum, JBIG2MemoryBudget* budget) : JBIG2Segment(segNum), symbols(budget) {}
  ~JBIG2SymbolDict() override;
  JBIG2SegmentKind segmentKind() const override { return jbig2SegSymbolDict; }

  JBIG2BitmapList symbols;
  // Statistics kept for context reuse by later dictionaries (owned, possibly null).
  MQContextTable* genericStats = nullptr;
  MQContextTable* refinementStats = nullptr;
};

class JBIG2PatternDict : public JBIG2Segment {
 public:
  JBIG2PatternDict(uint32_t segNum, JBIG2MemoryBudget* budget) : JBIG2Segment(segNum), patterns(budget) {}
  JBIG2SegmentKind segmentKind() const override { return jbig2SegPatternDict; }

  JBIG2BitmapList patterns;
};

class JBIG2CodeTable : public JBIG2Segment {
 public:
  JBIG2CodeTable(uint32_t segNum, JBIG2HuffmanTable* table) : JBIG2Segment(segNum), table_(table) {}
  ~JBIG2CodeTable() override;
  JBIG2SegmentKind segmentKind() const override { return jbig2SegCodeTable; }
  const JBIG2HuffmanTable* table() const { return table_; }

 private:
  JBIG2HuffmanTable* table_;
};

// The segments of one stream kept for reference, in order, found by number. Segments can
// share a number: find gives the first one, discard deletes the first one.
class JBIG2SegmentList {
 public:
  explicit JBIG2SegmentList(JBIG2MemoryBudget* budget) : budget_(budget) {}
  ~JBIG2SegmentList() { clear(); }
  JBIG2SegmentList(const JBIG2SegmentList&) = delete;
  JBIG2SegmentList& operator=(const JBIG2SegmentList&) = delete;

  // Takes the segment over; false (and the segment deleted) when the budget is spent.
  bool append(JBIG2Segment* seg);
  JBIG2Segment* find(uint32_t segNum) const;
  bool discard(uint32_t segNum);
  void clear();

 private:
  // What one kept segment costs besides its own data.
  static constexpr int64_t kEntryCost = 64;

  JBIG2MemoryBudget* budget_;
  std::vector<JBIG2Segment*> all_;  // null where discarded
  std::unordered_map<uint32_t, std::deque<size_t>> byNum_;
};
