// SharedCount: how many copies of an object share the large blocks it built (function
// samples, calculator code, mesh data), so that copying the object does not copy them.
// Such objects are copied often (every saved graphics state copies its colour spaces,
// functions and patterns) while their blocks never change once built. The count is not
// atomic: the copies of a document's objects stay on the thread that draws it.
//
//   Holder(const Holder& o) : data_(o.data_), share_(o.share_) {}
//   ~Holder() { if (share_.last()) memFree(data_); }
#pragma once
#include <cstdint>

class SharedCount {
 public:
  SharedCount() : refs_(new int32_t(1)) {}
  SharedCount(const SharedCount& other) : refs_(other.refs_) { ++*refs_; }
  SharedCount& operator=(const SharedCount&) = delete;
  ~SharedCount() {
    if (--*refs_ == 0) delete refs_;
  }
  // Whether this holder is the only one left: the one that frees the shared blocks.
  bool last() const { return *refs_ == 1; }

 private:
  int32_t* refs_;
};
