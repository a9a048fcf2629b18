/*
 * Supports JPEG 2000 tests from three sides: it runs data through JPXStream, drives the OpenJPEG
 * command-line tools for reference results, and assembles codestreams and JP2 files byte by byte.
 * Reference runs pass their data through files with fixed names in the caller's directory, so two
 * runs sharing a directory overwrite each other. The builders nest: integer helpers feed marker
 * segments and boxes, which are concatenated into a codestream or file header. Sample values are
 * held as int32_t throughout, so unpacked output can be compared with generated or reference
 * planes.
 */
#include "codecs/JPXTestSupport.h"

#include <cstdio>

#include "codecs/JPXStream.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"
#include "support/TestSupport.h"

namespace jpx_test {

// Component count and precisions are read between rewind() and finish(). The bytes are collected
// even when decodeOk() is false, so a test can look at what a failed decode delivers.
Decoded decode(const std::string& data) {
  PdfValue none;
  none.makeNull();
  JPXStream stream(new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), none));
  stream.rewind();
  Decoded d;
  d.ok = stream.decodeOk();
  d.components = stream.imageComponents();
  for (uint32_t c = 0; c < d.components; ++c) d.precision.push_back(stream.componentPrecision(c));
  unsigned char buf[4096];
  int n;
  while ((n = stream.readBlock(buf, sizeof buf)) > 0) d.bytes.append(reinterpret_cast<char*>(buf), n);
  stream.finish();
  return d;
}

std::vector<int32_t> unpack(const std::string& bytes, const std::vector<int>& precision,
                            const std::vector<bool>& isSigned, uint64_t pixels) {
  std::vector<int32_t> out;
  uint64_t acc = 0;
  int bits = 0;
  size_t pos = 0;
  for (uint64_t i = 0; i < pixels; ++i) {
    for (size_t c = 0; c < precision.size(); ++c) {
      int p = precision[c];
      // Whole bytes are pulled in until one sample fits. With 12-bit samples the first takes two
      // bytes and leaves 4 bits; the second needs just one more. The leftover carries across
      // pixels and rows, and input that runs out reads as zeros.
      while (bits < p) {
        acc = (acc << 8) | (pos < bytes.size() ? static_cast<uint8_t>(bytes[pos]) : 0);
        ++pos;
        bits += 8;
      }
      bits -= p;
      int32_t v = static_cast<int32_t>((acc >> bits) & ((1u << p) - 1));
      // A set top bit means negative: at 8 bits, 0xFF is 255 and becomes 255 - 256 = -1.
      if (isSigned[c] && (v >> (p - 1))) v -= 1 << p;
      out.push_back(v);
      acc &= (uint64_t(1) << bits) - 1;
    }
  }
  return out;
}

std::vector<int32_t> makePlane(uint32_t w, uint32_t h, int bits, bool isSigned, uint32_t seed) {
  std::vector<int32_t> out;
  out.reserve(size_t(w) * h);
  // Unsigned arithmetic wraps, so a given seed repeats the same sequence on every platform.
  uint32_t state = seed * 2654435761u + 1;
  int64_t range = int64_t(1) << bits;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      state = state * 1103515245u + 12345u;
      // A smooth ramp with noise: every bit-plane carries information.
      int64_t v = ((int64_t(x) * 7 + int64_t(y) * 3) * range / 97 + (state >> 8) % (range / 2 + 1)) % range;
      // Signed planes are centred on zero: at 8 bits, 0..255 becomes -128..127.
      out.push_back(static_cast<int32_t>(isSigned ? v - range / 2 : v));
    }
  }
  return out;
}

// Planes must not be empty, and should share one precision and signedness, because the format
// string takes both from the first plane.
std::string opjCompress(const std::vector<Plane>& planes, uint32_t width, uint32_t height,
                        const std::vector<std::pair<int, int>>& subsampling, const std::vector<std::string>& options,
                        const std::string& dir) {
  std::string raw;
  for (const Plane& p : planes) {
    for (int32_t v : p.samples) {
      uint32_t u = static_cast<uint32_t>(v);
      // Samples above 8 bits take two bytes, high byte first, as the tool expects of .raw input:
      // 0x123 is written as 01 23.
      if (p.bits > 8) raw.push_back(static_cast<char>(u >> 8));
      raw.push_back(static_cast<char>(u));
    }
  }
  std::string in = dir + "/in.raw", out = dir + "/out.j2k";
  vorn_test::writeFile(in, raw);
  // Removing the old output keeps an earlier run's result from being read as this one's.
  std::remove(out.c_str());
  // Three unsigned 8-bit planes of a 16x8 image with halved chroma give "16,8,3,8,u@1x1:2x2:2x2".
  std::string spec = std::to_string(width) + "," + std::to_string(height) + "," + std::to_string(planes.size()) +
                     "," + std::to_string(planes[0].bits) + "," + (planes[0].isSigned ? "s" : "u");
  if (!subsampling.empty()) {
    spec += "@";
    for (size_t i = 0; i < subsampling.size(); ++i)
      spec += (i ? ":" : "") + std::to_string(subsampling[i].first) + "x" + std::to_string(subsampling[i].second);
  }
  std::vector<std::string> argv = {"opj_compress", "-i", in, "-o", out, "-F", spec};
  argv.insert(argv.end(), options.begin(), options.end());
  vorn_test::CommandResult r = vorn_test::runCommand(argv);
  if (r.status != 0) return "";
  return vorn_test::readFile(out);
}

namespace {

// Returns false for an absent, malformed or truncated file. On truncation the plane's size and
// format fields have already been overwritten.
bool readPgx(const std::string& path, Plane* plane) {
  std::string d = vorn_test::readFile(path);
  size_t nl = d.find('\n');
  if (d.compare(0, 3, "PG ") != 0 || nl == std::string::npos) return false;
  char order[3] = {0}, sign = '+';
  int bits = 0;
  unsigned w = 0, h = 0;
  if (std::sscanf(d.c_str(), "PG %2s %c %d %u %u", order, &sign, &bits, &w, &h) != 5) return false;
  // ML means most significant byte first; other orders are read as least significant first.
  bool bigEndian = std::string(order) == "ML";
  int bytes = (bits + 7) / 8;
  plane->width = w;
  plane->height = h;
  plane->bits = bits;
  plane->isSigned = sign == '-';
  plane->samples.clear();
  size_t pos = nl + 1;
  if (d.size() < pos + size_t(w) * h * bytes) return false;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    uint32_t v = 0;
    for (int b = 0; b < bytes; ++b) {
      uint32_t byte = static_cast<uint8_t>(d[pos + i * bytes + (bigEndian ? b : bytes - 1 - b)]);
      v = (v << 8) | byte;
    }
    int32_t s = static_cast<int32_t>(v);
    // At 32 bits the cast above already yields the signed value, and shifting by 32 would be
    // undefined.
    if (plane->isSigned && bits < 32 && (v >> (bits - 1)) & 1) s -= int32_t(1) << bits;
    plane->samples.push_back(s);
  }
  return true;
}

}  // namespace

bool opjDecompress(const std::string& codestream, const std::string& dir, std::vector<Plane>* planes) {
  std::string in = dir + "/ref.j2k";
  vorn_test::writeFile(in, codestream);
  // Files left by an earlier image with more components would otherwise be picked up by the
  // numbered loop below.
  for (int c = 0; c < 64; ++c) std::remove((dir + "/ref_" + std::to_string(c) + ".pgx").c_str());
  std::remove((dir + "/ref.pgx").c_str());
  vorn_test::CommandResult r =
      vorn_test::runCommand({"opj_decompress", "-threads", "1", "-i", in, "-o", dir + "/ref.pgx"});
  if (r.status != 0) return false;
  planes->clear();
  Plane p;
  // The output may be a single unnumbered file, so that name is tried before the numbered ones.
  if (readPgx(dir + "/ref.pgx", &p)) {
    planes->push_back(p);
    return true;
  }
  // Stops at the first number that cannot be read, so component order follows file number.
  for (int c = 0; readPgx(dir + "/ref_" + std::to_string(c) + ".pgx", &p); ++c) planes->push_back(p);
  return !planes->empty();
}

std::string codestreamOf(const std::string& data) {
  // A raw codestream starts with 0xFF, the first byte of its SOC marker.
  if (!data.empty() && static_cast<uint8_t>(data[0]) == 0xFF) return data;
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    auto u32 = [&](size_t at) {
      return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
             (uint32_t(uint8_t(data[at + 2])) << 8) | uint8_t(data[at + 3]);
    };
    uint64_t len = u32(pos);
    std::string type = data.substr(pos + 4, 4);
    size_t header = 8;
    // Length 1 means the real length is in the next 8 bytes, making the header 16 bytes; length 0
    // means the box runs to the end of the data.
    if (len == 1) {
      len = (uint64_t(u32(pos + 8)) << 32) | u32(pos + 12);
      header = 16;
    } else if (len == 0) {
      len = data.size() - pos;
    }
    if (type == "jp2c") return data.substr(pos + header, len - header);
    if (type == "jp2h") {
      // Skips just the header, so the boxes inside are walked like top-level ones.
      pos += 8;
      continue;
    }
    pos += len;
  }
  return "";
}

std::string be16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string marker(uint8_t code, const std::string& payload) {
  // The length field counts itself but not the marker: a 10-byte payload gives 12.
  return std::string{char(0xFF), char(code)} + be16(static_cast<uint32_t>(payload.size() + 2)) + payload;
}

std::string sizSegment(const SizParams& p) {
  std::string s = be16(0) + be32(p.xs) + be32(p.ys) + be32(p.xo) + be32(p.yo) + be32(p.xt) + be32(p.yt) +
                  be32(p.xto) + be32(p.yto) + be16(p.components);
  for (uint32_t c = 0; c < p.components; ++c) {
    // Depth is stored minus one, with the top bit for sign: signed 8-bit gives 0x87.
    s.push_back(static_cast<char>((p.precision - 1) | (p.isSigned ? 0x80 : 0)));
    s.push_back(static_cast<char>(p.xr));
    s.push_back(static_cast<char>(p.yr));
  }
  return marker(0x51, s);
}

std::string codSegment(int levels, int xcb, int ycb, int layers, int mct, int transform, int progression,
                       int blockStyle) {
  std::string s{char(0), char(progression)};
  s += be16(layers);
  s += std::string{char(mct), char(levels), char(xcb), char(ycb), char(blockStyle), char(transform)};
  return marker(0x52, s);
}

std::string qcdSegment(int levels, int count) {
  std::string s{char(2 << 5)};
  // One exponent per subband: 5 levels need 16. A count of 0 writes none.
  int n = count < 0 ? 3 * levels + 1 : count;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(9 << 3));
  return marker(0x5C, s);
}

std::string tilePart(int tile, const std::string& header, const std::string& body, int partIndex, int64_t psot) {
  // The SOT segment takes 12 bytes and SOD 2, so a 100-byte body without header segments gives
  // 114. A psot of 0 is written as given.
  uint32_t length = psot >= 0 ? static_cast<uint32_t>(psot) : static_cast<uint32_t>(12 + header.size() + 2 + body.size());
  std::string sot = be16(tile) + be32(length) + std::string{char(partIndex), char(1)};
  return marker(0x90, sot) + header + std::string{char(0xFF), char(0x93)} + body;
}

std::string codestream(const SizParams& siz, const std::string& cod, const std::string& qcd, const std::string& extra,
                       const std::string& tileParts, bool eoc) {
  // SOC, like SOD and EOC, carries no length, so it bypasses marker().
  std::string s{char(0xFF), char(0x4F)};
  s += sizSegment(siz) + cod + qcd + extra + tileParts;
  if (eoc) s += std::string{char(0xFF), char(0xD9)};
  return s;
}

std::string box(const char* type, const std::string& payload) {
  // The length includes the 8 header bytes, which holds only if type has exactly four characters.
  return be32(static_cast<uint32_t>(payload.size() + 8)) + type + payload;
}

std::string jp2Start() {
  return box("jP  ", std::string("\x0D\x0A\x87\x0A", 4)) + box("ftyp", std::string("jp2 ") + be32(0) + "jp2 ");
}

std::string colrEnum(uint32_t cs, int8_t precedence) {
  return box("colr", std::string{char(1), char(precedence), char(0)} + be32(cs));
}

std::string jp2Header(uint32_t w, uint32_t h, uint32_t nc, uint8_t bpc, const std::string& colr, const std::string& more) {
  // Height comes before width here, the reverse of the parameter order.
  std::string ihdr = be32(h) + be32(w) + be16(nc) + std::string{char(bpc), char(7), char(0), char(0)};
  return box("jp2h", box("ihdr", ihdr) + colr + more);
}

}  // namespace jpx_test
