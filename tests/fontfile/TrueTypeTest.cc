// TrueType parsing edge cases and hostile files, and the writers: the repaired TrueType
// file (checked by FreeType and fonttools) and the Type 42, CIDFontType 2 and Type 0 text.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "support/FontTestSupport.h"
#include "TrueTypeBuilder.h"
#include "fontfile/FoFiTrueType.h"

namespace {

using ttf_build::put16;
using ttf_build::put32;

std::unique_ptr<FoFiTrueType> parse(const std::string& bytes) {
  const std::string& kept = font_test::keepAlive(bytes);
  return std::unique_ptr<FoFiTrueType>(
      FoFiTrueType::fromBuffer(kept.data(), static_cast<int>(kept.size())));
}

ttf_build::Font squares(int n) {
  ttf_build::Font f;
  f.glyphs.push_back("");
  for (int i = 1; i < n; ++i) f.glyphs.push_back(ttf_build::squareGlyph(100 + i));
  return f;
}

std::string repaired(const FoFiTrueType& ff, const char* name = nullptr,
                     const uint16_t* map = nullptr) {
  std::string out;
  ff.writeRepairedTrueType(font_test::appendToString, &out, name, map);
  return out;
}

uint32_t be32(const std::string& s, size_t pos) {
  return (uint32_t(uint8_t(s[pos])) << 24) | (uint32_t(uint8_t(s[pos + 1])) << 16) |
         (uint32_t(uint8_t(s[pos + 2])) << 8) | uint32_t(uint8_t(s[pos + 3]));
}

// The table's (offset, length) in an sfnt, or (0, 0).
std::pair<uint32_t, uint32_t> tableOf(const std::string& font, const char* tag) {
  int count = (uint8_t(font[4]) << 8) | uint8_t(font[5]);
  for (int i = 0; i < count; ++i) {
    if (font.compare(12 + 16 * i, 4, tag) == 0) {
      return {be32(font, 12 + 16 * i + 8), be32(font, 12 + 16 * i + 12)};
    }
  }
  return {0, 0};
}

// Every table's checksum matches its bytes and the whole file sums to 0xB1B0AFBA; FreeType
// opens the file and loads every glyph; fonttools reads every table and glyph.
void expectSoundTrueType(const std::string& font, int glyphs) {
  int count = (uint8_t(font[4]) << 8) | uint8_t(font[5]);
  for (int i = 0; i < count; ++i) {
    uint32_t off = be32(font, 12 + 16 * i + 8), len = be32(font, 12 + 16 * i + 12);
    ASSERT_LE(off + len, font.size());
    std::string table = font.substr(off, len);
    if (font.compare(12 + 16 * i, 4, "head") == 0) table.replace(8, 4, std::string(4, '\0'));
    EXPECT_EQ(be32(font, 12 + 16 * i + 4), ttf_build::checksum(table)) << font.substr(12 + 16 * i, 4);
    EXPECT_EQ(off % 4, 0u);
  }
  EXPECT_EQ(ttf_build::checksum(font), 0xB1B0AFBAu);

  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(font.data()),
                               static_cast<FT_Long>(font.size()), 0, &face), 0);
  EXPECT_EQ(face->num_glyphs, glyphs);
  FT_Set_Pixel_Sizes(face, 0, 20);
  for (int g = 0; g < face->num_glyphs; ++g) {
    EXPECT_EQ(FT_Load_Glyph(face, g, FT_LOAD_NO_BITMAP), 0) << "glyph " << g;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);

  std::string path = vorn_test::makeTempDir("repaired") + "/font.ttf";
  vorn_test::writeFile(path, font);
  vorn_test::CommandResult r = vorn_test::runCommand(
      {VORN_PYTHON, vorn_test::sourcePath("tests/fontfile/check_truetype.py"), path});
  EXPECT_EQ(r.out.substr(0, 3), "ok ") << r.out << r.err;
}

TEST(TrueTypeParse, CmapFormats) {
  ttf_build::Font f = squares(4);
  // Subtables: format 0, format 4 with a gap and a wrapping delta, format 6.
  std::string f0;
  put16(&f0, 0), put16(&f0, 262), put16(&f0, 0);
  for (int c = 0; c < 256; ++c) f0 += char(c == 32 ? 3 : 0);
  std::string f4;
  put16(&f4, 4), put16(&f4, 40), put16(&f4, 0), put16(&f4, 6), put16(&f4, 4), put16(&f4, 1),
      put16(&f4, 2);
  put16(&f4, 0x45), put16(&f4, 0x60), put16(&f4, 0xFFFF);  // endCount
  put16(&f4, 0);
  put16(&f4, 0x41), put16(&f4, 0x50), put16(&f4, 0xFFFF);  // startCount
  put16(&f4, (1 - 0x41) & 0xFFFF), put16(&f4, 0xFFC0), put16(&f4, 1);  // idDelta (0xFFC0 wraps)
  put16(&f4, 0), put16(&f4, 0), put16(&f4, 0);
  std::string f6;
  put16(&f6, 6), put16(&f6, 14), put16(&f6, 0), put16(&f6, 0x100), put16(&f6, 2);
  put16(&f6, 2), put16(&f6, 3);
  std::string cmap;
  put16(&cmap, 0), put16(&cmap, 3);
  uint32_t off = 4 + 3 * 8;
  for (auto [plat, enc, sub] : {std::tuple{1, 0, &f0}, {3, 1, &f4}, {0, 3, &f6}}) {
    put16(&cmap, plat), put16(&cmap, enc), put32(&cmap, off);
    off += static_cast<uint32_t>(sub->size());
  }
  cmap += f0 + f4 + f6;
  f.tables["cmap"] = cmap;
  auto ff = parse(f.build());
  ASSERT_TRUE(ff);
  ASSERT_EQ(ff->cmapCount(), 3);
  EXPECT_EQ(ff->cmapPlatformId(1), 3);
  struct {
    int table, code, gid;
  } cases[] = {
      {0, 32, 3},   {0, 33, 0},     {0, -1, 0},   {0, 256, 0},
      {1, 0x41, 1}, {1, 0x45, 5},   {1, 0x46, 0},  // in the gap below the second segment
      {1, 0x50, 0x10}, {1, 0x60, 0x20}, {1, 0x61, 0},  // 0x50 + 0xFFC0 wraps to 0x10
      {1, 0x10000, 0}, {2, 0xFF, 0}, {2, 0x100, 2},   {2, 0x101, 3}, {2, 0x102, 0},
      {7, 0x41, 0},
  };
  for (auto c : cases) EXPECT_EQ(ff->glyphIdForCode(c.table, c.code), c.gid) << c.table << " " << c.code;
}

TEST(TrueTypeParse, GlyphsOfThePlaneAtOnceAnswerAsOneByOne) {
  // The plane's table from one walk over the segments against glyphIdForCode for every
  // code: real fonts (segments with glyph arrays), every subtable of a built font, and
  // cmaps with random damage (segments out of order, offsets past the end).
  std::vector<std::string> fonts;
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf"}) {
    std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromFile(path));
    if (!ff) continue;
    fonts.emplace_back(reinterpret_cast<const char*>(ff->bytes()), ff->length());
  }
  ASSERT_FALSE(fonts.empty());
  const std::string real = fonts[0];
  std::mt19937 rng(11);
  const auto cmapAt = tableOf(real, "cmap");
  for (int trial = 0; trial < 12; ++trial) {
    std::string damaged = real;
    for (int k = 0; k < 6; ++k) damaged[cmapAt.first + rng() % cmapAt.second] = static_cast<char>(rng());
    fonts.push_back(damaged);
  }
  std::vector<uint16_t> table(0x10000);
  for (size_t n = 0; n < fonts.size(); ++n) {
    auto ff = parse(fonts[n]);
    if (!ff) continue;
    for (int i = -1; i <= ff->cmapCount(); ++i) {
      ff->glyphIdsForBmp(i, table.data());
      for (int c = 0; c < 0x10000; ++c) {
        ASSERT_EQ(table[c], ff->glyphIdForCode(i, c)) << "font " << n << " subtable " << i << " code " << c;
      }
    }
  }
}

TEST(TrueTypeParse, CollectionsMissingCmapAndPostNames) {
  ttf_build::Font f = squares(3);
  // post 2.0 naming more glyphs than the font has: only glyph-count names are read.
  std::string post;
  put32(&post, 0x00020000);
  post += std::string(28, '\0');
  put16(&post, 5);
  for (int j : {0, 258, 259, 260, 36}) put16(&post, j);
  for (const char* s : {"alpha", "beta", "gamma"}) post += char(std::strlen(s)), post += s;
  f.tables["post"] = post;
  f.omit = {"cmap"};
  std::string font = f.build();
  auto ff = parse(font);
  ASSERT_TRUE(ff);
  EXPECT_EQ(ff->cmapCount(), 0);
  EXPECT_EQ(ff->glyphIdForCode(0, 65), 0);
  EXPECT_EQ(ff->glyphIdForName("beta"), 2);
  EXPECT_EQ(ff->glyphIdForName("gamma"), 0);
  EXPECT_EQ(ff->glyphIdForName("A"), 0);

  // A collection parses its first font.
  std::string ttc = "ttcf";
  put32(&ttc, 0x00010000), put32(&ttc, 1), put32(&ttc, 16);
  std::string shifted = ttc + font;
  // Table offsets in a collection count from the start of the file.
  int count = (uint8_t(font[4]) << 8) | uint8_t(font[5]);
  for (int i = 0; i < count; ++i) {
    size_t p = 16 + 12 + 16 * i + 8;
    uint32_t o = be32(shifted, p) + 16;
    for (int k = 0; k < 4; ++k) shifted[p + k] = char((o >> (24 - 8 * k)) & 0xFF);
  }
  auto coll = parse(shifted);
  ASSERT_TRUE(coll);
  EXPECT_EQ(coll->glyphCount(), 3);
}

// Post tables of each version, looked up by name: a later glyph of the same name wins, a
// name is matched whole (not as a prefix), and a 2.0 table whose strings run past the data
// gives no names at all.
TEST(TrueTypeParse, PostNamesByVersion) {
  auto build = [](uint32_t version, const std::string& body) {
    ttf_build::Font f = squares(6);
    std::string post;
    put32(&post, version);
    post += std::string(28, '\0');
    f.tables["post"] = post + body;
    return f.build();
  };
  std::string v2;
  put16(&v2, 6);
  for (int j : {0, 258, 259, 258, 36, 260}) put16(&v2, j);
  for (const char* n : {"ab", "a", "abc"}) v2 += char(std::strlen(n)), v2 += n;
  std::string v25;
  for (int d : {0, 35, 1, 0, -3, 100}) v25 += char(d);  // glyph i takes standard name i + d
  // The last string claims 200 bytes, past the end of the file (post is its last table).
  std::string truncated = v2;
  truncated[truncated.size() - 4] = char(200);
  struct {
    const char* label;
    std::string font;
    const char* name;
    int gid;
  } cases[] = {
      {"2.0 last wins", build(0x00020000, v2), "ab", 3},
      {"2.0 whole name", build(0x00020000, v2), "a", 2},
      {"2.0 standard name", build(0x00020000, v2), "A", 4},
      {"2.0 third string", build(0x00020000, v2), "abc", 5},
      {"2.0 prefix only", build(0x00020000, v2), "abcd", 0},
      {"2.0 truncated", build(0x00020000, truncated), "ab", 0},
      {"1.0", build(0x00010000, ""), "A", 36},
      {"2.5", build(0x00028000, v25), "A", 1},
      {"2.5 below the table", build(0x00028000, v25), "space", 3},
      {"3.0 has none", build(0x00030000, ""), ".notdef", 0},
  };
  for (const auto& c : cases) {
    auto ff = parse(c.font);
    ASSERT_TRUE(ff) << c.label;
    EXPECT_EQ(ff->glyphIdForName(c.name), c.gid) << c.label;
    // A second lookup answers from the table read by the first.
    EXPECT_EQ(ff->glyphIdForName(c.name), c.gid) << c.label;
  }
}

TEST(TrueTypeParse, HostileFilesFailCleanly) {
  // A loca of fewer than two entries describes no glyph: the parse fails.
  ttf_build::Font f = squares(3);
  f.tables["loca"] = std::string(4, '\0');
  EXPECT_FALSE(parse(f.build()));
  f.tables["loca"] = std::string(2, '\0');
  f.longLoca = false;
  EXPECT_FALSE(parse(f.build()));

  // A table past the end, and a table count larger than the directory.
  std::string good = squares(3).build();
  std::string bad = good;
  bad[12 + 12] = '\x7f';  // the first table's length
  EXPECT_FALSE(parse(bad));
  bad = good;
  bad[4] = '\x7f';
  EXPECT_FALSE(parse(bad));

  // Every truncation, and random byte damage, fails or parses without a bad read (the
  // sanitizer build checks the reads); writers run over whatever parses.
  std::mt19937 rng(7);
  for (size_t n = 0; n < good.size(); n += 3) parse(good.substr(0, n));
  for (int trial = 0; trial < 300; ++trial) {
    std::string damaged = good;
    for (int k = 0; k < 4; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    auto ff = parse(damaged);
    if (!ff) continue;
    std::string out;
    ff->writeRepairedTrueType(font_test::appendToString, &out, "N", nullptr);
    uint16_t map[256] = {};
    ff->writeType42("N", nullptr, map, font_test::appendToString, &out);
    ff->writeType0("N", nullptr, 0, true, font_test::appendToString, &out);
    for (int c = 0; c < 300; c += 7) ff->glyphIdForCode(0, c);
  }
}

TEST(TrueTypeRepair, ConsistentFontIsWrittenUnchanged) {
  std::string font = squares(4).build();
  auto ff = parse(font);
  ASSERT_TRUE(ff);
  EXPECT_EQ(repaired(*ff), font);
}

TEST(TrueTypeRepair, ShortGlyphsAndBackwardLoca) {
  // Glyph 1 is 5 bytes long: it is emptied.
  ttf_build::Font f = squares(4);
  f.glyphs[1] = std::string(5, '\x01');
  auto ff = parse(f.build());
  ASSERT_TRUE(ff);
  std::string out = repaired(*ff);
  expectSoundTrueType(out, 4);
  auto loca = tableOf(out, "loca");
  EXPECT_EQ(be32(out, loca.first + 4), be32(out, loca.first + 8));  // glyph 1 empty

  // A loca that goes backwards: glyphs re-laid in glyph order, each 4-aligned.
  ttf_build::Font g = squares(4);
  std::string font = g.build();
  auto gl = tableOf(font, "glyf");
  auto lo = tableOf(font, "loca");
  // Swap glyphs 1 and 2 in glyf and point loca at them out of order.
  uint32_t l1 = be32(font, lo.first + 4), l2 = be32(font, lo.first + 8), l3 = be32(font, lo.first + 12);
  std::string g1 = font.substr(gl.first + l1, l2 - l1), g2 = font.substr(gl.first + l2, l3 - l2);
  font.replace(gl.first + l1, g2.size() + g1.size(), g2 + g1);
  uint32_t new1 = l1 + static_cast<uint32_t>(g2.size()), new2 = l1;
  for (int k = 0; k < 4; ++k) {
    font[lo.first + 4 + k] = char((new1 >> (24 - 8 * k)) & 0xFF);
    font[lo.first + 8 + k] = char((new2 >> (24 - 8 * k)) & 0xFF);
  }
  auto ff2 = parse(font);
  ASSERT_TRUE(ff2);
  out = repaired(*ff2);
  expectSoundTrueType(out, 4);
  auto loca2 = tableOf(out, "loca");
  auto glyf2 = tableOf(out, "glyf");
  EXPECT_LT(be32(out, loca2.first + 4), be32(out, loca2.first + 8));
  EXPECT_EQ(out.substr(glyf2.first + be32(out, loca2.first + 4), g1.size()), g1);
}

TEST(TrueTypeRepair, NamesMapsAndAbbreviatedMetrics) {
  ttf_build::Font f = squares(5);
  f.numberOfHMetrics = 2;
  f.omit = {"cmap", "OS/2", "post", "name"};
  auto ff = parse(f.build());
  ASSERT_TRUE(ff);
  uint16_t map[256] = {};
  map[65] = 3;
  std::string out = repaired(*ff, "TenLetters", map);
  expectSoundTrueType(out, 5);
  EXPECT_EQ(tableOf(out, "name").second, 128u);
  EXPECT_EQ(tableOf(out, "cmap").second, 556u);
  EXPECT_EQ(tableOf(out, "post").second, 32u);
  EXPECT_EQ(tableOf(out, "OS/2").second, 86u);
  auto out2 = parse(out);
  ASSERT_TRUE(out2);
  EXPECT_EQ(out2->glyphIdForCode(0, 65), 3);
  EXPECT_EQ(out2->glyphIdForCode(0, 66), 0);
  // The abbreviated metrics are spelled out: glyphs past the long metrics take the last
  // long advance (501).
  auto hmtx = tableOf(out, "hmtx");
  EXPECT_EQ(hmtx.second, 20u);
  EXPECT_EQ((uint8_t(out[hmtx.first + 16]) << 8) | uint8_t(out[hmtx.first + 17]), 501);

  // Without any long metric the advances are 0.
  f.numberOfHMetrics = 0;
  auto ff3 = parse(f.build());
  ASSERT_TRUE(ff3);
  out = repaired(*ff3);
  hmtx = tableOf(out, "hmtx");
  EXPECT_EQ((uint8_t(out[hmtx.first + 4]) << 8) | uint8_t(out[hmtx.first + 5]), 0);
}

TEST(TrueTypeRepair, ForTheGlyphEngine) {
  // Written for FreeType: well-formed abbreviated metrics alone need no repair (the font
  // comes out as it is), and a repair for another reason (no post table) keeps them short
  // and keeps the directory's checksums of the tables it copies, right or wrong; FreeType
  // reads the same advances and bearings from either form.
  ttf_build::Font f = squares(5);
  f.numberOfHMetrics = 2;
  const std::string shortMetrics = f.build();
  auto fs = parse(shortMetrics);
  ASSERT_TRUE(fs);
  std::string same;
  fs->writeRepairedTrueType(font_test::appendToString, &same, nullptr, nullptr, true);
  EXPECT_EQ(same, shortMetrics);

  f.omit = {"post"};
  const std::string font = f.build();
  auto ff = parse(font);
  ASSERT_TRUE(ff);
  std::string computed, kept;
  ff->writeRepairedTrueType(font_test::appendToString, &computed, nullptr, nullptr);
  ff->writeRepairedTrueType(font_test::appendToString, &kept, nullptr, nullptr, true);
  expectSoundTrueType(computed, 5);
  expectSoundTrueType(kept, 5);
  EXPECT_EQ(tableOf(computed, "hmtx").second, 20u);
  for (const char* tag : {"hhea", "hmtx", "loca", "glyf"}) {
    const auto in = tableOf(font, tag), out = tableOf(kept, tag);
    EXPECT_EQ(kept.substr(out.first, out.second), font.substr(in.first, in.second)) << tag;
  }
  EXPECT_EQ(tableOf(kept, "post").second, 32u);
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face a, b;
  ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(computed.data()),
                               static_cast<FT_Long>(computed.size()), 0, &a), 0);
  ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(kept.data()),
                               static_cast<FT_Long>(kept.size()), 0, &b), 0);
  for (int g = 0; g < 5; ++g) {
    ASSERT_EQ(FT_Load_Glyph(a, g, FT_LOAD_NO_SCALE), 0);
    ASSERT_EQ(FT_Load_Glyph(b, g, FT_LOAD_NO_SCALE), 0);
    EXPECT_EQ(a->glyph->metrics.horiAdvance, b->glyph->metrics.horiAdvance) << g;
    EXPECT_EQ(a->glyph->metrics.horiBearingX, b->glyph->metrics.horiBearingX) << g;
    EXPECT_EQ(a->glyph->linearHoriAdvance, b->glyph->linearHoriAdvance) << g;
  }
  FT_Done_FreeType(lib);

  // A wrong stored checksum is kept as it stands: only its entry and head's adjustment
  // differ from the output of a right one.
  std::string damaged = font;
  const int count = (uint8_t(font[4]) << 8) | uint8_t(font[5]);
  int entry = -1;
  for (int i = 0; i < count; ++i) {
    if (font.compare(12 + 16 * i, 4, "glyf") == 0) entry = 12 + 16 * i;
  }
  ASSERT_GE(entry, 0);
  damaged[entry + 4] = static_cast<char>(damaged[entry + 4] ^ 0x5A);
  const uint32_t wrong = be32(damaged, entry + 4);
  auto fd = parse(damaged);
  ASSERT_TRUE(fd);
  std::string fixed, keptWrong;
  fd->writeRepairedTrueType(font_test::appendToString, &fixed, nullptr, nullptr);
  fd->writeRepairedTrueType(font_test::appendToString, &keptWrong, nullptr, nullptr, true);
  EXPECT_EQ(fixed, computed);
  ASSERT_EQ(keptWrong.size(), kept.size());
  const int outCount = (uint8_t(kept[4]) << 8) | uint8_t(kept[5]);
  size_t glyfEntry = 0;
  for (int i = 0; i < outCount; ++i) {
    if (kept.compare(12 + 16 * i, 4, "glyf") == 0) glyfEntry = 12 + 16 * i;
  }
  EXPECT_EQ(be32(keptWrong, glyfEntry + 4), wrong);
  const size_t adjustment = tableOf(kept, "head").first + 8;
  for (size_t i = 0; i < kept.size(); ++i) {
    if ((i >= glyfEntry + 4 && i < glyfEntry + 8) || (i >= adjustment && i < adjustment + 4)) continue;
    ASSERT_EQ(keptWrong[i], kept[i]) << i;
  }
}

TEST(TrueTypeRepair, RealFonts) {
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromFile(path));
    ASSERT_TRUE(ff);
    uint16_t map[256];
    for (int c = 0; c < 256; ++c) map[c] = static_cast<uint16_t>(ff->glyphIdForCode(0, c));
    expectSoundTrueType(repaired(*ff, "Renamed", map), ff->glyphCount());
  }
  for (const std::string& path : font_test::corpusFontPrograms("ttf")) {
    SCOPED_TRACE(path);
    std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromFile(path.c_str()));
    ASSERT_TRUE(ff);
    std::string out = repaired(*ff);
    EXPECT_EQ(ttf_build::checksum(out), 0xB1B0AFBAu);
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    EXPECT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(out.data()),
                                 static_cast<FT_Long>(out.size()), 0, &face), 0);
    FT_Done_FreeType(lib);
  }
}

TEST(TrueTypeWriters, HexStrings) {
  // 65504 bytes close and reopen the string once; 5 bytes add three pad bytes and the
  // final extra zero.
  std::string big(65504, '\x11');
  ttf_build::Font f = squares(2);
  f.tables["fpgm"] = big;
  f.tables["prep"] = std::string(5, '\x22');
  auto ff = parse(f.build());
  ASSERT_TRUE(ff);
  std::string out;
  uint16_t map[256] = {};
  ff->writeType42("T", nullptr, map, font_test::appendToString, &out);
  EXPECT_NE(out.find("1111>\n<00>\n"), std::string::npos);
  EXPECT_NE(out.find("<2222222222000000" "00>\n"), std::string::npos);
}

TEST(TrueTypeWriters, CidMapsAndType0Blocks) {
  ttf_build::Font f = squares(2);
  auto ff = parse(f.build());
  ASSERT_TRUE(ff);
  std::vector<uint16_t> map(40000, 1);
  std::string out;
  ff->writeCidType2("C", map.data(), 40000, false, font_test::appendToString, &out);
  EXPECT_NE(out.find("/CIDMap [<\n"), std::string::npos);
  EXPECT_NE(out.find("  ><\n"), std::string::npos);
  EXPECT_NE(out.find("  >\n] def\n"), std::string::npos);

  // 300 CIDs: two descendants, the second with 44 glyphs and no entry past the map.
  out.clear();
  std::vector<uint16_t> small(300, 1);
  ff->writeType0("Z", small.data(), 300, false, font_test::appendToString, &out);
  EXPECT_NE(out.find("/FontName /Z_00 def"), std::string::npos);
  size_t second = out.find("/FontName /Z_01 def");
  ASSERT_NE(second, std::string::npos);
  std::string tail = out.substr(second);
  EXPECT_NE(tail.find("/c2b 1 def"), std::string::npos);
  EXPECT_EQ(tail.find("/c2c "), std::string::npos);
  EXPECT_EQ(tail.find("dup 44 /c2c put"), std::string::npos);
  EXPECT_NE(out.find("/FDepVector [\n/Z_00 findfont\n/Z_01 findfont\n] def"), std::string::npos);

  // Without a map and with 40000 glyphs: two generated strings, at 0 and 32767.
  ttf_build::Font many;
  many.glyphs.assign(40000, "");
  auto ffMany = parse(many.build());
  ASSERT_TRUE(ffMany);
  out.clear();
  ffMany->writeCidType2("M", nullptr, 0, false, font_test::appendToString, &out);
  EXPECT_NE(out.find("  65534 string 0 1 32766 {\n    2 copy dup 2 mul exch 0 add"), std::string::npos);
  EXPECT_NE(out.find("  14466 string 0 1 7232 {\n    2 copy dup 2 mul exch 32767 add"),
            std::string::npos);
}

// Ghostscript loads each PostScript form of a real TrueType font and draws glyphs with it.
TEST(TrueTypeWriters, GhostscriptAcceptsTheFonts) {
  if (!vorn_test::haveProgram("gs")) GTEST_SKIP() << "gs not installed";
  std::unique_ptr<FoFiTrueType> ff(
      FoFiTrueType::fromFile("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"));
  ASSERT_TRUE(ff);
  uint16_t map[256];
  for (int c = 0; c < 256; ++c) map[c] = static_cast<uint16_t>(ff->glyphIdForCode(2, c));
  std::vector<uint16_t> cids(300);
  for (int c = 0; c < 300; ++c) cids[c] = static_cast<uint16_t>(ff->glyphIdForCode(2, c));

  // The same text through the three forms draws the same glyphs.
  const std::string text = "Hamburgefonstiv";
  std::string cidText = "<";
  for (char c : text) {
    char hex[8];
    std::snprintf(hex, sizeof(hex), "00%02x", static_cast<unsigned char>(c));
    cidText += hex;
  }
  cidText += ">";
  std::string t42;
  ff->writeType42("LibT42", nullptr, map, font_test::appendToString, &t42);
  font_test::GsResult r42 = font_test::runGhostscript(
      t42 + "/LibT42 findfont 48 scalefont setfont 20 100 moveto (" + text + ") show showpage\n");
  EXPECT_EQ(r42.status, 0) << r42.messages;
  EXPECT_GT(r42.inkPixels, 3000) << r42.messages;

  std::string cid2;
  ff->writeCidType2("LibCID", cids.data(), 300, true, font_test::appendToString, &cid2);
  font_test::GsResult r = font_test::runGhostscript(
      cid2 + "/LibCIDF /Identity-H [/LibCID /CIDFont findresource] composefont pop\n"
             "/LibCIDF findfont 48 scalefont setfont 20 100 moveto " + cidText + " show showpage\n");
  EXPECT_EQ(r.status, 0) << r.messages;
  EXPECT_EQ(r.inkPixels, r42.inkPixels) << r.messages;

  std::string t0;
  ff->writeType0("LibT0", cids.data(), 300, false, font_test::appendToString, &t0);
  r = font_test::runGhostscript(
      t0 + "/LibT0 findfont 48 scalefont setfont 20 100 moveto " + cidText + " show showpage\n");
  EXPECT_EQ(r.status, 0) << r.messages;
  EXPECT_EQ(r.inkPixels, r42.inkPixels) << r.messages;
}

}  // namespace
