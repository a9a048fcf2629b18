// CMaps: code spaces, CID ranges, writing mode, the built-in Identity maps, usecmap through
// the cache (with its nesting limit), and the checks that keep hostile names and entries
// out.
#include <string>

#include "reader/CodeToCidMap.h"
#include "reader/PSSyntaxTokenizer.h"
#include "tests/reader/FontTestUtil.h"

using vorn_test::ErrorCapture;
using vorn_test::PublishedSettings;

namespace {

uint32_t lookup(CodeToCidMap* map, const std::string& bytes, int* used) {
  return map->lookup(bytes.data(), static_cast<int>(bytes.size()), used);
}

const char* kShiftJisLike =
    "%!PS-Adobe-3.0 Resource-CMap\n"
    "/CIDInit /ProcSet findresource begin\n"
    "/CMapName /Test-H def /WMode 0 def\n"
    "2 begincodespacerange\n<00> <80>\n<8140> <9FFC>\nendcodespacerange\n"
    "1 begincidrange\n<8140> <817E> 633\nendcidrange\n"
    "2 begincidchar\n<41> 34\n<20> 1\nendcidchar\n"
    "endcmap\n";

}  // namespace

TEST(PSSyntaxTokenizerTest, Tokens) {
  const char* text = "%comment\r/Name(a\\)b)<0 1\n2>[]{x}abc%rest\n\xE9z";
  const char* cursor = text;
  PSSyntaxTokenizer t(&PSSyntaxTokenizer::textChar, &cursor);
  std::vector<std::string> tokens;
  char buf[256];
  int n;
  while (t.nextToken(buf, sizeof buf, &n)) tokens.emplace_back(buf, n);
  std::vector<std::string> expected = {"/Name", "(a\\)b)", "<012>", "[", "]", "{x", "}abc", "\xE9z"};
  EXPECT_EQ(tokens, expected);

  // A long token keeps size - 1 bytes; the rest is read and dropped.
  std::string longText(300, 'a');
  longText += " b";
  cursor = longText.c_str();
  PSSyntaxTokenizer t2(&PSSyntaxTokenizer::textChar, &cursor);
  ASSERT_TRUE(t2.nextToken(buf, 8, &n));
  EXPECT_EQ(std::string(buf), "aaaaaaa");
  ASSERT_TRUE(t2.nextToken(buf, 8, &n));
  EXPECT_EQ(std::string(buf), "b");
  EXPECT_FALSE(t2.nextToken(buf, 8, &n));
  EXPECT_EQ(n, 0);
}

TEST(CMapTest, CodeSpacesRangesAndChars) {
  PublishedSettings s("cMapDir Adobe-Japan1 $DIR\n");
  s.file("Test-H", kShiftJisLike);
  ErrorCapture errors;
  CodeToCidMap* map = s.settings->loadCMap("Adobe-Japan1", "Test-H");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->writingMode(), 0);
  EXPECT_FALSE(map->isIdentity());
  int used;
  EXPECT_EQ(lookup(map, "\x41\x42", &used), 34u);
  EXPECT_EQ(used, 1);
  EXPECT_EQ(lookup(map, "\x81\x40", &used), 633u);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(lookup(map, "\x81\x7E", &used), 695u);
  // Bytes that run out inside the tree: all used, CID 0.
  EXPECT_EQ(lookup(map, "\x81", &used), 0u);
  EXPECT_EQ(used, 1);
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();

  // The cache hands out the same map.
  CodeToCidMap* again = s.settings->loadCMap("Adobe-Japan1", "Test-H");
  EXPECT_EQ(again, map);
  again->release();
  map->release();
}

TEST(CMapTest, IdentityMapsAndUnknownNames) {
  PublishedSettings s;
  ErrorCapture errors;
  CodeToCidMap* h = s.settings->loadCMap("Adobe-Identity", "Identity-H");
  ASSERT_NE(h, nullptr);
  int used;
  EXPECT_EQ(lookup(h, "\x01\x02", &used), 258u);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(lookup(h, "\x01", &used), 0u);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(h->writingMode(), 0);
  h->release();
  CodeToCidMap* v = s.settings->loadCMap("Adobe-Identity", "Identity-V");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->writingMode(), 1);
  v->release();
  EXPECT_EQ(s.settings->loadCMap("Adobe-Japan1", "90ms-RKSJ-H"), nullptr);
  EXPECT_TRUE(errors.contains("Couldn't find '90ms-RKSJ-H' CMap file for 'Adobe-Japan1' collection"));
}

TEST(CMapTest, NamesThatLeaveTheFolderAreNotFound) {
  // A CMap name from a document (#2F escapes give '/') must not reach outside the folders.
  PublishedSettings s("cMapDir Adobe-Japan1 $DIR/sub\n");
  s.file("Outside-H", kShiftJisLike);
  ErrorCapture errors;
  for (const char* name : {"../Outside-H", "..", ".", "a\\b", "c:x", "x\x01y"}) {
    EXPECT_EQ(s.settings->openCMapFile("Adobe-Japan1", name), nullptr) << name;
  }
  EXPECT_EQ(s.settings->loadCMap("Adobe-Japan1", "../Outside-H"), nullptr);
  EXPECT_TRUE(EngineSettings::isPlainFileName("UniJIS-UCS2-H"));
}

TEST(CMapTest, VerticalAndUseCMap) {
  PublishedSettings s("cMapDir Adobe-Japan1 $DIR\n");
  s.file("Test-H", kShiftJisLike);
  s.file("Test-V",
         "/CMapName /Test-V def /WMode 1 def\n/Test-H usecmap\n"
         "1 begincidrange\n<8141> <8142> 7000\nendcidrange\n");
  CodeToCidMap* map = s.settings->loadCMap("Adobe-Japan1", "Test-V");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->writingMode(), 1);
  int used;
  EXPECT_EQ(lookup(map, "\x81\x40", &used), 633u);
  EXPECT_EQ(lookup(map, "\x81\x42", &used), 7001u);
  EXPECT_EQ(lookup(map, "A", &used), 34u);
  map->release();
}

TEST(CMapTest, UseCMapCyclesStopAtTheDepthLimit) {
  PublishedSettings s("cMapDir Adobe-Japan1 $DIR\n");
  s.file("Self-H", "/Self-H usecmap\n1 begincodespacerange <00> <FF> endcodespacerange\n"
                   "1 begincidchar <41> 5 endcidchar\n");
  s.file("A-H", "/B-H usecmap\n");
  s.file("B-H", "/A-H usecmap\n");
  ErrorCapture errors;
  CodeToCidMap* self = s.settings->loadCMap("Adobe-Japan1", "Self-H");
  ASSERT_NE(self, nullptr);
  int used;
  EXPECT_EQ(lookup(self, "A", &used), 5u);
  self->release();
  EXPECT_TRUE(errors.contains("Couldn't find 'Self-H' CMap file for 'Adobe-Japan1' collection"));
  CodeToCidMap* a = s.settings->loadCMap("Adobe-Japan1", "A-H");
  ASSERT_NE(a, nullptr);
  a->release();
  EXPECT_TRUE(errors.contains("Couldn't find 'A-H' CMap file for 'Adobe-Japan1' collection") ||
              errors.contains("Couldn't find 'B-H' CMap file for 'Adobe-Japan1' collection"));
}

TEST(CMapTest, BadEntries) {
  PublishedSettings s("cMapDir Adobe-Japan1 $DIR\n");
  s.file("Bad-H",
         "2 begincodespacerange\n<8140> <9FFC>\n<0000000000> <FFFFFFFFFF>\nendcodespacerange\n"
         // A five-byte code, a code outside every code space, a code whose last level holds
         // subtrees, a range of six-byte codes, and a block cut short.
         "3 begincidchar\n<0000000041> 3\n<A040> 9\n<81> 4\nendcidchar\n"
         "2 begincidrange\n<000000000000> <0000000000FF> 1\n<8140> <8141> 700\nendcidrange\n"
         "1 begincidchar\n<8150> endcidchar\n");
  ErrorCapture errors;
  CodeToCidMap* map = s.settings->loadCMap("Adobe-Japan1", "Bad-H");
  ASSERT_NE(map, nullptr);
  int used;
  EXPECT_EQ(lookup(map, "\x81\x41", &used), 701u);
  map->release();
  EXPECT_TRUE(errors.contains("Illegal entry in codespacerange block in CMap")) << errors.joined();
  EXPECT_TRUE(errors.contains("Illegal entry in cidchar block in CMap"));
  EXPECT_TRUE(errors.contains("Illegal entry in cidrange block in CMap"));
  EXPECT_TRUE(errors.contains("Invalid CID (a040 - a040) in CMap"));
  EXPECT_TRUE(errors.contains("Invalid CID (81 - 81) in CMap"));
}

// Codes a notdef range covers show its CID unless a CID range or character maps them,
// before or after it; ranges outside the code spaces change nothing.
TEST(CMapTest, NotdefRangesFillOnlyUnmappedCodes) {
  PublishedSettings s("cMapDir Adobe-GB1 $DIR\n");
  s.file("Notdef-H", "2 begincodespacerange <00> <80> <8140> <81FE> endcodespacerange\n"
                     "1 begincidchar <05> 50 endcidchar\n"
                     "2 beginnotdefrange <00> <1f> 1 <8140> <8142> 7716 endnotdefrange\n"
                     "1 beginnotdefrange <9000> <9001> 9 endnotdefrange\n"
                     "1 begincidrange <8141> <8141> 600 endcidrange\n");
  ErrorCapture errors;
  CodeToCidMap* map = s.settings->loadCMap("Adobe-GB1", "Notdef-H");
  ASSERT_NE(map, nullptr);
  const struct {
    std::string code;
    uint32_t cid;
  } cases[] = {{"\x01", 1}, {"\x1f", 1}, {"\x05", 50}, {"\x20", 0}, {"\x81\x40", 7716}, {"\x81\x41", 600},
               {"\x81\x42", 7716}, {"\x81\x43", 0}};
  for (const auto& c : cases) {
    int used;
    EXPECT_EQ(lookup(map, c.code, &used), c.cid) << c.code.size() << " bytes";
    EXPECT_EQ(used, static_cast<int>(c.code.size()));
  }
  map->release();
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();
}

TEST(CMapTest, HugeCodeSpaceStaysBounded) {
  // A four-byte code space over every byte is one shared level per byte (four in all);
  // codes written under many prefixes each need their own copies, and the tree stops growing
  // at its limit and reports it.
  PublishedSettings s("cMapDir Adobe-Japan1 $DIR\n");
  std::string text = "1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange\n"
                     "1 begincidrange <00000000> <000000FF> 1 endcidrange\n";
  static const char kHex[] = "0123456789ABCDEF";
  text += "20480 begincidchar\n";
  for (int b2 = 0; b2 < 256; ++b2) {
    for (int b3 = 0; b3 < 80; ++b3) {
      text += std::string("<01") + kHex[b2 >> 4] + kHex[b2 & 15] + kHex[b3 >> 4] + kHex[b3 & 15] + "00> 9\n";
    }
  }
  text += "endcidchar\n";
  s.file("Huge-H", text);
  ErrorCapture errors;
  CodeToCidMap* map = s.settings->loadCMap("Adobe-Japan1", "Huge-H");
  ASSERT_NE(map, nullptr);
  int used;
  EXPECT_EQ(lookup(map, std::string("\0\0\0\x05", 4), &used), 6u);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(lookup(map, std::string("\x01\0\0\0", 4), &used), 9u);
  EXPECT_EQ(lookup(map, std::string("\xFE\0\0\0", 4), &used), 0u);
  EXPECT_EQ(used, 4);
  map->release();
  EXPECT_TRUE(errors.contains("Illegal entry in codespacerange block in CMap"));
}

TEST(CMapTest, SharedCodeSpaceLevelsKeepTheirCodesApart) {
  // A UTF-16 CMap: the surrogate range's bytes share their levels until a code is written
  // under one of them; a code (or notdef range) written under one prefix must not show under
  // another, in the map itself or in one that uses it and adds codes of its own.
  PublishedSettings s("cMapDir Adobe-Japan1 $DIR\n");
  s.file("U-H",
         "3 begincodespacerange\n<0000> <D7FF>\n<D800DC00> <DBFFDFFF>\n<E000> <FFFF>\nendcodespacerange\n"
         "2 begincidchar\n<D840DC00> 100\n<D841DC01> 200\nendcidchar\n"
         "2 begincidrange\n<D840DD00> <D840DD0F> 300\n<0041> <0043> 34\nendcidrange\n"
         "2 beginnotdefrange\n<0000> <001f> 1\n<4100> <4110> 7\nendnotdefrange\n");
  s.file("U-V",
         "/WMode 1 def\n/U-H usecmap\n"
         "2 begincidchar\n<D842DC00> 400\n<D840DC02> 500\nendcidchar\n");
  ErrorCapture errors;
  CodeToCidMap* h = s.settings->loadCMap("Adobe-Japan1", "U-H");
  CodeToCidMap* v = s.settings->loadCMap("Adobe-Japan1", "U-V");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(v, nullptr);
  struct Case {
    const char* code;
    int bytes;
    uint32_t inH, inV;
  } cases[] = {
      {"\xD8\x40\xDC\x00", 4, 100, 100}, {"\xD8\x41\xDC\x01", 4, 200, 200},
      {"\xD8\x41\xDC\x00", 4, 0, 0},     {"\xD8\x40\xDC\x01", 4, 0, 0},
      {"\xD9\x40\xDC\x00", 4, 0, 0},     {"\xD8\x40\xDD\x05", 4, 305, 305},
      {"\xD8\x40\xDE\x05", 4, 0, 0},     {"\xDB\x40\xDD\x05", 4, 0, 0},
      {"\xD8\x42\xDC\x00", 4, 0, 400},   {"\xD8\x40\xDC\x02", 4, 0, 500},
      {"\xD8\x43\xDC\x00", 4, 0, 0},     {"\x00\x42", 2, 35, 35},
      {"\xE0\x00", 2, 0, 0},               {"\x00\x05", 2, 1, 1},
      {"\x41\x05", 2, 7, 7},               {"\x42\x05", 2, 0, 0},
      {"\xE0\x05", 2, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string code(c.code, c.bytes);
    int used = 0;
    EXPECT_EQ(lookup(h, code, &used), c.inH) << c.bytes << " " << int(uint8_t(c.code[1]));
    EXPECT_EQ(used, c.bytes);
    EXPECT_EQ(lookup(v, code, &used), c.inV) << c.bytes << " " << int(uint8_t(c.code[1]));
    EXPECT_EQ(used, c.bytes);
  }
  h->release();
  v->release();
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();
}

TEST(CMapTest, CacheKeepsFourMaps) {
  PublishedSettings s("cMapDir Adobe-Japan1 $DIR\n");
  for (int i = 0; i < 6; ++i) {
    s.file("M" + std::to_string(i), "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                    "1 begincidchar <41> " + std::to_string(100 + i) + " endcidchar\n");
  }
  CodeToCidMap* first = s.settings->loadCMap("Adobe-Japan1", "M0");
  for (int i = 1; i < 6; ++i) s.settings->loadCMap("Adobe-Japan1", ("M" + std::to_string(i)).c_str())->release();
  // M0 fell out of the cache, but the caller's reference keeps it alive and intact.
  int used;
  EXPECT_EQ(lookup(first, "A", &used), 100u);
  CodeToCidMap* again = s.settings->loadCMap("Adobe-Japan1", "M0");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, first);
  again->release();
  first->release();
}
