// JPEG decoding (ITU-T T.81): marker segments, Huffman entropy decoding (sequential and
// progressive with successive approximation), upsampling by replication and the colour
// transforms. The inverse DCT is in DCTTransform.
#include "codecs/DCTStream.h"

#include <cstring>

#include "codecs/DCTTransform.h"

#include "foundation/ByteString.h"
#include "foundation/Checked.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/FilterText.h"

namespace {

// Format bounds of T.81 that the decoder relies on.
constexpr int kMaxComponents = 4;
constexpr int kMaxSamplingFactor = 4;  // MCUs are at most 32 x 32 samples
constexpr int kNumTables = 4;          // quantisation and Huffman table slots
constexpr int kMaxHuffmanSymbols = 256;
constexpr int kMaxDCSize = 16;               // DC difference categories
constexpr int kMaxSuccessiveApprox = 13;     // Ah and Al
constexpr int32_t kCoefficientMin = -32768;  // dequantised coefficients are clamped to 16 bits
constexpr int32_t kCoefficientMax = 32767;

// Natural (row-major) index of each zig-zag position (T.81 Figure A.6).
const uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// For each zig-zag position, the bit of its row (bit r for row r).
struct RowBits {
  uint8_t v[64];
  constexpr RowBits() : v() {
    for (int k = 0; k < 64; ++k) v[k] = static_cast<uint8_t>(1u << (kZigzag[k] >> 3));
  }
};
constexpr RowBits kRowBit;

inline int32_t clampCoefficient(int64_t v) {
  return v < kCoefficientMin ? kCoefficientMin : v > kCoefficientMax ? kCoefficientMax : static_cast<int32_t>(v);
}

// A coefficient (within 16 bits) times its quantiser, clamped to 16 bits. The product of
// two 16-bit magnitudes fits in 32 bits.
inline int32_t dequantise(int32_t coefficient, uint16_t q) { return clampCoefficient(coefficient * int32_t(q)); }

inline int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Clamping to 0..255 by table: entry 256 + v is v clamped, for v from -256 to 511 (every
// sum the colour transforms form lies in that span).
struct ClampTable {
  uint8_t v[768];
  ClampTable() {
    for (int i = 0; i < 768; ++i) v[i] = static_cast<uint8_t>(i < 256 ? 0 : i > 511 ? 255 : i - 256);
  }
};

const uint8_t* dctClampTable() {
  static const ClampTable table;
  return table.v + 256;
}

// YCbCr to RGB (T.871 with 16-bit fixed point): R = Y + 1.402 (Cr - 128),
// G = Y - 0.34414 (Cb - 128) - 0.71414 (Cr - 128), B = Y + 1.772 (Cb - 128). Because Y is
// scaled by 65536, the rounded sums split into per-chroma tables exactly.
struct ColourTables {
  int32_t crToR[256], cbToB[256];
  int32_t cbToG[256], crToG[256];
  ColourTables() {
    for (int i = 0; i < 256; ++i) {
      crToR[i] = (91881 * (i - 128) + 32768) >> 16;
      cbToB[i] = (116130 * (i - 128) + 32768) >> 16;
      cbToG[i] = -22553 * (i - 128);
      crToG[i] = -46802 * (i - 128) + 32768;
    }
  }
};

const ColourTables& colourTables() {
  static const ColourTables tables;
  return tables;
}

// Chroma terms of the conversion for one (Cb, Cr) pair.
struct ChromaTerms {
  int r, g, b;
};

inline ChromaTerms chromaTerms(const ColourTables& ct, int cb, int cr) {
  return {ct.crToR[cr], (ct.cbToG[cb] + ct.crToG[cr]) >> 16, ct.cbToB[cb]};
}

// One RGB pixel as a 4-byte store; the fourth byte is overwritten by the next pixel.
inline void storeRgb(uint8_t* out, const uint8_t* clamp, int y, ChromaTerms t) {
  uint32_t px = uint32_t(clamp[y + t.r]) | uint32_t(clamp[y + t.g]) << 8 | uint32_t(clamp[y + t.b]) << 16;
  std::memcpy(out, &px, 4);
}

inline void storeCmyk(uint8_t* out, const uint8_t* clamp, int y, ChromaTerms t, uint8_t k) {
  uint32_t px = uint32_t(255 - clamp[y + t.r]) | uint32_t(255 - clamp[y + t.g]) << 8 |
                uint32_t(255 - clamp[y + t.b]) << 16 | uint32_t(k) << 24;
  std::memcpy(out, &px, 4);
}

// LINES (1 or 2) lines of YCbCr sharing one chroma line at 1 / HS of the luma width, to RGB:
// each chroma sample's terms are computed once for the HS x LINES pixels it covers.
template <int HS, int LINES>
void convertYccToRgb(const uint8_t* const* luma, const uint8_t* __restrict cb, const uint8_t* __restrict cr,
                     uint8_t* const* out, int width) {
  const ColourTables& ct = colourTables();
  const uint8_t* __restrict clamp = dctClampTable();
  const uint8_t* __restrict y0 = luma[0];
  const uint8_t* __restrict y1 = luma[LINES - 1];
  uint8_t* __restrict o0 = out[0];
  uint8_t* __restrict o1 = out[LINES - 1];
  // Chroma samples whose HS pixels all lie before the last pixel take the 4-byte stores;
  // the last pixels of a line are stored byte by byte, since the lines are written side by
  // side and a store past the end of the first would reach into the second.
  const int whole = (width - 1) / HS;
  for (int j = 0; j < whole; ++j) {
    ChromaTerms t = chromaTerms(ct, cb[j], cr[j]);
    for (int i = 0; i < HS; ++i) {
      int x = j * HS + i;
      storeRgb(o0 + 3 * x, clamp, y0[x], t);
      if (LINES == 2) storeRgb(o1 + 3 * x, clamp, y1[x], t);
    }
  }
  ChromaTerms t = chromaTerms(ct, cb[whole], cr[whole]);
  for (int x = whole * HS; x < width; ++x) {
    for (int line = 0; line < LINES; ++line) {
      int yy = (line ? y1 : y0)[x];
      uint8_t* o = (line ? o1 : o0) + 3 * x;
      o[0] = clamp[yy + t.r];
      o[1] = clamp[yy + t.g];
      o[2] = clamp[yy + t.b];
    }
  }
}

// The same conversion eight pixels at a time in 32-bit lanes (AVX2, chosen once at start-up):
// the tables' formulas computed lane by lane give the tables' values, so the bytes are the
// same. Eight chroma samples (HS = 1) or four, each for two pixels (HS = 2), per step; the
// tail of the line and other layouts go to convertYccToRgb.
typedef int32_t YccLanes __attribute__((vector_size(32)));
typedef uint8_t YccBytes __attribute__((vector_size(32)));

template <int HS, int LINES>
__attribute__((target("avx2"))) void convertYccToRgbLanes(const uint8_t* const* luma, const uint8_t* __restrict cb,
                                                            const uint8_t* __restrict cr, uint8_t* const* out,
                                                            int width) {
  const int step = 8;
  // Whole steps that end before the last pixel: the 32-byte stores of 8 pixels write 8 bytes
  // past them, which the next step or the scalar tail overwrites.
  int done = 0;
  if (width > 16) {
    const int steps = (width - 11) / step;
    for (int s = 0; s < steps; ++s) {
      const int x = s * step;
      YccLanes cbv, crv;
      for (int i = 0; i < 8; ++i) {
        cbv[i] = cb[(x + i) / HS] - 128;
        crv[i] = cr[(x + i) / HS] - 128;
      }
      const YccLanes r = (91881 * crv + 32768) >> 16;
      const YccLanes g = (-22553 * cbv + (-46802 * crv + 32768)) >> 16;
      const YccLanes b = (116130 * cbv + 32768) >> 16;
      for (int line = 0; line < LINES; ++line) {
        const uint8_t* yl = luma[line];
        YccLanes y;
        for (int i = 0; i < 8; ++i) y[i] = yl[x + i];
        YccLanes rr = y + r, gg = y + g, bb = y + b;
        const YccLanes zero = {0, 0, 0, 0, 0, 0, 0, 0}, top = {255, 255, 255, 255, 255, 255, 255, 255};
        rr = rr < zero ? zero : (rr > top ? top : rr);
        gg = gg < zero ? zero : (gg > top ? top : gg);
        bb = bb < zero ? zero : (bb > top ? top : bb);
        const YccLanes px = rr | (gg << 8) | (bb << 16);
        YccBytes bytes;
        std::memcpy(&bytes, &px, 32);
        const YccBytes packed = __builtin_shufflevector(bytes, bytes, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17,
                                                        18, 20, 21, 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0, 0,
                                                        0, 0);
        std::memcpy(out[line] + 3 * x, &packed, 32);
      }
    }
    done = steps * step;
  }
  if (done < width) {
    // The rest, from a chroma sample's start.
    const uint8_t* lumaRest[2] = {luma[0] + done, luma[LINES - 1] + done};
    uint8_t* outRest[2] = {out[0] + 3 * done, out[LINES - 1] + 3 * done};
    convertYccToRgb<HS, LINES>(lumaRest, cb + done / HS, cr + done / HS, outRest, width - done);
  }
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// One line of YCCK to CMYK: the RGB of the YCbCr part inverted, K passed on.
template <int HS>
void convertYcckToCmyk(const uint8_t* __restrict y, const uint8_t* __restrict cb, const uint8_t* __restrict cr,
                       const uint8_t* __restrict k, uint8_t* __restrict out, int width) {
  const ColourTables& ct = colourTables();
  const uint8_t* __restrict clamp = dctClampTable();
  for (int x = 0; x < width; ++x) storeCmyk(out + 4 * x, clamp, y[x], chromaTerms(ct, cb[x / HS], cr[x / HS]), k[x]);
}

// Converts `count` (1 or 2) lines that share their chroma line.
template <int HS>
void convertYccLines(const uint8_t* const* luma, const uint8_t* cb, const uint8_t* cr, const uint8_t* const* k,
                     uint8_t* const* out, int count, int width) {
  if (k) {
    for (int i = 0; i < count; ++i) convertYcckToCmyk<HS>(luma[i], cb, cr, k[i], out[i], width);
  } else if ((HS == 1 || HS == 2) && haveAvx2()) {
    if (count == 2)
      convertYccToRgbLanes<HS == 1 ? 1 : 2, 2>(luma, cb, cr, out, width);
    else
      convertYccToRgbLanes<HS == 1 ? 1 : 2, 1>(luma, cb, cr, out, width);
  } else if (count == 2) {
    convertYccToRgb<HS, 2>(luma, cb, cr, out, width);
  } else {
    convertYccToRgb<HS, 1>(luma, cb, cr, out, width);
  }
}

// Replicates a line of samples hs times across.
void replicateLine(const uint8_t* __restrict in, uint8_t* __restrict out, int width, int hs) {
  if (hs == 2) {
    int x = 0;
    for (; x + 1 < width; x += 2) out[x] = out[x + 1] = in[x >> 1];
    if (x < width) out[x] = in[x >> 1];
  } else {
    for (int x = 0; x < width; ++x) out[x] = in[x / hs];
  }
}

}  // namespace

// For each 9-bit prefix, the shortest code length L whose codes cover it, as the canonical
// look-up "code - first code[L] < number of codes[L]" finds it.
void DCTHuffmanCodes::buildLookup() {
  for (int bits = 0; bits < (1 << kLookBits); ++bits) {
    look[bits] = 0;
    for (int len = 1; len <= kLookBits; ++len) {
      unsigned code = static_cast<unsigned>(bits) >> (kLookBits - len);
      if (code >= firstCode[len] && code - firstCode[len] < numCodes[len]) {
        look[bits] = static_cast<uint16_t>((len << 8) | symbols[(firstSymbol[len] + code - firstCode[len]) & 0xff]);
        break;
      }
    }
    fastAc[bits] = 0;
    fastDc[bits] = 0;
    int len = look[bits] >> 8, symbol = look[bits] & 0xff, size = symbol & 0x0f;
    if (len && size && len + size <= kLookBits) {
      int v = (bits >> (kLookBits - len - size)) & ((1 << size) - 1);
      if (v < (1 << (size - 1))) v -= (1 << size) - 1;
      fastAc[bits] = v * 65536 + ((symbol >> 4) << 8) + len + size;
    }
    if (len && symbol == 0) fastAc[bits] = (64 << 8) + len;  // end of block
    // A DC symbol is the size of the difference that follows it.
    if (len && symbol <= 8 && len + symbol <= kLookBits) {
      int v = 0;
      if (symbol) {
        v = (bits >> (kLookBits - len - symbol)) & ((1 << symbol) - 1);
        if (v < (1 << (symbol - 1))) v -= (1 << symbol) - 1;
      }
      fastDc[bits] = v * 65536 + len + symbol;
    }
  }
}

DCTStream::DCTStream(Stream* source, int colourTransform) : FilterStream(source), colourTransform_(colourTransform) {
  std::memset(quant_, 0, sizeof(quant_));
  std::memset(quantZigzag_, 0, sizeof(quantZigzag_));
  std::memset(dcTables_, 0, sizeof(dcTables_));
  std::memset(acTables_, 0, sizeof(acTables_));
}

DCTStream::~DCTStream() {
  finish();
  delete source_;
}

void DCTStream::releaseBuffers() {
  for (int c = 0; c < kMaxComponents; ++c) {
    memFree(coefs_[c]);
    coefs_[c] = nullptr;
    memFree(planes_[c]);
    planes_[c] = nullptr;
  }
  memFree(upsampled_);
  upsampled_ = nullptr;
  memFree(out_);
  out_ = nullptr;
  delivered_ = nullptr;
  outPos_ = outEnd_ = 0;
  ended_ = true;
}

void DCTStream::finish() {
  releaseBuffers();
  FilterStream::finish();
}

ByteString* DCTStream::psFilterText(int psLevel, const char* indent) {
  return appendFilterText(source_, psLevel, indent, 2, "<< >> /DCTDecode filter\n");
}

bool DCTStream::producesBinary(bool) { return source_->producesBinary(true); }

int DCTStream::readBlock(unsigned char* buffer, int n) {
  int done = 0;
  while (done < n) {
    if (outPos_ >= outEnd_ && !nextMcuRow()) break;
    int64_t take = outEnd_ - outPos_;
    if (take > n - done) take = n - done;
    std::memcpy(buffer + done, delivered_ + outPos_, static_cast<size_t>(take));
    outPos_ += take;
    done += static_cast<int>(take);
  }
  return done;
}

// ---------------------------------------------------------------------------------------
// Rewind

void DCTStream::rewind() {
  // What the previous pass built goes first.
  releaseBuffers();
  source_->rewind();
  in_.reset(source_);
  progressive_ = interleaved_ = jfif_ = false;
  width_ = height_ = numComps_ = 0;
  restartInterval_ = 0;
  mcuRow_ = mcusX_ = mcusY_ = 0;
  std::memset(quant_, 0, sizeof(quant_));
  std::memset(quantZigzag_, 0, sizeof(quantZigzag_));
  std::memset(dcTables_, 0, sizeof(dcTables_));
  std::memset(acTables_, 0, sizeof(acTables_));
  for (DCTComponentSpec& c : comps_) c = DCTComponentSpec();
  scan_ = DCTScanSpec();
  endReported_ = false;
  bitBuf_ = 0;
  bitCount_ = 0;
  markerHit_ = dataEnded_ = false;

  if (!readHeaders(false)) return;

  if (numComps_ == 1) comps_[0].h = comps_[0].v = 1;
  int hmax = 1, vmax = 1;
  for (int c = 0; c < numComps_; ++c) {
    if (comps_[c].h > hmax) hmax = comps_[c].h;
    if (comps_[c].v > vmax) vmax = comps_[c].v;
  }
  mcuWidth_ = 8 * hmax;
  mcuHeight_ = 8 * vmax;

  if (colourTransform_ == -1) {
    if (numComps_ == 3)
      colourTransform_ = (!jfif_ && comps_[0].id == 82 && comps_[1].id == 71 && comps_[2].id == 66) ? 0 : 1;
    else
      colourTransform_ = 0;
  }

  rowMode_ = !progressive_ && interleaved_;
  if (width_ <= 0 || height_ <= 0) {
    if (!rowMode_) reportError(in_.position(), "Invalid image size in DCT stream");
    return;
  }
  mcusX_ = static_cast<int>(ceilDiv(width_, mcuWidth_));
  mcusY_ = static_cast<int>(ceilDiv(height_, mcuHeight_));
  if (!setUpRowBuffers()) return;

  if (rowMode_) {
    nextRestartMarker_ = 0xd0;
    startRestartInterval();
    entropyLost_ = noMoreIntervals_ = greyRowReady_ = false;
    ended_ = false;
    return;
  }

  // Whole-frame mode: decode every scan into the coefficient buffers now.
  int scans = 0;
  for (;;) {
    if (scans == limits::kMaxDCTScans) {
      reportError(in_.position(), "Too many scans in DCT stream");
      break;
    }
    ++scans;
    nextRestartMarker_ = 0xd0;
    startRestartInterval();
    decodeScan();  // a failed scan keeps what it stored
    if (!readHeaders(true)) break;
  }
  ended_ = false;
}

// Allocates the MCU-row buffers (and in whole-frame mode the coefficients) within the
// codec memory budget, zero-filled.
bool DCTStream::setUpRowBuffers() {
  int64_t total = 0;
  int64_t planeBytes[kMaxComponents] = {0, 0, 0, 0};
  int64_t coefBlocks[kMaxComponents] = {0, 0, 0, 0};
  for (int c = 0; c < numComps_; ++c) {
    planeStride_[c] = mcusX_ * comps_[c].h * 8;
    planeBytes[c] = int64_t(planeStride_[c]) * comps_[c].v * 8;
    total += planeBytes[c];
    if (!rowMode_) {
      blocksWide_[c] = mcusX_ * comps_[c].h;
      coefBlocks[c] = int64_t(blocksWide_[c]) * mcusY_ * comps_[c].v;
      total += coefBlocks[c] * 64 * int64_t(sizeof(int16_t));
    }
  }
  int64_t lineBytes = int64_t(width_) * numComps_;
  total += lineBytes + lineBytes * mcuHeight_;
  bool ok = total <= limits::kCodecMemoryBudget;
  for (int c = 0; ok && c < numComps_; ++c) {
    planes_[c] = static_cast<uint8_t*>(tryMemAllocZeroed(planeBytes[c], 1));
    ok = planes_[c] != nullptr;
    if (ok && !rowMode_) {
      coefs_[c] = static_cast<int16_t*>(tryMemAllocZeroed(coefBlocks[c] * 64, sizeof(int16_t)));
      ok = coefs_[c] != nullptr;
    }
  }
  if (ok) {
    upsampled_ = static_cast<uint8_t*>(tryMemAllocZeroed(lineBytes, 1));
    out_ = static_cast<uint8_t*>(tryMemAllocZeroed(lineBytes * mcuHeight_, 1));
    ok = upsampled_ && out_;
  }
  if (!ok) {
    reportError(in_.position(), "DCT image too large (%d x %d, %d components)", width_, height_, numComps_);
    releaseBuffers();
  }
  return ok;
}

// ---------------------------------------------------------------------------------------
// Marker segments

int DCTStream::read16() {
  int hi = in_.get();
  int lo = in_.get();
  if (hi < 0 || lo < 0) return -1;
  return (hi << 8) | lo;
}

int DCTStream::nextMarker() {
  for (;;) {
    int c;
    do {
      c = in_.get();
    } while (c != 0xff && c >= 0);
    if (c < 0) return -1;
    do {
      c = in_.get();
    } while (c == 0xff);
    if (c < 0) return -1;
    if (c != 0) return c;  // 0x00 is a stuffed byte, not a marker
  }
}

bool DCTStream::readHeaders(bool betweenScans) {
  for (;;) {
    int code = nextMarker();
    switch (code) {
      case 0xc0:
      case 0xc1:
      case 0xc2:
        // A second frame header cannot be decoded into buffers sized for the first.
        if (betweenScans) {
          reportError(in_.position(), "Unknown DCT marker <%02x>", code);
          return false;
        }
        if (!readFrameHeader(code == 0xc2)) return false;
        break;
      case 0xc4:
        if (!readHuffmanTables()) return false;
        break;
      case 0xd8:
        break;
      case 0xd9:
        return false;
      case 0xda:
        return readScanHeader();
      case 0xdb:
        if (!readQuantTables()) return false;
        break;
      case 0xdd:
        if (!readRestartInterval()) return false;
        break;
      case 0xe0:
        if (!readApp0()) return false;
        break;
      case 0xee:
        if (!readApp14()) return false;
        break;
      case -1:
        reportError(in_.position(), "Bad DCT header");
        return false;
      default:
        if (code < 0xe0) {
          reportError(in_.position(), "Unknown DCT marker <%02x>", code);
          return false;
        }
        int len = read16();
        if (len > 2) in_.skip(len - 2);
        break;
    }
  }
}

bool DCTStream::readFrameHeader(bool progressive) {
  read16();  // length
  int precision = in_.get();
  int height = read16();
  int width = read16();
  int n = in_.get();
  if (n < 1 || n > kMaxComponents) {
    reportError(in_.position(), "Bad number of components in DCT stream");
    numComps_ = 0;
    return false;
  }
  if (precision != 8) {
    reportError(in_.position(), "Bad DCT precision %d", precision);
    return false;
  }
  DCTComponentSpec comps[kMaxComponents];
  int hmax = 0, vmax = 0;
  for (int c = 0; c < n; ++c) {
    comps[c].id = in_.get();
    int sampling = in_.get();
    comps[c].h = (sampling >> 4) & 0x0f;
    comps[c].v = sampling & 0x0f;
    comps[c].quantTable = in_.get();
    if (comps[c].quantTable < 0 || comps[c].quantTable >= kNumTables) {
      reportError(in_.position(), "Bad DCT quantization table");
      return false;
    }
    if (comps[c].h > hmax) hmax = comps[c].h;
    if (comps[c].v > vmax) vmax = comps[c].v;
  }
  // Several components need factors of 1 to 4 that divide the largest ones, so that every
  // component is replicated by a whole number of samples. One component is always 1 x 1.
  if (n > 1) {
    for (int c = 0; c < n; ++c) {
      if (comps[c].h < 1 || comps[c].h > kMaxSamplingFactor || comps[c].v < 1 || comps[c].v > kMaxSamplingFactor ||
          hmax % comps[c].h != 0 || vmax % comps[c].v != 0) {
        reportError(in_.position(), "Bad DCT header");
        return false;
      }
    }
  }
  progressive_ = progressive;
  width_ = width;
  height_ = height;
  numComps_ = n;
  for (int c = 0; c < n; ++c) comps_[c] = comps[c];
  return true;
}

bool DCTStream::readScanHeader() {
  int len = read16();
  int ns = in_.get();
  if (ns < 1 || ns > kMaxComponents) {
    reportError(in_.position(), "Bad number of components in DCT stream");
    scan_.numComps = 0;
    return false;
  }
  if (len != 2 * ns + 6) {
    reportError(in_.position(), "Bad DCT scan info block");
    return false;
  }
  DCTScanSpec scan;
  scan.numComps = ns;
  for (int i = 0; i < ns; ++i) {
    int id = in_.get();
    int j = -1;
    if (i < numComps_ && comps_[i].id == id) {
      j = i;
    } else {
      for (int c = 0; c < numComps_; ++c)
        if (comps_[c].id == id) {
          j = c;
          break;
        }
    }
    // A component named twice would leave another one never decoded.
    if (j < 0 || scan.inScan[j]) {
      reportError(in_.position(), "Bad DCT component ID in scan info block");
      return false;
    }
    scan.inScan[j] = true;
    int tables = in_.get();
    scan.dcTable[j] = (tables >> 4) & 0x0f;
    scan.acTable[j] = tables & 0x0f;
    if (tables < 0 || scan.dcTable[j] >= kNumTables || scan.acTable[j] >= kNumTables) {
      reportError(in_.position(), "Bad DCT scan info block");
      return false;
    }
  }
  scan.ss = in_.get();
  scan.se = in_.get();
  if (!(scan.ss >= 0 && scan.se <= 63 && scan.ss <= scan.se)) {
    reportError(in_.position(), "Bad DCT coefficient numbers in scan info block");
    return false;
  }
  int approx = in_.get();
  scan.ah = (approx >> 4) & 0x0f;
  scan.al = approx & 0x0f;
  if (approx < 0 || scan.ah > kMaxSuccessiveApprox || scan.al > kMaxSuccessiveApprox) {
    reportError(in_.position(), "Bad DCT scan info block");
    return false;
  }
  scan_ = scan;
  interleaved_ = ns == numComps_;
  return true;
}

bool DCTStream::readQuantTables() {
  int remaining = read16() - 2;
  while (remaining > 0) {
    int pq = in_.get();
    if (pq < 0 || pq > 31 || (pq & 0x0f) >= kNumTables) {
      reportError(in_.position(), "Bad DCT quantization table");
      return false;
    }
    uint16_t* table = quant_[pq & 0x0f];
    uint16_t* zigzag = quantZigzag_[pq & 0x0f];
    bool small = true;
    for (int i = 0; i < 64; ++i) {
      int v = pq >= 16 ? read16() : in_.get();
      table[kZigzag[i]] = zigzag[i] = static_cast<uint16_t>(v);
      small = small && zigzag[i] <= 32;
    }
    quantSmall_[pq & 0x0f] = small;
    remaining -= pq >= 16 ? 129 : 65;
  }
  return true;
}

bool DCTStream::readHuffmanTables() {
  int remaining = read16() - 2;
  while (remaining > 0) {
    int tc = in_.get();
    if (tc < 0 || (tc & 0x0f) >= kNumTables) {
      reportError(in_.position(), "Bad DCT Huffman table");
      return false;
    }
    DCTHuffmanCodes table;
    std::memset(&table, 0, sizeof(table));
    int symbolCount = 0;
    unsigned code = 0;
    for (int len = 1; len <= 16; ++len) {
      int count = in_.get();
      if (count < 0) {
        reportError(in_.position(), "Bad DCT Huffman table");
        return false;
      }
      table.firstSymbol[len] = static_cast<uint8_t>(symbolCount);
      table.firstCode[len] = static_cast<uint16_t>(code);
      table.numCodes[len] = static_cast<uint16_t>(count);
      symbolCount += count;
      code = ((code + count) << 1) & 0xffff;
    }
    if (symbolCount > kMaxHuffmanSymbols) {
      reportError(in_.position(), "Bad DCT Huffman table");
      return false;
    }
    for (int i = 0; i < symbolCount; ++i) {
      int s = in_.get();
      if (s < 0) {
        reportError(in_.position(), "Bad DCT Huffman table");
        return false;
      }
      table.symbols[i] = static_cast<uint8_t>(s);
    }
    table.buildLookup();
    if (tc & 0x10)
      acTables_[tc & 0x0f] = table;
    else
      dcTables_[tc & 0x0f] = table;
    remaining -= 17 + symbolCount;
  }
  return true;
}

bool DCTStream::readRestartInterval() {
  if (read16() != 4) {
    reportError(in_.position(), "Bad DCT restart interval");
    return false;
  }
  int interval = read16();
  restartInterval_ = interval < 0 ? 0 : interval;
  return true;
}

bool DCTStream::readApp0() {
  int remaining = read16() - 2;
  if (remaining >= 5) {
    unsigned char id[5];
    for (int i = 0; i < 5; ++i) {
      int c = in_.get();
      if (c < 0) {
        reportError(in_.position(), "Bad DCT APP0 marker");
        return false;
      }
      id[i] = static_cast<unsigned char>(c);
    }
    if (std::memcmp(id, "JFIF\0", 5) == 0) jfif_ = true;
    remaining -= 5;
  }
  if (remaining > 0 && !in_.skip(remaining)) {
    reportError(in_.position(), "Bad DCT APP0 marker");
    return false;
  }
  return true;
}

// APPn segments belong to their applications: an APP14 segment that is not Adobe's (or is
// too short to be) is reported and skipped, and the image still decodes.
bool DCTStream::readApp14() {
  int len = read16();
  if (len < 14) {
    reportError(in_.position(), "Bad DCT Adobe APP14 marker");
    if (len > 2) in_.skip(len - 2);
    return true;
  }
  unsigned char data[12];
  for (int i = 0; i < 12; ++i) {
    int c = in_.get();
    if (c < 0) {
      reportError(in_.position(), "Bad DCT Adobe APP14 marker");
      return true;  // the next marker read meets the end of the data
    }
    data[i] = static_cast<unsigned char>(c);
  }
  if (std::memcmp(data, "Adobe", 5) != 0) {
    reportError(in_.position(), "Bad DCT Adobe APP14 marker");
  } else {
    colourTransform_ = static_cast<int8_t>(data[11]);
  }
  if (len > 14) in_.skip(len - 14);
  return true;
}

// ---------------------------------------------------------------------------------------
// Entropy-coded data

// Fills the bit buffer to at least 57 bits. A 0xFF byte must be followed by a stuffed 0x00
// (after any fill 0xFF bytes); anything else is a marker, which is left in the input for the
// marker search, and no more bytes are taken. Bits past that point read as zeros.
void DCTStream::fillBits() {
  if (fillBitsFast(bitBuf_, bitCount_)) return;
  while (bitCount_ <= 56 && !markerHit_ && !dataEnded_) {
    int c = in_.get();
    if (c < 0) {
      // The data end inside a scan: said once a pass, the bits after it read as zeros.
      dataEnded_ = true;
      if (!endReported_) reportError(in_.position(), "Premature end of DCT data");
      endReported_ = true;
      break;
    }
    if (c == 0xff) {
      int next = in_.peek();
      while (next == 0xff) {
        in_.get();
        next = in_.peek();
      }
      if (next != 0) {
        in_.unget();
        markerHit_ = true;
        break;
      }
      in_.get();
    }
    bitBuf_ |= static_cast<uint64_t>(c) << (56 - bitCount_);
    bitCount_ += 8;
  }
}

// The usual fill: eight bytes at hand and no 0xFF among the ones taken, which come in one
// load. It takes the same bytes as the byte loop of fillBits would.
__attribute__((always_inline)) inline bool DCTStream::fillBitsFast(uint64_t& buf, int& count) {
  if (count < 0 || count > 56 || markerHit_ || dataEnded_ || in_.available() < 8) return false;
  uint64_t w;
  std::memcpy(&w, in_.window(), 8);
  w = __builtin_bswap64(w);
  const int k = (64 - count) >> 3;  // bytes taken, as the loop takes them
  const uint64_t taken = ~uint64_t(0) << (64 - 8 * k);
  // A byte of ~w that is zero is a 0xFF of w (the test may also flag bytes above a real
  // one, which only sends the fill to the loop).
  const uint64_t inv = ~w;
  const uint64_t flagged = (inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull & taken;
  if (flagged) {
    // The bytes before the first flagged one hold no 0xFF: they come in now, and the byte
    // loop goes on from there.
    const int clean = __builtin_clzll(flagged) >> 3;
    if (clean) {
      buf |= (w & ~(~uint64_t(0) >> (8 * clean))) >> count;
      count += 8 * clean;
      in_.advance(clean);
    }
    return false;
  }
  buf |= (w & taken) >> count;
  count += 8 * k;
  in_.advance(k);
  return true;
}

__attribute__((always_inline)) inline void DCTStream::refillBits(uint64_t& buf, int& count) {
  if (fillBitsFast(buf, count)) return;
  bitBuf_ = buf;
  bitCount_ = count;
  fillBits();
  buf = bitBuf_;
  count = bitCount_;
}

__attribute__((always_inline)) inline int DCTStream::decodeSymbolBits(const DCTHuffmanCodes& t, uint64_t& buf,
                                                                       int& count) {
  if (count < 16) refillBits(buf, count);
  unsigned e = t.look[buf >> (64 - DCTHuffmanCodes::kLookBits)];
  if (e) {
    int len = static_cast<int>(e >> 8);
    buf <<= len;
    count -= len;
    return static_cast<int>(e & 0xff);
  }
  // Codes longer than the look-up width.
  bitBuf_ = buf;
  bitCount_ = count;
  int s = decodeSymbol(t);
  buf = bitBuf_;
  count = bitCount_;
  return s;
}

__attribute__((always_inline)) inline int DCTStream::receiveExtendBits(int n, uint64_t& buf, int& count) {
  if (n == 0) return 0;
  if (count < n) refillBits(buf, count);
  int v = static_cast<int>(buf >> (64 - n));
  buf <<= n;
  count -= n;
  if (v < (1 << (n - 1))) v -= (1 << n) - 1;
  return v;
}

int DCTStream::decodeSymbol(const DCTHuffmanCodes& t) {
  if (bitCount_ < 16) fillBits();
  unsigned e = t.look[bitBuf_ >> (64 - DCTHuffmanCodes::kLookBits)];
  if (e) {
    int len = static_cast<int>(e >> 8);
    bitBuf_ <<= len;
    bitCount_ -= len;
    return static_cast<int>(e & 0xff);
  }
  unsigned code16 = static_cast<unsigned>(bitBuf_ >> 48);
  for (int len = DCTHuffmanCodes::kLookBits + 1; len <= 16; ++len) {
    unsigned code = code16 >> (16 - len);
    unsigned first = t.firstCode[len];
    if (code >= first && code - first < t.numCodes[len]) {
      bitBuf_ <<= len;
      bitCount_ -= len;
      return t.symbols[(t.firstSymbol[len] + code - first) & 0xff];
    }
  }
  if (bitCount_ < 16)
    bitCount_ = -1;  // the code runs into a marker or the end of the data
  else
    reportError(in_.position(), "Bad Huffman code in DCT stream");
  return -1;
}

// A block that used bits beyond a marker (or the end of the data) failed; the marker case
// is a stuffing error in the data.
bool DCTStream::blockFailed() {
  if (bitCount_ < 0 && markerHit_) reportError(in_.position(), "Bad DCT data: missing 00 after ff");
  return false;
}

void DCTStream::startRestartInterval() {
  bitBuf_ = 0;
  bitCount_ = 0;
  markerHit_ = dataEnded_ = false;
  restartCountdown_ = restartInterval_;
  for (DCTComponentSpec& c : comps_) c.prevDC = 0;
  eobRun_ = 0;
}

bool DCTStream::restartCheck() {
  if (restartInterval_ > 0 && restartCountdown_ == 0) {
    bitBuf_ = 0;
    bitCount_ = 0;
    if (nextMarker() != nextRestartMarker_) {
      reportError(in_.position(), "Bad DCT data: incorrect restart marker");
      return false;
    }
    nextRestartMarker_ = nextRestartMarker_ == 0xd7 ? 0xd0 : nextRestartMarker_ + 1;
    startRestartInterval();
  }
  return true;
}

// One block of a sequential scan. With Dequantise the coefficients are multiplied by the
// component's quantisation table (and clamped to 16 bits), ready for the inverse transform;
// otherwise they are stored as coded.
template <bool Dequantise, bool SmallQuant>
bool DCTStream::decodeSequentialBlock(int c, int32_t* block, unsigned* acRows) {
  // A value from the one-read table has at most kLookBits - 1 bits; times a quantiser of at
  // most 32 it stays within 16 bits (the SmallQuant tables).
  static_assert(((1 << (DCTHuffmanCodes::kLookBits - 1)) - 1) * 32 <= kCoefficientMax, "SmallQuant bound");
  const DCTHuffmanCodes& ac = acTables_[scan_.acTable[c]];
  const uint16_t* q = quant_[comps_[c].quantTable];
  const uint16_t* qz = quantZigzag_[comps_[c].quantTable];
  uint64_t buf = bitBuf_;
  int count = bitCount_;
  auto keepBits = [&]() {
    bitBuf_ = buf;
    bitCount_ = count;
  };
  // The DC difference (T.81 F.2.2.1), added to the component's predictor, which is kept
  // within 32 bits: in one look-up when its code and bits fit.
  const DCTHuffmanCodes& dc = dcTables_[scan_.dcTable[c]];
  if (count < 16) refillBits(buf, count);
  int diff;
  if (int32_t fast = dc.fastDc[buf >> (64 - DCTHuffmanCodes::kLookBits)]) {
    int used = fast & 0xff;
    buf <<= used;
    count -= used;
    diff = fast >> 16;
  } else {
    int s = decodeSymbolBits(dc, buf, count);
    if (s < 0) {
      keepBits();
      return blockFailed();
    }
    if (s > kMaxDCSize) {
      keepBits();
      reportError(in_.position(), "Bad Huffman code in DCT stream");
      return false;
    }
    diff = receiveExtendBits(s, buf, count);
  }
  const int pred = clampToInt(int64_t(comps_[c].prevDC) + diff);
  comps_[c].prevDC = pred;
  block[0] = Dequantise ? dequantise(clampCoefficient(pred), q[0]) : clampCoefficient(pred);
  unsigned rows = 0;
  int k = 1, pending = 0;
  while (k < 64) {
    if (count < 32) refillBits(buf, count);
    // Most symbols and their extra bits fit in the look-up width: one table read each.
    int32_t fast = ac.fastAc[buf >> (64 - DCTHuffmanCodes::kLookBits)];
    int v, run;
    if (fast) {
      int used = fast & 0xff;
      buf <<= used;
      count -= used;
      run = pending + ((fast >> 8) & 0xff);
      v = fast >> 16;
    } else {
      int sym = decodeSymbolBits(ac, buf, count);
      if (sym < 0) {
        keepBits();
        return blockFailed();
      }
      if (sym == 0xf0 && pending < 48) {
        pending += 16;
        continue;
      }
      if (sym == 0) break;
      run = pending + (sym >> 4);
      v = receiveExtendBits(sym & 0x0f, buf, count);
      if (SmallQuant) {
        // A value of up to 15 bits: clamped as always.
        pending = 0;
        k += run;
        if (k < 64) {
          block[kZigzag[k]] = dequantise(v, qz[k]);
          rows |= kRowBit.v[k];
          ++k;
        }
        continue;
      }
    }
    pending = 0;
    k += run;
    if (k < 64) {
      // A row bit set for a product that came out 0 (a quantiser of 0) only sends the
      // block to a transform form that gives the same samples.
      block[kZigzag[k]] = !Dequantise ? v : SmallQuant ? v * int32_t(qz[k]) : dequantise(v, qz[k]);
      rows |= kRowBit.v[k];
      ++k;
    }
  }
  keepBits();
  if (count < 0) return blockFailed();
  *acRows = rows;
  return true;
}

inline int16_t clamp16(int64_t v) { return static_cast<int16_t>(clampCoefficient(v)); }

// One block of a progressive scan (T.81 G.1.2), added in place to what earlier scans stored.
// A first AC scan (Ah = 0) finds its band all zero, so its runs count zero coefficients
// directly; a refinement scan walks the band, giving each non-zero coefficient it passes a
// correction bit.
bool DCTStream::decodeProgressiveBlock(int c, int16_t* block) {
  const int al = scan_.al;
  const int32_t bit = int32_t(1) << al;
  // The bit buffer in locals (as in decodeSequentialBlock), kept back in the members before
  // every return and every report.
  uint64_t buf = bitBuf_;
  int count = bitCount_;
  auto keepBits = [&]() {
    bitBuf_ = buf;
    bitCount_ = count;
  };
  auto finished = [&]() {
    keepBits();
    return count >= 0 || blockFailed();
  };
  auto nextBit = [&]() -> int {
    if (count < 1) refillBits(buf, count);
    int b = static_cast<int>(buf >> 63);
    buf <<= 1;
    --count;
    return b;
  };
  // A correction bit of 1 adds 2^Al to the coefficient's magnitude: without a branch on the
  // bit, which is as often 0 as 1.
  auto correct = [&](int pos) {
    const int32_t add = -static_cast<int32_t>(nextBit());
    const int32_t v = block[pos];
    block[pos] = clamp16(v + ((v > 0 ? bit : -bit) & add));
  };
  int k = scan_.ss;
  if (scan_.ss == 0) {
    if (scan_.ah == 0) {
      // The DC difference, added to the predictor as in decodeSequentialBlock.
      int s = decodeSymbolBits(dcTables_[scan_.dcTable[c]], buf, count);
      if (s < 0) {
        keepBits();
        return blockFailed();
      }
      if (s > kMaxDCSize) {
        keepBits();
        reportError(in_.position(), "Bad Huffman code in DCT stream");
        return false;
      }
      comps_[c].prevDC = clampToInt(int64_t(comps_[c].prevDC) + receiveExtendBits(s, buf, count));
      block[0] = clamp16(int64_t(block[0]) + int64_t(comps_[c].prevDC) * bit);
    } else {
      block[0] = clamp16(int64_t(block[0]) + nextBit() * bit);
    }
    k = 1;
  }
  const int se = scan_.se;
  if (se == 0) return finished();
  const bool refining = scan_.ah != 0;
  if (eobRun_ > 0) {
    if (refining)
      for (; k <= se; ++k)
        if (block[kZigzag[k]]) correct(kZigzag[k]);
    --eobRun_;
    return finished();
  }
  const DCTHuffmanCodes& ac = acTables_[scan_.acTable[c]];
  while (k <= se) {
    if (count < 32) refillBits(buf, count);
    // A run and value whose code and bits fit the look-up width come from one table read
    // (s then only tells that there is a value); the end-of-band codes take the long way.
    int r, s;
    int32_t value;
    const int32_t fast = ac.fastAc[buf >> (64 - DCTHuffmanCodes::kLookBits)];
    const bool fromTable = fast && ((fast >> 8) & 0xff) != 64;
    if (fromTable) {
      const int used = fast & 0xff;
      buf <<= used;
      count -= used;
      r = (fast >> 8) & 0xff;
      s = 1;
      value = (fast >> 16) * bit;
    } else {
      int sym = decodeSymbolBits(ac, buf, count);
      if (sym < 0) {
        keepBits();
        return blockFailed();
      }
      r = sym >> 4;
      s = sym & 0x0f;
      value = 0;
    }
    if (s == 0 && r < 15) {
      // End of band, for this block and the next 2^r + (r bits) - 1 blocks.
      int extra = 0;
      if (r > 0) {
        if (count < r) refillBits(buf, count);
        extra = static_cast<int>(buf >> (64 - r));
        buf <<= r;
        count -= r;
      }
      eobRun_ = (1 << r) + extra;
      if (refining)
        for (; k <= se; ++k)
          if (block[kZigzag[k]]) correct(kZigzag[k]);
      --eobRun_;
      break;
    }
    if (s && !fromTable) value = receiveExtendBits(s, buf, count) * bit;
    if (!refining) {
      // r zeros, then the value (sixteen zeros for 0xF0).
      k += r;
      if (k > se) {
        if (!s) break;  // sixteen zeros that reach the end of the band
        keepBits();
        reportError(in_.position(), "Bad Huffman code in DCT stream");  // the run passes the band
        return false;
      }
      if (s) block[kZigzag[k]] = clamp16(value);
      ++k;
      continue;
    }
    // Refinement: pass r zero coefficients (16 for 0xF0), refining the non-zero ones on the
    // way; a new coefficient takes the next zero position.
    int zeros = 0;
    bool placed = !s;
    while (k <= se) {
      int pos = kZigzag[k++];
      if (block[pos]) {
        correct(pos);
      } else if (zeros++ == r) {
        if (s) block[pos] = clamp16(value);
        placed = true;
        break;
      }
    }
    if (!placed) {
      keepBits();
      reportError(in_.position(), "Bad Huffman code in DCT stream");  // the run passes the band
      return false;
    }
  }
  return finished();
}

// Decodes one scan into the whole-frame coefficients. A one-component scan codes its blocks
// one by one over the component's own area (T.81 A.2.2); otherwise every MCU holds each
// in-scan component's h x v blocks.
bool DCTStream::decodeScan() {
  int32_t block[64];
  auto decodeInto = [&](int c, int bx, int by) -> bool {
    int16_t* stored = coefs_[c] + (int64_t(by) * blocksWide_[c] + bx) * 64;
    if (progressive_) return decodeProgressiveBlock(c, stored);
    std::memset(block, 0, sizeof(block));
    unsigned acRows;
    if (!decodeSequentialBlock<false>(c, block, &acRows)) return false;
    for (int i = 0; i < 64; ++i) stored[i] = static_cast<int16_t>(block[i]);
    return true;
  };
  if (scan_.numComps == 1) {
    int c = 0;
    while (!scan_.inScan[c]) ++c;
    int wide = static_cast<int>(ceilDiv(int64_t(width_) * comps_[c].h, mcuWidth_));
    int high = static_cast<int>(ceilDiv(int64_t(height_) * comps_[c].v, mcuHeight_));
    for (int by = 0; by < high; ++by)
      for (int bx = 0; bx < wide; ++bx) {
        if (!restartCheck() || !decodeInto(c, bx, by)) return false;
        --restartCountdown_;
      }
    return true;
  }
  for (int my = 0; my < mcusY_; ++my)
    for (int mx = 0; mx < mcusX_; ++mx) {
      if (!restartCheck()) return false;
      for (int c = 0; c < numComps_; ++c) {
        if (!scan_.inScan[c]) continue;
        for (int vy = 0; vy < comps_[c].v; ++vy)
          for (int hx = 0; hx < comps_[c].h; ++hx)
            if (!decodeInto(c, mx * comps_[c].h + hx, my * comps_[c].v + vy)) return false;
      }
      --restartCountdown_;
    }
  return true;
}

// ---------------------------------------------------------------------------------------
// Samples

// Row mode: decodes the next row of MCUs. A block whose entropy data is damaged or missing
// loses the rest of its restart interval, which is filled with zero coefficients (grey);
// decoding resumes at the next restart marker, or the rest of the image stays grey when
// there is none.
void DCTStream::decodeMcuRow() {
  int32_t block[64];
  for (int mx = 0; mx < mcusX_; ++mx) {
    if (restartInterval_ > 0 && restartCountdown_ == 0) resumeAtRestartMarker();
    for (int c = 0; c < numComps_; ++c) {
      const DCTComponentSpec& cs = comps_[c];
      int stride = planeStride_[c];
      for (int vy = 0; vy < cs.v; ++vy)
        for (int hx = 0; hx < cs.h; ++hx) {
          uint8_t* dst = planes_[c] + int64_t(vy) * 8 * stride + (mx * cs.h + hx) * 8;
          unsigned acRows = 0;
          if (!entropyLost_) {
            std::memset(block, 0, sizeof(block));
            entropyLost_ = !(quantSmall_[cs.quantTable] ? decodeSequentialBlock<true, true>(c, block, &acRows)
                                                         : decodeSequentialBlock<true>(c, block, &acRows));
          }
          if (entropyLost_)
            dctInverseTransformDC(0, dst, stride);
          else if (acRows)
            dctInverseTransform(block, dst, stride, acRows | 1);
          else
            dctInverseTransformDC(block[0], dst, stride);
        }
    }
    --restartCountdown_;
  }
}

// Row mode, at the end of a restart interval: the next RSTn starts the next interval. A
// marker out of sequence is reported and decoding resumes after it all the same; other
// marker codes (damaged data can hold any) are passed over; EOI or the end of the data
// leaves the rest of the image grey.
void DCTStream::resumeAtRestartMarker() {
  if (noMoreIntervals_) return;
  bitBuf_ = 0;
  bitCount_ = 0;
  int marker;
  do {
    marker = nextMarker();
  } while (marker >= 0 && marker != 0xd9 && (marker < 0xd0 || marker > 0xd7));
  if (marker < 0xd0 || marker > 0xd7) {
    if (!entropyLost_) reportError(in_.position(), "Bad DCT data: incorrect restart marker");
    entropyLost_ = noMoreIntervals_ = true;
    return;
  }
  if (marker != nextRestartMarker_) reportError(in_.position(), "Bad DCT data: incorrect restart marker");
  nextRestartMarker_ = marker == 0xd7 ? 0xd0 : marker + 1;
  startRestartInterval();
  entropyLost_ = false;
}

// A stored block dequantised (clamped to 16 bits as dequantise does) into block; the result
// has bit r set when row r holds a non-zero value.
unsigned dequantiseBlock(const int16_t* stored, const uint16_t* q, int32_t* block) {
  unsigned rows = 0;
  for (int r = 0; r < 8; ++r) {
    int32_t any = 0;
    for (int i = r * 8; i < r * 8 + 8; ++i) any |= block[i] = dequantise(stored[i], q[i]);
    if (any) rows |= 1u << r;
  }
  return rows;
}

// The same a row at a time in eight 32-bit lanes (the product of two 16-bit magnitudes fits
// in 32 bits).
__attribute__((target("avx2"))) unsigned dequantiseBlockAvx2(const int16_t* stored, const uint16_t* q,
                                                              int32_t* block) {
  typedef int16_t Shorts __attribute__((vector_size(16)));
  typedef uint16_t Quantisers __attribute__((vector_size(16)));
  typedef int32_t Lanes __attribute__((vector_size(32)));
  typedef int64_t Quads __attribute__((vector_size(32)));
  const Lanes lo = {kCoefficientMin, kCoefficientMin, kCoefficientMin, kCoefficientMin,
                    kCoefficientMin, kCoefficientMin, kCoefficientMin, kCoefficientMin};
  const Lanes hi = {kCoefficientMax, kCoefficientMax, kCoefficientMax, kCoefficientMax,
                    kCoefficientMax, kCoefficientMax, kCoefficientMax, kCoefficientMax};
  unsigned rows = 0;
  for (int r = 0; r < 8; ++r) {
    Shorts s;
    Quantisers u;
    std::memcpy(&s, stored + 8 * r, sizeof s);
    std::memcpy(&u, q + 8 * r, sizeof u);
    Lanes v = __builtin_convertvector(s, Lanes) * __builtin_convertvector(u, Lanes);
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    std::memcpy(block + 8 * r, &v, sizeof v);
    const Quads w = reinterpret_cast<Quads>(v);
    rows |= ((w[0] | w[1] | w[2] | w[3]) != 0 ? 1u : 0u) << r;
  }
  return rows;
}

void DCTStream::transformMcuRow() {
  const bool avx2 = haveAvx2();
  int32_t block[64];
  for (int c = 0; c < numComps_; ++c) {
    const DCTComponentSpec& cs = comps_[c];
    const uint16_t* q = quant_[cs.quantTable];
    int stride = planeStride_[c];
    for (int vy = 0; vy < cs.v; ++vy) {
      const int16_t* stored = coefs_[c] + (int64_t(mcuRow_) * cs.v + vy) * blocksWide_[c] * 64;
      for (int bx = 0; bx < blocksWide_[c]; ++bx, stored += 64) {
        const unsigned rows = avx2 ? dequantiseBlockAvx2(stored, q, block) : dequantiseBlock(stored, q, block);
        uint8_t* dst = planes_[c] + int64_t(vy) * 8 * stride + bx * 8;
        if (rows & ~1u || block[1] | block[2] | block[3] | block[4] | block[5] | block[6] | block[7])
          dctInverseTransform(block, dst, stride, rows);
        else
          dctInverseTransformDC(block[0], dst, stride);
      }
    }
  }
}

// Upsamples (by replication) and colour-converts the lines of the current MCU row into
// interleaved output lines.
void DCTStream::convertMcuRow() {
  int lines = mcuHeight_;
  int64_t left = int64_t(height_) - int64_t(mcuRow_) * mcuHeight_;
  if (left < lines) lines = static_cast<int>(left);
  const int w = width_, nc = numComps_;
  int hs[kMaxComponents], vs[kMaxComponents];
  for (int c = 0; c < nc; ++c) {
    hs[c] = mcuWidth_ / (8 * comps_[c].h);
    vs[c] = mcuHeight_ / (8 * comps_[c].v);
  }
  if (nc == 1 && planeStride_[0] == w) {
    delivered_ = planes_[0];
    outPos_ = 0;
    outEnd_ = int64_t(lines) * w;
    return;
  }
  delivered_ = out_;
  const bool convert = nc >= 3 && colourTransform_ != 0;
  // The usual layouts (full-size luma and K, both chroma components alike) replicate the
  // chroma inside the conversion; any other is replicated into line buffers first.
  const bool fused = convert && hs[0] == 1 && hs[1] == hs[2] && (nc == 3 || hs[3] == 1);
  // Two lines at a time when they share their chroma line.
  const int step = fused && vs[1] == 2 * vs[0] && vs[1] == vs[2] && (nc == 3 || vs[3] == vs[0]) ? 2 : 1;
  for (int y = 0; y < lines; y += step) {
    int count = y + step <= lines ? step : 1;
    if (fused) {
      const uint8_t* luma[2];
      const uint8_t* k[2] = {nullptr, nullptr};
      uint8_t* out[2];
      for (int i = 0; i < count; ++i) {
        luma[i] = planes_[0] + int64_t((y + i) / vs[0]) * planeStride_[0];
        if (nc == 4) k[i] = planes_[3] + int64_t((y + i) / vs[3]) * planeStride_[3];
        out[i] = out_ + int64_t(y + i) * w * nc;
      }
      const uint8_t* cb = planes_[1] + int64_t(y / vs[1]) * planeStride_[1];
      const uint8_t* cr = planes_[2] + int64_t(y / vs[2]) * planeStride_[2];
      const uint8_t* const* kLines = nc == 4 ? k : nullptr;
      switch (hs[1]) {
        case 1: convertYccLines<1>(luma, cb, cr, kLines, out, count, w); break;
        case 2: convertYccLines<2>(luma, cb, cr, kLines, out, count, w); break;
        case 3: convertYccLines<3>(luma, cb, cr, kLines, out, count, w); break;
        default: convertYccLines<4>(luma, cb, cr, kLines, out, count, w); break;
      }
      continue;
    }
    const uint8_t* src[kMaxComponents] = {nullptr, nullptr, nullptr, nullptr};
    for (int c = 0; c < nc; ++c) {
      src[c] = planes_[c] + int64_t(y / vs[c]) * planeStride_[c];
      if (hs[c] != 1) {
        uint8_t* up = upsampled_ + int64_t(c) * w;
        replicateLine(src[c], up, w, hs[c]);
        src[c] = up;
      }
    }
    uint8_t* o = out_ + int64_t(y) * w * nc;
    if (nc == 1) {
      std::memcpy(o, src[0], w);
    } else if (convert) {
      const uint8_t* luma[1] = {src[0]};
      const uint8_t* k[1] = {src[nc == 4 ? 3 : 0]};
      uint8_t* out[1] = {o};
      convertYccLines<1>(luma, src[1], src[2], nc == 4 ? k : nullptr, out, 1, w);
    } else {
      for (int c = 0; c < nc; ++c) {
        const uint8_t* __restrict in = src[c];
        uint8_t* __restrict dst = o + c;
        for (int x = 0; x < w; ++x) dst[x * nc] = in[x];
      }
    }
  }
  outPos_ = 0;
  outEnd_ = int64_t(lines) * w * nc;
}

bool DCTStream::nextMcuRow() {
  if (ended_ || mcuRow_ >= mcusY_) return false;
  // Once the entropy data is gone for good every further row is grey; the row already in
  // the output buffer is then delivered again, so that a tiny file declaring a huge frame
  // costs no decoding work per row.
  bool lostForGood = rowMode_ && entropyLost_ && (noMoreIntervals_ || restartInterval_ == 0);
  if (lostForGood && greyRowReady_) {
    int64_t left = int64_t(height_) - int64_t(mcuRow_) * mcuHeight_;
    outPos_ = 0;
    outEnd_ = (left < mcuHeight_ ? left : mcuHeight_) * int64_t(width_) * numComps_;
    ++mcuRow_;
    return true;
  }
  if (rowMode_)
    decodeMcuRow();
  else
    transformMcuRow();
  convertMcuRow();
  greyRowReady_ = lostForGood;
  ++mcuRow_;
  if (rowMode_ && mcuRow_ == mcusY_ && !entropyLost_) checkEndMarker();
  return outEnd_ > 0;
}

void DCTStream::checkEndMarker() {
  bitBuf_ = 0;
  bitCount_ = 0;
  if (nextMarker() != 0xd9) reportError(in_.position(), "Bad DCT trailer");
}
