// Streams: the pull sources of bytes with one byte of look-ahead that every byte of a
// document passes through. Base streams read raw bytes from a place (FileStream, MemStream,
// EmbedStream) and carry the stream dictionary; filter streams read from a source stream
// and transform its bytes. A PDF stream object becomes a chain: a base stream, optionally a
// DecryptStream, then one decoding filter per Filter entry.
//
// Ownership: decoding filters, DecryptStream and EOFStream delete their source; encoders
// delete their source only when it is itself an encoder; EmbedStream never deletes its
// source, FileStream never closes its file, MemStream never frees its buffer. Only the top
// of a chain is reference counted (by the PdfValue slots that hold it).
//
// Rules settled here for the whole engine:
//  - A BaseStream takes its dictionary value over by moving it (no copy, no count change);
//    the caller must not release it afterwards. This holds for MemStream too.
//  - Stream::createFilter takes (name, source, params) in that order.
//  - memAlloc with a size of 0 or less gives null (see foundation/Memory.h).
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

class BaseStream;
class ByteString;
class PdfDict;

enum StreamKindCode {
  streamFile = 0,
  streamASCIIHex = 1,
  streamASCII85 = 2,
  streamLZW = 3,
  streamRunLength = 4,
  streamCCITTFax = 5,
  streamDCT = 6,
  streamFlate = 7,
  streamJBIG2 = 8,
  streamJPX = 9,
  streamOther = 10,
};

// The colour mode that Stream::queryImageParams can report.
enum StreamColourMode {
  streamCSNone = 0,
  streamCSDeviceGray = 1,
  streamCSDeviceRGB = 2,
  streamCSDeviceCMYK = 3,
};

class Stream {
 public:
  Stream() = default;
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  virtual StreamKindCode streamKind() = 0;
  // Restarts reading at the first byte.
  virtual void rewind() = 0;
  // Ends a reading pass.
  virtual void finish() {}
  // Next byte 0..255, or -1 at the end.
  virtual int readByte() = 0;
  virtual int peekByte() = 0;
  // The byte before the predictor (LZW and Flate only).
  virtual int getRawChar();
  // One line without its ending; null at the end. A size of 1 or less gives "".
  virtual char* readLine(char* buffer, int size);
  virtual int32_t tellPos() = 0;
  // direction >= 0: from the start; negative: position bytes before the end.
  virtual void setPos(uint32_t pos, int direction) = 0;
  // The PostScript filters that decode the stream, or null when none can be written.
  virtual ByteString* psFilterText(int psLevel, const char* indent);
  // Whether the stored bytes under all filters are binary.
  virtual bool producesBinary(bool last) = 0;
  virtual BaseStream* rootStream() = 0;
  virtual Stream* unfilteredStream() = 0;
  virtual PdfDict* streamDict() = 0;
  virtual bool isEncodingFilter() { return false; }
  virtual void queryImageParams(int* bitsPerComponent, StreamColourMode* colourMode);
  virtual Stream* sourceStream() { return nullptr; }

  // Reads up to n bytes; returns the count read (less only at the end). Streams that can
  // copy in bulk override it; the default loops over readByte.
  virtual int readBlock(unsigned char* buffer, int n);
  // Whether a filter may pull bytes from this stream ahead of its need (in blocks). False
  // when something else goes on reading the bytes behind the filtered data: an unlimited
  // EmbedStream (an inline image inside a content stream) or a filter over one.
  virtual bool allowsReadAhead() { return true; }

  // The filter factory. applyFilters builds the chain of decoding filters that the Filter
  // (or F) and DecodeParms (or DP) entries of a stream dictionary name, over this stream;
  // it returns the top of the chain, or this stream when there is no filter (a null
  // dictionary has none). createFilter builds one filter by name over a source, which it
  // takes over; messages carry this stream's position. An unknown name is reported and
  // gives an EOFStream over the source.
  Stream* applyFilters(PdfDict* dict);
  Stream* createFilter(const char* name, Stream* source, const PdfValue& params);

  void incRef() { ++refCount_; }
  int decRef() { return --refCount_; }
  int refCount() const { return refCount_; }

 private:
  int refCount_ = 1;
};

class BaseStream : public Stream {
 public:
  // Takes the dictionary value over by moving it.
  explicit BaseStream(const PdfValue& dict);
  ~BaseStream() override;

  bool producesBinary(bool last) override { return last; }
  BaseStream* rootStream() override { return this; }
  Stream* unfilteredStream() override { return this; }
  PdfDict* streamDict() override { return dict_.isDict() ? dict_.dictValue() : nullptr; }

  // A new stream of the same class over a byte range; the dictionary is taken over.
  virtual Stream* makeSubStream(uint32_t start, bool limited, uint32_t length, const PdfValue& dict) = 0;
  virtual ByteString* sourceFileName() { return nullptr; }
  virtual uint32_t getStart() = 0;
  virtual void moveStart(int32_t delta) = 0;

  // The dictionary value (for code that needs the value rather than the dictionary).
  PdfValue* dictValue() { return &dict_; }

 protected:
  PdfValue dict_;
};

class FilterStream : public Stream {
 public:
  explicit FilterStream(Stream* source) : source_(source) {}
  ~FilterStream() override;

  void finish() override { source_->finish(); }
  int32_t tellPos() override { return source_->tellPos(); }
  void setPos(uint32_t pos, int direction) override;
  BaseStream* rootStream() override { return source_->rootStream(); }
  Stream* unfilteredStream() override { return source_->unfilteredStream(); }
  PdfDict* streamDict() override { return source_->streamDict(); }
  Stream* sourceStream() override { return source_; }
  bool allowsReadAhead() override { return source_->allowsReadAhead(); }

 protected:
  Stream* source_;
};

// A filter that delivers no data: it stands for a filter with an unknown or bad name.
class EOFStream : public FilterStream {
 public:
  explicit EOFStream(Stream* source) : FilterStream(source) {}
  ~EOFStream() override;
  StreamKindCode streamKind() override { return streamOther; }
  void rewind() override {}
  int readByte() override { return -1; }
  int peekByte() override { return -1; }
  ByteString* psFilterText(int, const char*) override { return nullptr; }
  bool producesBinary(bool) override { return false; }
};
