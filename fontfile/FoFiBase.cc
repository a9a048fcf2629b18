/*
 * Holds font bytes that are borrowed, owned on the heap or mapped from a file; mapped_ and
 * ownsData_ decide how the destructor and replaceData release them. Loading a file takes three
 * steps: loadWholeFile gets the block, a parser is constructed on it as borrowed, and
 * adoptFileBlock then hands it over. The readers check the position against length_ before they
 * touch a byte.
 */
#include "fontfile/FoFiBase.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "platform/Files.h"

// The text is built completely first, so out is called once per message.
void writeFormatted(FoFiWriteFunc out, void* stream, const char* format, ...) {
  ByteString text;
  va_list args;
  va_start(args, format);
  text.appendFormatV(format, args);
  va_end(args);
  out(stream, text.text(), text.length());
}

void writeText(FoFiWriteFunc out, void* stream, const char* text) {
  out(stream, text, static_cast<int>(std::strlen(text)));
}

void appendPostScriptName(ByteString* out, const char* name) {
  for (const char* p = name; *p; ++p) {
    char c = *p;
    // The loop ends at the NUL, so strchr is not asked for it; it would find the terminator of the
    // delimiter list.
    bool breaksToken = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
                       std::strchr("()<>[]{}/%", c) != nullptr;
    out->appendChar(breaksToken ? '_' : c);
  }
}

// Null data or a negative length becomes an empty block, on which every byte read fails.
FoFiBase::FoFiBase(const char* data, int length, bool ownsData)
    : dataStart_(reinterpret_cast<const uint8_t*>(data)),
      base_(dataStart_),
      length_(data && length > 0 ? length : 0),
      ownsData_(ownsData) {}

FoFiBase::~FoFiBase() {
  if (mapped_)
    plat::unmapFile(reinterpret_cast<const char*>(dataStart_), length_);
  else if (ownsData_)
    memFree(const_cast<uint8_t*>(dataStart_));
}

// The old block is released first, so data must not point into it.
void FoFiBase::replaceData(char* data, int length) {
  if (mapped_)
    plat::unmapFile(reinterpret_cast<const char*>(dataStart_), length_);
  else if (ownsData_)
    memFree(const_cast<uint8_t*>(dataStart_));
  mapped_ = false;
  dataStart_ = base_ = reinterpret_cast<const uint8_t*>(data);
  length_ = data && length > 0 ? length : 0;
  ownsData_ = true;
}

const char* FoFiBase::loadWholeFile(const char* path, int* length, bool* mapped) {
  int64_t size = 0;
  const char* data = plat::mapFileReadOnly(path, limits::kMaxFontProgramBytes, &size);
  *mapped = data != nullptr;
  if (data) {
    *length = static_cast<int>(size);
    return data;
  }
  return readWholeFile(path, length);
}

void FoFiBase::adoptFileBlock(const char* block, int length, bool mapped) {
  // A different dataStart_ means that replaceData ran during parsing: the parser no longer uses
  // the file block, and its new block keeps its own flags.
  if (reinterpret_cast<const uint8_t*>(block) != dataStart_) {
    if (mapped)
      plat::unmapFile(block, length);
    else
      memFree(const_cast<char*>(block));
    return;
  }
  mapped_ = mapped;
  ownsData_ = !mapped;
}

char* FoFiBase::readWholeFile(const char* path, int* length) {
  *length = 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  char* block = nullptr;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    // ftell's -1 on failure passes this test but fails size > 0, so the result stays null.
    if (size > limits::kMaxFontProgramBytes) {
      reportError(-1, "Font file '%s' is larger than %lld bytes", path,
                  static_cast<long long>(limits::kMaxFontProgramBytes));
    } else if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
      block = static_cast<char*>(tryMemAlloc(size));
      // A short read gives null, not a partly filled block.
      if (block && std::fread(block, 1, size, f) == static_cast<size_t>(size)) {
        *length = static_cast<int>(size);
      } else {
        memFree(block);
        block = nullptr;
      }
    }
  }
  std::fclose(f);
  return block;
}

uint32_t FoFiBase::uint32LittleAt(int pos, bool& ok) const {
  // Subtracting from length_, which is not negative, avoids the overflow that pos + 3 could have.
  if (pos < 0 || pos >= length_ - 3) {
    ok = false;
    return 0;
  }
  return (uint32_t(base_[pos + 3]) << 24) | (uint32_t(base_[pos + 2]) << 16) |
         (uint32_t(base_[pos + 1]) << 8) | uint32_t(base_[pos]);
}

uint32_t FoFiBase::uintNAt(int pos, int size, bool& ok) const {
  if (size <= 0) return 0;
  if (size > 4 || pos < 0 || int64_t(pos) + size > length_) {
    ok = false;
    return 0;
  }
  uint32_t x = 0;
  // The bytes 01 02 03 give 0x010203, or 66051.
  for (int i = 0; i < size; ++i) x = (x << 8) | base_[pos + i];
  return x;
}

bool FoFiBase::regionInside(int pos, int size) const {
  return pos >= 0 && size >= 0 && int64_t(pos) + size <= length_;
}
