// DCTStream: the DCTDecode filter. Decodes Huffman-coded baseline, extended sequential and
// progressive JPEG data (ITU-T T.81), 8-bit precision, 1 to 4 components, with restart
// intervals and the YCbCr-to-RGB and YCCK-to-CMYK transforms, and delivers the samples line
// by line, pixel by pixel, components interleaved.
//
// Two modes, chosen at rewind:
//  - row mode (a sequential frame whose first scan holds every component): one row of MCUs
//    is decoded each time the previous one has been read out; damaged entropy data costs the
//    rest of its restart interval, which is delivered grey;
//  - whole-frame mode (progressive, or components in separate scans): every scan is decoded
//    at rewind into coefficient buffers (16-bit, at each component's own resolution); the
//    rows of MCUs are then transformed and colour-converted as they are read.
#pragma once
#include <cstdint>

#include "codecs/CodecInput.h"
#include "reader/Stream.h"

struct DCTComponentSpec {
  int id = 0;
  int h = 1, v = 1;  // sampling factors
  int quantTable = 0;
  int prevDC = 0;  // DC predictor
};

struct DCTScanSpec {
  bool inScan[4] = {false, false, false, false};
  int numComps = 0;
  int dcTable[4] = {0, 0, 0, 0};
  int acTable[4] = {0, 0, 0, 0};
  int ss = 0, se = 0, ah = 0, al = 0;
};

// A Huffman table as the DHT segment defines it, with look-up tables for the next
// kLookBits bits: `look` gives (code length << 8) | symbol, or 0 when the code is longer;
// `fastAc` gives, for an AC symbol whose code and extra bits both fit, the coefficient value
// times 65536 | run << 8 | bits used (end of block: run 64, value 0), else 0; `fastDc` the
// same for a DC difference (value times 65536 | bits used), else 0. Eleven bits: at high
// qualities most AC codes together with their extra bits still fit one read.
struct DCTHuffmanCodes {
  static constexpr int kLookBits = 11;
  uint8_t firstSymbol[17];
  uint16_t firstCode[17];
  uint16_t numCodes[17];
  uint8_t symbols[256];
  uint16_t look[1 << kLookBits];
  int32_t fastAc[1 << kLookBits];
  int32_t fastDc[1 << kLookBits];
  void buildLookup();
};

class DCTStream : public FilterStream {
 public:
  DCTStream(Stream* source, int colourTransform);
  ~DCTStream() override;

  StreamKindCode streamKind() override { return streamDCT; }
  void rewind() override;
  void finish() override;
  int readByte() override {
    if (outPos_ < outEnd_ || nextMcuRow()) return delivered_[outPos_++];
    return -1;
  }
  int peekByte() override {
    if (outPos_ < outEnd_ || nextMcuRow()) return delivered_[outPos_];
    return -1;
  }
  int readBlock(unsigned char* buffer, int n) override;
  ByteString* psFilterText(int psLevel, const char* indent) override;
  bool producesBinary(bool last) override;

  // Frame facts after a rewind (0 when the headers failed).
  int width() const { return width_; }
  int height() const { return height_; }
  int numComponents() const { return numComps_; }

 private:
  void releaseBuffers();

  // Headers (T.81 B.2).
  int read16();
  int nextMarker();
  bool readHeaders(bool betweenScans);
  bool readFrameHeader(bool progressive);
  bool readScanHeader();
  bool readQuantTables();
  bool readHuffmanTables();
  bool readRestartInterval();
  bool readApp0();
  bool readApp14();

  // Entropy-coded data.
  void fillBits();
  // The block decoders keep the bit buffer in locals (buf, count) and read it through these
  // in-line forms; the members hold it between blocks and for the rare paths.
  bool fillBitsFast(uint64_t& buf, int& count);
  void refillBits(uint64_t& buf, int& count);
  int decodeSymbolBits(const DCTHuffmanCodes& table, uint64_t& buf, int& count);
  int receiveExtendBits(int n, uint64_t& buf, int& count);
  int decodeSymbol(const DCTHuffmanCodes& table);
  bool blockFailed();
  void startRestartInterval();
  bool restartCheck();
  template <bool Dequantise, bool SmallQuant = false>
  bool decodeSequentialBlock(int c, int32_t* block, unsigned* acRows);
  bool decodeProgressiveBlock(int c, int16_t* stored);
  bool decodeScan();

  // Samples.
  bool setUpRowBuffers();
  void decodeMcuRow();
  void resumeAtRestartMarker();
  void transformMcuRow();
  void convertMcuRow();
  bool nextMcuRow();
  void checkEndMarker();

  int colourTransform_;
  CodecInput in_;

  bool progressive_ = false;
  bool interleaved_ = false;
  bool jfif_ = false;
  bool rowMode_ = false;
  int width_ = 0, height_ = 0;
  int numComps_ = 0;
  int mcuWidth_ = 8, mcuHeight_ = 8;
  int mcusX_ = 0, mcusY_ = 0;
  int restartInterval_ = 0;
  DCTComponentSpec comps_[4];
  DCTScanSpec scan_;
  uint16_t quant_[4][64];
  uint16_t quantZigzag_[4][64];  // the same tables in zig-zag order
  // Tables whose entries are all at most 32: a value from the one-read AC table (at most
  // 1023) times any of them stays within 16 bits, so it needs no clamp.
  bool quantSmall_[4] = {false, false, false, false};
  DCTHuffmanCodes dcTables_[4];
  DCTHuffmanCodes acTables_[4];

  // Entropy decoder state. The bit buffer is left-aligned; it stops filling at a marker or
  // at the end of the data, and bitCount_ below 0 means bits past that point were used.
  uint64_t bitBuf_ = 0;
  int bitCount_ = 0;
  bool markerHit_ = false;
  bool dataEnded_ = false;
  // Whether this pass reported that the entropy-coded data ended early.
  bool endReported_ = false;
  // Row mode: the current restart interval's entropy data is lost (its blocks decode as
  // zero coefficients), and whether another interval can still be found.
  bool entropyLost_ = false;
  bool noMoreIntervals_ = false;
  bool greyRowReady_ = false;  // the output buffer holds a whole grey row of MCUs
  int restartCountdown_ = 0;
  int nextRestartMarker_ = 0xd0;
  int eobRun_ = 0;

  // Whole-frame coefficients, per component: rows of blocksWide_ blocks of 64, MCU rows x v
  // block rows.
  int16_t* coefs_[4] = {nullptr, nullptr, nullptr, nullptr};
  int blocksWide_[4] = {0, 0, 0, 0};

  // One MCU row of samples per component at its own resolution, and the delivered lines.
  uint8_t* planes_[4] = {nullptr, nullptr, nullptr, nullptr};
  int planeStride_[4] = {0, 0, 0, 0};
  uint8_t* upsampled_ = nullptr;  // numComps_ lines of width_ bytes
  uint8_t* out_ = nullptr;        // mcuHeight_ lines of width_ x numComps_ bytes
  // The lines being delivered: out_, or for one component whose plane rows are exactly the
  // image's width, the plane itself (no copy).
  const uint8_t* delivered_ = nullptr;
  int64_t outPos_ = 0, outEnd_ = 0;
  int mcuRow_ = 0;  // next MCU row to deliver
  bool ended_ = true;
};
