// The fax and JPEG images of the corpus files decode like the reference tools decode them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CodecTestUtil.h"
#include "codecs/CCITTFaxStream.h"
#include "codecs/DCTStream.h"
#include "support/TestSupport.h"

namespace {

// The samples of a binary PNM file.
std::string pnmBody(const std::string& pnm) {
  // Each turn skips blanks and then one token, so four turns pass the magic number, width, height
  // and maximum value, and leave i on the whitespace after the last of them.
  size_t i = 0;
  for (int fields = 0; fields < 4; ++fields) {
    while (i < pnm.size() && isspace(static_cast<unsigned char>(pnm[i]))) ++i;
    while (i < pnm.size() && !isspace(static_cast<unsigned char>(pnm[i]))) ++i;
  }
  // Exactly one whitespace byte is dropped, because the first sample may itself have the value of
  // a blank. A header that ends the data gives an empty string.
  return i < pnm.size() ? pnm.substr(i + 1) : "";
}

// Rows of bits compared without their padding bits.
bool sameRows(const std::string& a, const std::string& b, int columns) {
  if (a.size() != b.size()) return false;
  int bpr = (columns + 7) / 8;
  // For 203 columns, 203 % 8 is 3, so the shift is 5 and tail is 0xe0, keeping the three used
  // bits. The outer % 8 makes the shift 0 for whole-byte widths, where tail must stay 0xff.
  unsigned char tail = static_cast<unsigned char>(0xff << ((8 - columns % 8) % 8));
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char mask = (static_cast<int>(i % bpr) == bpr - 1) ? tail : 0xff;
    if ((a[i] ^ b[i]) & mask) return false;
  }
  return true;
}

TEST(CodecCorpus, FaxAndJpegImagesDecodeLikeTheReferenceTools) {
  VORN_REQUIRE_CORPUS();
  for (const char* tool : {"qpdf", "mutool", "djpeg"})
    if (!vorn_test::haveProgram(tool)) GTEST_SKIP() << tool << " not installed";
  std::vector<std::string> args = {VORN_PYTHON, vorn_test::sourcePath("tests/codecs/extract_corpus_images.py")};
  std::string dir = vorn_test::makeTempDir("codec-corpus");
  // The script gets the output directory first, then a path and password pair for each file. "-"
  // holds the place of an empty password so that the pairs stay in step.
  args.push_back(dir);
  for (const auto& f : vorn_test::corpusFiles()) {
    if (f.features.find("img:CCITT") == std::string::npos && f.features.find("img:JPEG") == std::string::npos) continue;
    args.push_back(f.path);
    args.push_back(f.password.empty() ? "-" : f.password);
  }
  auto res = vorn_test::runCommand(args);
  ASSERT_EQ(res.status, 0) << res.err;

  int faxCompared = 0, jpegCompared = 0;
  for (const auto& m : codec_test::readManifest(dir + "/manifest.tsv")) {
    SCOPED_TRACE(m.back() + " in " + m[m.size() - 2]);
    std::string data = vorn_test::readFile(dir + "/" + m[1]);
    // "-" in the reference field means there is nothing to compare with. The image is still
    // decoded, but not counted.
    std::string ref = m[2] == "-" ? "" : vorn_test::readFile(dir + "/" + m[2]);
    vorn_test::ErrorCapture errors;
    if (m[0] == "fax") {
      ASSERT_EQ(m.size(), 14u);
      int columns = std::atoi(m[8].c_str());
      CCITTFaxStream s(codec_test::memStreamOver(data), std::atoi(m[5].c_str()), m[6] == "1", m[7] == "1", columns,
                       std::atoi(m[9].c_str()), m[10] == "1", m[11] == "1");
      std::string out = codec_test::readAllBlocks(&s);
      if (!ref.empty()) {
        EXPECT_TRUE(sameRows(out, ref, columns)) << out.size() << " bytes against " << ref.size();
        ++faxCompared;
      }
    } else {
      ASSERT_EQ(m.size(), 8u);
      DCTStream s(codec_test::memStreamOver(data), std::atoi(m[5].c_str()));
      std::string out = codec_test::readAllBlocks(&s);
      std::string samples = pnmBody(ref);
      // djpeg writes four-component images converted to RGB, so those are compared in size.
      if (!ref.empty() && s.numComponents() != 4) {
        // Must be fatal: the loop below indexes samples by the size of out.
        ASSERT_EQ(out.size(), samples.size());
        int worst = 0;
        for (size_t i = 0; i < out.size(); ++i)
          worst = std::max(worst, std::abs(static_cast<unsigned char>(out[i]) - static_cast<unsigned char>(samples[i])));
        EXPECT_LE(worst, 3);
        EXPECT_TRUE(errors.messages().empty()) << errors.joined();
        ++jpegCompared;
      } else if (!ref.empty()) {
        // Four samples of one byte per pixel; size_t comes first so that the product is not
        // computed in int.
        EXPECT_EQ(out.size(), size_t(s.width()) * s.height() * 4);
      }
    }
  }
  // Without these minimums the test would pass when the script extracted nothing or no image had a
  // reference.
  EXPECT_GE(faxCompared, 10);
  EXPECT_GE(jpegCompared, 10);
}

}  // namespace
