// ImageSampleReader: unpacks the rows of a decoded image stream into one byte per sample
// for the output devices. Every row starts on a byte boundary of the stream; bytes past the
// end of the data read as all ones (255 for 8-bit samples). A 16-bit sample gives its high
// byte.
#pragma once
#include <cstdint>

class Stream;

class ImageSampleReader {
 public:
  // The stream is not owned. A row of width x components samples is checked against
  // limits::kMaxImageRowSamples and allocated fallibly: when that fails (or an argument is
  // not positive, or bits is not 1, 2, 4, 8 or 16) the reader is not ok, readRow gives null
  // and readPixel false.
  ImageSampleReader(Stream* stream, int width, int components, int bits);
  ~ImageSampleReader();
  ImageSampleReader(const ImageSampleReader&) = delete;
  ImageSampleReader& operator=(const ImageSampleReader&) = delete;

  bool isOk() const { return row_ != nullptr; }
  // Rewinds the stream; the next readPixel reads a new row.
  void start();
  // Reads and unpacks one row; the buffer stays valid until the next read.
  unsigned char* readRow();
  // Reads one row as it is packed (bytes past the end of the data all ones), for a reader
  // that unpacks it itself; valid until the next read. readPixel then starts a new row.
  const unsigned char* readPackedRow();
  // True when the last row read found no data at all (the stream had ended before it): it
  // and every later row are all samples with every bit set.
  bool dataEnded() const { return ended_; }
  // Copies the components of the next pixel.
  bool readPixel(unsigned char* pixel);

 private:
  Stream* stream_;
  int components_;
  int bits_;
  int samplesPerRow_ = 0;
  int rowBytes_ = 0;
  unsigned char* row_ = nullptr;
  unsigned char* packed_ = nullptr;
  int next_ = 0;
  bool ended_ = false;
};
