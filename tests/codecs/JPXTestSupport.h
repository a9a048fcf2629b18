// Helpers of the JPXDecode tests: decoding through JPXStream, unpacking its output, making
// streams with the reference encoder, reading the reference decoder's PGX files, and a
// builder for hand-made codestreams and JP2 boxes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace jpx_test {

struct Decoded {
  bool ok = false;
  std::string bytes;     // everything the stream delivered
  uint32_t components = 0;
  std::vector<int> precision;
};

// Decodes data through a JPXStream over a MemStream and reads the stream to its end.
Decoded decode(const std::string& data);

// The samples of bytes packed at the given precisions (pixel-interleaved, MSB first, rows
// not padded); signed components are sign-extended.
std::vector<int32_t> unpack(const std::string& bytes, const std::vector<int>& precision,
                            const std::vector<bool>& isSigned, uint64_t pixels);

// Deterministic test image: one plane of w x h samples of the given precision.
std::vector<int32_t> makePlane(uint32_t w, uint32_t h, int bits, bool isSigned, uint32_t seed);

struct Plane {
  uint32_t width = 0, height = 0;
  int bits = 8;
  bool isSigned = false;
  std::vector<int32_t> samples;
};

// The reference encoder over planar raw input; returns the codestream, or "" when it fails.
std::string opjCompress(const std::vector<Plane>& planes, uint32_t width, uint32_t height,
                        const std::vector<std::pair<int, int>>& subsampling, const std::vector<std::string>& options,
                        const std::string& dir);
// The reference decoder (one thread) into one PGX file per component.
bool opjDecompress(const std::string& codestream, const std::string& dir, std::vector<Plane>* planes);
// The codestream inside a JP2 file (the data of its first "jp2c" box), or the data itself.
std::string codestreamOf(const std::string& data);

// Hand-made codestreams.
struct SizParams {
  uint32_t xs = 16, ys = 16, xo = 0, yo = 0, xt = 16, yt = 16, xto = 0, yto = 0;
  uint32_t components = 1;
  int precision = 8;
  bool isSigned = false;
  uint8_t xr = 1, yr = 1;
};
std::string marker(uint8_t code, const std::string& payload);
std::string sizSegment(const SizParams& p);
// COD with the given levels and code-block exponents (segment values, i.e. minus 2).
std::string codSegment(int levels, int xcb = 4, int ycb = 4, int layers = 1, int mct = 0, int transform = 1,
                       int progression = 0, int blockStyle = 0);
// QCD without quantisation, 3 * levels + 1 exponents (or the count given).
std::string qcdSegment(int levels, int count = -1);
// SOT + header segments + SOD + body, with Psot covering it all (or psot when given).
std::string tilePart(int tile, const std::string& header, const std::string& body, int partIndex = 0,
                     int64_t psot = -1);
// SOC + SIZ + COD + QCD + extra + tile-parts + EOC.
std::string codestream(const SizParams& siz, const std::string& cod, const std::string& qcd,
                       const std::string& extra, const std::string& tileParts, bool eoc = true);

// A JP2 box.
std::string box(const char* type, const std::string& payload);
std::string be16(uint32_t v);
std::string be32(uint32_t v);
// The signature and file type boxes, and a header box with "ihdr" and a "colr".
std::string jp2Start();
std::string jp2Header(uint32_t w, uint32_t h, uint32_t nc, uint8_t bpc, const std::string& colr,
                      const std::string& more = "");
std::string colrEnum(uint32_t cs, int8_t precedence = 0);

}  // namespace jpx_test
