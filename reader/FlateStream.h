// FlateStream: the FlateDecode filter, the engine's own inflater for zlib-wrapped deflate
// data (RFC 1950/1951), optionally followed by a PNG or TIFF predictor.
//
// Decoding is done in chunks into a window buffer: 32 KiB of history followed by the room
// for the next chunk, so that back-references copy within one buffer and bytes are handed
// out straight from it. Huffman codes are decoded through two-level tables (a root table
// indexed by the next bits and sub-tables for the longer codes), with a fast loop that
// works while enough input is buffered and a careful byte-wise path near the end of the
// input. Input is read in blocks when the source allows read-ahead, else byte by byte.
//
// Bad data: the messages of the decoder are reported with the stream's position; bytes
// decoded before a fault stay delivered, then the stream ends (-1). Rewinding clears the
// window, so every pass over a damaged stream gives the same bytes.
#pragma once
#include <cstdint>

#include "reader/PredictorDecoder.h"
#include "reader/Stream.h"

// A decoding table: entries[0 .. 2^rootBits) is the root, indexed by the next rootBits input
// bits; an entry of kind "sub-table" points at 2^subBits more entries indexed by the bits
// that follow. maxLen is the longest code length (0: every look-up fails).
struct FlateCodeTable {
  uint32_t* entries = nullptr;
  int capacity = 0;
  int rootBits = 0;
  int subBits = 0;
  int maxLen = 0;
};

class FlateStream : public FilterStream, private PredictorSource {
 public:
  // A predictor other than 1 is applied when its parameters are usable.
  FlateStream(Stream* source, int predictor, int columns, int colors, int bitsPerComponent);
  ~FlateStream() override;

  StreamKindCode streamKind() override { return streamFlate; }
  void rewind() override;
  int readByte() override {
    if (predictor_) return predictor_->readByte();
    return (readPos_ < writePos_ || fillWindow()) ? window_[readPos_++] : -1;
  }
  int peekByte() override {
    if (predictor_) return predictor_->peekByte();
    return (readPos_ < writePos_ || fillWindow()) ? window_[readPos_] : -1;
  }
  int getRawChar() override { return (readPos_ < writePos_ || fillWindow()) ? window_[readPos_++] : -1; }
  int readBlock(unsigned char* buffer, int n) override;
  // The position of the input actually consumed (read-ahead bytes not counted).
  int32_t tellPos() override;
  ByteString* psFilterText(int psLevel, const char* indent) override;
  bool producesBinary(bool) override { return source_->producesBinary(true); }

 private:
  int readRawBytes(unsigned char* buffer, int n) override;
  // Decodes more data into the window; false when the data have ended.
  bool fillWindow();
  void decodeSome();
  bool startBlock();
  bool readDynamicTables();
  void copyStored();
  void decodeCompressed();
  void fastLoop();
  bool slowStep();
  void failData();

  // Input.
  int nextInputByte() { return inPtr_ < inEnd_ ? *inPtr_++ : refillInput(); }
  int refillInput();
  void topUpInput();
  bool needBits(int n);
  int getBits(int n);
  bool decodeSymbol(const FlateCodeTable* table, uint32_t* entry);

  PredictorDecoder* predictor_ = nullptr;

  unsigned char* window_;
  int readPos_;
  int writePos_;
  // Set once decoding has written to the window since it was last cleared.
  bool windowDirty_ = false;

  unsigned char* inBuf_;
  const unsigned char* inPtr_;
  const unsigned char* inEnd_;
  bool inputEnded_ = false;
  bool readAhead_ = true;

  uint64_t bitBuf_ = 0;
  int bitCount_ = 0;

  bool compressed_ = false;
  int storedLeft_ = 0;
  bool endOfBlock_ = true;
  bool endOfData_ = true;

  FlateCodeTable litStore_;
  FlateCodeTable distStore_;
  FlateCodeTable codeLenStore_;
  const FlateCodeTable* lit_ = nullptr;
  const FlateCodeTable* dist_ = nullptr;
};
