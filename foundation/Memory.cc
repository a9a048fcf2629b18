/*
 * Wraps the C heap in two families of calls. The memAlloc family checks the result itself and ends
 * the process through fatal when the heap refuses, so its callers need no null check for that
 * case. The tryMem family returns null instead and leaves the decision to the caller. Both draw on
 * malloc and realloc, so memFree releases blocks of either.
 */
#include "foundation/Memory.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fatal(const char* message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
  std::exit(1);
}

// Requests above this are refused by the fallible forms whatever the heap would say: no
// single object of the engine is legitimately larger.
constexpr int64_t kLargestFallibleBlock = int64_t(1) << 34;

}  // namespace

void fatalOutOfMemory() { fatal("Out of memory\n"); }

void* memAlloc(int64_t size) {
  if (size <= 0) return nullptr;
  void* p = std::malloc(static_cast<size_t>(size));
  if (!p) fatal("Out of memory\n");
  return p;
}

void* memRealloc(void* block, int64_t size) {
  if (size <= 0) {
    std::free(block);
    return nullptr;
  }
  void* p = block ? std::realloc(block, static_cast<size_t>(size)) : std::malloc(static_cast<size_t>(size));
  if (!p) fatal("Out of memory\n");
  return p;
}

void* memAllocN(int count, int size) {
  if (count == 0) return nullptr;
  // Dividing keeps the test itself from overflowing: with a size of 8 the limit is 268435455, so
  // 268435454 is the largest count accepted.
  if (size <= 0 || count < 0 || count >= INT_MAX / size) fatal("Bogus memory allocation size\n");
  return memAlloc(static_cast<int64_t>(count) * size);
}

void* memReallocN(void* block, int count, int size) {
  if (count == 0) {
    std::free(block);
    return nullptr;
  }
  if (size <= 0 || count < 0 || count >= INT_MAX / size) fatal("Bogus memory allocation size\n");
  return memRealloc(block, static_cast<int64_t>(count) * size);
}

void memFree(void* block) { std::free(block); }

char* dupString(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (!p) fatal("Out of memory\n");
  std::memcpy(p, text, n);
  return p;
}

void* tryMemAlloc(int64_t size) {
  if (size <= 0 || size > kLargestFallibleBlock) return nullptr;
  return std::malloc(static_cast<size_t>(size));
}

void* tryMemAllocZeroed(int64_t count, int64_t size) {
  // The division keeps count times size from overflowing int64_t before the limit is tested.
  if (count <= 0 || size <= 0 || count > kLargestFallibleBlock / size) return nullptr;
  return std::calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

void* tryMemRealloc(void* block, int64_t size) {
  // Unlike memRealloc, a size of 0 does not free the block here. After any null result the old
  // block is still allocated and still the caller's to free.
  if (size <= 0 || size > kLargestFallibleBlock) return nullptr;
  return block ? std::realloc(block, static_cast<size_t>(size)) : std::malloc(static_cast<size_t>(size));
}

void secureWipe(void* block, size_t size) {
  if (!block) return;
  // Writes through a volatile pointer count as observable, so they stay even when the buffer is
  // freed right after.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
  while (size--) *p++ = 0;
}
