// DeviceNRecoder: a stream that turns the samples of a DeviceN image into 8-bit samples of
// the space's alternate, through its tint transform. PostScript level 2 has no DeviceN, so
// the PostScript device sends such images in the alternate space.
#pragma once
#include "reader/Stream.h"

class ImageColorDecoder;
class ImageSampleReader;

class DeviceNRecoder : public FilterStream {
 public:
  // The colour map belongs to the caller and must describe a DeviceN space.
  DeviceNRecoder(Stream* source, int width, int height, ImageColorDecoder* colorMap);
  ~DeviceNRecoder() override;

  StreamKindCode streamKind() override { return streamOther; }
  void rewind() override;
  int readByte() override;
  int peekByte() override;
  ByteString* psFilterText(int, const char*) override { return nullptr; }
  bool producesBinary(bool) override { return true; }
  bool isEncodingFilter() override { return true; }

 private:
  bool nextPixel();

  int32_t width_, height_;
  ImageColorDecoder* colorMap_;
  ImageSampleReader* reader_ = nullptr;
  int32_t buffer_[32] = {};
  int64_t pixelIndex_ = 0;
  int32_t bufferIndex_ = 32;
  int32_t bufferSize_;
};
