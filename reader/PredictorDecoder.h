// PredictorDecoder: undoes the PNG (Predictor 10 and up) and TIFF (Predictor 2) predictors
// behind LZWDecode and FlateDecode data, one row at a time. It belongs to the filter that
// made it and reads that filter's bytes before the predictor through PredictorSource.
#pragma once
#include <cstdint>

// The bytes before the predictor, in bulk: up to n bytes, fewer only at the end of the data.
class PredictorSource {
 public:
  virtual int readRawBytes(unsigned char* buffer, int n) = 0;

 protected:
  ~PredictorSource() = default;
};

class PredictorDecoder {
 public:
  // Usable (isOk) only when width, components and bits are positive, components <= 32,
  // bits <= 16 and the row stays within limits::kMaxPredictorRowBytes; the owner drops a
  // decoder that is not ok and decodes without it.
  PredictorDecoder(PredictorSource* source, int predictor, int width, int components, int bits);
  ~PredictorDecoder();
  // The decoder a filter needs for its Predictor parameter: none for predictor 1 or for
  // parameters that are not usable (the filter then decodes without a predictor).
  static PredictorDecoder* make(PredictorSource* source, int predictor, int width, int components, int bits);
  PredictorDecoder(const PredictorDecoder&) = delete;
  PredictorDecoder& operator=(const PredictorDecoder&) = delete;

  bool isOk() const { return ok_; }
  bool isPng() const { return predictor_ >= 10; }
  // Back to the first row: the previous row becomes zeros and the row is empty.
  void restart();

  int readByte() {
    if (next_ >= rowBytes_ && !decodeRow()) return -1;
    return row_[next_++];
  }
  int peekByte() {
    if (next_ >= rowBytes_ && !decodeRow()) return -1;
    return row_[next_];
  }
  int readBlock(unsigned char* buffer, int n);

 private:
  // Reads and decodes the next row; false at the end of the data.
  bool decodeRow();
  void undoTiff();

  PredictorSource* source_;
  int predictor_;
  int width_;
  int components_;
  int bits_;
  int bytesPerPixel_ = 0;
  int rowBytes_ = 0;
  // The row being delivered and the row before it; both start with a zero margin of
  // bytesPerPixel_ bytes that stands for the pixel left of the first one.
  unsigned char* row_ = nullptr;
  unsigned char* prevRow_ = nullptr;
  int next_ = 0;
  bool ok_ = false;
};
