// Box-filter and replication resampling of a w x h source of interleaved byte channels to a
// sw x sh target, as the image-mask and image painters use it. Only a window of the target
// is produced: the painters ask for the part that lies inside the clip, so an image scaled
// far beyond the pixmap costs no more than the pixels that can be painted.
#pragma once
#include <cstdint>

// Reads the next source row into w x channels bytes; true when every later row is the same
// one (it is then not called again). Otherwise called exactly h times by a resampling.
typedef bool (*SplashResampleRead)(void* data, uint8_t* line);
// Receives target row ty of the window (0 = the window's first row): ww x channels values.
typedef void (*SplashResampleEmit)(void* data, int ty, const uint8_t* values);

struct SplashResampleJob {
  int w, h;         // source size
  int sw, sh;       // full target size
  int channels;     // interleaved byte channels per sample (1 to 5)
  uint32_t factor;  // 255 for masks (samples 0 or 1), 1 for images
  int wx, wy;       // window origin in the target
  int ww, wh;       // window size (may be empty: the source is then only read)
  SplashResampleRead read;
  SplashResampleEmit emit;
  void* data;
};

// Runs the job. Shrinking axes average boxes of source samples by a Bresenham walk, (sum x
// ((factor << 23) / samples)) >> 23; growing axes replicate. False (and the source is not
// read) when the working buffers cannot be allocated.
bool splashResample(const SplashResampleJob& job);
