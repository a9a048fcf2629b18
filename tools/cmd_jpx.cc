// vorn jpx INPUT OUTPUT: decodes a JPEG 2000 file (JP2/JPX or a bare codestream) through
// the JPXDecode filter and writes the image as PGM (one component), PPM (three) or PAM
// (any other count). All components must share one precision.
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/JPXStream.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"
#include "tools/VornCommand.h"

namespace {

// Appends to out, which the caller passes empty. False means that the file could not be opened.
bool readWholeFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

// Checks the components before the output is opened, so a refused image leaves an existing OUTPUT
// untouched.
int runJpx(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: vorn jpx INPUT OUTPUT\n");
    return 2;
  }
  std::string data;
  if (!readWholeFile(args[0], &data)) {
    std::fprintf(stderr, "vorn jpx: cannot read %s\n", args[0].c_str());
    return 1;
  }
  PdfValue none;
  none.makeNull();
  // The stream reads from data's buffer, so data is declared first and outlives it.
  JPXStream jpx(new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), none));
  jpx.rewind();
  if (!jpx.decodeOk()) {
    std::fprintf(stderr, "vorn jpx: %s does not decode\n", args[0].c_str());
    return 1;
  }
  uint32_t comps = jpx.imageComponents();
  int prec = jpx.componentPrecision(0);
  // The output header has room for a single maximum value, so components of 8 and 12 bits, for
  // example, can't be written together.
  for (uint32_t c = 1; c < comps; ++c) {
    if (jpx.componentPrecision(c) != prec) {
      std::fprintf(stderr, "vorn jpx: components of different precisions\n");
      return 1;
    }
  }
  uint32_t width = jpx.imageWidth(), height = jpx.imageHeight();
  FILE* out = std::fopen(args[1].c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "vorn jpx: cannot write %s\n", args[1].c_str());
    return 1;
  }
  // The largest sample of prec bits, 255 for 8 and 4095 for 12. It goes into the header and also
  // serves as the mask when samples are unpacked.
  unsigned maxval = (1u << prec) - 1;
  if (comps == 1 || comps == 3)
    std::fprintf(out, "P%c\n%u %u\n%u\n", comps == 1 ? '5' : '6', width, height, maxval);
  else
    std::fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nENDHDR\n", width, height, comps, maxval);
  // The stream packs prec bits per sample; PNM wants one byte per sample, two above 8 bits.
  std::vector<unsigned char> row(static_cast<size_t>(width) * comps * (prec > 8 ? 2 : 1));
  uint64_t samples = static_cast<uint64_t>(width) * comps;
  // The bit buffer lives outside the row loop, so bits left at the end of one row begin the next.
  uint32_t acc = 0;
  int bits = 0;
  for (uint32_t y = 0; y < height; ++y) {
    // At 8 bits the packed data already has the layout of the output and is copied a row at a
    // time.
    if (prec == 8) {
      if (jpx.readBlock(row.data(), static_cast<int>(row.size())) != static_cast<int>(row.size())) break;
    } else {
      size_t k = 0;
      for (uint64_t i = 0; i < samples; ++i) {
        // With 12 bits, the first sample takes two bytes and leaves 4 bits; the second needs one
        // more byte. Older bits stay in acc above the wanted ones until the mask removes them. The
        // end of the data reads as zero bits.
        while (bits < prec) {
          int b = jpx.readByte();
          acc = (acc << 8) | static_cast<uint32_t>(b < 0 ? 0 : b);
          bits += 8;
        }
        bits -= prec;
        unsigned v = (acc >> bits) & maxval;
        // PNM stores samples of two bytes with the high byte first.
        if (prec > 8) row[k++] = static_cast<unsigned char>(v >> 8);
        row[k++] = static_cast<unsigned char>(v);
      }
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  std::fclose(out);
  return 0;
}

}  // namespace

VORN_REGISTER_COMMAND(jpx, "jpx", "jpx INPUT OUTPUT   decode a JPEG 2000 file into PGM/PPM/PAM", runJpx);
