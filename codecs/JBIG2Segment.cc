/*
 * Implements ownership and memory accounting for decoded bitmaps and segments. Storage is charged
 * to the shared budget before it is taken and credited when given back, so a container must be
 * destroyed while its budget is still alive. An owned object that cannot be stored is deleted, so
 * callers must not touch it after a failed append.
 */
#include "codecs/JBIG2Segment.h"

#include "codecs/JBIG2Huffman.h"
#include "codecs/MQDecoder.h"
#include "foundation/Memory.h"

JBIG2BitmapList::~JBIG2BitmapList() {
  if (owning_)
    for (uint32_t i = 0; i < size_; ++i) delete items_[i];
  memFree(items_);
  budget_->credit(static_cast<int64_t>(capacity_) * sizeof(JBIG2Bitmap*));
}

bool JBIG2BitmapList::append(JBIG2Bitmap* bm) {
  if (size_ == capacity_) {
    uint32_t cap = capacity_ ? capacity_ * 2 : 8;
    // Only the added slots are charged: growing from 8 to 16 charges 8 pointers. The charges
    // therefore add up to capacity_, which the destructor credits.
    int64_t extra = static_cast<int64_t>(cap - capacity_) * sizeof(JBIG2Bitmap*);
    if (!budget_->charge(extra)) {
      if (owning_) delete bm;
      return false;
    }
    JBIG2Bitmap** p = static_cast<JBIG2Bitmap**>(tryMemRealloc(items_, static_cast<int64_t>(cap) * sizeof(JBIG2Bitmap*)));
    if (!p) {
      budget_->credit(extra);
      if (owning_) delete bm;
      return false;
    }
    items_ = p;
    capacity_ = cap;
  }
  items_[size_++] = bm;
  return true;
}

JBIG2SymbolDict::~JBIG2SymbolDict() {
  delete genericStats;
  delete refinementStats;
}

JBIG2CodeTable::~JBIG2CodeTable() { delete table_; }

bool JBIG2SegmentList::append(JBIG2Segment* seg) {
  if (!budget_->charge(kEntryCost)) {
    delete seg;
    return false;
  }
  byNum_[seg->segNum()].push_back(all_.size());
  all_.push_back(seg);
  return true;
}

JBIG2Segment* JBIG2SegmentList::find(uint32_t segNum) const {
  auto it = byNum_.find(segNum);
  return it == byNum_.end() || it->second.empty() ? nullptr : all_[it->second.front()];
}

bool JBIG2SegmentList::discard(uint32_t segNum) {
  auto it = byNum_.find(segNum);
  if (it == byNum_.end() || it->second.empty()) return false;
  size_t index = it->second.front();
  it->second.pop_front();
  delete all_[index];
  // The slot stays as null, since erasing it would shift the later indices that byNum_ holds.
  all_[index] = nullptr;
  budget_->credit(kEntryCost);
  return true;
}

void JBIG2SegmentList::clear() {
  for (JBIG2Segment* seg : all_) {
    if (!seg) continue;
    delete seg;
    budget_->credit(kEntryCost);
  }
  all_.clear();
  byNum_.clear();
}
