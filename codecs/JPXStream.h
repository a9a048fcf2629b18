// JPXStream: the JPXDecode filter. It decodes a JPEG 2000 image (a JP2/JPX file or a bare
// codestream) when it is rewound and then delivers the samples of the image area row by
// row, each pixel's components in order, every sample packed at its component's precision.
//
// The decode runs in three stages:
//  - JPXStream.cc: the file boxes, the codestream's marker segments, tile set-up, output;
//  - JPXStreamPackets.cc: packet headers with their tag trees, the code-block bit modelling
//    over the MQ decoder, and dequantisation;
//  - JPXStreamReconstruct.cc: the inverse wavelet transform, the inverse component
//    transform and the level shift.
//
// The source is read into memory first, so every offset and length taken from the data is
// checked against one buffer. Packets only record where each code-block's bytes are; the
// code-blocks are decoded when the codestream is complete, each from its whole code-word.
// Everything that the data sizes is allocated fallibly and counted against a budget:
// limits::kCodecMemoryBudget, raised to what the decoded size needs (limits::
// kJPXBudgetBytesPerSample a sample) for images up to limits::kMaxJPXSamples samples.
#pragma once
#include <cstdint>

#include "foundation/Limits.h"
#include "reader/Stream.h"

// Step sizes kept per tile-component: 3 per decomposition level and the LL band's.
namespace jpx {
constexpr int kMaxStepValues = 3 * limits::kMaxJPXLevels + 1;
}  // namespace jpx

// The colour space of the "colr" box, as far as it was accepted.
struct JPXColrBox {
  int method = 0;
  int precedence = 0;
  uint32_t enumCS = 0;
};

// Coding and quantisation values of one tile-component, from COD/COC, QCD/QCC and RGN.
struct JPXCodingParams {
  uint8_t codingStyle = 0;   // Scod bit 0: precinct sizes given
  uint8_t levels = 0;        // NL
  uint8_t xcb = 0, ycb = 0;  // code-block exponents (segment value + 2)
  uint8_t blockStyle = 0;
  uint8_t transform = 0;     // 0 irreversible 9-7, 1 reversible 5-3
  uint8_t quantStyle = 0;    // low 5 bits the style, top 3 the guard bits
  uint8_t roiShift = 0;      // RGN max-shift value
  uint16_t stepCount = 0;
  uint8_t fromComponentCod = 0;   // set by a COC (a COD of the same header level defers)
  uint8_t fromComponentQcd = 0;   // set by a QCC
  uint8_t precincts[limits::kMaxJPXLevels + 1];  // PPx | PPy << 4 per resolution level
  uint16_t steps[jpx::kMaxStepValues];
};

// Tag-tree node.
struct JPXTagNode {
  uint32_t value;
  bool finished;
};

// One code-block of a band.
struct JPXBlock {
  uint32_t x0, y0, x1, y1;  // in band coordinates
  bool seen;                // included in an earlier packet
  bool included;            // included in the current packet
  uint8_t Lblock;
  uint32_t zeroBitPlanes;
  uint32_t passes;          // coding passes over all packets
  uint32_t newPasses;       // in the current packet
  uint32_t dataLength;      // bytes in the current packet
  uint32_t totalLength;     // bytes over all packets
  int32_t firstSegment;     // chain of data segments in the tile's pool, -1 for none
  int32_t lastSegment;
};

// A run of code-block bytes in the input buffer.
struct JPXSegment {
  uint32_t offset;
  uint32_t length;
  int32_t next;
};

// A subband: HL, LH, HH above level 0, LL at level 0.
struct JPXBand {
  uint32_t x0, y0, x1, y1;
  uint8_t orientation;       // 0 LL, 1 HL, 2 LH, 3 HH
  uint32_t blocksAcross, blocksDown;
  int treeDepth;
  JPXTagNode* inclusion;
  JPXTagNode* zeroPlanes;
  JPXBlock* blocks;
  // Reconstruction: top left of the band in the tile-component array (the bands of each
  // level are kept side by side, the low band at the top left).
  uint32_t arrayX, arrayY;
  // Dequantisation: magnitude m decoded over n bit-planes becomes m * 2^(shift - n),
  // times factor when the band is quantised (factor 0: not quantised).
  int shift;
  double factor;
  int magnitudeBits;         // M_b (T.800 E-2), which the region of interest needs
};

struct JPXLevel {
  uint32_t x0, y0, x1, y1;
  uint8_t ppx, ppy;
  uint8_t bandCount;
  JPXBand bands[3];
};

// One tile-component.
struct JPXComponentState {
  bool isSigned;
  int precision;
  uint32_t xr, yr;            // XRsiz, YRsiz
  JPXCodingParams params;
  uint32_t x0, y0, x1, y1;    // tile-component box
  uint32_t width, height;
  int32_t* samples;           // width x height
  JPXLevel* levels;           // NL + 1
};

struct JPXTileState {
  bool headerRead;            // its first tile-part has come
  bool setUp;                 // records built
  uint8_t progression;
  uint16_t layers;
  uint8_t mct;
  uint8_t codingStyle;        // Scod bits 1 (SOP) and 2 (EPH)
  uint32_t x0, y0, x1, y1;
  uint32_t maxLevels;
  // Packet position and progress.
  uint32_t posComponent, posLevel, posLayer;
  uint64_t packetsLeft;
  JPXComponentState* components;
  JPXSegment* segments;
  uint32_t segmentCount, segmentCapacity;
};

struct JPXImageLayout {
  uint32_t xSize, ySize, xOffset, yOffset;
  uint32_t xTileSize, yTileSize, xTileOffset, yTileOffset;
  uint32_t components;
  uint32_t tilesAcross, tilesDown;
  JPXTileState* tiles;
};

// Per-component values of SIZ.
struct JPXSizComponent {
  bool isSigned;
  uint8_t precision;
  uint8_t xr, yr;
};

class MQContextTable;

class JPXStream : public FilterStream {
 public:
  explicit JPXStream(Stream* source);
  ~JPXStream() override;

  StreamKindCode streamKind() override { return streamJPX; }
  void rewind() override;
  void finish() override;
  int readByte() override;
  int peekByte() override;
  int readBlock(unsigned char* buffer, int n) override;
  ByteString* psFilterText(int psLevel, const char* indent) override;
  bool producesBinary(bool last) override;
  void queryImageParams(int* bitsPerComponent, StreamColourMode* colourMode) override;

  // What the last rewind found: whether the image decoded, and its components.
  bool decodeOk() const { return ok_; }
  uint32_t imageComponents() const { return layout_.components; }
  uint32_t imageWidth() const { return layout_.xSize - layout_.xOffset; }
  uint32_t imageHeight() const { return layout_.ySize - layout_.yOffset; }
  int componentPrecision(uint32_t c) const;

 private:
  // Bounds-checked big-endian reader over the input buffer.
  struct Reader {
    const uint8_t* data;
    uint64_t pos, end;
    bool u8(uint32_t* v);
    bool u16(uint32_t* v);
    bool u32(uint32_t* v);
    bool skip(uint64_t n);
    uint64_t left() const { return end > pos ? end - pos : 0; }
  };
  enum QueryResult { queryDone, queryNeedMore };
  // Where the output takes one component's samples in the current tile row.
  struct OutputComponent {
    const int32_t* row;
    uint32_t x0, width;
    int32_t fill;
  };

  // Memory.
  void* allocData(int64_t bytes);
  void* allocZeroed(int64_t count, int64_t size);
  void freeData(void* p);
  bool loadSource(int64_t maxBytes, bool* complete);
  void release();
  void releaseDecodeBuffers();
  int32_t errorPos() const;

  // File layer and codestream headers (JPXStream.cc).
  bool readFileBoxes();
  bool readBoxHeader(Reader* r, uint32_t* type, uint64_t* dataLength, bool* toEnd, bool* invalid, bool quiet);
  bool readColourSpecBox(Reader r, uint64_t dataLength);
  QueryResult scanParams(int* bpc, StreamColourMode* mode);
  QueryResult scanSizeSegment(Reader r, int* bpc, StreamColourMode* mode);
  bool decodeCodestream(Reader r);
  bool nextMarkerSegment(Reader* r, uint32_t* code, uint32_t* segLength);
  bool readSiz(Reader r);
  JPXCodingParams* paramsFor(JPXTileState* tile, uint32_t c);
  bool readComponentIndex(Reader* r, uint32_t* c);
  bool readCodingValues(Reader* r, JPXCodingParams* out, bool precincts);
  bool readQuantValues(Reader* r, JPXCodingParams* out);
  bool applyCodingSegment(uint32_t code, Reader seg, JPXTileState* tile);
  bool decodeTilePart(Reader* r, uint32_t segLength);
  bool checkSteps(const JPXCodingParams& p);
  bool setUpTile(uint32_t tileIndex);
  bool setUpBand(JPXBand* band, int xcb, int ycb);

  // Packets and code-blocks (JPXStreamPackets.cc).
  bool readPackets(uint32_t tileIndex, Reader* r, uint64_t end, bool toEnd);
  bool readOnePacket(JPXTileState* tile, Reader* r, uint64_t end);
  bool packetExists(const JPXTileState* tile, uint32_t c, uint32_t r) const;
  void nextPacketPosition(JPXTileState* tile);
  bool readHeaderBits(int n, uint32_t* value);
  bool readTagTree(JPXBand* band, JPXTagNode* tree, uint32_t bx, uint32_t by, uint32_t threshold,
                   bool toCompletion, uint32_t* value, bool* done);
  bool addSegment(JPXTileState* tile, JPXBlock* block, uint64_t offset, uint32_t length);
  bool decodeTileBlocks(JPXTileState* tile);
  bool decodeCodeBlock(JPXTileState* tile, JPXComponentState* comp, JPXBand* band, JPXBlock* block);

  // Reconstruction (JPXStreamReconstruct.cc).
  bool ensureWork(uint64_t positions);
  bool reconstructComponent(JPXComponentState* comp);
  void synthesizeLevel(JPXComponentState* comp, int r, uint32_t nx0, uint32_t ny0, uint32_t nx1, uint32_t ny1);
  bool finishTileSamples(JPXTileState* tile);

  // Output (JPXStream.cc).
  bool prepareOutput();
  bool fillRow();
  int32_t outputSample(uint32_t c, uint32_t x);

  bool ok_ = false;
  bool ended_ = true;
  int64_t liveBytes_ = 0;
  // The bytes liveBytes_ may reach: limits::kCodecMemoryBudget, raised by the SIZ segment to
  // what the image's samples need.
  int64_t budget_ = limits::kCodecMemoryBudget;
  uint8_t* input_ = nullptr;
  uint64_t inputLength_ = 0, inputCapacity_ = 0;
  int32_t inputPos_ = 0;   // source position of the first input byte (for messages)

  // File layer.
  uint32_t headerComponents_ = 0;  // NC of "ihdr"
  bool haveImageHeader_ = false;
  JPXColrBox colour_;
  bool haveColour_ = false;

  // Codestream.
  JPXImageLayout layout_ = {};
  JPXSizComponent* sizComponents_ = nullptr;
  JPXCodingParams* defaults_ = nullptr;   // main-header values per component
  uint8_t progression_ = 0, mct_ = 0, codingStyle_ = 0;
  uint16_t layers_ = 0;
  bool haveSiz_ = false, haveCod_ = false, haveQcd_ = false;

  // Packet-header bit reader.
  const uint8_t* bitData_ = nullptr;
  uint64_t bitPos_ = 0, bitEnd_ = 0;
  uint64_t bitBuf_ = 0;
  int bitCount_ = 0;
  bool lastWasFF_ = false;

  // Code-block and transform scratch.
  MQContextTable* contexts_ = nullptr;
  uint8_t* blockScratch_ = nullptr;
  uint32_t blockScratchSize_ = 0;
  uint8_t* codeword_ = nullptr;
  uint32_t codewordCapacity_ = 0;
  int32_t* work_ = nullptr;
  uint64_t workSize_ = 0;

  // Output.
  OutputComponent* outComps_ = nullptr;
  bool allEightBit_ = false;
  uint32_t outY_ = 0;
  uint8_t* rowBuf_ = nullptr;
  uint64_t rowLen_ = 0, rowPos_ = 0;
  uint32_t outBits_ = 0;
  int outBitCount_ = 0;
  bool outputDone_ = true;
};
