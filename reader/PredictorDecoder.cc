/*
 * Rebuilds predicted rows and hands them out as bytes. Reads copy from row_ between next_ and
 * rowBytes_; when that range is used up, decodeRow fetches another row from the source and adds
 * the prediction back from the bytes to the left and in prevRow_. The two buffers trade places at
 * each row, so prevRow_ must hold finished bytes. Reading is valid only once isOk has returned
 * true, because a constructor that gives up may leave the buffers null.
 */
#include "reader/PredictorDecoder.h"

#include <cstdlib>
#include <cstring>

#include "foundation/Checked.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"

PredictorDecoder::PredictorDecoder(PredictorSource* source, int predictor, int width, int components, int bits)
    : source_(source), predictor_(predictor), width_(width), components_(components), bits_(bits) {
  // An early return leaves ok_ false. With at most 32 components of 16 bits, a pixel takes no more
  // than 64 bytes.
  if (width <= 0 || components <= 0 || bits <= 0 || components > 32 || bits > 16) return;
  int64_t samples;
  if (!checkedProduct(width, components, INT32_MAX, &samples)) return;
  int64_t rowBits;
  if (!checkedProduct(samples, bits, INT64_MAX / 2, &rowBits)) return;
  // Rounded up to whole bytes: three 8-bit components give 3, one 1-bit component gives 1, so PNG
  // filters then look one byte back. A row of 10 such 3-byte pixels takes 30 + 3 = 33 bytes with
  // its margin.
  bytesPerPixel_ = (components * bits + 7) / 8;
  int64_t rowBytes = (rowBits + 7) / 8 + bytesPerPixel_;
  if (rowBytes > limits::kMaxPredictorRowBytes) return;
  rowBytes_ = static_cast<int>(rowBytes);
  row_ = static_cast<unsigned char*>(tryMemAllocZeroed(rowBytes_, 1));
  prevRow_ = static_cast<unsigned char*>(tryMemAllocZeroed(rowBytes_, 1));
  if (!row_ || !prevRow_) return;
  // Marks the row as used up, so the first read decodes one.
  next_ = rowBytes_;
  ok_ = true;
}

PredictorDecoder* PredictorDecoder::make(PredictorSource* source, int predictor, int width, int components, int bits) {
  if (predictor == 1) return nullptr;
  PredictorDecoder* d = new PredictorDecoder(source, predictor, width, components, bits);
  if (!d->isOk()) {
    delete d;
    d = nullptr;
  }
  return d;
}

PredictorDecoder::~PredictorDecoder() {
  memFree(row_);
  memFree(prevRow_);
}

void PredictorDecoder::restart() {
  if (!ok_) return;
  // Both buffers need zeros, since the first row is predicted from the one before it. The source
  // keeps its position; moving it back is up to the caller.
  std::memset(row_, 0, rowBytes_);
  std::memset(prevRow_, 0, rowBytes_);
  next_ = rowBytes_;
}

int PredictorDecoder::readBlock(unsigned char* buffer, int n) {
  int done = 0;
  while (done < n) {
    if (next_ >= rowBytes_ && !decodeRow()) break;
    int take = rowBytes_ - next_;
    if (take > n - done) take = n - done;
    std::memcpy(buffer + done, row_ + next_, take);
    next_ += take;
    done += take;
  }
  return done;
}

bool PredictorDecoder::decodeRow() {
  int filter = predictor_;
  if (predictor_ >= 10) {
    unsigned char tag;
    if (source_->readRawBytes(&tag, 1) != 1) return false;
    // Tags 0 to 4 become 10 to 14, so tag 2 selects Up. A higher tag becomes 10, which leaves the
    // row's bytes as read.
    filter = tag <= 4 ? tag + 10 : 10;
  }
  // The row just delivered becomes the previous row; the new one is read over the other.
  unsigned char* tmp = prevRow_;
  prevRow_ = row_;
  row_ = tmp;
  const int bpp = bytesPerPixel_;
  const int want = rowBytes_ - bpp;
  int got = source_->readRawBytes(row_ + bpp, want);
  if (got <= 0) {
    // Nothing of the row: keep the last row in place so that a later call fails the same way.
    row_ = prevRow_;
    prevRow_ = tmp;
    return false;
  }
  unsigned char* cur = row_;
  const unsigned char* up = prevRow_;
  const int end = bpp + got;
  switch (filter) {
    case 11:  // Sub
      // Runs left to right, so cur[i - bpp] is already decoded; for the first pixel it falls in
      // the zero margin.
      for (int i = bpp; i < end; ++i) cur[i] = static_cast<unsigned char>(cur[i] + cur[i - bpp]);
      break;
    case 12:  // Up
      for (int i = bpp; i < end; ++i) cur[i] = static_cast<unsigned char>(cur[i] + up[i]);
      break;
    case 13:  // Average
      // The sum is an int and keeps its carry: 200 and 100 average to 150.
      for (int i = bpp; i < end; ++i) cur[i] = static_cast<unsigned char>(cur[i] + ((cur[i - bpp] + up[i]) >> 1));
      break;
    case 14:  // Paeth
      for (int i = bpp; i < end; ++i) {
        int left = cur[i - bpp], above = up[i], upLeft = up[i - bpp];
        int p = left + above - upLeft;
        int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - upLeft);
        // Ties go to left, then above. With left 10, above 20 and upLeft 12, p is 18 and the
        // distances are 8, 2 and 6, so above is chosen.
        int pred = (pa <= pb && pa <= pc) ? left : (pb <= pc ? above : upLeft);
        cur[i] = static_cast<unsigned char>(cur[i] + pred);
      }
      break;
    default:  // None
      break;
  }
  // A short last row keeps the previous row's bytes where its data are missing.
  if (end < rowBytes_) std::memcpy(cur + end, up + end, rowBytes_ - end);
  if (predictor_ == 2) undoTiff();
  next_ = bpp;
  return true;
}

namespace {
// Samples of `bits` bits, most significant first, at a bit offset of a row.
inline unsigned getSample(const unsigned char* p, int64_t bitPos, int bits) {
  unsigned v = 0;
  // Samples may cross bytes: 4 bits at position 6 take the last two bits of byte 0 and the first
  // two of byte 1.
  for (int b = 0; b < bits; ++b, ++bitPos) v = (v << 1) | ((p[bitPos >> 3] >> (7 - (bitPos & 7))) & 1);
  return v;
}
inline void putSample(unsigned char* p, int64_t bitPos, int bits, unsigned v) {
  for (int b = bits - 1; b >= 0; --b, ++bitPos) {
    unsigned char mask = static_cast<unsigned char>(0x80 >> (bitPos & 7));
    if ((v >> b) & 1)
      p[bitPos >> 3] |= mask;
    else
      p[bitPos >> 3] &= static_cast<unsigned char>(~mask);
  }
}
}  // namespace

// TIFF predictor 2: every sample is the difference to the same component of the pixel on
// its left (the first pixel's left neighbour is 0).
void PredictorDecoder::undoTiff() {
  unsigned char* p = row_ + bytesPerPixel_;
  const int dataBytes = rowBytes_ - bytesPerPixel_;
  if (bits_ == 8) {
    for (int i = components_; i < dataBytes; ++i) p[i] = static_cast<unsigned char>(p[i] + p[i - components_]);
  } else if (bits_ == 16) {
    const int step = 2 * components_;
    for (int i = step; i + 1 < dataBytes; i += 2) {
      // High byte first. The carry passes between the bytes, as in 0x00ff + 0x0001 = 0x0100, and
      // anything beyond 16 bits is dropped.
      unsigned v = ((p[i] << 8) | p[i + 1]) + ((p[i - step] << 8) | p[i + 1 - step]);
      p[i] = static_cast<unsigned char>(v >> 8);
      p[i + 1] = static_cast<unsigned char>(v);
    }
  } else {
    const unsigned mask = (1u << bits_) - 1;
    const int64_t samples = static_cast<int64_t>(width_) * components_;
    const int64_t pixelBits = static_cast<int64_t>(components_) * bits_;
    for (int64_t s = components_; s < samples; ++s) {
      int64_t pos = s * bits_;
      unsigned v = getSample(p, pos, bits_) + getSample(p, pos - pixelBits, bits_);
      // The sum wraps at the sample size: for 4 bits, 9 + 12 = 21 is stored as 5.
      putSample(p, pos, bits_, v & mask);
    }
  }
}
