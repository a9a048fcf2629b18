// SaveDIBToFile and SaveDIBToJpeg: the BMP layout (sizes computed when the header leaves
// them 0, either row order, packed DIBs), the byte count when a write fails or comes back
// short, and the target left as it was by every failure (the file is written beside it and
// moved over it only when complete); JPEG files baseline and readable by djpeg, and false
// with the target untouched when any imaging step fails.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/Vorn.h"
#include "platform/FileFaults.h"
#include "platform/GdiTestControls.h"
#include "support/TestSupport.h"
#include "tests/api/ApiTestUtil.h"

namespace {

// A DIB header with room for a full colour table, and pixels after it (a packed DIB).
struct PackedDib {
  plat::BITMAPINFOHEADER header;
  plat::RGBQUAD colours[256];
  unsigned char pixels[4096];
  PackedDib(int width, int height, int bitCount) {
    std::memset(this, 0, sizeof *this);
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<plat::WORD>(bitCount);
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<plat::BYTE>(bitCount == 1 ? (i ? 255 : 0) : i);
      colours[i] = plat::RGBQUAD{v, v, v, 0};
    }
    for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<unsigned char>(i * 7 + 1);
  }
  const plat::BITMAPINFO& info() const { return *reinterpret_cast<const plat::BITMAPINFO*>(this); }
};

uint32_t little32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

std::string listing(const std::string& dir) { return vorn_test::runCommand({"/bin/ls", "-A", dir}).out; }

TEST(ImageFiles, BmpFilesHaveTheirLayout) {
  const std::string dir = vorn_test::makeTempDir("bmp-layout");
  // 24 bits, 3 wide, top-down, biSizeImage 0: 2 rows of 12 bytes.
  PackedDib rgb(3, -2, 24);
  unsigned char bits[24];
  for (int i = 0; i < 24; ++i) bits[i] = static_cast<unsigned char>(100 + i);
  const std::string path = dir + "/rgb.bmp";
  vorn_test::writeFile(path, "an older file, longer than the new one will be.......................................");
  EXPECT_EQ(QVBVorn::SaveDIBToFile(path.c_str(), rgb.info(), bits), 78u);
  std::string file = vorn_test::readFile(path);
  ASSERT_EQ(file.size(), 78u);
  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(little32(file, 2), 78u);
  EXPECT_EQ(little32(file, 10), 54u);
  EXPECT_EQ(little32(file, 14), 40u);
  EXPECT_EQ(int32_t(little32(file, 22)), -2);
  EXPECT_EQ(file.substr(54), std::string(reinterpret_cast<char*>(bits), 24));

  // A header of another size is written with biSize 40; a one-bit packed DIB takes its
  // pixels from after the two palette entries (biClrUsed 0: 2^1 entries).
  PackedDib mono(20, 3, 1);
  mono.header.biSizeImage = 12;
  const std::string monoPath = dir + "/mono.bmp";
  EXPECT_EQ(QVBVorn::SaveDIBToFile(monoPath.c_str(), mono.info(), nullptr), 54u + 8 + 12);
  file = vorn_test::readFile(monoPath);
  ASSERT_EQ(file.size(), 74u);
  EXPECT_EQ(little32(file, 10), 62u);
  EXPECT_EQ(file.substr(54, 8), std::string("\0\0\0\0\xff\xff\xff\0", 8));
  const char* packed = reinterpret_cast<const char*>(&mono) + 40 + 8;
  EXPECT_EQ(file.substr(62), std::string(packed, 12));

  // biClrUsed counts the table of an eight-bit DIB.
  PackedDib grey(4, 2, 8);
  grey.header.biClrUsed = 3;
  EXPECT_EQ(QVBVorn::SaveDIBToFile((dir + "/grey.bmp").c_str(), grey.info(), grey.pixels), 54u + 12 + 8);

  // A file that cannot be made gives 0.
  EXPECT_EQ(QVBVorn::SaveDIBToFile((dir + "/missing/x.bmp").c_str(), rgb.info(), bits), 0u);
  EXPECT_EQ(QVBVorn::SaveDIBToFile("", rgb.info(), bits), 0u);
  EXPECT_EQ(listing(dir), "grey.bmp\nmono.bmp\nrgb.bmp\n") << "no temporary file is left";
}

// A write that fails or comes back short: the count is what reached the file, and the
// target keeps its old bytes.
TEST(ImageFiles, AFailedBmpWriteCountsWhatWasWrittenAndKeepsTheTarget) {
  const std::string dir = vorn_test::makeTempDir("bmp-faults");
  const std::string path = dir + "/page.bmp";
  PackedDib grey(8, 4, 8);  // 1024 palette bytes, 32 pixel bytes
  struct Case {
    const char* what;
    plat::FileFault fault;
    unsigned long count;
  } cases[] = {
      {"disk full after the file header", plat::writeFailsAfter(14), 14},
      {"disk full in the colour table", plat::writeFailsAfter(60), 60},
      {"disk full in the pixels", plat::writeFailsAfter(54 + 1024 + 5), 54 + 1024 + 5},
      {"a short write of the colour table", plat::shortWrite(100, 3), 54 + 100},
      {"a short write of the pixels", plat::shortWrite(7, 4), 54 + 1024 + 7},
      {"the flush fails", plat::failingCall(plat::FileCall::FlushFileBuffers, plat::ERROR_WRITE_FAULT), 0},
      {"the move fails", plat::failingCall(plat::FileCall::MoveFileExA, plat::ERROR_ACCESS_DENIED), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vorn_test::writeFile(path, "earlier");
    {
      plat::ScopedFileFaults faults(c.fault);
      EXPECT_EQ(QVBVorn::SaveDIBToFile(path.c_str(), grey.info(), grey.pixels), c.count);
      EXPECT_EQ(plat::fileFaultsActed(), 1);
    }
    EXPECT_EQ(vorn_test::readFile(path), "earlier");
    EXPECT_EQ(listing(dir), "page.bmp\n");
  }
  EXPECT_EQ(QVBVorn::SaveDIBToFile(path.c_str(), grey.info(), grey.pixels), 54u + 1024 + 32);
  EXPECT_EQ(vorn_test::readFile(path).size(), 54u + 1024 + 32);
}

bool hasMarker(const std::string& jpeg, unsigned char marker) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == marker) return true;
  }
  return false;
}

TEST(ImageFiles, JpegFilesAreBaselineAndFailuresLeaveTheTarget) {
  const std::string dir = vorn_test::makeTempDir("jpeg-files");
  const std::string path = dir + "/page.jpg";
  // One, eight and 24-bit DIBs, bottom-up and top-down.
  for (int bitCount : {1, 8, 24}) {
    for (int height : {16, -16}) {
      SCOPED_TRACE(std::to_string(bitCount) + " bits, height " + std::to_string(height));
      PackedDib dib(24, height, bitCount);
      ASSERT_TRUE(QVBVorn::SaveDIBToJpeg(path.c_str(), dib.info(), dib.pixels));
      const std::string jpeg = vorn_test::readFile(path);
      EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
      EXPECT_TRUE(hasMarker(jpeg, 0xC0)) << "baseline";
      EXPECT_FALSE(hasMarker(jpeg, 0xC2)) << "not progressive";
      if (vorn_test::haveProgram("djpeg")) {
        auto d = vorn_test::runCommand({"djpeg", "-pnm", path});
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(d.out.substr(0, 9), "P6\n24 16\n");
      }
    }
  }
  PackedDib dib(24, 16, 24);
  using plat::test::ImagingStep;
  for (ImagingStep step : {ImagingStep::Startup, ImagingStep::CreateBitmap, ImagingStep::EncodersSize,
                           ImagingStep::Encoders, ImagingStep::Save, ImagingStep::SaveMidway}) {
    SCOPED_TRACE(static_cast<int>(step));
    vorn_test::writeFile(path, "earlier");
    plat::test::failImagingStep(step, true);
    EXPECT_FALSE(QVBVorn::SaveDIBToJpeg(path.c_str(), dib.info(), dib.pixels));
    plat::test::clearImagingFailures();
    EXPECT_EQ(vorn_test::readFile(path), "earlier");
    EXPECT_EQ(listing(dir), "page.jpg\n");
  }
  // A full disk while the codec writes, a failed flush or move.
  const plat::FileFault faults[] = {plat::writeFailsAfter(100),
                                    plat::failingCall(plat::FileCall::FlushFileBuffers, plat::ERROR_WRITE_FAULT),
                                    plat::failingCall(plat::FileCall::MoveFileExA, plat::ERROR_ACCESS_DENIED)};
  for (const plat::FileFault& fault : faults) {
    SCOPED_TRACE(plat::fileCallName(fault.call));
    vorn_test::writeFile(path, "earlier");
    {
      plat::ScopedFileFaults armed(fault);
      EXPECT_FALSE(QVBVorn::SaveDIBToJpeg(path.c_str(), dib.info(), dib.pixels));
    }
    EXPECT_EQ(vorn_test::readFile(path), "earlier");
    EXPECT_EQ(listing(dir), "page.jpg\n");
  }
  EXPECT_FALSE(QVBVorn::SaveDIBToJpeg((dir + "/missing/x.jpg").c_str(), dib.info(), dib.pixels));
  EXPECT_FALSE(QVBVorn::SaveDIBToJpeg(nullptr, dib.info(), dib.pixels));
}

}  // namespace
