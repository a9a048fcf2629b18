/*
 * Decodes variable-width LZW codes from the source stream into bytes. getCode cuts one code from
 * the bit buffer, processNextCode expands it into seqBuf_ and adds a table entry, and readRawBytes
 * hands out what lies between seqIndex_ and seqLength_. With a predictor, readers go through it,
 * and it pulls its raw bytes from this object. Once eof_ is set, no more codes are read until
 * rewind.
 */
#include "reader/LZWStream.h"

#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "reader/FilterText.h"

LZWStream::LZWStream(Stream* source, int predictor, int columns, int colors, int bitsPerComponent, int earlyChange)
    : FilterStream(source), earlyChange_(earlyChange) {
  std::memset(table_, 0, sizeof(table_));
  std::memset(seqBuf_, 0, sizeof(seqBuf_));
  predictor_ = PredictorDecoder::make(this, predictor, columns, colors, bitsPerComponent);
  clearTable();
}

LZWStream::~LZWStream() {
  delete predictor_;
  delete source_;
}

void LZWStream::rewind() {
  source_->rewind();
  eof_ = false;
  inputBuf_ = 0;
  inputBits_ = 0;
  clearTable();
  if (predictor_) predictor_->restart();
}

void LZWStream::clearTable() {
  // Codes 256 and 257 mean clear and end, so new entries start at 258. prevCode_ needs no reset,
  // because first_ keeps it unused until a code has been read.
  nextCode_ = 258;
  nextBits_ = 9;
  seqIndex_ = seqLength_ = 0;
  first_ = true;
}

int LZWStream::getCode() {
  while (inputBits_ < nextBits_) {
    int c = source_->readByte();
    if (c < 0) return -1;
    inputBuf_ = (inputBuf_ << 8) | static_cast<uint32_t>(c);
    inputBits_ += 8;
  }
  // The unread bits are the low inputBits_ bits, oldest on top: with 16 held and a 9-bit code, the
  // shift is 7 and the mask 0x1ff.
  int code = static_cast<int>((inputBuf_ >> (inputBits_ - nextBits_)) & ((1u << nextBits_) - 1));
  inputBits_ -= nextBits_;
  return code;
}

bool LZWStream::processNextCode() {
  if (eof_) return false;
  int code;
  for (;;) {
    code = getCode();
    if (code < 0 || code == 257) {
      eof_ = true;
      return false;
    }
    if (code != 256) break;
    clearTable();
  }
  if (nextCode_ >= kTableSize) {
    reportError(tellPos(), "Bad LZW stream - expected clear-table code");
    clearTable();
  }
  // Taken before seqLength_ changes, because the new entry is the previous sequence plus one byte.
  int nextLength = seqLength_ + 1;
  if (code < 256) {
    seqBuf_[0] = static_cast<unsigned char>(code);
    seqLength_ = 1;
  } else if (code < nextCode_) {
    seqLength_ = table_[code].length;
    int j = code;
    // An entry stores its last byte and the code of its prefix, so the sequence is filled from the
    // back until j is a plain byte.
    for (int i = seqLength_ - 1; i > 0; --i) {
      seqBuf_[i] = table_[j].tail;
      j = table_[j].head;
    }
    seqBuf_[0] = static_cast<unsigned char>(j);
  } else if (code == nextCode_ && !first_) {
    // The previous sequence followed by its own first byte.
    seqBuf_[seqLength_] = static_cast<unsigned char>(newChar_);
    ++seqLength_;
  } else {
    // A code past the table (or the next code right after a clear, which has no sequence).
    reportError(tellPos(), "Bad LZW stream - unexpected code");
    eof_ = true;
    return false;
  }
  newChar_ = seqBuf_[0];
  if (first_) {
    first_ = false;
  } else {
    table_[nextCode_].length = nextLength;
    table_[nextCode_].head = prevCode_;
    table_[nextCode_].tail = static_cast<unsigned char>(newChar_);
    ++nextCode_;
    // With earlyChange_ 1 the width grows to 10 bits once nextCode_ is 511, with 0 at 512.
    if (nextCode_ + earlyChange_ == 512)
      nextBits_ = 10;
    else if (nextCode_ + earlyChange_ == 1024)
      nextBits_ = 11;
    else if (nextCode_ + earlyChange_ == 2048)
      nextBits_ = 12;
  }
  prevCode_ = code;
  seqIndex_ = 0;
  return true;
}

int LZWStream::readRawBytes(unsigned char* buffer, int n) {
  int done = 0;
  while (done < n) {
    if (eof_) break;
    if (seqIndex_ >= seqLength_ && !processNextCode()) break;
    int take = seqLength_ - seqIndex_;
    if (take > n - done) take = n - done;
    std::memcpy(buffer + done, seqBuf_ + seqIndex_, take);
    seqIndex_ += take;
    done += take;
  }
  return done;
}

int LZWStream::readBlock(unsigned char* buffer, int n) {
  if (predictor_) return predictor_->readBlock(buffer, n);
  return readRawBytes(buffer, n);
}

ByteString* LZWStream::psFilterText(int psLevel, const char* indent) {
  if (psLevel < 2 || predictor_) return nullptr;
  ByteString* s = source_->psFilterText(psLevel, indent);
  if (!s) return nullptr;
  s->appendCString(indent)->appendCString("<< ");
  if (!earlyChange_) s->appendCString("/EarlyChange 0 ");
  s->appendCString(">> /LZWDecode filter\n");
  return s;
}
