// JPXStream: packet headers with their tag trees (T.800 Annex B), and the coefficient bit
// modelling of the code-blocks over the MQ decoder (T.800 Annex D).
#include <cstring>

#include "codecs/JPXCodeWord.h"
#include "codecs/JPXStream.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"

namespace {

using jpx_mq::withCodeWord;

// ---------------------------------------------------------------------------------------
// Coefficient state: one 16-bit flag word per coefficient. The words are kept by stripe
// column, the four rows of a stripe's column side by side in one 64-bit word, with a border
// of one column on each side and one stripe above and below, so that every neighbour exists
// and a column is tested with one load. A coefficient that becomes significant marks itself
// in the words of its eight neighbours, so each context is one table look-up.

constexpr uint16_t kSigN = 0x01, kSigS = 0x02, kSigW = 0x04, kSigE = 0x08;
constexpr uint16_t kSigNW = 0x10, kSigNE = 0x20, kSigSW = 0x40, kSigSE = 0x80;
constexpr uint16_t kNegN = 0x100, kNegS = 0x200, kNegW = 0x400, kNegE = 0x800;
constexpr uint16_t kSig = 0x1000;      // significant
constexpr uint16_t kVisit = 0x2000;    // coded in the current bit-plane
constexpr uint16_t kRefined = 0x4000;  // first refinement done
constexpr uint16_t kNeg = 0x8000;      // negative
constexpr uint16_t kNeighbours = 0xFF;
constexpr uint16_t kRunMask = kNeighbours | kSig | kVisit;

// The same bits in each of the four lanes of a column word.
constexpr uint64_t kLanes = 0x0001000100010001ull;
constexpr uint64_t kColumnRunMask = kRunMask * kLanes;

// MQ contexts (T.800 Table D.7).
constexpr int kCtxRun = 17;
constexpr int kCtxUniform = 18;
constexpr int kContextCount = 19;

// Significance contexts (Table D.1), per orientation class (0: LL and LH, 1: HL, 2: HH)
// and neighbour bits; sign contexts and their XOR bit (Table D.3) per neighbour sign bits.
struct ContextTables {
  uint8_t sig[3][256];
  uint8_t sign[256];
  uint8_t signXor[256];
  ContextTables() {
    for (int f = 0; f < 256; ++f) {
      int h = ((f & kSigW) ? 1 : 0) + ((f & kSigE) ? 1 : 0);
      int v = ((f & kSigN) ? 1 : 0) + ((f & kSigS) ? 1 : 0);
      int d = ((f & kSigNW) ? 1 : 0) + ((f & kSigNE) ? 1 : 0) + ((f & kSigSW) ? 1 : 0) + ((f & kSigSE) ? 1 : 0);
      sig[0][f] = lowContext(h, v, d);
      sig[1][f] = lowContext(v, h, d);
      int hv = h + v;
      uint8_t hh;
      if (d >= 3) hh = 8;
      else if (d == 2) hh = hv >= 1 ? 7 : 6;
      else if (d == 1) hh = hv >= 2 ? 5 : hv == 1 ? 4 : 3;
      else hh = hv >= 2 ? 2 : hv == 1 ? 1 : 0;
      sig[2][f] = hh;
      // f here: bits 0-3 significance of N, S, W, E; bits 4-7 their negative flags. H and V
      // are the sums of +1 (positive) and -1 (negative) over the significant horizontal and
      // vertical neighbours, clipped to -1..1.
      int hc = contribution(f & kSigW, f & (kNegW >> 4)) + contribution(f & kSigE, f & (kNegE >> 4));
      int vc = contribution(f & kSigN, f & (kNegN >> 4)) + contribution(f & kSigS, f & (kNegS >> 4));
      hc = hc < -1 ? -1 : hc > 1 ? 1 : hc;
      vc = vc < -1 ? -1 : vc > 1 ? 1 : vc;
      // H = 1: 13, 12, 11 for V = 1, 0, -1; H = 0: 10, 9, 10; H = -1: as H = 1, XOR 1.
      static const uint8_t ctx[3][3] = {{13, 12, 11}, {10, 9, 10}, {11, 12, 13}};
      sign[f] = ctx[1 - hc][1 - vc];
      signXor[f] = (hc < 0 || (hc == 0 && vc < 0)) ? 1 : 0;
    }
  }
  static uint8_t lowContext(int h, int v, int d) {
    if (h == 2) return 8;
    if (h == 1) return v >= 1 ? 7 : d >= 1 ? 6 : 5;
    if (v == 2) return 4;
    if (v == 1) return 3;
    return d >= 2 ? 2 : d == 1 ? 1 : 0;
  }
  static int contribution(uint32_t significant, uint32_t negative) {
    return significant ? (negative ? -1 : 1) : 0;
  }
};

const ContextTables kTables;

inline uint32_t signIndex(uint32_t f) { return (f & 0x0F) | ((f >> 4) & 0xF0); }

inline uint64_t loadColumn(const uint16_t* f) {
  uint64_t c;
  std::memcpy(&c, f, sizeof c);
  return c;
}

// The three coding passes of one code-block. Flags and magnitudes are in stripe-column
// order: the column x of stripe s starts at flags + (s + 1) * stripeStride + (x + 1) * 4
// and at mags + (s * w + x) * 4. decide(cx) is one MQ decision with the block's contexts
// (withCodeWord).
struct BlockPasses {
  uint16_t* flags;
  uint32_t* mags;
  uint32_t w, h;
  int orientation;
};

// Decodes the sign of the coefficient in lane k of the column at f, which has just become
// significant, and marks it in its own word and its eight neighbours'.
template <typename Decide>
inline void becomeSignificant(Decide& decide, size_t stripeStride, uint16_t* f, uint32_t k, uint32_t* mag,
                              uint32_t bit, int signCtx, int xorBit) {
  uint16_t* c = f + k;
  bool negative = (decide(signCtx) ^ xorBit) != 0;
  *mag |= bit;
  *c |= kSig | (negative ? kNeg : 0);
  uint16_t* up = k > 0 ? c - 1 : c - stripeStride + 3;
  uint16_t* down = k < 3 ? c + 1 : c + stripeStride - 3;
  up[-4] |= kSigSE;
  up[0] |= kSigS | (negative ? kNegS : 0);
  up[4] |= kSigSW;
  c[-4] |= kSigE | (negative ? kNegE : 0);
  c[4] |= kSigW | (negative ? kNegW : 0);
  down[-4] |= kSigNE;
  down[0] |= kSigN | (negative ? kNegN : 0);
  down[4] |= kSigNW;
}

// Codes the significance of an insignificant coefficient with its context; true when it
// became significant.
template <typename Decide>
inline bool codeSignificance(Decide& decide, const uint8_t* sig, size_t stripeStride, uint16_t* f, uint32_t k,
                             uint32_t* mag, uint32_t bit) {
  uint32_t v = f[k];
  if (!decide(sig[v & kNeighbours])) return false;
  uint32_t si = signIndex(v);
  becomeSignificant(decide, stripeStride, f, k, mag, bit, kTables.sign[si], kTables.signXor[si]);
  return true;
}

const uint8_t* sigTable(int orientation) { return kTables.sig[orientation == 1 ? 1 : orientation == 3 ? 2 : 0]; }

// Calls column(f, mag, rows, rowLanes) for every stripe column of the block in coding order:
// f and mag point at the column's first row, rows is the stripe's height (4 but in the last
// stripe) and rowLanes masks the column word to those rows.
template <typename Column>
__attribute__((always_inline)) inline void forEachColumn(const BlockPasses& P, Column column) {
  const size_t stripeStride = (size_t(P.w) + 2) * 4;
  for (uint32_t y0 = 0, s = 0; y0 < P.h; y0 += 4, ++s) {
    const uint32_t rows = P.h - y0 < 4 ? P.h - y0 : 4;
    const uint64_t rowLanes = rows == 4 ? ~0ull : (1ull << (16 * rows)) - 1;
    uint16_t* f = P.flags + (s + 1) * stripeStride + 4;
    uint32_t* mag = P.mags + size_t(s) * P.w * 4;
    for (uint32_t x = 0; x < P.w; ++x, f += 4, mag += 4) column(f, mag, rows, rowLanes);
  }
}

template <typename Decide>
__attribute__((always_inline)) inline void significancePass(const BlockPasses& P, uint32_t bit, Decide& decide) {
  const uint8_t* const sig = sigTable(P.orientation);
  const size_t stripeStride = (size_t(P.w) + 2) * 4;
  forEachColumn(P, [&](uint16_t* f, uint32_t* mag, uint32_t rows, uint64_t rowLanes) {
    // Coded here: insignificant coefficients with a significant neighbour. Bit 8 of a lane
    // tells that its neighbour bits are not all 0.
    uint64_t c = loadColumn(f);
    uint64_t candidates = ((c & (kNeighbours * kLanes)) + kNeighbours * kLanes) & ~(c >> 4) & (0x100 * kLanes);
    candidates &= rowLanes;
    while (candidates) {
      uint32_t k = static_cast<uint32_t>(__builtin_ctzll(candidates)) >> 4;
      candidates &= candidates - 1;
      bool became = codeSignificance(decide, sig, stripeStride, f, k, mag + k, bit);
      f[k] |= kVisit;
      // The coefficient below now has a significant neighbour.
      if (became && k + 1 < rows && !(f[k + 1] & kSig)) candidates |= 0x100ull << (16 * (k + 1));
    }
  });
}

template <typename Decide>
__attribute__((always_inline)) inline void refinementPass(const BlockPasses& P, uint32_t bit, Decide& decide) {
  forEachColumn(P, [&](uint16_t* f, uint32_t* mag, uint32_t, uint64_t) {
    // Coded here: significant coefficients not coded yet in this bit-plane. Rows past the
    // block never become significant.
    uint64_t c = loadColumn(f);
    uint64_t candidates = (c >> 12) & ~(c >> 13) & kLanes;
    while (candidates) {
      uint32_t k = static_cast<uint32_t>(__builtin_ctzll(candidates)) >> 4;
      candidates &= candidates - 1;
      uint32_t v = f[k];
      int ctx = (v & kRefined) ? 16 : 14 + ((v & kNeighbours) != 0);
      // Branch-free: the refinement bits of noisy planes are unpredictable.
      mag[k] |= bit & (0u - static_cast<uint32_t>(decide(ctx)));
      f[k] = static_cast<uint16_t>(v | kRefined | kVisit);
    }
  });
}

template <typename Decide>
__attribute__((always_inline)) inline void cleanupPass(const BlockPasses& P, uint32_t bit, Decide& decide) {
  const uint8_t* const sig = sigTable(P.orientation);
  const size_t stripeStride = (size_t(P.w) + 2) * 4;
  forEachColumn(P, [&](uint16_t* f, uint32_t* mag, uint32_t rows, uint64_t rowLanes) {
    uint64_t c = loadColumn(f);
    // Coded here: the coefficients not significant and not coded yet in this bit-plane; the
    // others only lose their visited flag.
    uint64_t candidates = ~((c >> 12) | (c >> 13)) & kLanes & rowLanes;
    if (c & (kVisit * kLanes)) {
      c &= ~(kVisit * kLanes);
      std::memcpy(f, &c, sizeof c);
    } else if (rows == 4 && !(c & kColumnRunMask)) {
      // Run-length mode: four insignificant coefficients without significant neighbours.
      if (!decide(kCtxRun)) return;
      uint32_t r = static_cast<uint32_t>(decide(kCtxUniform)) << 1;
      r |= static_cast<uint32_t>(decide(kCtxUniform));
      // The first significant coefficient of the run: all its sign neighbours are
      // insignificant, so context 9 with XOR 0.
      becomeSignificant(decide, stripeStride, f, r, mag + r, bit, 9, 0);
      candidates = r == 3 ? 0 : candidates & (~0ull << (16 * (r + 1)));
    }
    while (candidates) {
      uint32_t k = static_cast<uint32_t>(__builtin_ctzll(candidates)) >> 4;
      candidates &= candidates - 1;
      codeSignificance(decide, sig, stripeStride, f, k, mag + k, bit);
    }
  });
}

// Runs the coding passes over one code-word (cleanup first, then significance, refinement
// and cleanup for each lower bit-plane; bit-plane k goes to bit 30 - k of the magnitude) and
// gives the number of complete bit-planes.
template <typename Unused = void>
__attribute__((always_inline)) inline int runPasses(const BlockPasses& coder, const uint8_t* word,
                                                    const uint8_t* end, MQEntry* entries, uint32_t passes) {
  int completePlanes = 0;
  withCodeWord(word, end, entries, [&](auto& decide) __attribute__((always_inline)) {
    int plane = 0, passType = 2;
    for (uint32_t i = 0; i < passes; ++i) {
      uint32_t bit = 1u << (30 - plane);
      if (passType == 0) {
        significancePass(coder, bit, decide);
        passType = 1;
      } else if (passType == 1) {
        refinementPass(coder, bit, decide);
        passType = 2;
      } else {
        cleanupPass(coder, bit, decide);
        ++completePlanes;
        ++plane;
        passType = 0;
      }
    }
  });
  return completePlanes;
}

// The passes built twice: for any x86-64, and with the bit-manipulation instructions (leading
// and trailing zero counts, shifts by a register without the count register), chosen once.
// Both compute the same decisions.
int runPassesPlain(const BlockPasses& coder, const uint8_t* word, const uint8_t* end, MQEntry* entries,
                   uint32_t passes) {
  return runPasses(coder, word, end, entries, passes);
}

__attribute__((target("bmi,bmi2,lzcnt"))) int runPassesBitOps(const BlockPasses& coder, const uint8_t* word,
                                                               const uint8_t* end, MQEntry* entries,
                                                               uint32_t passes) {
  return runPasses(coder, word, end, entries, passes);
}

bool runPassesFast() {
  static const bool fast = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                           __builtin_cpu_supports("lzcnt");
  return fast;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Packet headers

bool JPXStream::readHeaderBits(int n, uint32_t* value) {
  while (bitCount_ < n) {
    if (bitPos_ >= bitEnd_) return false;
    uint32_t b = bitData_[bitPos_++];
    // After a 0xFF byte the next one carries a stuffed 0 bit on top.
    if (lastWasFF_) {
      bitBuf_ = (bitBuf_ << 7) | (b & 0x7F);
      bitCount_ += 7;
    } else {
      bitBuf_ = (bitBuf_ << 8) | b;
      bitCount_ += 8;
    }
    lastWasFF_ = b == 0xFF;
  }
  bitCount_ -= n;
  *value = n == 0 ? 0 : static_cast<uint32_t>((bitBuf_ >> bitCount_) & ((uint64_t(1) << n) - 1));
  return true;
}

// Decodes the tag tree for code-block (bx, by) up to the threshold (inclusion tree) or to
// completion (zero bit-planes tree). value is the leaf value when the leaf is finished;
// *done tells whether it is.
bool JPXStream::readTagTree(JPXBand* band, JPXTagNode* tree, uint32_t bx, uint32_t by, uint32_t threshold,
                            bool toCompletion, uint32_t* value, bool* done) {
  uint32_t v = 0;
  uint64_t offset = 0;
  *done = false;
  for (int k = band->treeDepth; k >= 0; --k) {
    uint64_t across = (uint64_t(band->blocksAcross) + (uint64_t(1) << k) - 1) >> k;
    uint64_t down = (uint64_t(band->blocksDown) + (uint64_t(1) << k) - 1) >> k;
    JPXTagNode* node = &tree[offset + uint64_t(by >> k) * across + (bx >> k)];
    if (node->value < v) node->value = v;
    else v = node->value;
    while (!node->finished && (toCompletion || v <= threshold)) {
      uint32_t bit;
      if (!readHeaderBits(1, &bit)) return false;
      if (bit) {
        node->finished = true;
      } else if (++v > limits::kMaxJPXTagValue) {
        return false;
      }
    }
    node->value = v;
    if (!node->finished) return true;
    offset += across * down;
  }
  *value = v;
  *done = true;
  return true;
}

bool JPXStream::addSegment(JPXTileState* tile, JPXBlock* block, uint64_t offset, uint32_t length) {
  if (tile->segmentCount == tile->segmentCapacity) {
    uint32_t capacity = tile->segmentCapacity ? tile->segmentCapacity * 2 : 64;
    int64_t extra = int64_t(capacity - tile->segmentCapacity) * int64_t(sizeof(JPXSegment));
    void* p = extra <= budget_ - liveBytes_
                  ? tryMemRealloc(tile->segments, int64_t(capacity) * int64_t(sizeof(JPXSegment)))
                  : nullptr;
    if (!p) {
      reportError(errorPos(), "JPX image too large");
      return false;
    }
    liveBytes_ += extra;
    tile->segments = static_cast<JPXSegment*>(p);
    tile->segmentCapacity = capacity;
  }
  int32_t index = static_cast<int32_t>(tile->segmentCount++);
  tile->segments[index] = {static_cast<uint32_t>(offset), length, -1};
  if (block->lastSegment >= 0) tile->segments[block->lastSegment].next = index;
  else block->firstSegment = index;
  block->lastSegment = index;
  block->totalLength += length;
  return true;
}

bool JPXStream::readPackets(uint32_t tileIndex, Reader* r, uint64_t end, bool toEnd) {
  JPXTileState* tile = &layout_.tiles[tileIndex];
  while (tile->packetsLeft > 0 && r->pos < end) {
    // A tile-part that runs to the end of the codestream stops at EOC.
    if (toEnd && end - r->pos >= 2 && input_[r->pos] == 0xFF && input_[r->pos + 1] == 0xD9) break;
    if (!readOnePacket(tile, r, end)) {
      reportError(errorPos(), "Error in JPX stream");
      return false;
    }
    --tile->packetsLeft;
    nextPacketPosition(tile);
  }
  return true;
}

bool JPXStream::readOnePacket(JPXTileState* tile, Reader* r, uint64_t end) {
  JPXComponentState* comp = &tile->components[tile->posComponent];
  JPXLevel* level = &comp->levels[tile->posLevel];
  uint32_t layer = tile->posLayer;
  uint64_t pos = r->pos;
  // An SOP marker segment may stand before the packet.
  if ((tile->codingStyle & 2) && end - pos >= 6 && input_[pos] == 0xFF && input_[pos + 1] == 0x91) pos += 6;

  bitData_ = input_;
  bitPos_ = pos;
  bitEnd_ = end;
  bitBuf_ = 0;
  bitCount_ = 0;
  lastWasFF_ = false;
  uint32_t present;
  if (!readHeaderBits(1, &present)) return false;
  for (int b = 0; b < level->bandCount; ++b) {
    JPXBand* band = &level->bands[b];
    uint32_t count = band->blocksAcross * band->blocksDown;
    for (uint32_t i = 0; i < count; ++i) {
      JPXBlock* block = &band->blocks[i];
      block->included = false;
      if (!present) continue;
      uint32_t bit, value;
      bool done;
      if (block->seen) {
        if (!readHeaderBits(1, &bit)) return false;
        if (!bit) continue;
      } else {
        uint32_t bx = i % band->blocksAcross, by = i / band->blocksAcross;
        if (!readTagTree(band, band->inclusion, bx, by, layer, false, &value, &done)) return false;
        if (!done || value > layer) continue;
        if (!readTagTree(band, band->zeroPlanes, bx, by, 0, true, &value, &done)) return false;
        block->zeroBitPlanes = value;
      }
      // Coding passes (T.800 Table B.4).
      uint32_t passes;
      if (!readHeaderBits(1, &bit)) return false;
      if (!bit) {
        passes = 1;
      } else {
        if (!readHeaderBits(1, &bit)) return false;
        if (!bit) {
          passes = 2;
        } else {
          if (!readHeaderBits(2, &value)) return false;
          if (value < 3) {
            passes = 3 + value;
          } else {
            if (!readHeaderBits(5, &value)) return false;
            if (value < 31) {
              passes = 6 + value;
            } else {
              if (!readHeaderBits(7, &value)) return false;
              passes = 37 + value;
            }
          }
        }
      }
      // Lblock grows by one for every 1 bit.
      for (;;) {
        if (!readHeaderBits(1, &bit)) return false;
        if (!bit) break;
        if (++block->Lblock > limits::kMaxJPXLengthBits) return false;
      }
      int lengthBits = block->Lblock;
      for (uint32_t p = passes; p > 1; p >>= 1) ++lengthBits;
      if (lengthBits > limits::kMaxJPXLengthBits || !readHeaderBits(lengthBits, &value)) return false;
      block->included = true;
      block->newPasses = passes;
      block->dataLength = value;
    }
  }
  // A header that ends on 0xFF is followed by one more byte of stuffing.
  if (lastWasFF_) {
    if (bitPos_ >= bitEnd_) return false;
    ++bitPos_;
  }
  pos = bitPos_;
  if ((tile->codingStyle & 4) && end - pos >= 2 && input_[pos] == 0xFF && input_[pos + 1] == 0x92) pos += 2;

  // Packet body: each included code-block's bytes, recorded for decoding at the end.
  for (int b = 0; b < level->bandCount; ++b) {
    JPXBand* band = &level->bands[b];
    uint32_t count = band->blocksAcross * band->blocksDown;
    for (uint32_t i = 0; i < count; ++i) {
      JPXBlock* block = &band->blocks[i];
      if (!block->included) continue;
      if (block->dataLength > end - pos) return false;
      if (block->dataLength > 0 && !addSegment(tile, block, pos, block->dataLength)) return false;
      pos += block->dataLength;
      block->passes += block->newPasses;
      block->seen = true;
    }
  }
  r->pos = pos;
  return true;
}

// Whether (component, resolution level) has a packet: a component has none above its own
// NL (T.800 B.12), and a resolution level without samples has no precinct (B.6).
bool JPXStream::packetExists(const JPXTileState* tile, uint32_t c, uint32_t r) const {
  const JPXComponentState* comp = &tile->components[c];
  if (r > comp->params.levels) return false;
  const JPXLevel* level = &comp->levels[r];
  return level->x1 > level->x0 && level->y1 > level->y0;
}

// Moves the packet position on in the tile's progression order to the next position that
// has a packet.
void JPXStream::nextPacketPosition(JPXTileState* tile) {
  if (tile->packetsLeft == 0) return;
  uint32_t* counters[3];
  uint32_t limits[3];
  uint32_t levelCount = tile->maxLevels + 1;
  switch (tile->progression) {
    case 0:  // LRCP
      counters[0] = &tile->posComponent, limits[0] = layout_.components;
      counters[1] = &tile->posLevel, limits[1] = levelCount;
      counters[2] = &tile->posLayer, limits[2] = tile->layers;
      break;
    case 1:  // RLCP
      counters[0] = &tile->posComponent, limits[0] = layout_.components;
      counters[1] = &tile->posLayer, limits[1] = tile->layers;
      counters[2] = &tile->posLevel, limits[2] = levelCount;
      break;
    case 2:  // RPCL
      counters[0] = &tile->posLayer, limits[0] = tile->layers;
      counters[1] = &tile->posComponent, limits[1] = layout_.components;
      counters[2] = &tile->posLevel, limits[2] = levelCount;
      break;
    default:  // PCRL and CPRL: the same walk when every level is one precinct
      counters[0] = &tile->posLayer, limits[0] = tile->layers;
      counters[1] = &tile->posLevel, limits[1] = levelCount;
      counters[2] = &tile->posComponent, limits[2] = layout_.components;
      break;
  }
  do {
    for (int i = 0; i < 3; ++i) {
      if (++*counters[i] < limits[i]) break;
      *counters[i] = 0;
    }
  } while (!packetExists(tile, tile->posComponent, tile->posLevel));
}

// ---------------------------------------------------------------------------------------
// Code-blocks

bool JPXStream::decodeTileBlocks(JPXTileState* tile) {
  for (uint32_t c = 0; c < layout_.components; ++c) {
    JPXComponentState* comp = &tile->components[c];
    for (int r = 0; r <= comp->params.levels; ++r) {
      JPXLevel* level = &comp->levels[r];
      for (int b = 0; b < level->bandCount; ++b) {
        JPXBand* band = &level->bands[b];
        uint32_t count = band->blocksAcross * band->blocksDown;
        for (uint32_t i = 0; i < count; ++i) {
          if (band->blocks[i].passes == 0) continue;
          if (!decodeCodeBlock(tile, comp, band, &band->blocks[i])) return false;
        }
      }
    }
  }
  return true;
}

bool JPXStream::decodeCodeBlock(JPXTileState* tile, JPXComponentState* comp, JPXBand* band, JPXBlock* block) {
  uint32_t w = block->x1 - block->x0, h = block->y1 - block->y0;
  uint32_t stripes = (h + 3) / 4;
  size_t stripeStride = (size_t(w) + 2) * 4;
  size_t flagBytes = (stripes + 2) * stripeStride * sizeof(uint16_t);
  size_t scratch = flagBytes + size_t(stripes) * w * 4 * sizeof(uint32_t);
  if (scratch > blockScratchSize_) {
    freeData(blockScratch_);
    liveBytes_ -= blockScratchSize_;
    blockScratch_ = static_cast<uint8_t*>(allocData(static_cast<int64_t>(scratch)));
    blockScratchSize_ = blockScratch_ ? static_cast<uint32_t>(scratch) : 0;
    if (!blockScratch_) {
      reportError(errorPos(), "JPX image too large");
      return false;
    }
  }
  std::memset(blockScratch_, 0, scratch);
  uint16_t* flags = reinterpret_cast<uint16_t*>(blockScratch_);
  uint32_t* mags = reinterpret_cast<uint32_t*>(blockScratch_ + flagBytes);

  // The code-word: one segment is read in place, several are joined first.
  const char* data;
  if (block->firstSegment >= 0 && tile->segments[block->firstSegment].next < 0) {
    data = reinterpret_cast<const char*>(input_) + tile->segments[block->firstSegment].offset;
  } else {
    if (block->totalLength > codewordCapacity_) {
      freeData(codeword_);
      liveBytes_ -= codewordCapacity_;
      codeword_ = static_cast<uint8_t*>(allocData(block->totalLength));
      codewordCapacity_ = codeword_ ? block->totalLength : 0;
      if (!codeword_) {
        reportError(errorPos(), "JPX image too large");
        return false;
      }
    }
    uint32_t at = 0;
    for (int32_t s = block->firstSegment; s >= 0; s = tile->segments[s].next) {
      std::memcpy(codeword_ + at, input_ + tile->segments[s].offset, tile->segments[s].length);
      at += tile->segments[s].length;
    }
    data = reinterpret_cast<const char*>(codeword_);
  }
  if (!contexts_) {
    contexts_ = new MQContextTable(kContextCount);
    if (contexts_->count() != kContextCount) {
      reportError(errorPos(), "JPX image too large");
      return false;
    }
  }
  contexts_->reset();
  contexts_->setEntry(0, 4, 0);
  contexts_->setEntry(kCtxRun, 3, 0);
  contexts_->setEntry(kCtxUniform, 46, 0);

  // Planes past the word are not decoded.
  const BlockPasses coder{flags, mags, w, h, band->orientation};
  uint32_t maxPasses = 3 * (limits::kMaxJPXBitPlanes - 1) + 1;
  uint32_t passes = block->passes < maxPasses ? block->passes : maxPasses;
  const uint8_t* word = reinterpret_cast<const uint8_t*>(data);
  const int completePlanes = runPassesFast()
                                 ? runPassesBitOps(coder, word, word + block->totalLength, contexts_->entries, passes)
                                 : runPassesPlain(coder, word, word + block->totalLength, contexts_->entries, passes);

  // Dequantisation into the band's place in the tile-component array (T.800 E.1). The
  // coefficients coded in an unfinished bit-plane still carry their visited flag.
  const JPXCodingParams& cp = comp->params;
  int roi = cp.roiShift;
  bool irreversible = cp.transform == 0;
  bool noQuant = (cp.quantStyle & 0x1F) == 0;
  int32_t* out = comp->samples + uint64_t(band->arrayY + (block->y0 - band->y0)) * comp->width + band->arrayX +
                 (block->x0 - band->x0);
  if (roi == 0) {
    // The usual case, without branches on the data: a coefficient's value depends on its
    // magnitude and on whether it was coded in an unfinished plane (two shifts); a zero
    // magnitude leaves its sample as it was.
    const int64_t shiftDone = band->shift - (int64_t(block->zeroBitPlanes) + completePlanes);
    for (uint32_t y = 0; y < h; ++y, out += comp->width) {
      const uint16_t* f = flags + ((y >> 2) + 1) * stripeStride + 4 + (y & 3);
      const uint32_t* m = mags + size_t(y >> 2) * w * 4 + (y & 3);
      for (uint32_t x = 0; x < w; ++x, f += 4, m += 4) {
        const uint32_t mv = *m;
        const int visited = (*f & kVisit) ? 1 : 0;
        const uint32_t magnitude = mv >> (31 - (completePlanes + visited));
        int64_t s = shiftDone - visited;
        s = s < -31 ? -31 : s > 31 ? 31 : s;
        int64_t value = s > 0 ? (int64_t(magnitude) << s) + (int64_t(1) << (s - 1)) : int64_t(magnitude) >> -s;
        if (noQuant) {
          if (irreversible) value &= ~int64_t(0xFFFF);
        } else {
          double scaled = static_cast<double>(value) * band->factor;
          value = scaled >= 2147483647.0 ? INT32_MAX : static_cast<int64_t>(scaled);
        }
        if (value > INT32_MAX) value = INT32_MAX;
        const int32_t v = static_cast<int32_t>((*f & kNeg) ? -value : value);
        out[x] = mv ? v : out[x];
      }
    }
    return true;
  }
  for (uint32_t y = 0; y < h; ++y, out += comp->width) {
    const uint16_t* f = flags + ((y >> 2) + 1) * stripeStride + 4 + (y & 3);
    const uint32_t* m = mags + size_t(y >> 2) * w * 4 + (y & 3);
    for (uint32_t x = 0; x < w; ++x, f += 4, m += 4) {
      if (!*m) continue;
      int count = completePlanes + ((*f & kVisit) ? 1 : 0);
      uint32_t magnitude = *m >> (31 - count);
      int64_t planes = int64_t(block->zeroBitPlanes) + count;
      if (roi > 0) {
        // A coefficient that became significant below the ROI shift is background: it was
        // not shifted up by the encoder.
        int top = 31 - __builtin_clz(*m);
        int64_t firstPlane = int64_t(block->zeroBitPlanes) + (30 - top);
        if (firstPlane > band->magnitudeBits - 1) planes -= roi;
      }
      int64_t s = band->shift - planes;
      if (s < -31) s = -31;
      if (s > 31) s = 31;
      int64_t value;
      if (s > 0) value = (int64_t(magnitude) << s) + (int64_t(1) << (s - 1));
      else value = int64_t(magnitude) >> -s;
      if (noQuant) {
        if (irreversible) value &= ~int64_t(0xFFFF);
      } else {
        double scaled = static_cast<double>(value) * band->factor;
        value = scaled >= 2147483647.0 ? INT32_MAX : static_cast<int64_t>(scaled);
      }
      if (value > INT32_MAX) value = INT32_MAX;
      out[x] = static_cast<int32_t>((*f & kNeg) ? -value : value);
    }
  }
  return true;
}
