// The threshold matrix that turns grey levels into the black and white pixels of Mono1 output.
#pragma once
#include <cstdint>

struct SplashHalftoneParams {
  int32_t type;  // 0 dispersed, 1 clustered dot, 2 stochastic clustered dot
  int32_t size;
  int32_t dotRadius;
  double gamma;
  double blackThreshold;
  double whiteThreshold;
};

class SplashHalftone {
 public:
  // Built from the parameters (the default ones when null): a power-of-two matrix of at least
  // 2 x 2 and at most limits::kMaxHalftoneSize on a side, whose thresholds are never 0.
  explicit SplashHalftone(const SplashHalftoneParams* params);
  SplashHalftone(const SplashHalftone& other);
  SplashHalftone& operator=(const SplashHalftone&) = delete;
  ~SplashHalftone();

  // A grey level passes (the Mono1 pixel is white) when it reaches the cell's threshold.
  bool passes(int x, int y, uint8_t value) const { return value >= matrix[(y & mask) * size + (x & mask)]; }

  // Type 0, size 2, dot radius 2, gamma 1, black 0, white 1.
  static const SplashHalftoneParams kDefaultParams;

  uint8_t* matrix;  // size x size thresholds, row by row
  int32_t size;
  int32_t mask;

 private:
  void buildDispersed(int i, int j, int value, int delta, int offset);
  void buildClusteredDot();
  void buildStochasticClusteredDot(int radius);
};
