// The raster areas the GDI output device copies onto its device context at the end of a
// page: rectangles of raster pixels (inclusive bounds). A new rectangle is cut into pieces
// outside those already listed, and rectangles whose bounding box wastes fewer than
// kMergeSlack pixels are merged, so the list stays short while it covers at least every
// area added. With single-rectangle on, or past limits::kMaxDirtyRects, the list is one
// rectangle: the union of everything added.
#pragma once
#include <cstdint>
#include <vector>

struct DirtyRect {
  int xMin, yMin, xMax, yMax;
  int64_t area() const { return (int64_t(xMax) - xMin + 1) * (int64_t(yMax) - yMin + 1); }
  bool contains(const DirtyRect& o) const {
    return xMin <= o.xMin && o.xMax <= xMax && yMin <= o.yMin && o.yMax <= yMax;
  }
  // Edges inclusive.
  bool overlaps(const DirtyRect& o) const {
    return xMin <= o.xMax && o.xMin <= xMax && yMin <= o.yMax && o.yMin <= yMax;
  }
  bool operator==(const DirtyRect& o) const {
    return xMin == o.xMin && yMin == o.yMin && xMax == o.xMax && yMax == o.yMax;
  }
};

class DirtyRectList {
 public:
  static constexpr int64_t kMergeSlack = 5000;

  explicit DirtyRectList(bool singleRect = false) : singleRect_(singleRect) { rects_.reserve(16); }
  void setSingleRect(bool on) { singleRect_ = on; }
  // An empty rectangle (xMax < xMin or yMax < yMin) is ignored.
  void add(int xMin, int yMin, int xMax, int yMax);
  void clear() { rects_.clear(); }
  const std::vector<DirtyRect>& rects() const { return rects_; }
  bool empty() const { return rects_.empty(); }

 private:
  void unionAll(const DirtyRect& r);

  bool singleRect_;
  std::vector<DirtyRect> rects_;
};
