// The GDI device's dirty rectangles: merging, splitting, covering, single-rectangle mode
// and the cap on their number.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "devices/DirtyRectList.h"
#include "foundation/Limits.h"

namespace {

bool covered(const std::vector<DirtyRect>& rects, int x, int y) {
  for (const DirtyRect& r : rects) {
    if (r.xMin <= x && x <= r.xMax && r.yMin <= y && y <= r.yMax) return true;
  }
  return false;
}

TEST(DirtyRectList, CloseRectanglesMergeAndFarOnesStayApart) {
  DirtyRectList near;
  near.add(0, 0, 9, 9);
  near.add(30, 0, 39, 9);  // 20 pixels apart: 400 < 100 + 100 + 5000
  ASSERT_EQ(near.rects().size(), 1u);
  EXPECT_EQ(near.rects()[0], (DirtyRect{0, 0, 39, 9}));

  DirtyRectList far;
  far.add(0, 0, 99, 99);
  far.add(300, 0, 399, 99);  // 200 apart
  EXPECT_EQ(far.rects().size(), 2u);
  // A bar across both: only its piece between them is new, and it merges with neither.
  far.add(50, 50, 349, 60);
  ASSERT_EQ(far.rects().size(), 3u);
  EXPECT_EQ(far.rects()[2], (DirtyRect{100, 50, 299, 60}));

  // Inside an existing one: nothing changes.
  DirtyRectList inside;
  inside.add(0, 0, 999, 999);
  inside.add(10, 10, 20, 20);
  inside.add(5, 5, 5, 5);
  ASSERT_EQ(inside.rects().size(), 1u);
  EXPECT_EQ(inside.rects()[0], (DirtyRect{0, 0, 999, 999}));
  inside.add(5, 5, 4, 9);
  EXPECT_EQ(inside.rects().size(), 1u) << "an empty rectangle is ignored";
}

TEST(DirtyRectList, OverlappingLargeRectanglesAreCutIntoPiecesThatCoverThem) {
  // Two large squares that overlap by a corner: no merge (too much waste), so the second is
  // cut into pieces outside the first, which together cover it exactly.
  DirtyRectList list;
  list.add(0, 0, 299, 299);
  list.add(200, 200, 499, 499);
  int64_t area = 0;
  for (const DirtyRect& r : list.rects()) area += r.area();
  EXPECT_EQ(area, 300 * 300 + 300 * 300 - 100 * 100);
  for (size_t i = 0; i < list.rects().size(); ++i)
    for (size_t j = i + 1; j < list.rects().size(); ++j) EXPECT_FALSE(list.rects()[i].overlaps(list.rects()[j]));
}

TEST(DirtyRectList, EveryAddedPixelStaysCovered) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    DirtyRectList list;
    std::vector<DirtyRect> added;
    for (int i = 0; i < 30; ++i) {
      const int x = rng() % 900, y = rng() % 900, w = 1 + rng() % 150, h = 1 + rng() % 150;
      added.push_back(DirtyRect{x, y, x + w - 1, y + h - 1});
      list.add(x, y, x + w - 1, y + h - 1);
    }
    for (const DirtyRect& a : added) {
      for (int y = a.yMin; y <= a.yMax; y += 7)
        for (int x = a.xMin; x <= a.xMax; x += 7) ASSERT_TRUE(covered(list.rects(), x, y)) << x << "," << y;
      ASSERT_TRUE(covered(list.rects(), a.xMax, a.yMax));
    }
  }
}

TEST(DirtyRectList, SingleRectangleModeAndTheCapKeepOneUnion) {
  DirtyRectList single(true);
  single.add(0, 0, 9, 9);
  single.add(500, 500, 509, 509);
  ASSERT_EQ(single.rects().size(), 1u);
  EXPECT_EQ(single.rects()[0], (DirtyRect{0, 0, 509, 509}));

  DirtyRectList many;
  for (int i = 0; i < limits::kMaxDirtyRects; ++i) many.add(1000 * i, 0, 1000 * i + 9, 9);
  EXPECT_EQ(static_cast<int>(many.rects().size()), limits::kMaxDirtyRects);
  many.add(0, 5000, 9, 5009);
  ASSERT_EQ(many.rects().size(), 1u);
  EXPECT_EQ(many.rects()[0], (DirtyRect{0, 0, 1000 * (limits::kMaxDirtyRects - 1) + 9, 5009}));
}

}  // namespace
