// EmbedStream: a window on bytes that another stream is delivering (inline images, objects
// packed in an object stream). It never owns its source and always continues where the
// source stands.
#pragma once
#include "reader/Stream.h"

class EmbedStream : public BaseStream {
 public:
  EmbedStream(Stream* source, const PdfValue& dict, bool limited, int32_t length);
  ~EmbedStream() override;

  StreamKindCode streamKind() override { return source_->streamKind(); }
  void rewind() override {}
  void finish() override {}
  int readByte() override;
  int peekByte() override;
  // The bytes asked for, no more: a block read is as exact as byte reads.
  int readBlock(unsigned char* buffer, int n) override;
  int32_t tellPos() override { return source_->tellPos(); }
  void setPos(uint32_t pos, int direction) override;
  // The source goes on with other data after an unlimited window.
  bool allowsReadAhead() override { return limited_; }

  Stream* makeSubStream(uint32_t start, bool limited, uint32_t length, const PdfValue& dict) override;
  uint32_t getStart() override;
  void moveStart(int32_t delta) override;

 private:
  Stream* source_;
  bool limited_;
  int32_t length_;
};
