// The bounds-checked readers of the font-file base, and the Type 1 header parser: PFB
// unwrapping, the name, the built-in encoding and the font matrix.
#include <cstring>
#include <memory>

#include "fontfile/FoFiEncodings.h"
#include "fontfile/FoFiType1.h"
#include "foundation/Memory.h"
#include "support/FontTestSupport.h"

namespace {

// A parser over a copy of the text that lives as long as the test binary (the parser does
// not own a buffer it is given).
std::unique_ptr<FoFiType1> parse(const std::string& text) {
  const std::string& kept = font_test::keepAlive(text);
  return std::unique_ptr<FoFiType1>(
      FoFiType1::fromBuffer(kept.data(), static_cast<int>(kept.size())));
}

TEST(FoFiBase, ReadersStayInsideTheBlock) {
  const std::string data = "\x01\x02\x03\x04\x85";
  std::unique_ptr<FoFiType1> ff = parse(data);  // a parser is a FoFiBase over the bytes
  bool ok = true;
  EXPECT_EQ(ff->uint16At(3, ok), 0x0485);
  EXPECT_EQ(ff->int16At(3, ok), 0x0485);
  EXPECT_EQ(ff->uint32At(0, ok), 0x01020304u);
  EXPECT_EQ(ff->uint32LittleAt(1, ok), 0x85040302u);
  EXPECT_EQ(ff->uintNAt(2, 3, ok), 0x030485u);
  EXPECT_EQ(ff->uintNAt(2, 0, ok), 0u);
  EXPECT_EQ(ff->byteAt(4, ok), 0x85);
  EXPECT_TRUE(ok);
  auto neg = parse("\xff\xfe");
  EXPECT_EQ(neg->int16At(0, ok), -2);
  EXPECT_EQ(neg->uint16At(0, ok), 0xfffe);
  EXPECT_TRUE(ok);

  for (int pos : {-1, 4, 5, 1 << 30, -(1 << 30)}) {
    bool bad = true;
    EXPECT_EQ(ff->uint16At(pos, bad), 0);
    EXPECT_FALSE(bad) << pos;
  }
  bool bad = true;
  ff->uint32At(2, bad);
  EXPECT_FALSE(bad);
  bad = true;
  ff->uintNAt(3, 3, bad);
  EXPECT_FALSE(bad);
  bad = true;
  ff->byteAt(5, bad);
  EXPECT_FALSE(bad);
  // No reader ever sets the flag back.
  ff->byteAt(0, bad);
  EXPECT_FALSE(bad);

  EXPECT_TRUE(ff->regionInside(0, 5));
  EXPECT_FALSE(ff->regionInside(1, 5));
  EXPECT_FALSE(ff->regionInside(1, INT32_MAX));
  EXPECT_FALSE(ff->regionInside(-1, 2));
}

TEST(FoFiBase, ReadWholeFile) {
  std::string dir = vorn_test::makeTempDir("readwhole");
  int length = -1;
  EXPECT_EQ(FoFiBase::readWholeFile((dir + "/missing").c_str(), &length), nullptr);
  vorn_test::writeFile(dir + "/empty", "");
  EXPECT_EQ(FoFiBase::readWholeFile((dir + "/empty").c_str(), &length), nullptr);
  vorn_test::writeFile(dir + "/abc", "abc");
  char* data = FoFiBase::readWholeFile((dir + "/abc").c_str(), &length);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data, length), "abc");
  memFree(data);
}

// A PFB segment; claimed overrides the length in its header.
std::string pfbSegment(int type, const std::string& data, int64_t claimed = -1) {
  uint32_t n = claimed < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(claimed);
  std::string s{'\x80', static_cast<char>(type)};
  for (int k = 0; k < 4; ++k) s += static_cast<char>((n >> (8 * k)) & 0xFF);
  return s + data;
}

TEST(FoFiType1, PfbSegmentsAreJoined) {
  const std::string head = "%!PS\n/FontName /Pfb def\n";
  // Segments 1, 2, 1, 3: the three data parts joined, the end marker ending the walk.
  auto t1 = parse(pfbSegment(1, head) + pfbSegment(2, "BIN") + pfbSegment(1, "tail\n") +
                  std::string{'\x80', 3});
  EXPECT_STREQ(t1->fontName(), "Pfb");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t1->bytes()), t1->length()),
            head + "BINtail\n");
  // A second segment that claims more bytes than remain: only the first one.
  auto cut = parse(pfbSegment(1, head) + pfbSegment(2, "BIN", 1000));
  EXPECT_EQ(cut->length(), static_cast<int>(head.size()));
  // A length of 2^31 or more is refused.
  auto huge = parse(pfbSegment(1, head) + pfbSegment(2, "BIN", int64_t(1) << 31));
  EXPECT_EQ(huge->length(), static_cast<int>(head.size()));
  // Anything not starting with 0x80 is used unchanged.
  auto pfa = parse(head);
  EXPECT_EQ(pfa->length(), static_cast<int>(head.size()));
}

TEST(FoFiType1, HeaderNamesEncodingsAndMatrix) {
  struct Case {
    const char* text;
    const char* name;
    int code;
    const char* glyph;  // encoding entry, "-" for no encoding
  } cases[] = {
      {"/FontName /Abc def\n", "Abc", 0, "-"},
      {"/FontName/Abc def\n", "Abc", 0, "-"},
      {"/FontName /Tab\tdef\n/Encoding StandardEncoding def\n", "Tab", 65, "A"},
      {"/Encoding 256 array\ndup 8#101 /A put\ndup 300 /x put\nreadonly def\n", nullptr, 65, "A"},
      {"/Encoding 256 array\ndup 32 /space put\nreadonly def\n", nullptr, 32, "space"},
      // A name ended by the line end alone (no put).
      {"/Encoding 256 array\ndup 32 /space\nreadonly def\n", nullptr, 32, "space"},
      {"/Encoding 256 array\r\ndup 32 /space\r\nreadonly def\n", nullptr, 32, "space"},
      // A long run of digits saturates and is rejected; so is a long octal run.
      {"/Encoding 256 array\ndup 4294967361 /A put\ndup 8#40000000101 /B put\nreadonly def\n",
       nullptr, 65, nullptr},
      // The last line of the data is never read.
      {"/Encoding 256 array\ndup 66 /B put", nullptr, 66, nullptr},
      // The block ends at a "... def" line; later dup lines belong to nothing.
      {"/Encoding 256 array\nreadonly def\ndup 67 /C put\n\n", nullptr, 67, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t1 = parse(c.text);
    if (c.name) {
      EXPECT_STREQ(t1->fontName(), c.name);
    } else {
      EXPECT_EQ(t1->fontName(), nullptr);
    }
    const char* const* enc = t1->encodingNames();
    if (c.glyph && !std::strcmp(c.glyph, "-")) {
      EXPECT_EQ(enc, nullptr);
      continue;
    }
    ASSERT_TRUE(enc);
    EXPECT_STREQ(enc[c.code], c.glyph);
  }

  auto standard = parse("/Encoding StandardEncoding def\n");
  EXPECT_EQ(standard->encodingNames(), standardEncoding);

  auto matrix = parse("/FontMatrix [0.002 0 0.5 0.001 7] def\n/FontName /M def\n");
  const double* m = matrix->fontMatrix();
  EXPECT_EQ(m[0], 0.002);
  EXPECT_EQ(m[2], 0.5);
  EXPECT_EQ(m[4], 7);
  EXPECT_EQ(m[5], 0);
  EXPECT_STREQ(matrix->fontName(), "M");
}

TEST(FoFiType1, HeaderFieldsNearTheEndOfTheData) {
  // A "/FontName" or "/FontMatrix" line at the very end: copies stop at the data's end.
  for (const std::string text : {"/FontName", "/FontName /", "/FontMatrix", "/FontMatrix [1 2",
                                 "\n/FontName /X", "/Encoding 256 array"}) {
    auto t1 = parse(text);
    t1->fontName();
    t1->encodingNames();
  }
}

TEST(FoFiType1, NamesAfterTheScanWindowAreNotFound) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "% filler\n";
  text += "/FontName /Late def\n/Encoding StandardEncoding def\n";
  auto t1 = parse(text);
  EXPECT_EQ(t1->fontName(), nullptr);
  EXPECT_EQ(t1->encodingNames(), nullptr);
}

}  // namespace
