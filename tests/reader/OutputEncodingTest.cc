/*
 * Checks the bytes an OutputEncodingMap gives for a code point, for the resident maps and for a
 * map read from a unicodeMap file. A test asks an EngineSettings object for a map by encoding
 * name, compares what encode() returns, and releases the map while the settings still exist. The
 * file test also needs settings on disk, which PublishedSettings writes and makes global until the
 * test ends.
 */
#include <string>

#include "reader/EngineSettings.h"
#include "reader/OutputEncodingMap.h"
#include "support/TestSupport.h"

using vorn_test::ErrorCapture;

namespace {

// The map is told size, but buf stays at 16 bytes, so a caller must not pass more than 16. The
// string is built from the returned count: zero bytes survive, and a count of 0 gives an empty
// string.
std::string encode(OutputEncodingMap* map, uint32_t u, int size = 16) {
  char buf[16];
  int n = map->encode(u, buf, size);
  return std::string(buf, n);
}

// Settings published for the length of a test, so that unicodeMap files are found.
struct PublishedSettings {
  explicit PublishedSettings(const std::string& config) {
    dir = vorn_test::makeTempDir("outenc");
    vorn_test::writeFile(dir + "/rc", config);
    settings = new EngineSettings((dir + "/rc").c_str());
    previous = globalEngineSettings;
    globalEngineSettings = settings;
  }
  ~PublishedSettings() {
    // The global pointer goes back first, so that it does not point at deleted settings.
    globalEngineSettings = previous;
    delete settings;
  }
  std::string dir;
  EngineSettings* settings;
  EngineSettings* previous;
};

}  // namespace

TEST(OutputEncodingTest, ResidentMaps) {
  EngineSettings s(nullptr);
  struct Case {
    const char* encoding;
    uint32_t unicode;
    std::string bytes;
  } cases[] = {
      {"Latin1", 0xE9, "\xE9"},          {"Latin1", 0x2014, "--"},      {"Latin1", 0xFB03, "ffi"},
      {"Latin1", 0xAD, ""},              {"Latin1", 0x41, "A"},         {"ASCII7", 0x60, ""},
      {"ASCII7", 0xD1, "N"},             {"ASCII7", 0xD2, "O"},         {"ASCII7", 0xA9, "(c)"},
      {"Symbol", 0x3B1, "a"},            {"Symbol", 0x2200, "\x22"},    {"ZapfDingbats", 0x2701, "\x21"},
      {"ZapfDingbats", 0x2702, "\x22"},  {"UTF-8", 0x20AC, "\xE2\x82\xAC"}, {"UTF-8", 0x10000, "\xF0\x90\x80\x80"},
      {"UTF-8", 0x110000, ""},           {"UTF-8", 0x41, "A"},          {"UCS-2", 0x20AC, "\x20\xAC"},
      {"UCS-2", 0x10000, ""},
  };
  for (const Case& c : cases) {
    OutputEncodingMap* m = s.cachedUnicodeMap(c.encoding);
    ASSERT_NE(m, nullptr) << c.encoding;
    EXPECT_EQ(encode(m, c.unicode), c.bytes) << c.encoding << " " << std::hex << c.unicode;
    m->release();
  }
  OutputEncodingMap* utf8 = s.unicodeMapFor("UTF-8");
  EXPECT_TRUE(utf8->isUnicodeOutput());
  // U+20AC takes three bytes in UTF-8, so with room for two the map writes nothing rather than
  // part of a character.
  EXPECT_EQ(encode(utf8, 0x20AC, 2), "");
  utf8->release();
  OutputEncodingMap* latin = s.textEncodingMap();
  EXPECT_STREQ(latin->name().text(), "Latin1");
  EXPECT_EQ(encode(latin, 0x2026, 2), "");  // three bytes do not fit
  latin->release();
  // Ranges must rise without overlapping. The counts are written by hand and must follow the
  // tables; one too large would read past the end.
  for (const auto* table : {latin1Ranges, ascii7Ranges, symbolRanges, zapfDingbatsRanges}) {
    int count = table == latin1Ranges ? 58 : table == ascii7Ranges ? 129 : table == symbolRanges ? 121 : 30;
    for (int i = 1; i < count; ++i) EXPECT_GT(table[i].firstUnicode, table[i - 1].lastUnicode);
  }
}

TEST(OutputEncodingTest, UnicodeMapFiles) {
  std::string mapPath = vorn_test::makeTempDir("outenc-map") + "/custom.map";
  // 0x41 lies 0x21 above 0020, so it gives 20 + 21 = 41 in hex; 0xC1 lies one above 00c0, so c0c0
  // becomes c0c1. The last line asks for 18 output bytes and is refused.
  vorn_test::writeFile(mapPath,
                       "0020 007e 20\n"
                       "00c0 00c2 c0c0\n"
                       "2022 0102030405\n"
                       "bad\n"
                       "\n"
                       "2023 00112233445566778899aabbccddeeff0011\n");
  PublishedSettings p("unicodeMap Custom " + mapPath + "\n");
  ErrorCapture errors;
  OutputEncodingMap* m = p.settings->cachedUnicodeMap("Custom");
  ASSERT_NE(m, nullptr) << errors.joined();
  EXPECT_EQ(encode(m, 0x41), "A");
  EXPECT_EQ(encode(m, 0xC1), "\xC0\xC1");
  EXPECT_EQ(encode(m, 0x2022), std::string("\x01\x02\x03\x04\x05", 5));
  EXPECT_EQ(encode(m, 0x2023), "");
  EXPECT_TRUE(errors.contains("Bad line (4) in unicodeMap file for the 'Custom' encoding"));
  EXPECT_TRUE(errors.contains("Bad line (5) in unicodeMap file for the 'Custom' encoding"));
  EXPECT_TRUE(errors.contains("Bad line (6) in unicodeMap file for the 'Custom' encoding"));
  // The cache hands out the same map again.
  OutputEncodingMap* again = p.settings->cachedUnicodeMap("Custom");
  EXPECT_EQ(again, m);
  // Both calls gave out a reference to the one map, so it is released twice.
  again->release();
  m->release();

  errors.clear();
  EXPECT_EQ(p.settings->cachedUnicodeMap("Missing"), nullptr);
  EXPECT_TRUE(errors.contains("Couldn't find unicodeMap file for the 'Missing' encoding"));
}
