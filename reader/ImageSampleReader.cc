/*
 * Turns packed image rows into one byte per sample, by row or by pixel. readPackedRow fetches and
 * pads the bytes, readRow unpacks them into row_, and readPixel walks row_ through next_, calling
 * readRow when the row is used up. A null row_ marks a reader whose setup failed.
 */
#include "reader/ImageSampleReader.h"

#include <cstring>

#include "foundation/Checked.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/Stream.h"

ImageSampleReader::ImageSampleReader(Stream* stream, int width, int components, int bits)
    : stream_(stream), components_(components), bits_(bits) {
  if (width <= 0 || components <= 0) return;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return;
  int64_t samples;
  if (!checkedProduct(width, components, limits::kMaxImageRowSamples, &samples)) return;
  samplesPerRow_ = static_cast<int>(samples);
  rowBytes_ = static_cast<int>((samples * bits + 7) / 8);
  // One-bit rows unpack whole bytes, so the sample buffer is rounded up to 8.
  int64_t rowSize = bits == 1 ? (samples + 7) & ~int64_t(7) : samples;
  // For 10 one-bit samples, packed_ takes 2 bytes and row_ 16.
  packed_ = static_cast<unsigned char*>(tryMemAlloc(rowBytes_));
  row_ = static_cast<unsigned char*>(tryMemAlloc(rowSize));
  if (!packed_ || !row_) {
    // Only row_ must become null here; the destructor frees packed_ in either case.
    memFree(row_);
    row_ = nullptr;
    return;
  }
  // Marks the row as used up, so the first readPixel fetches one.
  next_ = samplesPerRow_;
}

ImageSampleReader::~ImageSampleReader() {
  memFree(row_);
  memFree(packed_);
}

// A new pass starts with a fresh row, so readPixel never continues a row of the last pass.
void ImageSampleReader::start() {
  stream_->rewind();
  next_ = samplesPerRow_;
  ended_ = false;
}

const unsigned char* ImageSampleReader::readPackedRow() {
  if (!row_) return nullptr;
  int got = stream_->readBlock(packed_, rowBytes_);
  // A negative count is treated as no data, which keeps the padding below within the buffer.
  if (got < 0) got = 0;
  ended_ = got == 0;
  if (got < rowBytes_) std::memset(packed_ + got, 0xff, rowBytes_ - got);
  // row_ no longer matches the packed bytes; readRow resets this to 0 after unpacking.
  next_ = samplesPerRow_;
  return packed_;
}

unsigned char* ImageSampleReader::readRow() {
  if (!readPackedRow()) return nullptr;
  const unsigned char* p = packed_;
  switch (bits_) {
    case 1: {
      // Eight samples a byte from a table of each byte's samples.
      static const struct Unpacked {
        uint64_t of[256];
        Unpacked() {
          for (unsigned c = 0; c < 256; ++c) {
            unsigned char bytes[8];
            for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>((c >> (7 - b)) & 1);
            // Copying bytes in and out of the integer keeps the sample order whatever the
            // machine's byte order.
            std::memcpy(&of[c], bytes, 8);
          }
        }
      } unpacked;
      for (int i = 0; i < rowBytes_; ++i) std::memcpy(row_ + 8 * i, &unpacked.of[p[i]], 8);
      break;
    }
    case 8:
      std::memcpy(row_, p, samplesPerRow_);
      break;
    case 16:
      for (int i = 0; i < samplesPerRow_; ++i) row_[i] = p[2 * i];
      break;
    default: {  // 2 and 4 bits
      const int perByte = 8 / bits_;
      const unsigned mask = (1u << bits_) - 1;
      for (int i = 0; i < samplesPerRow_; ++i) {
        // The leftmost sample sits in the high bits: at 2 bits the shifts run 6, 4, 2, 0, so 0x1B
        // gives 0, 1, 2, 3.
        int shift = 8 - bits_ * (i % perByte + 1);
        row_[i] = static_cast<unsigned char>((p[i / perByte] >> shift) & mask);
      }
      break;
    }
  }
  next_ = 0;
  return row_;
}

bool ImageSampleReader::readPixel(unsigned char* pixel) {
  if (!row_) return false;
  if (next_ >= samplesPerRow_) readRow();
  std::memcpy(pixel, row_ + next_, components_);
  // A row holds a whole number of pixels, so next_ lands exactly on samplesPerRow_ at its end.
  next_ += components_;
  return true;
}
