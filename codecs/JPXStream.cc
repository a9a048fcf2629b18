// JPXStream: file boxes, codestream marker segments, tile set-up and sample output.
#include "codecs/JPXStream.h"

#include <algorithm>

#include <cstring>

#include "codecs/MQDecoder.h"
#include "foundation/Checked.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"

namespace {

// Packs a four-letter box type into the big-endian number that Reader::u32 yields for the same
// bytes, so that box types can be switch labels: "jp2h" becomes 0x6A703268. The uint8_t casts keep
// a char with its top bit set from being sign-extended over the other bytes.
constexpr uint32_t boxType(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}
constexpr uint32_t kBoxJp2h = boxType("jp2h");
constexpr uint32_t kBoxIhdr = boxType("ihdr");
constexpr uint32_t kBoxBpcc = boxType("bpcc");
constexpr uint32_t kBoxColr = boxType("colr");
constexpr uint32_t kBoxPclr = boxType("pclr");
constexpr uint32_t kBoxCmap = boxType("cmap");
constexpr uint32_t kBoxCdef = boxType("cdef");
constexpr uint32_t kBoxJp2c = boxType("jp2c");

// Marker codes.
constexpr uint32_t kSOC = 0x4F, kSIZ = 0x51, kCOD = 0x52, kCOC = 0x53, kTLM = 0x55, kPLM = 0x57, kPLT = 0x58,
                   kQCD = 0x5C, kQCC = 0x5D, kRGN = 0x5E, kPOC = 0x5F, kPPM = 0x60, kPPT = 0x61, kCRG = 0x63,
                   kCOM = 0x64, kSOT = 0x90, kSOD = 0x93, kEOC = 0xD9;

// Code-block style bits that need nothing of a decoder (predictable termination).
constexpr uint8_t kHarmlessBlockStyles = 0x10;

// Bytes read from the source at a time.
constexpr int kReadChunk = 64 * 1024;
// First prefix of the source that queryImageParams looks at; it doubles while needed.
constexpr int64_t kQueryPrefix = 64 * 1024;

// ceil(a / b) for b >= 1: ceilDiv(5, 2) is 6 / 2 = 3 and ceilDiv(0, 2) is 1 / 2 = 0. The 64-bit
// operands leave room for a + b - 1 with the 32-bit coordinates used here.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
// ceil(a / 2^n) for a signed a (band boxes start below 0 before the division).
int64_t ceilShift(int64_t a, int n) { return -((-a) >> n); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader

bool JPXStream::Reader::u8(uint32_t* v) {
  if (pos >= end) return false;
  *v = data[pos++];
  return true;
}

// The multi-byte reads take the whole value or nothing: with too few bytes left they return false
// and leave pos and *v alone. Values are big-endian, so the bytes 0x01 0x02 give 258.
bool JPXStream::Reader::u16(uint32_t* v) {
  if (left() < 2) return false;
  *v = (uint32_t(data[pos]) << 8) | data[pos + 1];
  pos += 2;
  return true;
}

bool JPXStream::Reader::u32(uint32_t* v) {
  if (left() < 4) return false;
  *v = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) | (uint32_t(data[pos + 2]) << 8) |
       data[pos + 3];
  pos += 4;
  return true;
}

// A failing skip moves pos to the end, unlike a failing read. scanSizeSegment depends on this: it
// ignores the result, and the next marker search then finds no bytes instead of parsing the inside
// of a cut segment. Comparing n with left() before the addition keeps pos from passing end or
// wrapping.
bool JPXStream::Reader::skip(uint64_t n) {
  if (left() < n) {
    pos = end;
    return false;
  }
  pos += n;
  return true;
}

// ---------------------------------------------------------------------------------------
// Life cycle

JPXStream::JPXStream(Stream* source) : FilterStream(source) {}

JPXStream::~JPXStream() {
  release();
  delete source_;
}

// Decodes the whole image up front: load the source, parse the boxes and the codestream,
// reconstruct the tiles, then prepare the row buffer. The read methods afterwards take their bytes
// from the decoded samples and do not touch the source.
void JPXStream::rewind() {
  release();
  source_->rewind();
  ended_ = false;
  // Taken before loadSource reads ahead. errorPos returns this value, so a problem found anywhere
  // in the parse is reported at the start of this stream's data and not at wherever the source has
  // got to.
  inputPos_ = source_->tellPos();
  bool complete = false;
  ok_ = loadSource(limits::kCodecMemoryBudget, &complete) && readFileBoxes();
  // The samples hold everything the output needs from here on.
  releaseDecodeBuffers();
  // readFileBoxes also succeeds for boxes without a codestream. haveSiz_ is then false, no row
  // buffer is made, and outputDone_ below starts as true: the stream reads as empty rather than
  // failed.
  if (ok_ && haveSiz_) ok_ = prepareOutput();
  // On failure the partly built state is dropped at once. ended_ then makes readByte and peekByte
  // return -1 and readBlock return 0, so the read methods do not reach a missing row buffer.
  if (!ok_) {
    release();
    ended_ = true;
    return;
  }
  // Rows are numbered on the canvas, not from 0: fillRow runs outY_ from the image offset up to
  // ySize.
  outY_ = layout_.yOffset;
  outBits_ = 0;
  outBitCount_ = 0;
  rowLen_ = rowPos_ = 0;
  outputDone_ = !haveSiz_;
}

void JPXStream::finish() {
  release();
  ended_ = true;
  FilterStream::finish();
}

// Frees a decode state at any stage of construction. The tile, component and level arrays come
// zero-filled, so a null pointer or a band count of 0 marks what was not built yet. Inner arrays
// go before the arrays that hold their pointers.
void JPXStream::release() {
  if (layout_.tiles) {
    uint32_t tileCount = layout_.tilesAcross * layout_.tilesDown;
    for (uint32_t t = 0; t < tileCount; ++t) {
      JPXTileState* tile = &layout_.tiles[t];
      if (tile->components) {
        for (uint32_t c = 0; c < layout_.components; ++c) {
          JPXComponentState* comp = &tile->components[c];
          freeData(comp->samples);
          if (comp->levels) {
            // The array length is recomputed from params, so params.levels must stay as it was
            // when levels was allocated. decodeTilePart sees to this by applying coding segments
            // in the first tile-part, before setUpTile runs.
            for (int r = 0; r <= comp->params.levels; ++r) {
              JPXLevel* level = &comp->levels[r];
              for (int b = 0; b < level->bandCount; ++b) {
                freeData(level->bands[b].inclusion);
                freeData(level->bands[b].zeroPlanes);
                freeData(level->bands[b].blocks);
              }
            }
            freeData(comp->levels);
          }
        }
        freeData(tile->components);
      }
      freeData(tile->segments);
    }
    freeData(layout_.tiles);
  }
  // Reset after the walk above, which needs the tile and component counts to find what it has to
  // free.
  layout_ = JPXImageLayout();
  freeData(sizComponents_);
  sizComponents_ = nullptr;
  freeData(defaults_);
  defaults_ = nullptr;
  releaseDecodeBuffers();
  freeData(outComps_);
  outComps_ = nullptr;
  freeData(rowBuf_);
  rowBuf_ = nullptr;
  rowLen_ = rowPos_ = 0;
  // Has to follow releaseDecodeBuffers, which subtracts its own buffers from the count. The zero
  // also settles the blocks given to freeData above, which does not lower liveBytes_ itself.
  liveBytes_ = 0;
  haveSiz_ = haveCod_ = haveQcd_ = false;
  haveImageHeader_ = haveColour_ = false;
  colour_ = JPXColrBox();
  headerComponents_ = 0;
  ok_ = false;
  outputDone_ = true;
}

// ---------------------------------------------------------------------------------------
// Memory: every data-sized block is counted against the per-stream budget.

void* JPXStream::allocData(int64_t bytes) {
  // Null means either that the budget is spent or that memory ran out; callers report both as an
  // image that is too large. Subtracting from the budget, instead of adding to liveBytes_, keeps a
  // huge request from overflowing the sum.
  if (bytes <= 0 || bytes > budget_ - liveBytes_) return nullptr;
  void* p = tryMemAlloc(bytes);
  if (p) liveBytes_ += bytes;
  return p;
}

void* JPXStream::allocZeroed(int64_t count, int64_t size) {
  // The division tests count * size against the remaining budget without forming the product,
  // which could overflow; past this line the product is known to fit. A count of 0 also gives
  // null, so callers with possibly empty arrays must test for that first.
  if (count <= 0 || size <= 0 || count > (budget_ - liveBytes_) / size) return nullptr;
  void* p = tryMemAllocZeroed(count, size);
  if (p) liveBytes_ += count * size;
  return p;
}

// Does not give the bytes back to the budget, since the size is not known here.
// releaseDecodeBuffers subtracts the sizes it has recorded, and release sets the count to zero.
void JPXStream::freeData(void* p) { memFree(p); }

// The input and the scratch of code-block decoding and synthesis; they leave the budget.
void JPXStream::releaseDecodeBuffers() {
  // Capacities are subtracted, not used lengths, because loadSource charges the budget for each
  // growth of the buffer. The sizes are cleared along with the pointers below, so a second call
  // subtracts nothing.
  liveBytes_ -= static_cast<int64_t>(inputCapacity_ + codewordCapacity_ + blockScratchSize_ +
                                     workSize_ * sizeof(int32_t));
  freeData(input_);
  input_ = nullptr;
  inputLength_ = inputCapacity_ = 0;
  freeData(codeword_);
  codeword_ = nullptr;
  codewordCapacity_ = 0;
  freeData(blockScratch_);
  blockScratch_ = nullptr;
  blockScratchSize_ = 0;
  freeData(work_);
  work_ = nullptr;
  workSize_ = 0;
  delete contexts_;
  contexts_ = nullptr;
}

int32_t JPXStream::errorPos() const { return inputPos_; }

// Reads the source from where it stands into input_, up to maxBytes. complete tells whether
// the source ended within that.
bool JPXStream::loadSource(int64_t maxBytes, bool* complete) {
  *complete = false;
  // A reference to the member: the buffer, its length and its capacity survive the call, so a
  // later call with a larger maxBytes appends to what is already loaded. queryImageParams relies
  // on this for its growing prefixes.
  uint64_t& capacity = inputCapacity_;
  for (;;) {
    if (inputLength_ == capacity) {
      // The buffer is full and may not grow. One peek tells a source that ended exactly at the
      // limit (complete) from one that has more data.
      if (static_cast<int64_t>(capacity) >= maxBytes) {
        if (source_->peekByte() < 0) *complete = true;
        break;
      }
      // Capacity starts at 64 KiB, doubles up to 1 MiB and then grows by half: 64, 128, 256, 512
      // KiB, 1 MiB, 1.5 MiB and so on. That keeps the number of copies low without doubling large
      // buffers.
      uint64_t grow = capacity < 1024 * 1024 ? (capacity < kReadChunk ? kReadChunk : capacity) : capacity / 2;
      uint64_t newCapacity = capacity + grow;
      if (static_cast<int64_t>(newCapacity) > maxBytes) newCapacity = static_cast<uint64_t>(maxBytes);
      int64_t extra = static_cast<int64_t>(newCapacity - capacity);
      void* p = extra <= budget_ - liveBytes_ ? tryMemRealloc(input_, newCapacity) : nullptr;
      if (!p) {
        reportError(errorPos(), "JPX stream too large");
        return false;
      }
      liveBytes_ += extra;
      input_ = static_cast<uint8_t*>(p);
      capacity = newCapacity;
    }
    // room is above 0 here, because a full buffer was grown or left the loop above. The cap of one
    // chunk also makes the cast to int fit.
    uint64_t room = capacity - inputLength_;
    int want = room < static_cast<uint64_t>(kReadChunk) ? static_cast<int>(room) : kReadChunk;
    int got = source_->readBlock(input_ + inputLength_, want);
    if (got <= 0) {
      *complete = true;
      break;
    }
    inputLength_ += static_cast<uint64_t>(got);
  }
  // More data than the limit is an error when the limit is the full codec budget. For the smaller
  // prefixes of queryImageParams it is a normal result, returned as true with complete still
  // false.
  if (!*complete && maxBytes >= limits::kCodecMemoryBudget) {
    reportError(errorPos(), "JPX stream too large");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Stream interface

ByteString* JPXStream::psFilterText(int, const char*) { return nullptr; }

bool JPXStream::producesBinary(bool) { return source_->producesBinary(true); }

// Gives 0 until a SIZ segment has been stored, for a component index out of range, and again after
// release.
int JPXStream::componentPrecision(uint32_t c) const {
  return sizComponents_ && c < layout_.components ? sizComponents_[c].precision : 0;
}

// ---------------------------------------------------------------------------------------
// File layer

bool JPXStream::readBoxHeader(Reader* r, uint32_t* type, uint64_t* dataLength, bool* toEnd, bool* invalid,
                              bool quiet) {
  *invalid = false;
  *toEnd = false;
  // A false return has two meanings, told apart by invalid. With invalid false the header was cut
  // short: readFileBoxes takes that as the end of the boxes and scanParams as a need for more
  // data. With invalid true the length itself is unusable and both callers stop.
  uint32_t lbox, tbox;
  if (!r->u32(&lbox) || !r->u32(&tbox)) return false;
  *type = tbox;
  // A length of 1 announces a 64-bit length after the type. Box lengths count their own header,
  // here 16 bytes, so a low word of 100 leaves 84 bytes of data. A plain 32-bit length counts 8
  // header bytes: 45 leaves 37.
  if (lbox == 1) {
    uint32_t hi, lo;
    if (!r->u32(&hi) || !r->u32(&lo)) return false;
    if (hi != 0) {
      if (!quiet) reportError(errorPos(), "JPX stream contains a box larger than 2^32 bytes");
      *invalid = true;
      return false;
    }
    if (lo < 16) {
      if (!quiet) reportError(errorPos(), "JPX stream has an invalid box length");
      *invalid = true;
      return false;
    }
    *dataLength = lo - 16;
  } else if (lbox == 0) {
    *toEnd = true;
    *dataLength = r->left();
  } else if (lbox < 8) {
    if (!quiet) reportError(errorPos(), "JPX stream has an invalid box length");
    *invalid = true;
    return false;
  } else {
    *dataLength = lbox - 8;
  }
  return true;
}

// Checks the boxes in order up to the first codestream and decodes that. Image header and colour
// values are kept for later checks, while the palette, mapping and channel boxes are tested for
// form and then passed over.
bool JPXStream::readFileBoxes() {
  Reader r{input_, 0, inputLength_};
  // A first byte of 0xFF is taken as the start of a marker. The wrapper's absence is reported, but
  // decoding goes on with the bare codestream.
  if (inputLength_ > 0 && input_[0] == 0xFF) {
    reportError(errorPos(), "Naked JPEG 2000 codestream, missing JP2/JPX wrapper");
    return decodeCodestream(r);
  }
  for (;;) {
    uint32_t type;
    uint64_t length;
    bool toEnd, invalid;
    if (!readBoxHeader(&r, &type, &length, &toEnd, &invalid, false)) {
      if (invalid) return false;
      break;
    }
    if (type == kBoxJp2h) continue;  // a superbox: its boxes are read in line
    // The box reader is cut to the bytes that are there, and complete records whether the box was
    // whole. A truncated codestream box can therefore still be tried, while other cases refuse a
    // cut box or fail on a short read.
    Reader box{input_, r.pos, r.pos + (length < r.left() ? length : r.left())};
    bool complete = length <= r.left();
    uint32_t v;
    switch (type) {
      case kBoxIhdr: {
        uint32_t h, w, nc, bpc, comp, unk, ipr;
        if (!box.u32(&h) || !box.u32(&w) || !box.u16(&nc) || !box.u8(&bpc) || !box.u8(&comp) ||
            !box.u8(&unk) || !box.u8(&ipr)) {
          reportError(errorPos(), "Unexpected EOF in JPX stream");
          return false;
        }
        if (comp != 7) {
          reportError(errorPos(), "Unknown compression type in JPX stream");
          return false;
        }
        headerComponents_ = nc;
        haveImageHeader_ = true;
        break;
      }
      case kBoxBpcc:
        if (!haveImageHeader_) {
          reportError(errorPos(), "Found bits per component box before image header box in JPX stream");
          return false;
        }
        // The box holds one byte per component. Its values are not stored: the precisions used for
        // decoding come from the SIZ segment.
        if (length != headerComponents_) {
          reportError(errorPos(), "Invalid bits per component box in JPX stream");
          return false;
        }
        if (!complete) {
          reportError(errorPos(), "Unexpected EOF in JPX stream");
          return false;
        }
        break;
      case kBoxColr:
        if (!readColourSpecBox(box, length)) return false;
        break;
      case kBoxPclr: {
        // Palettes are not applied (PDF gives the colour space), so the box is only checked
        // and skipped.
        uint32_t ne, npc;
        if (!box.u16(&ne) || !box.u8(&npc)) {
          reportError(errorPos(), "Unexpected EOF in JPX stream");
          return false;
        }
        if (ne < 1 || ne > static_cast<uint32_t>(limits::kMaxJPXPaletteEntries) || npc < 1) {
          reportError(errorPos(), "Invalid palette box in JPX stream");
          return false;
        }
        uint64_t entryBytes = 0;
        for (uint32_t i = 0; i < npc; ++i) {
          if (!box.u8(&v)) {
            reportError(errorPos(), "Unexpected EOF in JPX stream");
            return false;
          }
          // The low seven bits hold the depth minus 1 and the top bit is masked off. A byte of 7
          // means 8 bits, stored in one byte; a byte of 9 means 10 bits, stored in two.
          uint32_t depth = (v & 0x7F) + 1;
          if (depth > static_cast<uint32_t>(limits::kMaxJPXPaletteDepth)) {
            reportError(errorPos(), "Invalid palette box in JPX stream");
            return false;
          }
          entryBytes += (depth + 7) / 8;
        }
        // The table holds ne rows of entryBytes each: 256 entries with three 8-bit columns need
        // 768 bytes. Skipping them proves that the table is complete.
        if (!box.skip(entryBytes * ne)) {
          reportError(errorPos(), "Unexpected EOF in JPX stream");
          return false;
        }
        break;
      }
      case kBoxCmap:
        // A mapping entry takes four bytes, so length / 4 is the number of channels.
        if (!complete || length / 4 > static_cast<uint64_t>(limits::kMaxJPXChannels)) {
          reportError(errorPos(), complete ? "Invalid component mapping box in JPX stream"
                                           : "Unexpected EOF in JPX stream");
          return false;
        }
        break;
      case kBoxCdef: {
        uint32_t n;
        if (!box.u16(&n) || !box.skip(uint64_t(n) * 6)) {
          reportError(errorPos(), "Unexpected EOF in JPX stream");
          return false;
        }
        break;
      }
      case kBoxJp2c:
        // These two reports do not stop the decode: the codestream carries its own sizes and
        // component count in SIZ.
        if (!haveImageHeader_) reportError(errorPos(), "JPX stream is missing the image header box");
        if (!haveColour_) reportError(errorPos(), "JPX stream has no supported color spec");
        // Only the first codestream is decoded.
        return decodeCodestream(box);
      default:
        if (!complete) {
          reportError(errorPos(), "Unexpected EOF in JPX stream");
          return false;
        }
        break;
    }
    // A box that runs to the end of the file ends the box sequence.
    if (toEnd) break;
    // Moves to the end of the box as measured by its header, however much the case above read from
    // its own reader copy.
    r.pos = box.end;
  }
  // Boxes without a codestream: nothing to deliver, but nothing wrong with the boxes.
  reportError(errorPos(), "JPX stream has no codestream");
  return true;
}

// Keeps the enumerated colour space with the highest precedence. The reader is a copy, so the
// caller's position is unaffected; dataLength is the length the box claims, which may exceed what
// the reader holds.
bool JPXStream::readColourSpecBox(Reader r, uint64_t dataLength) {
  uint32_t meth, prec, approx;
  if (!r.u8(&meth) || !r.u8(&prec) || !r.u8(&approx)) {
    reportError(errorPos(), "Error in JPX color spec");
    return false;
  }
  JPXColrBox box;
  box.method = static_cast<int>(meth);
  // Precedence is a signed byte: 0xFF counts as -1 and ranks below 0.
  box.precedence = static_cast<int8_t>(prec);
  if (meth == 1) {
    uint32_t cs;
    if (!r.u32(&cs)) {
      reportError(errorPos(), "Error in JPX color spec");
      return false;
    }
    bool bad = cs > 24 || cs == 2 || cs == 5 || cs == 6 || cs == 7 || cs == 8 || cs == 10 || cs == 15 || cs == 19;
    if (cs == 14 && dataLength != 35 && dataLength != 7) bad = true;
    if (bad) {
      reportError(errorPos(), "Error in JPX color spec");
      return false;
    }
    box.enumCS = cs;
    // The first accepted box is taken whatever its precedence. A later one must be strictly
    // higher, so on a tie the earlier box stays.
    if (!haveColour_ || box.precedence > colour_.precedence) colour_ = box;
    haveColour_ = true;
    return true;
  }
  if (meth >= 2 && meth <= 4) {
    // Three bytes were read above, hence the subtraction, and the test before it stops dataLength
    // - 3 from wrapping. These methods do not set haveColour_, so a file with nothing else is
    // reported as having no supported color spec.
    if (dataLength < 3 || !r.skip(dataLength - 3)) {
      reportError(errorPos(), "Error in JPX color spec");
      return false;
    }
  }
  // Other methods are not accepted; the rest of the box is skipped with it.
  return true;
}

// ---------------------------------------------------------------------------------------
// queryImageParams: the answer from the boxes and SIZ, without decoding. The source is read
// in growing prefixes until the answer is found or the source ends.

void JPXStream::queryImageParams(int* bitsPerComponent, StreamColourMode* colourMode) {
  // Keep the decode state of a stream that has been rewound: the scan uses its own buffer.
  uint8_t* savedInput = input_;
  // The buffer, its sizes and the budget count are set aside together. loadSource changes them as
  // a group, and restoring just some of them would leave the count out of step with the buffers.
  uint64_t savedLength = inputLength_, savedCapacity = inputCapacity_;
  int64_t savedLive = liveBytes_;
  input_ = nullptr;
  inputLength_ = inputCapacity_ = 0;
  liveBytes_ = 0;
  source_->rewind();
  int bpc = -1;
  StreamColourMode mode = streamCSNone;
  // Prefixes of 64 KiB, 128 KiB and so on, up to the codec budget. The source is not rewound
  // between rounds, because loadSource appends to the prefix it already has.
  for (int64_t limit = kQueryPrefix;; limit *= 2) {
    if (limit > limits::kCodecMemoryBudget) limit = limits::kCodecMemoryBudget;
    bool complete = false;
    if (!loadSource(limit, &complete)) break;
    // scanParams starts again at the first byte of the longer prefix, so the partial answer of the
    // last round is dropped. If loading fails instead, the loop ends before this line and the last
    // round's answer stands.
    bpc = -1;
    mode = streamCSNone;
    if (scanParams(&bpc, &mode) == queryDone || complete || limit >= limits::kCodecMemoryBudget) break;
  }
  // The caller's values are overwritten just for what was found, so they can hold defaults
  // beforehand.
  if (bpc > 0) *bitsPerComponent = bpc;
  if (mode != streamCSNone) *colourMode = mode;
  // The scan's own buffer is freed before the saved pointer goes back. Its bytes need no
  // subtraction, since the saved count restored below did not include them.
  memFree(input_);
  input_ = savedInput;
  inputLength_ = savedLength;
  inputCapacity_ = savedCapacity;
  liveBytes_ = savedLive;
  source_->finish();
}

// Walks the boxes as readFileBoxes does, but without error reports and without needing whole
// boxes. queryNeedMore asks for a longer prefix; queryDone ends the search, even with values still
// unset.
JPXStream::QueryResult JPXStream::scanParams(int* bpc, StreamColourMode* mode) {
  Reader r{input_, 0, inputLength_};
  if (inputLength_ == 0) return queryNeedMore;
  if (input_[0] == 0xFF) return scanSizeSegment(r, bpc, mode);
  bool bpcFromBpcc = false;
  int bestPrec = 0;
  bool haveMode = false;
  for (;;) {
    uint32_t type;
    uint64_t length;
    bool toEnd, invalid;
    if (!readBoxHeader(&r, &type, &length, &toEnd, &invalid, true)) return invalid ? queryDone : queryNeedMore;
    if (type == kBoxJp2h) continue;
    Reader box{input_, r.pos, r.pos + (length < r.left() ? length : r.left())};
    uint32_t v;
    if (type == kBoxIhdr) {
      // Skips height, width and component count (4 + 4 + 2 bytes) to reach the depth byte. A value
      // of 255 says the depth varies by component, and the first entry of the bpcc box is used in
      // its place.
      if (!box.skip(10) || !box.u8(&v)) return queryNeedMore;
      if (v == 255) {
        bpcFromBpcc = true;
      } else {
        *bpc = static_cast<int>(v & 0x7F) + 1;
      }
    } else if (type == kBoxBpcc && bpcFromBpcc && *bpc < 0) {
      if (length > 0) {
        if (!box.u8(&v)) return queryNeedMore;
        *bpc = static_cast<int>(v & 0x7F) + 1;
      }
    } else if (type == kBoxColr) {
      uint32_t meth, prec, approx, cs;
      if (!box.u8(&meth) || !box.u8(&prec) || !box.u8(&approx)) return queryNeedMore;
      if (meth == 1) {
        if (!box.u32(&cs)) return queryNeedMore;
        StreamColourMode m = streamCSNone;
        // Other enumerated values leave the mode unset, and the component count in SIZ may then
        // decide at the codestream box.
        if (cs == 0 || cs == 17) m = streamCSDeviceGray;
        else if (cs == 12) m = streamCSDeviceCMYK;
        else if (cs == 16 || cs == 20 || cs == 21) m = streamCSDeviceRGB;
        int p = static_cast<int8_t>(prec);
        // The same choice as in readColourSpecBox: higher precedence wins and the first box wins a
        // tie. Here, though, a colour space without a device mode does not take part.
        if (m != streamCSNone && (!haveMode || p > bestPrec)) {
          *mode = m;
          bestPrec = p;
          haveMode = true;
        }
      }
    } else if (type == kBoxJp2c) {
      // The boxes have priority, and SIZ fills in just what they left open. When both values are
      // known the codestream is not looked at, so a prefix ending right after the jp2c header is
      // enough.
      if (*bpc < 0 || *mode == streamCSNone) {
        int sizBpc = -1;
        StreamColourMode sizMode = streamCSNone;
        QueryResult q = scanSizeSegment(box, &sizBpc, &sizMode);
        if (q == queryNeedMore) return q;
        if (*bpc < 0) *bpc = sizBpc;
        if (*mode == streamCSNone) *mode = sizMode;
      }
      return queryDone;
    }
    if (toEnd) return queryDone;
    // Tested after the box was examined, so that a needed value at the front of a box is used even
    // when the box runs past this prefix.
    if (length > r.left()) return queryNeedMore;
    r.pos = box.end;
  }
}

JPXStream::QueryResult JPXStream::scanSizeSegment(Reader r, int* bpc, StreamColourMode* mode) {
  for (;;) {
    uint32_t code, segLength;
    if (!nextMarkerSegment(&r, &code, &segLength)) return queryNeedMore;
    if (code == kSIZ) {
      uint32_t csiz, ssiz;
      // Skips the 16-bit capability field and eight 32-bit sizes and offsets, 34 bytes in total,
      // up to the component count. The depth reported is that of the first component.
      if (!r.skip(2 + 8 * 4) || !r.u16(&csiz) || !r.u8(&ssiz)) return queryNeedMore;
      *bpc = static_cast<int>(ssiz & 0x7F) + 1;
      // Without a colour box the mode is guessed from the number of components. Another count,
      // such as 2, leaves it unset.
      if (csiz == 1) *mode = streamCSDeviceGray;
      else if (csiz == 3) *mode = streamCSDeviceRGB;
      else if (csiz == 4) *mode = streamCSDeviceCMYK;
      return queryDone;
    }
    // SIZ belongs before the first tile-part, so meeting one of these markers first means there is
    // nothing to wait for.
    if (code == kSOT || code == kEOC) return queryDone;
    r.skip(segLength);
  }
}

// ---------------------------------------------------------------------------------------
// Codestream

// Finds the next marker; for a marker with a segment, reads its length and leaves the
// reader at the segment's first byte. segLength is the data length (the length field minus
// its own two bytes).
bool JPXStream::nextMarkerSegment(Reader* r, uint32_t* code, uint32_t* segLength) {
  // Skips to the next 0xFF and then over a run of them, since fill bytes of 0xFF may precede a
  // marker code. The bytes FF 52 00 0C give code 0x52 and a segLength of 12 - 2 = 10, with the
  // reader on the first of those ten bytes.
  for (;;) {
    while (r->pos < r->end && r->data[r->pos] != 0xFF) ++r->pos;
    while (r->pos < r->end && r->data[r->pos] == 0xFF) ++r->pos;
    uint32_t c;
    if (!r->u8(&c)) return false;
    // 0xFF followed by 0x00 is not a marker, so the search continues behind it.
    if (c == 0x00) continue;
    *code = c;
    // These markers stand alone. Reading a length after them would swallow the data that follows,
    // such as the packets behind SOD.
    if ((c >= 0x30 && c <= 0x3F) || c == kSOC || c == 0x92 || c == kSOD || c == kEOC) {
      *segLength = 0;
      return true;
    }
    uint32_t len;
    // The length field counts itself, so a value below 2 is malformed and the subtraction below
    // would wrap.
    if (!r->u16(&len) || len < 2) return false;
    *segLength = len - 2;
    return true;
  }
}

// Works in three stages: the main header up to the first SOT, the tile-parts up to EOC, then the
// reconstruction of the tiles. Sample decoding waits for the last stage because a tile's packets
// may be spread over several tile-parts.
bool JPXStream::decodeCodestream(Reader r) {
  // Main header.
  uint32_t sotLength = 0;
  for (;;) {
    uint32_t code, segLength;
    if (!nextMarkerSegment(&r, &code, &segLength)) {
      reportError(errorPos(), "Error in JPX codestream");
      return false;
    }
    uint64_t segStart = r.pos;
    // The segment gets its own reader, cut to the data present, so a parser cannot read into the
    // next segment. r itself moves by the declared length afterwards, whatever the parser
    // consumed.
    Reader seg{input_, segStart, segStart + (segLength < r.left() ? segLength : r.left())};
    bool complete = segLength <= r.left();
    bool ok = true;
    switch (code) {
      case kSOC:
        break;
      case kSIZ:
        ok = readSiz(seg);
        break;
      case kCOD:
      case kCOC:
      case kQCD:
      case kQCC:
      case kRGN:
        // Coding segments are stored per component, and the arrays for that are allocated by
        // readSiz.
        if (!haveSiz_) {
          reportError(errorPos(), "Missing SIZ marker segment in JPX stream");
          return false;
        }
        ok = applyCodingSegment(code, seg, nullptr);
        break;
      case kPOC:
        reportError(errorPos(), "JPX progression order changes (POC) not supported");
        return false;
      case kPPM:
        reportError(errorPos(), "JPX packed packet headers (PPM) not supported");
        return false;
      case kTLM:
      case kPLM:
      case kCRG:
      case kCOM:
        if (!complete) {
          reportError(errorPos(), "Error in JPX %s marker segment",
                      code == kTLM ? "TLM" : code == kPLM ? "PLM" : code == kCRG ? "CRG" : "COM");
          return false;
        }
        break;
      case kSOT:
        break;
      default:
        reportError(errorPos(), "Unknown marker segment %02x in JPX stream", code);
        break;
    }
    if (!ok) return false;
    // The checks make sure that defaults for size, coding and quantisation exist before a tile
    // copies them. The loop is left before r moves past the segment, because decodeTilePart
    // expects r on the first byte after the SOT length field.
    if (code == kSOT) {
      if (!haveSiz_) {
        reportError(errorPos(), "Missing SIZ marker segment in JPX stream");
        return false;
      }
      if (!haveCod_) {
        reportError(errorPos(), "Missing COD marker segment in JPX stream");
        return false;
      }
      if (!haveQcd_) {
        reportError(errorPos(), "Missing QCD marker segment in JPX stream");
        return false;
      }
      sotLength = segLength;
      break;
    }
    r.pos = seg.end;
  }

  // Tile-parts: r stands at the first SOT's segment.
  for (;;) {
    if (!decodeTilePart(&r, sotLength)) return false;
    uint32_t code;
    // Between tile-parts just SOT or EOC is accepted. sotLength is overwritten here for the next
    // round of decodeTilePart.
    if (!nextMarkerSegment(&r, &code, &sotLength)) {
      reportError(errorPos(), "Error in JPX codestream");
      return false;
    }
    if (code == kSOT) continue;
    if (code == kEOC) break;
    reportError(errorPos(), "Missing EOC marker in JPX codestream");
    return false;
  }

  // Reconstruction of every tile that was coded.
  uint32_t tileCount = layout_.tilesAcross * layout_.tilesDown;
  for (uint32_t t = 0; t < tileCount; ++t) {
    JPXTileState* tile = &layout_.tiles[t];
    // A tile with no tile-part in the stream has no component records. It is passed over here, and
    // fillRow gives it a constant value.
    if (!tile->setUp) continue;
    if (!decodeTileBlocks(tile)) return false;
    for (uint32_t c = 0; c < layout_.components; ++c)
      if (!reconstructComponent(&tile->components[c])) return false;
    if (!finishTileSamples(tile)) return false;
  }
  return true;
}

bool JPXStream::readSiz(Reader r) {
  if (haveSiz_) {
    reportError(errorPos(), "Error in JPX SIZ marker segment");
    return false;
  }
  uint32_t rsiz, xs, ys, xo, yo, xt, yt, xto, yto, csiz;
  if (!r.u16(&rsiz) || !r.u32(&xs) || !r.u32(&ys) || !r.u32(&xo) || !r.u32(&yo) || !r.u32(&xt) ||
      !r.u32(&yt) || !r.u32(&xto) || !r.u32(&yto) || !r.u16(&csiz)) {
    reportError(errorPos(), "Error in JPX SIZ marker segment");
    return false;
  }
  // T.800 A.5.1: non-empty image and tiles, the first tile covering the image origin.
  bool valid = xt >= 1 && yt >= 1 && xo < xs && yo < ys && xto <= xo && yto <= yo &&
               uint64_t(xto) + xt > xo && uint64_t(yto) + yt > yo && csiz >= 1 && csiz <= limits::kMaxJPXComponents;
  if (!valid) {
    reportError(errorPos(), "Error in JPX SIZ marker segment");
    return false;
  }
  // Compared just when an image header box was read; a bare codestream has nothing to compare
  // with.
  if (haveImageHeader_ && csiz != headerComponents_) {
    reportError(errorPos(), "Different number of components in JPX SIZ marker segment");
    return false;
  }
  // Tiles are counted from the tile origin, not the image origin: xs = 250, xto = 0 and xt = 100
  // give 3 columns, the last one partly filled. The subtraction cannot wrap, since xto <= xo < xs
  // was checked above.
  uint64_t across = ceilDiv(uint64_t(xs) - xto, xt);
  uint64_t down = ceilDiv(uint64_t(ys) - yto, yt);
  if (across == 0 || down == 0 || across * down > limits::kMaxJPXTiles) {
    reportError(errorPos(), "Bad tile count in JPX SIZ marker segment");
    return false;
  }
  // The three arrays are held in locals until all of them exist, and the failure path frees them
  // here. Once stored in the members they belong to release, so the error returns further down
  // free nothing.
  JPXSizComponent* comps = static_cast<JPXSizComponent*>(allocZeroed(csiz, sizeof(JPXSizComponent)));
  JPXCodingParams* defaults = static_cast<JPXCodingParams*>(allocZeroed(csiz, sizeof(JPXCodingParams)));
  JPXTileState* tiles = static_cast<JPXTileState*>(allocZeroed(int64_t(across * down), sizeof(JPXTileState)));
  if (!comps || !defaults || !tiles) {
    freeData(comps);
    freeData(defaults);
    freeData(tiles);
    reportError(errorPos(), "JPX image too large");
    return false;
  }
  sizComponents_ = comps;
  defaults_ = defaults;
  layout_.tiles = tiles;
  layout_.xSize = xs;
  layout_.ySize = ys;
  layout_.xOffset = xo;
  layout_.yOffset = yo;
  layout_.xTileSize = xt;
  layout_.yTileSize = yt;
  layout_.xTileOffset = xto;
  layout_.yTileOffset = yto;
  layout_.components = csiz;
  layout_.tilesAcross = static_cast<uint32_t>(across);
  layout_.tilesDown = static_cast<uint32_t>(down);
  for (uint32_t c = 0; c < csiz; ++c) {
    uint32_t ssiz, xr, yr;
    if (!r.u8(&ssiz) || !r.u8(&xr) || !r.u8(&yr)) {
      reportError(errorPos(), "Error in JPX SIZ marker segment");
      return false;
    }
    if (xr < 1 || yr < 1) {
      reportError(errorPos(), "Error in JPX SIZ marker segment");
      return false;
    }
    int precision = static_cast<int>(ssiz & 0x7F) + 1;
    if (precision > limits::kMaxJPXPrecision) {
      reportError(errorPos(), "Unsupported precision in JPX stream");
      return false;
    }
    comps[c].isSigned = (ssiz & 0x80) != 0;
    comps[c].precision = static_cast<uint8_t>(precision);
    comps[c].xr = static_cast<uint8_t>(xr);
    comps[c].yr = static_cast<uint8_t>(yr);
  }
  // The memory budget follows the decoded size: an image a user would decode gets what it
  // needs (allocations stay fallible), one past limits::kMaxJPXSamples is refused.
  uint64_t samples = 0;
  for (uint32_t c = 0; c < csiz; ++c) {
    // Counts the sample positions of a component as the difference of two rounded-up divisions, in
    // each direction. A 101 x 100 image at offset 0 with 2 x 2 subsampled chroma has 10100 + 2 *
    // (51 * 50) = 15200 samples.
    samples += (ceilDiv(uint64_t(xs), comps[c].xr) - ceilDiv(uint64_t(xo), comps[c].xr)) *
               (ceilDiv(uint64_t(ys), comps[c].yr) - ceilDiv(uint64_t(yo), comps[c].yr));
  }
  if (samples > static_cast<uint64_t>(limits::kMaxJPXSamples)) {
    reportError(errorPos(), "JPX image too large");
    return false;
  }
  // liveBytes_ is added so that the input already loaded does not use up the allowance for the
  // samples. The maximum keeps small images at the normal codec budget.
  budget_ = std::max<int64_t>(limits::kCodecMemoryBudget,
                              static_cast<int64_t>(samples) * limits::kJPXBudgetBytesPerSample + liveBytes_);
  haveSiz_ = true;
  return true;
}

// ---------------------------------------------------------------------------------------
// COD, COC, QCD, QCC, RGN. In the main header (tile null) they set the defaults of every
// component; in a tile's first tile-part header they set that tile's values. A component
// segment (COC, QCC) of a header wins over the general one (COD, QCD) of the same header,
// whichever comes first.

JPXCodingParams* JPXStream::paramsFor(JPXTileState* tile, uint32_t c) {
  // With a tile its component records must already be allocated; decodeTilePart does that before
  // it applies a segment.
  return tile ? &tile->components[c].params : &defaults_[c];
}

bool JPXStream::readComponentIndex(Reader* r, uint32_t* c) {
  // The index takes one byte for up to 256 components and two beyond that. The range check matters
  // because callers index arrays with the result.
  bool ok = layout_.components <= 256 ? r->u8(c) : r->u16(c);
  return ok && *c < layout_.components;
}

// NL, code-block size and style, transform and (when the style says so) the precinct sizes.
bool JPXStream::readCodingValues(Reader* r, JPXCodingParams* out, bool precincts) {
  // May fail with out partly written. applyCodingSegment therefore passes a temporary and copies
  // it after success, so a bad segment does not leave half-changed parameters.
  uint32_t nl, xcb, ycb, style, transform;
  if (!r->u8(&nl) || !r->u8(&xcb) || !r->u8(&ycb) || !r->u8(&style) || !r->u8(&transform)) return false;
  // The exponents are stored minus 2: a stored 4 becomes 6, a code-block side of 64 samples.
  xcb += 2;
  ycb += 2;
  if (nl > static_cast<uint32_t>(limits::kMaxJPXLevels) || xcb > static_cast<uint32_t>(limits::kMaxJPXBlockExponent) ||
      ycb > static_cast<uint32_t>(limits::kMaxJPXBlockExponent) ||
      xcb + ycb > static_cast<uint32_t>(limits::kMaxJPXBlockExponentSum))
    return false;
  out->levels = static_cast<uint8_t>(nl);
  out->xcb = static_cast<uint8_t>(xcb);
  out->ycb = static_cast<uint8_t>(ycb);
  out->blockStyle = static_cast<uint8_t>(style);
  out->transform = static_cast<uint8_t>(transform);
  for (uint32_t i = 0; i <= nl; ++i) {
    // One byte per resolution level, with the horizontal exponent in the low four bits and the
    // vertical one in the high four. 0xFF stands for 15 in both, the largest precinct, when the
    // segment gives no sizes.
    uint32_t pp = 0xFF;
    if (precincts && !r->u8(&pp)) return false;
    out->precincts[i] = static_cast<uint8_t>(pp);
  }
  return true;
}

bool JPXStream::readQuantValues(Reader* r, JPXCodingParams* out) {
  uint32_t sq;
  if (!r->u8(&sq)) return false;
  uint32_t style = sq & 0x1F;
  uint64_t n;
  // The number of values follows from the style: one byte each to the end of the segment for style
  // 0, a single 16-bit value for style 1, 16-bit values to the end for style 2. Whether they
  // suffice for the levels is left to checkSteps, since the level count may not be final yet.
  if (style == 0) {
    n = r->left();
  } else if (style == 1) {
    n = 1;
  } else if (style == 2) {
    n = r->left() / 2;
  } else {
    return false;
  }
  out->quantStyle = static_cast<uint8_t>(sq);
  out->stepCount = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t v;
    if (!(style == 0 ? r->u8(&v) : r->u16(&v))) return false;
    // Values beyond what 32 levels can use are read and dropped.
    if (out->stepCount < jpx::kMaxStepValues) out->steps[out->stepCount++] = static_cast<uint16_t>(v);
  }
  return true;
}

namespace {

// Copies the coding fields and leaves the quantisation, the region shift and the two fromComponent
// flags alone. copyQuant does the same for its own fields, so COD and QCD can come in either order
// without undoing each other.
void copyCoding(JPXCodingParams* dst, const JPXCodingParams& src) {
  dst->codingStyle = src.codingStyle;
  dst->levels = src.levels;
  dst->xcb = src.xcb;
  dst->ycb = src.ycb;
  dst->blockStyle = src.blockStyle;
  dst->transform = src.transform;
  std::memcpy(dst->precincts, src.precincts, sizeof dst->precincts);
}

void copyQuant(JPXCodingParams* dst, const JPXCodingParams& src) {
  dst->quantStyle = src.quantStyle;
  dst->stepCount = src.stepCount;
  std::memcpy(dst->steps, src.steps, sizeof dst->steps);
}

}  // namespace

// Parses one segment into a temporary and copies it to the parameters it governs: those of one
// component for COC, QCC and RGN, those of the components without their own segment for COD and
// QCD. A null tile selects the main header defaults.
bool JPXStream::applyCodingSegment(uint32_t code, Reader seg, JPXTileState* tile) {
  JPXCodingParams tmp = {};
  uint32_t c;
  switch (code) {
    case kCOD: {
      uint32_t scod, prog, layers, mct;
      if (!seg.u8(&scod) || !seg.u8(&prog) || !seg.u16(&layers) || !seg.u8(&mct) ||
          !readCodingValues(&seg, &tmp, (scod & 1) != 0) || prog > 4 || layers == 0) {
        reportError(errorPos(), "Error in JPX COD marker segment");
        return false;
      }
      tmp.codingStyle = static_cast<uint8_t>(scod & 1);
      if (tile) {
        tile->progression = static_cast<uint8_t>(prog);
        tile->layers = static_cast<uint16_t>(layers);
        tile->mct = static_cast<uint8_t>(mct);
        tile->codingStyle = static_cast<uint8_t>(scod);
      } else {
        progression_ = static_cast<uint8_t>(prog);
        layers_ = static_cast<uint16_t>(layers);
        mct_ = static_cast<uint8_t>(mct);
        codingStyle_ = static_cast<uint8_t>(scod);
        haveCod_ = true;
      }
      for (uint32_t i = 0; i < layout_.components; ++i) {
        JPXCodingParams* p = paramsFor(tile, i);
        // The flag is set by a COC of the same header, so a COD that comes later does not
        // overwrite that component.
        if (!p->fromComponentCod) copyCoding(p, tmp);
      }
      return true;
    }
    case kCOC: {
      // Demanded just in the main header. A tile starts from a copy of the main defaults, so a COC
      // there already has complete values beneath it.
      if (!tile && !haveCod_) {
        reportError(errorPos(), "JPX COC marker segment before COD segment");
        return false;
      }
      uint32_t scoc;
      if (!readComponentIndex(&seg, &c) || !seg.u8(&scoc) || !readCodingValues(&seg, &tmp, (scoc & 1) != 0)) {
        reportError(errorPos(), "Error in JPX COC marker segment");
        return false;
      }
      tmp.codingStyle = static_cast<uint8_t>(scoc & 1);
      JPXCodingParams* p = paramsFor(tile, c);
      copyCoding(p, tmp);
      p->fromComponentCod = 1;
      return true;
    }
    case kQCD: {
      if (!readQuantValues(&seg, &tmp)) {
        reportError(errorPos(), "Error in JPX QCD marker segment");
        return false;
      }
      // Set for the main header alone: decodeCodestream tests it at the first SOT, before any
      // tile-part is read.
      if (!tile) haveQcd_ = true;
      for (uint32_t i = 0; i < layout_.components; ++i) {
        JPXCodingParams* p = paramsFor(tile, i);
        if (!p->fromComponentQcd) copyQuant(p, tmp);
      }
      return true;
    }
    case kQCC: {
      if (!tile && !haveQcd_) {
        reportError(errorPos(), "JPX QCC marker segment before QCD segment");
        return false;
      }
      if (!readComponentIndex(&seg, &c) || !readQuantValues(&seg, &tmp)) {
        reportError(errorPos(), "Error in JPX QCC marker segment");
        return false;
      }
      JPXCodingParams* p = paramsFor(tile, c);
      copyQuant(p, tmp);
      p->fromComponentQcd = 1;
      return true;
    }
    case kRGN: {
      uint32_t style, shift;
      if (!readComponentIndex(&seg, &c) || !seg.u8(&style) || !seg.u8(&shift)) {
        reportError(errorPos(), "Error in JPX RGN marker segment");
        return false;
      }
      if (style != 0) {
        reportError(errorPos(), "JPX region of interest style %u not supported", style);
        return false;
      }
      // There is no general form of this segment and so no precedence flag: a later RGN for the
      // same component replaces the earlier shift. A tile inherits the main header's shift through
      // its copy of the defaults.
      paramsFor(tile, c)->roiShift = static_cast<uint8_t>(shift);
      return true;
    }
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------------------
// Tile-parts

bool JPXStream::decodeTilePart(Reader* r, uint32_t segLength) {
  // Psot counts from the first byte of the SOT marker, while r stands after the two marker bytes
  // and the two length bytes. A marker at offset 200 has r at 204, and a Psot of 1000 makes the
  // part end at 1200.
  uint64_t sotStart = r->pos - 4;  // the marker and the length field
  Reader seg{input_, r->pos, r->pos + (segLength < r->left() ? segLength : r->left())};
  uint32_t isot, psot, tpsot, tnsot;
  if (!seg.u16(&isot) || !seg.u32(&psot) || !seg.u8(&tpsot) || !seg.u8(&tnsot)) {
    reportError(errorPos(), "Error in JPX SOT marker segment");
    return false;
  }
  if (isot >= layout_.tilesAcross * layout_.tilesDown) {
    reportError(errorPos(), "Weird tile index in JPX stream");
    return false;
  }
  r->pos = seg.end;
  bool toEnd = psot == 0;
  uint64_t end = toEnd ? r->end : sotStart + psot;
  // A part that claims more bytes than the stream holds is cut to what is there instead of being
  // refused here.
  if (end > r->end) end = r->end;

  JPXTileState* tile = &layout_.tiles[isot];
  // The coding segments of a tile count only in its first tile-part (T.800 A.4.2); the
  // records are built then, whatever TPsot says.
  bool first = !tile->headerRead;
  if (first) {
    tile->components =
        static_cast<JPXComponentState*>(allocZeroed(layout_.components, sizeof(JPXComponentState)));
    if (!tile->components) {
      reportError(errorPos(), "JPX image too large");
      return false;
    }
    for (uint32_t c = 0; c < layout_.components; ++c) {
      tile->components[c].params = defaults_[c];
      // Clearing the flags ranks a tile's own COD above a COC of the main header. The resulting
      // order is tile COC, tile COD, main COC, main COD, and likewise for quantisation.
      tile->components[c].params.fromComponentCod = 0;
      tile->components[c].params.fromComponentQcd = 0;
    }
    tile->progression = progression_;
    tile->layers = layers_;
    tile->mct = mct_;
    tile->codingStyle = codingStyle_;
    tile->headerRead = true;
  }
  for (;;) {
    uint32_t code, len;
    if (!nextMarkerSegment(r, &code, &len)) {
      reportError(errorPos(), "Error in JPX tile-part codestream");
      return false;
    }
    if (code == kSOD) break;
    Reader part{input_, r->pos, r->pos + (len < r->left() ? len : r->left())};
    bool complete = len <= r->left();
    switch (code) {
      case kCOD:
      case kCOC:
      case kQCD:
      case kQCC:
      case kRGN:
        if (first && !applyCodingSegment(code, part, tile)) return false;
        break;
      case kPOC:
        reportError(errorPos(), "JPX progression order changes (POC) not supported");
        return false;
      case kPPT:
        reportError(errorPos(), "JPX packed packet headers (PPT) not supported");
        return false;
      case kPLT:
      case kCOM:
        if (!complete) {
          reportError(errorPos(), "Error in JPX %s marker segment", code == kPLT ? "PLT" : "COM");
          return false;
        }
        break;
      default:
        reportError(errorPos(), "Unknown marker segment %02x in JPX tile-part stream", code);
        break;
    }
    r->pos = part.end;
  }
  // The headers ran past the length the part declares. Stopping here means readPackets is not
  // given an end that lies before its start.
  if (!toEnd && r->pos > end) {
    reportError(errorPos(), "Error in JPX SOT marker segment");
    return false;
  }
  // Done once per tile. Later tile-parts find the bands, blocks and packet position as the earlier
  // ones left them, and readPackets carries on from there.
  if (!tile->setUp && !setUpTile(isot)) return false;
  if (!readPackets(isot, r, end, toEnd)) return false;
  // The declared length decides where the next marker is looked for, however many bytes the
  // packets used. With Psot 0 there is no such length, and r stays where readPackets left it.
  if (!toEnd) r->pos = end;
  return true;
}

// ---------------------------------------------------------------------------------------
// Tile set-up

bool JPXStream::checkSteps(const JPXCodingParams& p) {
  uint32_t style = p.quantStyle & 0x1F;
  // Style 1 derives its steps from a single value. Otherwise there is one for the lowest band and
  // three for each further level, so 5 levels need 16. The check makes the index 3 * r - 2 + b in
  // setUpTile valid.
  uint32_t needed = style == 1 ? 1 : 3u * p.levels + 1;
  if (p.stepCount < needed) {
    reportError(errorPos(), "Too few quantization step sizes in JPX stream");
    return false;
  }
  return true;
}

bool JPXStream::setUpTile(uint32_t tileIndex) {
  JPXTileState* tile = &layout_.tiles[tileIndex];
  const JPXImageLayout& L = layout_;
  // Tiles are numbered row by row: with 3 across, tile 5 has p = 2 and q = 1. The 64-bit
  // arithmetic keeps the edges below from wrapping near 2^32 before they are clipped to the image.
  uint64_t p = tileIndex % L.tilesAcross, q = tileIndex / L.tilesAcross;
  uint64_t tx0 = p * L.xTileSize + L.xTileOffset, ty0 = q * L.yTileSize + L.yTileOffset;
  uint64_t tx1 = tx0 + L.xTileSize, ty1 = ty0 + L.yTileSize;
  tile->x0 = static_cast<uint32_t>(tx0 > L.xOffset ? tx0 : L.xOffset);
  tile->y0 = static_cast<uint32_t>(ty0 > L.yOffset ? ty0 : L.yOffset);
  tile->x1 = static_cast<uint32_t>(tx1 < L.xSize ? tx1 : L.xSize);
  tile->y1 = static_cast<uint32_t>(ty1 < L.ySize ? ty1 : L.ySize);
  tile->maxLevels = 0;
  for (uint32_t c = 0; c < L.components; ++c) {
    JPXComponentState* comp = &tile->components[c];
    const JPXCodingParams& cp = comp->params;
    // Unsupported block styles are refused before the component's arrays are allocated.
    if (cp.blockStyle & ~kHarmlessBlockStyles) {
      reportError(errorPos(), "JPX code-block style options (0x%02x) not supported", cp.blockStyle);
      return false;
    }
    if (!checkSteps(cp)) return false;
    comp->isSigned = sizComponents_[c].isSigned;
    comp->precision = sizComponents_[c].precision;
    comp->xr = sizComponents_[c].xr;
    comp->yr = sizComponents_[c].yr;
    // Both edges are rounded up, so neighbouring tiles share no sample and leave no gap. With xr =
    // 2, tiles covering 0 to 5 and 5 to 10 get the samples 0 to 3 and 3 to 5.
    comp->x0 = static_cast<uint32_t>(ceilDiv(tile->x0, comp->xr));
    comp->x1 = static_cast<uint32_t>(ceilDiv(tile->x1, comp->xr));
    comp->y0 = static_cast<uint32_t>(ceilDiv(tile->y0, comp->yr));
    comp->y1 = static_cast<uint32_t>(ceilDiv(tile->y1, comp->yr));
    comp->width = comp->x1 - comp->x0;
    comp->height = comp->y1 - comp->y0;
    if (cp.levels > tile->maxLevels) tile->maxLevels = cp.levels;
    // Heavy subsampling can leave a tile component without samples. allocZeroed returns null for a
    // count of 0, which would look like a lack of memory, so the allocation is left out; fillRow
    // tests width and height.
    int64_t samples = int64_t(comp->width) * comp->height;
    if (samples > 0) {
      comp->samples = static_cast<int32_t*>(allocZeroed(samples, sizeof(int32_t)));
      if (!comp->samples) {
        reportError(errorPos(), "JPX image too large");
        return false;
      }
    }
    comp->levels = static_cast<JPXLevel*>(allocZeroed(cp.levels + 1, sizeof(JPXLevel)));
    if (!comp->levels) {
      reportError(errorPos(), "JPX image too large");
      return false;
    }
    int nl = cp.levels;
    uint32_t guard = cp.quantStyle >> 5, style = cp.quantStyle & 0x1F;
    for (int r = 0; r <= nl; ++r) {
      JPXLevel* level = &comp->levels[r];
      // Level r is the component halved n times with rounding up: a width of 5 with two
      // decompositions gives 2, 3 and 5 samples for r = 0, 1 and 2.
      int n = nl - r;
      level->x0 = static_cast<uint32_t>(ceilShift(comp->x0, n));
      level->y0 = static_cast<uint32_t>(ceilShift(comp->y0, n));
      level->x1 = static_cast<uint32_t>(ceilShift(comp->x1, n));
      level->y1 = static_cast<uint32_t>(ceilShift(comp->y1, n));
      bool given = (cp.codingStyle & 1) != 0;
      level->ppx = given ? (cp.precincts[r] & 0x0F) : 15;
      level->ppy = given ? (cp.precincts[r] >> 4) : 15;
      // Above level 0 the precinct exponent is lowered by one for the bands, so 0 would become -1
      // and end up as a negative shift count.
      if (r > 0 && (level->ppx == 0 || level->ppy == 0)) {
        reportError(errorPos(), "Error in JPX COD marker segment");
        return false;
      }
      // Each resolution level must be one precinct.
      if (level->x1 > level->x0 && level->y1 > level->y0) {
        // Counts the precincts on a grid anchored at 0. With an exponent of 8, a level from 0 to
        // 200 touches one, while one from 0 to 300 gives ceil(300 / 256) = 2 and is refused.
        uint64_t pAcross = ceilDiv(level->x1, uint64_t(1) << level->ppx) - (level->x0 >> level->ppx);
        uint64_t pDown = ceilDiv(level->y1, uint64_t(1) << level->ppy) - (level->y0 >> level->ppy);
        if (pAcross > 1 || pDown > 1) {
          reportError(errorPos(), "JPX precincts not supported");
          return false;
        }
      }
      // Code-blocks never reach across a precinct (T.800 B.7).
      int limitX = r == 0 ? level->ppx : level->ppx - 1, limitY = r == 0 ? level->ppy : level->ppy - 1;
      // A nominal block exponent of 6 in a level above 0 with a precinct exponent of 6 is cut to
      // 5, the size of the precinct's share in one band.
      int xcb = cp.xcb < limitX ? cp.xcb : limitX, ycb = cp.ycb < limitY ? cp.ycb : limitY;
      if (r == 0) {
        level->bandCount = 1;
        JPXBand* band = &level->bands[0];
        band->x0 = level->x0;
        band->y0 = level->y0;
        band->x1 = level->x1;
        band->y1 = level->y1;
        band->orientation = 0;
        band->arrayX = band->arrayY = 0;
      } else {
        level->bandCount = 3;
        int nb = nl - r + 1;  // decomposition level of the bands
        // Levels are built in rising order because the bands of level r are placed next to the
        // samples of level r - 1, whose size must already be known.
        const JPXLevel* low = &comp->levels[r - 1];
        for (int b = 0; b < 3; ++b) {
          JPXBand* band = &level->bands[b];
          int xo = b == 1 ? 0 : 1, yo = b == 0 ? 0 : 1;
          int64_t half = int64_t(1) << (nb - 1);
          // The high-pass bands are offset by half a step. For a component from 0 to 5 and nb = 1,
          // the low side is ceil(5 / 2) = 3 wide and the high side ceil((5 - 1) / 2) = 2. An
          // offset band starts below 0 before the division when x0 is 0, which is why ceilShift is
          // signed.
          band->x0 = static_cast<uint32_t>(ceilShift(int64_t(comp->x0) - xo * half, nb));
          band->x1 = static_cast<uint32_t>(ceilShift(int64_t(comp->x1) - xo * half, nb));
          band->y0 = static_cast<uint32_t>(ceilShift(int64_t(comp->y0) - yo * half, nb));
          band->y1 = static_cast<uint32_t>(ceilShift(int64_t(comp->y1) - yo * half, nb));
          band->orientation = static_cast<uint8_t>(b + 1);
          band->arrayX = xo ? low->x1 - low->x0 : 0;
          band->arrayY = yo ? low->y1 - low->y0 : 0;
        }
      }
      // Quantisation of each band (T.800 E.1), as the shift and factor that turn decoded
      // magnitudes into values, and M_b for the region of interest.
      for (int b = 0; b < level->bandCount; ++b) {
        JPXBand* band = &level->bands[b];
        // Steps are stored from the lowest band upwards: index 0 for level 0, 1 to 3 for level 1,
        // 4 to 6 for level 2.
        int idx = r == 0 ? 0 : 3 * r - 2 + b;
        // The extra bits of dynamic range of a band: none for the low-pass band, one when a single
        // direction is high-pass, two when both are.
        int gain = band->orientation == 0 ? 0 : band->orientation == 3 ? 2 : 1;
        int nb = r == 0 ? nl : nl - r + 1;
        int epsilon;
        if (style == 0) {
          // Without quantisation the exponent sits in the top five bits of the byte and there is
          // no mantissa. A step of 0x48 gives 9, and with 2 guard bits the shift is 2 + 9 - 1 =
          // 10.
          epsilon = (cp.steps[idx] >> 3) & 0x1F;
          band->shift = static_cast<int>(guard) + epsilon - 1;
          band->factor = 0;
        } else {
          uint32_t step = style == 1 ? cp.steps[0] : cp.steps[idx];
          // With derived steps the one exponent belongs to the lowest band and falls by one with
          // each finer level. For nl = 5 and an exponent of 10, levels 0 and 1 use 10 and level 5
          // uses 10 - 5 + 1 = 6.
          epsilon = style == 1 ? static_cast<int>(step >> 11) - nl + nb : static_cast<int>(step >> 11);
          band->shift = static_cast<int>(guard) - 1 + comp->precision + gain;
          // The low 11 bits are the fraction of a factor from 1 up to just below 2: a mantissa of
          // 0x400 gives 1.5.
          band->factor = (0x800 + (step & 0x7FF)) / 2048.0;
        }
        if (cp.transform == 0) band->shift += 16;
        band->magnitudeBits = static_cast<int>(guard) + epsilon - 1;
        if (!setUpBand(band, xcb, ycb)) return false;
      }
    }
  }
  // The number of packets in the whole tile: one per quality layer for each component and level
  // that has packets. It is kept in the tile because the count runs across tile-parts.
  uint64_t packets = 0;
  for (uint32_t c = 0; c < L.components; ++c)
    for (uint32_t r = 0; r <= tile->components[c].params.levels; ++r)
      if (packetExists(tile, c, r)) packets += tile->layers;
  tile->posComponent = tile->posLevel = tile->posLayer = 0;
  tile->packetsLeft = packets;
  // The position starts at component 0, level 0, layer 0. If no packet exists there, it is moved
  // on before the first read; with no packets at all there is nothing to move to.
  if (packets > 0 && !packetExists(tile, 0, 0)) nextPacketPosition(tile);
  tile->setUp = true;
  return true;
}

// Lays the code-block grid over one band and allocates its blocks and two tag trees. An empty band
// succeeds with zero blocks, which also avoids a zero-sized allocation.
bool JPXStream::setUpBand(JPXBand* band, int xcb, int ycb) {
  band->blocksAcross = band->blocksDown = 0;
  band->treeDepth = 0;
  if (band->x1 <= band->x0 || band->y1 <= band->y0) return true;
  // The grid is anchored at 0 and not at the band's corner. A band from 10 to 100 with 64-sample
  // blocks has two columns, 10 to 64 and 64 to 100, after the clipping below.
  uint64_t cbx0 = band->x0 >> xcb, cby0 = band->y0 >> ycb;
  uint64_t across = ceilDiv(band->x1, uint64_t(1) << xcb) - cbx0;
  uint64_t down = ceilDiv(band->y1, uint64_t(1) << ycb) - cby0;
  int64_t count;
  if (!checkedProduct(static_cast<int64_t>(across), static_cast<int64_t>(down), budget_, &count)) {
    reportError(errorPos(), "JPX image too large");
    return false;
  }
  int depth = 0;
  int64_t nodes = 0;
  for (;;) {
    // Counts the nodes of a tag tree, whose levels halve the grid with rounding up until one node
    // is left. A grid of 5 x 3 blocks needs 15 + 6 + 2 + 1 = 24 nodes, with a depth of 3.
    uint64_t a = ceilDiv(across, uint64_t(1) << depth), d = ceilDiv(down, uint64_t(1) << depth);
    nodes += static_cast<int64_t>(a * d);
    if (a <= 1 && d <= 1) break;
    ++depth;
  }
  band->blocksAcross = static_cast<uint32_t>(across);
  band->blocksDown = static_cast<uint32_t>(down);
  band->treeDepth = depth;
  band->blocks = static_cast<JPXBlock*>(allocZeroed(count, sizeof(JPXBlock)));
  band->inclusion = static_cast<JPXTagNode*>(allocZeroed(nodes, sizeof(JPXTagNode)));
  band->zeroPlanes = static_cast<JPXTagNode*>(allocZeroed(nodes, sizeof(JPXTagNode)));
  if (!band->blocks || !band->inclusion || !band->zeroPlanes) {
    reportError(errorPos(), "JPX image too large");
    return false;
  }
  JPXBlock* block = band->blocks;
  for (uint64_t j = 0; j < down; ++j) {
    uint64_t y0 = (cby0 + j) << ycb, y1 = y0 + (uint64_t(1) << ycb);
    for (uint64_t i = 0; i < across; ++i, ++block) {
      uint64_t x0 = (cbx0 + i) << xcb, x1 = x0 + (uint64_t(1) << xcb);
      block->x0 = static_cast<uint32_t>(x0 > band->x0 ? x0 : band->x0);
      block->x1 = static_cast<uint32_t>(x1 < band->x1 ? x1 : band->x1);
      block->y0 = static_cast<uint32_t>(y0 > band->y0 ? y0 : band->y0);
      block->y1 = static_cast<uint32_t>(y1 < band->y1 ? y1 : band->y1);
      // 3 is the starting value that JPEG 2000 prescribes for the length coding of a block. Like
      // the -1 below, it has to be set by hand because the allocation leaves zeros.
      block->Lblock = 3;
      block->firstSegment = block->lastSegment = -1;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Output: the image area row by row, each pixel's components in order, each sample's low
// precision bits MSB first, rows not padded.

bool JPXStream::prepareOutput() {
  uint64_t bitsPerPixel = 0;
  allEightBit_ = true;
  for (uint32_t c = 0; c < layout_.components; ++c) {
    bitsPerPixel += sizComponents_[c].precision;
    if (sizComponents_[c].precision != 8) allEightBit_ = false;
  }
  uint64_t width = layout_.xSize - layout_.xOffset;
  // One row in whole bytes plus a margin. As rows are not padded, up to 7 bits of the previous row
  // are written with this one and can complete an extra byte. A row of 3 pixels with three 5-bit
  // components has 45 bits, so 6 + 8 = 14 bytes.
  uint64_t bytes = (width * bitsPerPixel + 7) / 8 + 8;
  if (bytes > static_cast<uint64_t>(budget_)) {
    reportError(errorPos(), "JPX image too large");
    return false;
  }
  rowBuf_ = static_cast<uint8_t*>(allocData(static_cast<int64_t>(bytes)));
  outComps_ = static_cast<OutputComponent*>(allocZeroed(layout_.components, sizeof(OutputComponent)));
  if (!rowBuf_ || !outComps_) {
    reportError(errorPos(), "JPX image too large");
    return false;
  }
  return true;
}

// Fills rowBuf_ with the bytes that the next image row completes.
bool JPXStream::fillRow() {
  // A true return may come with rowLen_ 0: a row of 3 one-bit samples completes no byte. Callers
  // therefore have to keep asking until bytes appear or the result is false.
  rowLen_ = rowPos_ = 0;
  if (outputDone_) return false;
  if (outY_ >= layout_.ySize) {
    outputDone_ = true;
    // The last bits of the image are moved to the top of a final byte and filled up with zeros:
    // the three bits 101 become 0xA0. outputDone_ is already set, so this happens once.
    if (outBitCount_ > 0) {
      rowBuf_[0] = static_cast<uint8_t>(outBits_ << (8 - outBitCount_));
      outBitCount_ = 0;
      rowLen_ = 1;
      return true;
    }
    return false;
  }
  const JPXImageLayout& L = layout_;
  uint32_t y = outY_++;
  // A row crosses a single row of tiles. The subtraction cannot wrap, since y starts at the image
  // offset and readSiz made sure that the tile offset is not above it.
  uint32_t q = (y - L.yTileOffset) / L.yTileSize;
  uint8_t* out = rowBuf_;
  uint64_t acc = outBits_;
  int accBits = outBitCount_;
  for (uint32_t p = 0; p < L.tilesAcross; ++p) {
    JPXTileState* tile = &L.tiles[q * L.tilesAcross + p];
    uint64_t tx0 = uint64_t(p) * L.xTileSize + L.xTileOffset, tx1 = tx0 + L.xTileSize;
    uint32_t x0 = static_cast<uint32_t>(tx0 > L.xOffset ? tx0 : L.xOffset);
    uint32_t x1 = static_cast<uint32_t>(tx1 < L.xSize ? tx1 : L.xSize);
    if (x0 >= x1) continue;
    for (uint32_t c = 0; c < L.components; ++c) {
      OutputComponent* oc = &outComps_[c];
      oc->row = nullptr;
      oc->x0 = 0;
      oc->width = 0;
      int prec = sizComponents_[c].precision;
      // The value for a tile without decoded samples: the middle of the range, which is 128 for 8
      // unsigned bits and 0 for signed samples.
      oc->fill = sizComponents_[c].isSigned ? 0 : (1 << (prec - 1));
      if (!tile->setUp) continue;
      JPXComponentState* comp = &tile->components[c];
      if (comp->width == 0 || comp->height == 0) continue;
      // Subsampled positions past the array's edge take its nearest row (see outputSample).
      uint64_t sy = ceilDiv(y, comp->yr);
      uint64_t j = sy > comp->y0 ? sy - comp->y0 : 0;
      // With yr = 2 and tile rows 0 to 3 the array has 2 rows. Row 3 maps to ceil(3 / 2) = 2, one
      // too far, and is pulled back to row 1. The height is not 0 here, so height - 1 is a valid
      // index.
      if (j >= comp->height) j = comp->height - 1;
      oc->row = comp->samples + j * comp->width;
      oc->x0 = comp->x0;
      oc->width = comp->width;
    }
    if (allEightBit_) {
      // One byte per sample: each component's run is copied straight when it is not
      // subsampled.
      uint32_t n = x1 - x0, stride = L.components;
      // Writes the components one after another into interleaved places, component c at offsets c,
      // c + stride, c + 2 * stride. With whole-byte samples no bits are carried over, so the
      // accumulator stays untouched.
      for (uint32_t c = 0; c < L.components; ++c) {
        const OutputComponent& oc = outComps_[c];
        uint8_t* dst = out + c;
        // The direct copy needs the whole run inside the component's array, as it does no clamping
        // per sample. Otherwise outputSample handles subsampling, missing tiles and the edges.
        if (oc.row && sizComponents_[c].xr == 1 && x0 >= oc.x0 && uint64_t(x1) <= uint64_t(oc.x0) + oc.width) {
          const int32_t* src = oc.row + (x0 - oc.x0);
          for (uint32_t i = 0; i < n; ++i) dst[uint64_t(i) * stride] = static_cast<uint8_t>(src[i]);
        } else {
          for (uint32_t i = 0; i < n; ++i) dst[uint64_t(i) * stride] = static_cast<uint8_t>(outputSample(c, x0 + i));
        }
      }
      out += uint64_t(n) * stride;
    } else {
      for (uint32_t x = x0; x < x1; ++x) {
        for (uint32_t c = 0; c < L.components; ++c) {
          int prec = sizComponents_[c].precision;
          // The mask keeps a negative sample's upper bits out of its neighbours: -1 at 5 bits adds
          // just 11111.
          acc = (acc << prec) | (static_cast<uint32_t>(outputSample(c, x)) & ((1u << prec) - 1));
          accBits += prec;
          while (accBits >= 8) {
            accBits -= 8;
            *out++ = static_cast<uint8_t>(acc >> accBits);
          }
          // Drops the bits already written, so at most 7 are left before the next sample is
          // shifted in. This also makes the rest fit the narrower outBits_ that carries it to the
          // next row.
          acc &= (uint64_t(1) << accBits) - 1;
        }
      }
    }
  }
  outBits_ = static_cast<uint32_t>(acc);
  outBitCount_ = accBits;
  rowLen_ = static_cast<uint64_t>(out - rowBuf_);
  return true;
}

// Looks up component c at canvas column x in the tile that fillRow last described in outComps_. It
// is therefore valid just within fillRow's loop over that tile's columns.
int32_t JPXStream::outputSample(uint32_t c, uint32_t x) {
  const OutputComponent& oc = outComps_[c];
  if (!oc.row) return oc.fill;
  uint32_t xr = sizComponents_[c].xr;
  uint64_t sx = xr == 1 ? x : ceilDiv(x, xr);
  // A canvas point whose subsampled position falls past this tile's array (possible only
  // with subsampling at odd tile edges) takes the array's nearest sample.
  uint64_t i = sx > oc.x0 ? sx - oc.x0 : 0;
  if (i >= oc.width) i = oc.width - 1;
  return oc.row[i];
}

int JPXStream::readByte() {
  if (ended_) return -1;
  // A loop and not a single test, because fillRow can succeed without completing a byte.
  while (rowPos_ >= rowLen_) {
    if (!fillRow()) return -1;
  }
  return rowBuf_[rowPos_++];
}

int JPXStream::peekByte() {
  if (ended_) return -1;
  while (rowPos_ >= rowLen_) {
    if (!fillRow()) return -1;
  }
  return rowBuf_[rowPos_];
}

// Copies up to n bytes across row boundaries and returns how many were delivered; fewer than n
// means the image has ended.
int JPXStream::readBlock(unsigned char* buffer, int n) {
  if (ended_) return 0;
  int done = 0;
  while (done < n) {
    // A refill that completed no byte makes take 0 below, and the loop simply comes back here for
    // the next row.
    if (rowPos_ >= rowLen_ && !fillRow()) break;
    uint64_t avail = rowLen_ - rowPos_;
    int take = avail < static_cast<uint64_t>(n - done) ? static_cast<int>(avail) : n - done;
    std::memcpy(buffer + done, rowBuf_ + rowPos_, static_cast<size_t>(take));
    rowPos_ += static_cast<uint64_t>(take);
    done += take;
  }
  return done;
}
