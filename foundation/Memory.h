// Engine allocation. memAlloc and friends never return failure: real exhaustion ends the
// process with "Out of memory", an impossible request with "Bogus memory allocation size".
// Sizes that come from file data must be checked by the caller first (see Limits.h); codecs
// and other code that can refuse a request use the fallible tryMemAlloc forms instead.
#pragma once
#include <cstddef>
#include <cstdint>

// A size of 0 or less gives null.
void* memAlloc(int64_t size);
// A size of 0 or less frees the block and gives null; a null block is allocated fresh.
void* memRealloc(void* block, int64_t size);
// count x size bytes. A count of 0 gives null; a negative count, a size of 0 or less, or a
// count of at least INT32_MAX / size ends the process with "Bogus memory allocation size".
void* memAllocN(int count, int size);
// As memAllocN for a resize; a count of 0 frees the block and gives null.
void* memReallocN(void* block, int count, int size);
// Frees a block of these functions; null is allowed.
void memFree(void* block);
// A heap copy of a NUL-ended text.
char* dupString(const char* text);

// Fallible forms: null when the request is impossible, above the limit, or refused by the
// heap. Nothing is reported; the caller reports what it was allocating.
void* tryMemAlloc(int64_t size);
void* tryMemAllocZeroed(int64_t count, int64_t size);
void* tryMemRealloc(void* block, int64_t size);

// Ends the process with "Out of memory" (real exhaustion only).
[[noreturn]] void fatalOutOfMemory();

// Wipes a buffer in a way the compiler cannot remove (for passwords and key material).
void secureWipe(void* block, size_t size);
