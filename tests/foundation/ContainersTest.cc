/*
 * Checks the memory helpers, the pointer list and the string-keyed hash table, by the capacities
 * they reach as well as by what they return. The list and hash tests store addresses of local
 * array elements, which are only compared, so the arrays need no values.
 */
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ByteString.h"
#include "foundation/Memory.h"
#include "foundation/PtrList.h"
#include "foundation/StringHash.h"

namespace {

TEST(MemoryDeathTest, BogusSizesEndTheProcess) {
  EXPECT_EQ(memAllocN(0, 8), nullptr);
  EXPECT_EXIT(memAllocN(-1, 8), testing::ExitedWithCode(1), "Bogus memory allocation size");
  EXPECT_EXIT(memAllocN(1, 0), testing::ExitedWithCode(1), "Bogus memory allocation size");
  // The product is 2147483640, just below INT_MAX, so a check for 32-bit overflow alone would let
  // it through.
  EXPECT_EXIT(memAllocN(268435455, 8), testing::ExitedWithCode(1), "Bogus memory allocation size");
}

TEST(Memory, SizeRules) {
  EXPECT_EQ(memAlloc(0), nullptr);
  EXPECT_EQ(memAlloc(-5), nullptr);
  void* p = memAlloc(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memRealloc(p, 0), nullptr);  // frees
  void* q = memReallocN(nullptr, 4, 4);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(memReallocN(q, 0, 4), nullptr);
  // The fallible forms refuse what the engine would never need.
  EXPECT_EQ(tryMemAlloc(int64_t(1) << 40), nullptr);
  // The product is 2^62, which still fits in 64 bits: the size itself is refused, not an overflow.
  EXPECT_EQ(tryMemAllocZeroed(int64_t(1) << 31, int64_t(1) << 31), nullptr);
  memFree(nullptr);
  char* d = dupString("abc");
  EXPECT_STREQ(d, "abc");
  memFree(d);
}

TEST(PtrList, GrowsAndShrinks) {
  PtrList list;
  int values[20];
  for (int i = 0; i < 8; ++i) list.push(&values[i]);
  EXPECT_EQ(list.capacity(), 8);
  list.push(&values[8]);
  EXPECT_EQ(list.capacity(), 16);
  for (int i = 9; i < 16; ++i) list.push(&values[i]);
  while (list.length() > 8) list.removeAt(0);
  EXPECT_EQ(list.capacity(), 8);
  EXPECT_EQ(list.get(0), &values[8]);
  list.insertAt(0, &values[0]);
  EXPECT_EQ(list.get(0), &values[0]);
  EXPECT_EQ(list.get(1), &values[8]);
  EXPECT_EQ(list.removeAt(1), &values[8]);

  // With a number given, the capacity grows by that fixed step: 4, 8, 12 at the ninth item and 16
  // at the thirteenth. The default list above doubles instead.
  PtrList fixed(4);
  for (int i = 0; i < 9; ++i) {
    fixed.push(&values[i]);
    if (i == 8) {
      EXPECT_EQ(fixed.capacity(), 12);
    }
  }
  for (int i = 9; i < 13; ++i) fixed.push(&values[i]);
  EXPECT_EQ(fixed.capacity(), 16);
}

TEST(StringHash, InsertLookupTakeAndGrowth) {
  StringHash h(true);
  // The hash is h * 17 + byte: (97 * 17 + 98) * 17 + 99 = 29798.
  EXPECT_EQ(StringHash::hashCString("abc"), 29798u);
  EXPECT_EQ(29798u % 7, 6u);
  int vals[8];
  for (int i = 0; i < 7; ++i) h.insert(ByteString::fromCString(("k" + std::to_string(i)).c_str()), &vals[i]);
  EXPECT_EQ(h.bucketCount(), 7);
  h.insert(ByteString::fromCString("abc"), &vals[7]);
  // The eighth entry exceeds the 7 buckets, and the table grows to 2 * 7 + 1. The entries move
  // with it: "abc" would be in bucket 6 of 7, but 29798 % 15 is 8.
  EXPECT_EQ(h.bucketCount(), 15);
  int bucket = -1;
  ASSERT_NE(h.findEntryByCString("abc", &bucket), nullptr);
  EXPECT_EQ(bucket, 8);
  EXPECT_EQ(h.valueForCString("k3"), &vals[3]);
  ByteString missing("nope");
  EXPECT_EQ(h.take(&missing), nullptr);
  EXPECT_EQ(h.count(), 8);
  EXPECT_EQ(h.takeByCString("k3"), &vals[3]);
  EXPECT_EQ(h.count(), 7);
  EXPECT_EQ(h.valueForCString("k3"), nullptr);

  std::set<std::string> seen;
  StringHashIterator* it;
  ByteString* key;
  void* value;
  h.beginIteration(&it);
  while (h.nextEntry(&it, &key, &value)) seen.insert(key->text());
  EXPECT_EQ(it, nullptr);
  EXPECT_EQ(seen.size(), 7u);
  // An iteration left before its end is closed with endIteration; one that runs out has already
  // set the pointer to null.
  h.beginIteration(&it);
  h.endIteration(&it);
  EXPECT_EQ(it, nullptr);
}

}  // namespace
