/*
 * Keeps the pointers in one contiguous block with spare room at the end. Insertions grow the block
 * before they write, and removeAt gives room back after closing the gap. Either may move the
 * block, so an address into it does not outlive a change.
 */
#include "foundation/PtrList.h"

#include <cstring>

#include "foundation/Memory.h"

PtrList::PtrList() : PtrList(0) {}

PtrList::PtrList(int increment) : size_(8), length_(0), increment_(increment) {
  data_ = static_cast<void**>(memAllocN(size_, sizeof(void*)));
}

PtrList::~PtrList() { memFree(data_); }

void PtrList::grow() {
  // With doubling, 8 becomes 16. The 1 restarts a list whose fixed-step shrinking had reached 0.
  size_ += increment_ > 0 ? increment_ : (size_ > 0 ? size_ : 1);
  data_ = static_cast<void**>(memReallocN(data_, size_, sizeof(void*)));
}

void PtrList::shrink() {
  int step = increment_ > 0 ? increment_ : size_ / 2;
  // With doubling and 16 slots, the block halves once length falls to 8.
  if (step > 0 && size_ - length_ >= step) {
    size_ -= step;
    data_ = static_cast<void**>(memReallocN(data_, size_, sizeof(void*)));
  }
}

void PtrList::push(void* p) {
  if (length_ >= size_) grow();
  data_[length_++] = p;
}

void PtrList::insertAt(int index, void* p) {
  if (length_ >= size_) grow();
  if (index < length_) std::memmove(data_ + index + 1, data_ + index, (length_ - index) * sizeof(void*));
  data_[index] = p;
  ++length_;
}

void* PtrList::removeAt(int index) {
  void* p = data_[index];
  if (index < length_ - 1) std::memmove(data_ + index, data_ + index + 1, (length_ - index - 1) * sizeof(void*));
  --length_;
  shrink();
  return p;
}
