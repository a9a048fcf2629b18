#include "devices/DirtyRectList.h"

#include <algorithm>

#include "foundation/Limits.h"

namespace {

DirtyRect boundingBox(const DirtyRect& a, const DirtyRect& b) {
  return DirtyRect{std::min(a.xMin, b.xMin), std::min(a.yMin, b.yMin), std::max(a.xMax, b.xMax),
                   std::max(a.yMax, b.yMax)};
}

}  // namespace

void DirtyRectList::unionAll(const DirtyRect& r) {
  DirtyRect u = r;
  for (const DirtyRect& o : rects_) u = boundingBox(u, o);
  rects_.assign(1, u);
}

void DirtyRectList::add(int xMin, int yMin, int xMax, int yMax) {
  if (xMax < xMin || yMax < yMin) return;
  const DirtyRect added{xMin, yMin, xMax, yMax};
  if ((singleRect_ && !rects_.empty()) || static_cast<int64_t>(rects_.size()) >= limits::kMaxDirtyRects) {
    unionAll(added);
    return;
  }
  const size_t first = rects_.size();
  rects_.push_back(added);

  // Cut the new rectangle into pieces that each lie inside or outside every earlier one:
  // each cut keeps one side in place and appends the other, which is cut in its turn.
  for (size_t n = first; n < rects_.size(); ++n) {
    for (size_t o = 0; o < first; ++o) {
      const DirtyRect old = rects_[o];
      auto yOverlap = [&] { return rects_[n].yMin <= old.yMax && old.yMin <= rects_[n].yMax; };
      auto xOverlap = [&] { return rects_[n].xMin <= old.xMax && old.xMin <= rects_[n].xMax; };
      if (rects_[n].xMin < old.xMin && old.xMin <= rects_[n].xMax && yOverlap()) {
        DirtyRect piece = rects_[n];
        piece.xMin = old.xMin;
        rects_[n].xMax = old.xMin - 1;
        rects_.push_back(piece);
      }
      if (rects_[n].xMin <= old.xMax && old.xMax < rects_[n].xMax && yOverlap()) {
        DirtyRect piece = rects_[n];
        piece.xMin = old.xMax + 1;
        rects_[n].xMax = old.xMax;
        rects_.push_back(piece);
      }
      if (xOverlap() && rects_[n].yMin < old.yMin && old.yMin <= rects_[n].yMax) {
        DirtyRect piece = rects_[n];
        piece.yMin = old.yMin;
        rects_[n].yMax = old.yMin - 1;
        rects_.push_back(piece);
      }
      if (xOverlap() && rects_[n].yMin <= old.yMax && old.yMax < rects_[n].yMax) {
        DirtyRect piece = rects_[n];
        piece.yMin = old.yMax + 1;
        rects_[n].yMax = old.yMax;
        rects_.push_back(piece);
      }
    }
  }

  // Drop the pieces that an earlier rectangle already covers.
  size_t keep = first;
  for (size_t n = first; n < rects_.size(); ++n) {
    bool covered = false;
    for (size_t o = 0; o < first && !covered; ++o) covered = rects_[o].contains(rects_[n]);
    if (!covered) rects_[keep++] = rects_[n];
  }
  rects_.resize(keep);

  // Merge a rectangle into an earlier one when their bounding box wastes little; the merged
  // one is compared again with those before it.
  size_t i = first;
  while (i < rects_.size()) {
    bool merged = false;
    for (size_t k = 0; k < i; ++k) {
      const DirtyRect box = boundingBox(rects_[i], rects_[k]);
      if (box.area() < rects_[i].area() + rects_[k].area() + kMergeSlack) {
        rects_[k] = box;
        rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(i));
        i = k;
        merged = true;
        break;
      }
    }
    if (!merged) ++i;
  }
}
