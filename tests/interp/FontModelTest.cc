// The font model: simple fonts (aliases, standard metrics, encodings, Differences, glyph
// names to Unicode, ToUnicode, widths, Type 3), composite fonts (CMaps, Unicode by code or
// by CID, widths and vertical metrics, CID-to-glyph maps), embedded and external programs,
// and the font ids of a resource table.
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fontfile/FoFiTrueType.h"
#include "foundation/Memory.h"
#include "interp/FontResourceTable.h"
#include "support/ValueText.h"
#include "interp/Gfx8BitFont.h"
#include "interp/GfxCIDFont.h"
#include "interp/InterpTestUtil.h"
#include "reader/CodeToCidMap.h"
#include "reader/CodeToUnicodeTable.h"
#include "tests/reader/FontTestUtil.h"

using vorn_test::ErrorCapture;
using vorn_test::ParsedValue;
using vorn_test::PublishedSettings;
using vorn_test::streamObject;
using vorn_test::TestDocument;

namespace {

// A font built from a dictionary text (direct values only).
std::unique_ptr<GfxFont> fontOf(const std::string& dictText, const char* tag = "F1") {
  // The font is built without a cross-reference table and outlives this holder of its dictionary,
  // so the tests also rely on the font keeping what it needs. Each font made here has the id 7 0.
  ParsedValue v(dictText);
  EXPECT_TRUE(v.v.isDict()) << dictText;
  return std::unique_ptr<GfxFont>(GfxFont::fromDict(nullptr, tag, ObjRef{7, 0}, v.v.dictValue()));
}

// Both casts are unchecked: the caller must know from the dictionary whether the font is simple or
// composite, since a cast to the wrong class is undefined behaviour.
Gfx8BitFont* simple(const std::unique_ptr<GfxFont>& f) { return static_cast<Gfx8BitFont*>(f.get()); }
GfxCIDFont* composite(const std::unique_ptr<GfxFont>& f) { return static_cast<GfxCIDFont*>(f.get()); }

// Decodes the first character of bytes and returns its Unicode values; an empty result means the
// character has no mapping. The optional outputs take the bytes consumed, the displacement (dx,
// dy) and the origin offset (ox, oy).
std::vector<uint32_t> unicodeOf(const GfxFont* font, const std::string& bytes, int* used = nullptr, double* dx = nullptr,
                                double* dy = nullptr, double* ox = nullptr, double* oy = nullptr) {
  uint32_t code, u[8];
  int n;
  double x, y, px, py;
  // At most 8 values fit into u. The decoder writes to locals, so a test can pass null for each
  // result it does not need.
  int len = font->decodeNextChar(bytes.data(), static_cast<int>(bytes.size()), &code, u, 8, &n, &x, &y, &px, &py);
  if (used) *used = len;
  if (dx) *dx = x;
  if (dy) *dy = y;
  if (ox) *ox = px;
  if (oy) *oy = py;
  return std::vector<uint32_t>(u, u + n);
}

// Gives a braced list a type, which EXPECT_EQ cannot deduce by itself; the parentheses also keep
// the commas inside one macro argument.
std::vector<uint32_t> v(std::initializer_list<uint32_t> l) { return l; }

// The font of object num of a document (references inside resolve through the document).
std::unique_ptr<GfxFont> fontOf(const TestDocument& d, int num) {
  ScopedValue dict;
  EXPECT_TRUE(d.fetch(num, dict.ptr())->isDict()) << num;
  // The expectation above records a failure but does not stop, and ASSERT macros cannot be used in
  // a function that returns a value, so the null return is written out.
  if (!dict->isDict()) return nullptr;
  return std::unique_ptr<GfxFont>(GfxFont::fromDict(d.xref(), "F", ObjRef{num, 0}, dict->dictValue()));
}

// The clear-text header of a Type 1 program whose encoding puts the glyph name at code 65.
std::string type1Program(const char* fontName, const char* glyphAt65) {
  // The encoding first fills all 256 places with .notdef and then sets code 65. The text ends at
  // eexec with no encrypted part, which is enough for tests that read the font name and the
  // encoding.
  return std::string("%!PS-AdobeFont-1.0: ") + fontName + "\n/FontName /" + fontName +
         " def\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 65 /" + glyphAt65 +
         " put\nreadonly def\ncurrentdict end\ncurrentfile eexec\n";
}

}  // namespace

TEST(FontModelTest, StandardFontAliasesAndMetrics) {
  PublishedSettings s;
  // The comma-style name is an alias: name() gives the standard font while baseFontName() keeps
  // the spelling of the dictionary. The kind still follows the Subtype, although the metrics come
  // from a standard font.
  auto f = fontOf("<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold >>");
  ASSERT_TRUE(f->isOk());
  EXPECT_STREQ(f->name()->text(), "Helvetica-Bold");
  EXPECT_STREQ(f->baseFontName()->text(), "Arial,Bold");
  EXPECT_EQ(f->kind(), fontTrueType);
  EXPECT_DOUBLE_EQ(f->ascent(), 0.718);
  EXPECT_DOUBLE_EQ(f->descent(), -0.207);
  // With no Widths array the standard width of the space is used, 278 thousandths of the font
  // size.
  EXPECT_DOUBLE_EQ(simple(f)->width(32), 0.278);
  // No Encoding: the standard font's own encoding, marked as named.
  EXPECT_TRUE(simple(f)->hasEncoding());
  EXPECT_STREQ(simple(f)->glyphName(65), "A");
  EXPECT_EQ(unicodeOf(f.get(), "A"), v({0x41}));
}

TEST(FontModelTest, SubstituteWidthsByFlags) {
  PublishedSettings s;
  // 262242 is 262144 (force bold) + 64 (italic) + 32 (nonsymbolic) + 2 (serif). The base font name
  // matches no standard font, so the flags alone choose the substitute.
  auto serif = fontOf("<< /Subtype /Type1 /BaseFont /Unknown /FontDescriptor << /Flags 262242 >> >>");
  // Serif, italic, force bold: the Times-BoldItalic widths ("A" is 667 there).
  EXPECT_DOUBLE_EQ(simple(serif)->width(65), 0.667);
  // Flag 1 is fixed pitch, so a letter and the space must come out equally wide.
  auto fixed = fontOf("<< /Subtype /Type1 /BaseFont /Unknown /FontDescriptor << /Flags 1 >> >>");
  EXPECT_DOUBLE_EQ(simple(fixed)->width(65), 0.6);
  EXPECT_DOUBLE_EQ(simple(fixed)->width(32), 0.6);
}

TEST(FontModelTest, WidthsArrays) {
  PublishedSettings s;
  // Entry i of Widths belongs to code FirstChar + i and is divided by 1000. From 250, code 255 is
  // the sixth entry, 6, hence 0.006, and the entry for code 256 has no place. A string entry takes
  // MissingWidth, and so does code 90 beyond the array. The last case shows that a differing
  // MissingWidth does not make the font count as variable in width.
  struct Case {
    const char* entries;
    bool fixed;
    int code;
    double width;
  } cases[] = {
      {"/FirstChar 32 /Widths [500 500 500]", true, 33, 0.5},
      {"/FirstChar 32 /Widths [500 600]", false, 33, 0.6},
      {"/FirstChar 250 /LastChar 300 /Widths [1 2 3 4 5 6 7]", false, 255, 0.006},
      {"/FirstChar 32 /Widths [500 (x) 700] /FontDescriptor << /MissingWidth 250 >>", false, 33, 0.25},
      {"/FirstChar 32 /Widths [500] /FontDescriptor << /MissingWidth 250 >>", true, 90, 0.25},
  };
  for (const Case& c : cases) {
    auto f = fontOf(std::string("<< /Subtype /Type1 /BaseFont /Foo ") + c.entries + " >>");
    EXPECT_EQ(f->isFixedWidth(), c.fixed) << c.entries;
    EXPECT_DOUBLE_EQ(simple(f)->width(c.code), c.width) << c.entries;
  }
}

TEST(FontModelTest, EncodingsAndDifferences) {
  PublishedSettings s;
  ErrorCapture errors;
  // A number in Differences sets the current code and each name advances it: B goes to 65, C to
  // 66, then 300 moves the names that follow outside the 256 codes. The string is reported and the
  // array is read on.
  auto f = fontOf("<< /Subtype /Type1 /BaseFont /Foo /Encoding << /BaseEncoding /WinAnsiEncoding "
                  "/Differences [65 /B /C 300 /X (s) /Y] >> >>");
  EXPECT_STREQ(simple(f)->glyphName(65), "B");
  EXPECT_STREQ(simple(f)->glyphName(66), "C");
  EXPECT_STREQ(simple(f)->glyphName(0x80), "Euro");
  // Code 67 was not touched by Differences, so this C is the one of WinAnsiEncoding, not the name
  // placed at 66.
  EXPECT_STREQ(simple(f)->glyphName(67), "C");
  EXPECT_TRUE(errors.contains("Wrong type in font encoding resource differences (string)"));
  // Unicode follows the glyph name, not the code: byte 65 is named B and gives 0x42.
  EXPECT_EQ(unicodeOf(f.get(), "A"), v({0x42}));

  // Names that come before any number start at code 0.
  auto zero = fontOf("<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [/foo] >> >>");
  EXPECT_STREQ(simple(zero)->glyphName(0), "foo");
  auto mac = fontOf("<< /Subtype /TrueType /BaseFont /Foo /Encoding /MacRomanEncoding >>");
  EXPECT_TRUE(simple(mac)->usesMacRomanEncoding());
  EXPECT_STREQ(simple(mac)->glyphName(0x80), "Adieresis");
  auto tt = fontOf("<< /Subtype /TrueType /BaseFont /Foo >>");
  // The font has glyph names, as the Euro at 0x80 shows, yet reports no encoding, because the
  // dictionary gave none. TrueTypeGlyphMaps depends on this difference when it expects lookup by
  // code.
  EXPECT_FALSE(simple(tt)->hasEncoding());
  EXPECT_STREQ(simple(tt)->glyphName(0x80), "Euro");
}

TEST(FontModelTest, GlyphNamesToUnicode) {
  {
    // Each block has its own scope so that these settings are gone before the next block publishes
    // different ones.
    PublishedSettings s;
    auto f = fontOf("<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences "
                    "[1 /g34 /g35 /a13 /cid65 /uni20AC /.notdef /foo] >> >>");
    // The digits after the letter are read as decimal: g34 gives 34, which is 0x22, and a13 gives
    // 13. The names .notdef and foo carry no number and stay without a mapping.
    EXPECT_EQ(unicodeOf(f.get(), "\x01"), v({0x22}));
    EXPECT_EQ(unicodeOf(f.get(), "\x02"), v({0x23}));
    EXPECT_EQ(unicodeOf(f.get(), "\x03"), v({13}));
    EXPECT_EQ(unicodeOf(f.get(), "\x06"), v({}));
    EXPECT_EQ(unicodeOf(f.get(), "\x07"), v({}));
    // A hex-looking missing name turns two- and three-character names hexadecimal.
    auto hex = fontOf("<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [1 /Cb /G3F /41] >> >>");
    // Cb is read whole as two hex digits, G3F without its first letter, and 41 as 0x41 instead of
    // decimal 41. The one name Cb switches the reading for the entire font.
    EXPECT_EQ(unicodeOf(hex.get(), "\x01"), v({0xCB}));
    EXPECT_EQ(unicodeOf(hex.get(), "\x02"), v({0x3F}));
    EXPECT_EQ(unicodeOf(hex.get(), "\x03"), v({0x41}));
  }
  {
    // With numeric names off, g34 is just an unknown name, and the second setting maps it to its
    // own code, 1. A known name such as A still wins, and code 9, which Differences does not name,
    // gives 9.
    PublishedSettings s("mapNumericCharNames no\nmapUnknownCharNames yes\n");
    auto f = fontOf("<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [1 /g34 /A] >> >>");
    EXPECT_EQ(unicodeOf(f.get(), "\x01"), v({1}));
    EXPECT_EQ(unicodeOf(f.get(), "\x02"), v({0x41}));
    EXPECT_EQ(unicodeOf(f.get(), "\x09"), v({9}));
  }
}

TEST(FontModelTest, ToUnicodeAndUnicodeToUnicodeOfSimpleFonts) {
  // $DIR stands for the directory of these settings. The table file is written after they are
  // published, so it must be read no earlier than when a font asks for it.
  PublishedSettings s("unicodeToUnicode Remapped $DIR/u2u\n");
  s.file("u2u", "0041 0061\n0042 0062 0063\n");
  auto f = fontOf("<< /Subtype /Type1 /BaseFont /Foo /ToUnicode << >> stream "
                  "1 beginbfchar <41> <00660069> endbfchar endstream >>");
  // One code may give several values: <00660069> is 0x66 followed by 0x69.
  EXPECT_EQ(unicodeOf(f.get(), "A"), v({0x66, 0x69}));
  // The ToUnicode stream has no entry for B, so the value derived from the glyph name remains.
  EXPECT_EQ(unicodeOf(f.get(), "B"), v({0x42}));
  // The table is chosen by the base font name, which here contains the configured word Remapped
  // rather than being equal to it.
  auto r = fontOf("<< /Subtype /Type1 /BaseFont /RemappedSans >>");
  EXPECT_EQ(unicodeOf(r.get(), "A"), v({0x61}));
  EXPECT_EQ(unicodeOf(r.get(), "B"), v({0x62, 0x63}));
  // For a simple font, a code without a line in the table ends up with no mapping. A composite
  // font differs: there the value from its collection is kept, as a later test checks.
  EXPECT_EQ(unicodeOf(r.get(), "C"), v({}));
}

TEST(FontModelTest, Type3Fonts) {
  PublishedSettings s;
  ErrorCapture errors;
  // Type 3 widths are scaled by the FontMatrix instead of by 1000: 50 times 0.01 is 0.5. The
  // bounding box stays in glyph units, so its third value is still 100.
  auto f = fontOf("<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100] "
                  "/CharProcs << /a << >> stream\n0 0 m endstream >> /Resources << >> "
                  "/Encoding << /Differences [65 /a /b] >> /FirstChar 65 /LastChar 66 /Widths [50 70] >>");
  ASSERT_EQ(f->kind(), fontType3);
  EXPECT_DOUBLE_EQ(simple(f)->width(65), 0.5);
  EXPECT_DOUBLE_EQ(simple(f)->width(66), 0.7);
  EXPECT_DOUBLE_EQ(f->bbox()[2], 100);
  EXPECT_NE(simple(f)->type3GlyphProcs(), nullptr);
  EXPECT_NE(simple(f)->type3Resources(), nullptr);
  ScopedValue proc;
  EXPECT_TRUE(simple(f)->type3GlyphProcFor(65, proc.ptr())->isStream());
  // Code 66 has the name b but CharProcs has no such entry, and code 67 has no name at all; both
  // give null rather than an error. reset() empties the holder before it is filled again.
  EXPECT_TRUE(simple(f)->type3GlyphProcFor(66, proc.reset())->isNull());
  EXPECT_TRUE(simple(f)->type3GlyphProcFor(67, proc.reset())->isNull());

  auto bad = fontOf("<< /Subtype /Type3 /CharProcs 5 >>");
  // Bad CharProcs are reported but do not make the font unusable, so callers must expect a null
  // dictionary from a font that is ok.
  EXPECT_TRUE(bad->isOk());
  EXPECT_EQ(simple(bad)->type3GlyphProcs(), nullptr);
  EXPECT_TRUE(errors.contains("Missing or invalid CharProcs dictionary in Type 3 font"));

  auto unknown = fontOf("<< /Subtype /Type9 >>");
  EXPECT_EQ(unknown->kind(), fontUnknownType);
  EXPECT_TRUE(errors.contains("Unknown font type: 'Type9'"));
  // The font itself is dropped; only the message matters. A Subtype that is not a name is shown as
  // three question marks, escaped below because two of them before the quote would form a
  // trigraph.
  fontOf("<< /Subtype 5 >>");
  EXPECT_TRUE(errors.contains("Unknown font type: '?\?\?'"));
}

TEST(FontModelTest, DescriptorsAndEmbeddedProgramKinds) {
  PublishedSettings s;
  // The kind follows the embedded program rather than the Subtype of the font: FontFile3 is told
  // apart by the Subtype of its stream, while a FontFile2 makes a Type1 font TrueType and is
  // reported as a mismatch. An unknown FontFile3 kind leaves the font as declared and not
  // embedded.
  struct Case {
    const char* dict;
    FontKind kind;
    bool embedded;
    bool mismatch;
  } cases[] = {
      {"<< /Subtype /Type1 /FontDescriptor << /FontFile3 6 0 R >> >>", fontType1C, true, false},
      {"<< /Subtype /Type1 /FontDescriptor << /FontFile2 7 0 R >> >>", fontTrueType, true, true},
      {"<< /Subtype /TrueType /FontDescriptor << /FontFile3 8 0 R >> >>", fontTrueTypeOT, true, false},
      {"<< /Subtype /Type1 /FontDescriptor << /FontFile3 9 0 R >> >>", fontType1, false, false},
      // A FontFile that leads nowhere: the font ends up not embedded.
      {"<< /Subtype /Type1 /FontDescriptor << /FontFile 77 0 R /FontFile2 7 0 R >> >>", fontType1, false, false},
  };
  // 6: a Type1C program; 7: a TrueType program; 8: an OpenType one; 9: an unknown kind;
  // the fonts from 10.
  std::vector<std::string> objects = {"<< >>", "<< >>", streamObject("/Subtype /Type1C", "x"), streamObject("", "x"),
                                      streamObject("/Subtype /OpenType", "x"), streamObject("/Subtype /Foo", "x")};
  // The first entry of the list becomes object 4, so the six entries above take 4 to 9 and case i
  // becomes object 10 + i.
  for (const Case& c : cases) objects.push_back(c.dict);
  TestDocument d(objects);
  ErrorCapture errors;
  // The bound is the number of cases; a case added above runs only if it is raised too.
  for (int i = 0; i < 5; ++i) {
    const Case& c = cases[i];
    // Without clearing, the mismatch message of the second case would still be found in the later
    // ones.
    errors.clear();
    auto f = fontOf(d, 10 + i);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind(), c.kind) << c.dict;
    EXPECT_EQ(f->isEmbedded(), c.embedded) << c.dict;
    EXPECT_EQ(errors.contains("Mismatch between font type and embedded font file"), c.mismatch) << c.dict;
  }
  // The messages are cleared at the start of a round, so those of the last case are still here.
  // Object 77 does not exist, so its reference does not lead to a stream, and the FontFile2 beside
  // it is not used instead.
  EXPECT_TRUE(errors.contains("Embedded font file is not a stream"));

  auto desc = fontOf("<< /Subtype /Type1 /BaseFont /Foo /FontDescriptor << /Flags 4 /FontName /Bar "
                     "/Ascent 800 /Descent 200 /FontBBox [-10 -20 1000 900] >> >>");
  EXPECT_TRUE(desc->isSymbolic());
  EXPECT_STREQ(desc->embeddedFontName()->text(), "Bar");
  EXPECT_DOUBLE_EQ(desc->ascent(), 0.8);
  // Descent was written as a positive 200; the font turns it into a value below the baseline.
  // Unlike in a Type 3 font, the bounding box here is divided by 1000.
  EXPECT_DOUBLE_EQ(desc->descent(), -0.2);
  EXPECT_DOUBLE_EQ(desc->bbox()[0], -0.01);
}

TEST(FontModelTest, EmbeddedProgramWinsOverALocalFileOfTheSameName) {
  PublishedSettings s("fontDir $DIR\n");
  // The two programs share the font name and differ in the glyph at code 65, so that glyph name
  // tells which one was read.
  s.file("VornTest.pfa", type1Program("VornTest", "local"));
  TestDocument d({"<< >>", "<< >>", streamObject("", type1Program("VornTest", "embedded")),
                  "<< /Subtype /Type1 /BaseFont /VornTest /FontDescriptor << /FontFile 6 0 R >> >>"});
  auto embedded = fontOf(d, 7);
  EXPECT_STREQ(simple(embedded)->glyphName(65), "embedded");
  // The external file is still found for the devices.
  ASSERT_NE(embedded->externalFile(), nullptr);
  EXPECT_EQ(std::string(embedded->externalFile()->text()), s.dir + "/VornTest.pfa");

  auto external = fontOf("<< /Subtype /Type1 /BaseFont /VornTest >>");
  // With no descriptor, both the encoding and the embedded font name can come only from the
  // external file.
  EXPECT_STREQ(simple(external)->glyphName(65), "local");
  EXPECT_STREQ(external->embeddedFontName()->text(), "VornTest");
}

TEST(FontModelTest, ShortReadOfAnExternalFileGivesTheBytesRead) {
  // A sysfs file reports a size larger than the bytes it delivers.
  const char* sys = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (access(sys, R_OK) != 0) GTEST_SKIP() << sys << " not readable";
  PublishedSettings s("fontDir $DIR\n");
  // The lookup goes by font name, so a link named Short.pfa in the font directory brings the sysfs
  // file in as the program of the font Short.
  ASSERT_EQ(symlink(sys, (s.dir + "/Short.pfa").c_str()), 0);
  std::string content = vorn_test::readFile(sys);
  ErrorCapture errors;
  auto f = fontOf("<< /Subtype /Type1 /BaseFont /Short >>");
  int length;
  char* bytes = f->loadExternalFile(&length);
  // The length must be that of the bytes delivered, not the size the file reports; otherwise a
  // caller would read past the data.
  EXPECT_EQ(length, static_cast<int>(content.size()));
  if (bytes) {
    EXPECT_EQ(std::string(bytes, length), content);
  }
  // The buffer belongs to the caller and is released with memFree, not with free or delete.
  memFree(bytes);
  EXPECT_TRUE(errors.contains("Error reading external font file")) << errors.joined();
}

TEST(FontModelTest, OversizedEmbeddedProgramIsDropped) {
  // A Flate stream that inflates past the font program limit.
  std::string zeros((64 << 20) + 4096, '\0');
  uLongf size = compressBound(zeros.size());
  std::string packed(size, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(zeros.data()),
                      zeros.size(), 9),
            Z_OK);
  // compress2 has replaced the worst-case size from compressBound by the real one; the rest of the
  // buffer must not get into the stream.
  packed.resize(size);
  zeros.clear();
  PublishedSettings s;
  TestDocument d({"<< >>", "<< >>", streamObject("/Filter /FlateDecode", packed),
                  "<< /Subtype /Type1 /BaseFont /Bomb /FontDescriptor << /FontFile 6 0 R >> >>"});
  ErrorCapture errors;
  auto f = fontOf(d, 7);
  // Just the program is dropped: the font stays usable as one that is not embedded.
  EXPECT_TRUE(f->isOk());
  EXPECT_FALSE(f->isEmbedded());
  EXPECT_TRUE(errors.contains("Embedded font file is larger than")) << errors.joined();
}

TEST(FontModelTest, TrueTypeGlyphMaps) {
  PublishedSettings s;
  const char* path = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
  std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromFile(path));
  if (!ff) GTEST_SKIP() << path << " missing";
  int unicodeCmap = -1, macCmap = -1;
  for (int i = 0; i < ff->cmapCount(); ++i) {
    // Platform 3 with encoding 1 is the Windows Unicode subtable, platform 1 with encoding 0 the
    // Mac Roman one. Their order in the file is not fixed, so they are searched for.
    if (ff->cmapPlatformId(i) == 3 && ff->cmapEncodingId(i) == 1) unicodeCmap = i;
    if (ff->cmapPlatformId(i) == 1 && ff->cmapEncodingId(i) == 0) macCmap = i;
  }
  ASSERT_GE(unicodeCmap, 0);
  // WinAnsi names through the Unicode subtable: 0x80 is the Euro.
  auto win = fontOf("<< /Subtype /TrueType /BaseFont /Foo /Encoding /WinAnsiEncoding >>");
  // The map has one glyph index per character code and belongs to the caller, so it is freed
  // before the pointer takes the next one.
  uint16_t* map = simple(win)->buildTrueTypeGlyphMap(ff.get());
  EXPECT_EQ(map[0x80], ff->glyphIdForCode(unicodeCmap, 0x20AC));
  EXPECT_EQ(map[0x41], ff->glyphIdForCode(unicodeCmap, 0x41));
  memFree(map);
  // Differences with a name the cmap does not reach fall back to the post table.
  auto diff = fontOf("<< /Subtype /TrueType /BaseFont /Foo /Encoding << /BaseEncoding /WinAnsiEncoding "
                     "/Differences [1 /Euro 2 /zzzz] >> >>");
  map = simple(diff)->buildTrueTypeGlyphMap(ff.get());
  EXPECT_EQ(map[1], ff->glyphIdForCode(unicodeCmap, 0x20AC));
  // The name zzzz has no Unicode value and no glyph of that name in the font, so code 2 gets glyph
  // 0, the missing glyph.
  EXPECT_EQ(map[2], 0);
  memFree(map);
  if (macCmap >= 0) {
    // Without an encoding: by code, through the Mac Roman subtable (no symbol one).
    auto none = fontOf("<< /Subtype /TrueType /BaseFont /Foo >>");
    map = simple(none)->buildTrueTypeGlyphMap(ff.get());
    EXPECT_EQ(map[0x41], ff->glyphIdForCode(macCmap, 0x41));
    memFree(map);
  }
}

TEST(FontModelTest, CompositeFontsWithIdentityCMaps) {
  PublishedSettings s;
  ErrorCapture errors;
  // In W, 1 [500 600] sets CIDs 1 and 2, and 10 20 700 sets the whole range from 10 to 20. The
  // malformed 30 (x) 5 is reported without losing the entries before it. CID 3 is not listed and
  // takes DW.
  auto f = fontOf("<< /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [<< "
                  "/Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                  "/DW 900 /W [1 [500 600] 10 20 700 30 (x) 5] /CIDToGIDMap << >> hexstream <0005000701> >>] >>");
  ASSERT_TRUE(f->isOk()) << errors.joined();
  EXPECT_EQ(f->kind(), fontCIDType2);
  EXPECT_EQ(f->writingMode(), 0);
  GfxCIDFont* c = composite(f);
  EXPECT_DOUBLE_EQ(c->widthOfCid(1), 0.5);
  EXPECT_DOUBLE_EQ(c->widthOfCid(2), 0.6);
  EXPECT_DOUBLE_EQ(c->widthOfCid(15), 0.7);
  EXPECT_DOUBLE_EQ(c->widthOfCid(3), 0.9);
  EXPECT_TRUE(errors.contains("Bad widths array in Type 0 font"));
  // The map stream holds five bytes, two for each glyph index: 0005 for CID 0, 0007 for CID 1, and
  // a last odd byte that is ignored.
  ASSERT_EQ(c->cidToGidLength(), 2);
  EXPECT_EQ(c->cidToGidMap()[1], 7);
  EXPECT_STREQ(c->cmapCollection(), "Adobe-Identity");
  EXPECT_FALSE(errors.contains("Unknown character collection"));

  int used;
  double dx;
  // The length is given explicitly because the code starts with a zero byte, which would end a
  // plain C string. The code 0x000A is CID 10, inside the range of width 700.
  unicodeOf(f.get(), std::string("\x00\x0A", 2), &used, &dx);
  EXPECT_EQ(used, 2);
  EXPECT_DOUBLE_EQ(dx, 0.7);
  // One byte left of a two-byte code: it is used, never more.
  unicodeOf(f.get(), std::string("\x00", 1), &used, &dx);
  EXPECT_EQ(used, 1);

  auto vert = fontOf("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /Subtype /CIDFontType0 "
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> /W [5 [800]] "
                     "/DW2 [880 -1000] /W2 [1 [-900 450 870]] >>] >>");
  ASSERT_TRUE(vert->isOk());
  EXPECT_EQ(vert->writingMode(), 1);
  double dy, ox, oy;
  // W2 gives CID 1 the advance -900 and the origin 450, 870. In vertical writing the pen moves
  // along y alone, so dx is 0.
  unicodeOf(vert.get(), std::string("\x00\x01", 2), &used, &dx, &dy, &ox, &oy);
  EXPECT_DOUBLE_EQ(dx, 0);
  EXPECT_DOUBLE_EQ(dy, -0.9);
  EXPECT_DOUBLE_EQ(ox, 0.45);
  EXPECT_DOUBLE_EQ(oy, 0.87);
  // The default position vector: half the glyph's own width, DW2's first value.
  unicodeOf(vert.get(), std::string("\x00\x05", 2), &used, &dx, &dy, &ox, &oy);
  EXPECT_DOUBLE_EQ(dy, -1.0);
  // CID 5 is 800 wide in W, so half of it is 0.4; it has no entry in W2.
  EXPECT_DOUBLE_EQ(ox, 0.4);
  EXPECT_DOUBLE_EQ(oy, 0.88);
}

TEST(FontModelTest, BrokenCompositeFonts) {
  PublishedSettings s;
  ErrorCapture errors;
  const char* info = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >>";
  struct Case {
    std::string dict;
    const char* message;
  } cases[] = {
      {"<< /Subtype /Type0 /Encoding /Identity-H >>", "Missing DescendantFonts entry in Type 0 font"},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [5] >>", "Bad descendant font in Type 0 font"},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 >>] >>",
       "Missing CIDSystemInfo dictionary in Type 0 descendant font"},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /CIDSystemInfo << /Registry /A >> >>] >>",
       "Invalid CIDSystemInfo dictionary in Type 0 descendant font"},
      {std::string("<< /Subtype /Type0 /DescendantFonts [<< ") + info + " >>] >>",
       "Missing or invalid Encoding entry in Type 0 font"},
      {std::string("<< /Subtype /Type0 /Encoding /90ms-RKSJ-H /DescendantFonts [<< ") + info + " >>] >>",
       "Unknown CMap '90ms-RKSJ-H' for character collection 'Adobe-Japan1'"},
      {std::string("<< /Subtype /Type0 /Encoding /.. /DescendantFonts [<< ") + info + " >>] >>",
       "Unknown CMap '..' for character collection 'Adobe-Japan1'"},
  };
  // Each of these faults leaves the font not ok, with a message of its own; the messages are
  // cleared so that a case cannot pass on those of an earlier one.
  for (const Case& c : cases) {
    errors.clear();
    auto f = fontOf(c.dict);
    EXPECT_FALSE(f->isOk()) << c.dict;
    EXPECT_TRUE(errors.contains(c.message)) << c.dict << "\n" << errors.joined();
  }
  // An unknown descendant Subtype is milder than the faults above: it is reported and the font
  // remains usable. The same holds for a collection that has no Unicode table, which this test
  // does not configure.
  auto bad = fontOf(std::string("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype /Foo ") +
                    info + " >>] >>");
  EXPECT_TRUE(bad->isOk());
  EXPECT_TRUE(errors.contains("Unknown Type 0 descendant font type 'Foo'"));
  EXPECT_TRUE(errors.contains("Unknown character collection 'Adobe-Japan1'"));
}

TEST(FontModelTest, ToUnicodeOfCompositeFontsMapsCharacterCodes) {
  // A CMap with one- and two-byte codes whose CIDs differ from the codes: the ToUnicode
  // stream is keyed by the codes.
  PublishedSettings s("cMapDir Adobe-Japan1 $DIR\ncidToUnicode Adobe-Japan1 $DIR/japan1\n");
  // Bytes 00 to 80 are codes by themselves and 8140 to 9FFC are two-byte codes. Code 41 becomes
  // CID 34 and code 8140 becomes CID 633.
  s.file("Test-H", "2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
                   "1 begincidrange <8140> <817E> 633 endcidrange\n1 begincidchar <41> 34 endcidchar\n");
  std::string japan1;
  for (int cid = 0; cid < 700; ++cid) japan1 += cid == 633 ? "3000\n" : cid == 34 ? "0041\n" : "0000\n";
  s.file("japan1", japan1);
  const char* desc = "/DescendantFonts [<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) "
                     "/Ordering (Japan1) >> >>]";
  // The stream gives 0061 and 3001 where the collection table gives 0041 and 3000, so a result
  // shows which source was used.
  auto withToUnicode = fontOf(std::string("<< /Subtype /Type0 /Encoding /Test-H ") + desc +
                              " /ToUnicode << >> stream 2 beginbfchar <41> <0061> <8140> <3001> endbfchar "
                              "endstream >>");
  ASSERT_TRUE(withToUnicode->isOk());
  EXPECT_TRUE(composite(withToUnicode)->unicodeTableByCode());
  int used;
  EXPECT_EQ(unicodeOf(withToUnicode.get(), "A", &used), v({0x61}));
  EXPECT_EQ(used, 1);
  EXPECT_EQ(unicodeOf(withToUnicode.get(), "\x81\x40", &used), v({0x3001}));
  EXPECT_EQ(used, 2);
  // Without ToUnicode, the collection's table is keyed by CID.
  auto byCid = fontOf(std::string("<< /Subtype /Type0 /Encoding /Test-H ") + desc + " >>");
  EXPECT_FALSE(composite(byCid)->unicodeTableByCode());
  // Byte 41 becomes CID 34, whose line holds 0041. Looking up the code itself, 65, would find
  // 0000.
  EXPECT_EQ(unicodeOf(byCid.get(), "A"), v({0x41}));
  EXPECT_EQ(unicodeOf(byCid.get(), "\x81\x40"), v({0x3000}));
}

TEST(FontModelTest, UnicodeToUnicodeDoesNotChangeTheSharedCollectionTable) {
  PublishedSettings s("cidToUnicode Adobe-Test $DIR/test\nunicodeToUnicode Remap $DIR/u2u\n");
  s.file("test", "0000\n0041\n0042\n");
  s.file("u2u", "0041 0061\n");
  const char* desc = "/Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType0 /CIDSystemInfo << "
                     "/Registry (Adobe) /Ordering (Test) >> >>]";
  // One plain font is made before the remapped one and one after it, so a change to the shared
  // table would show both in a font that already holds it and in one that fetches it later.
  auto plain1 = fontOf(std::string("<< /Subtype /Type0 /BaseFont /Plain ") + desc + " >>");
  auto remapped = fontOf(std::string("<< /Subtype /Type0 /BaseFont /RemapGothic ") + desc + " >>");
  auto plain2 = fontOf(std::string("<< /Subtype /Type0 /BaseFont /Plain ") + desc + " >>");
  std::string cid1("\x00\x01", 2), cid2("\x00\x02", 2);
  // CID 1 is 0041 in the collection table, and the remapping turns that into 0061. CID 2 is 0042,
  // which has no line in the remapping and is kept.
  EXPECT_EQ(unicodeOf(remapped.get(), cid1), v({0x61}));
  EXPECT_EQ(unicodeOf(remapped.get(), cid2), v({0x42}));
  EXPECT_EQ(unicodeOf(plain1.get(), cid1), v({0x41}));
  EXPECT_EQ(unicodeOf(plain2.get(), cid1), v({0x41}));
  // Asks the settings for the table directly, to check the shared copy itself and not just the
  // fonts using it. The call hands out a reference that must be released.
  CodeToUnicodeTable* cached = s.settings->loadCIDToUnicode("Adobe-Test");
  uint32_t u;
  ASSERT_EQ(cached->toUnicode(1, &u, 1), 1);
  EXPECT_EQ(u, 0x41u);
  cached->release();
}

TEST(FontModelTest, ResourceTableIdsAndTags) {
  PublishedSettings s;
  ErrorCapture errors;
  // /F3 is a number, /F4 a composite font without descendants.
  TestDocument d({"<< >>", "<< >>", "<< /Subtype /Type1 /BaseFont /Helvetica >>",
                  "<< /F1 << /Subtype /Type1 /BaseFont /Courier >> /F2 6 0 R /F3 5 /F4 << /Subtype /Type0 >> "
                  "/F5 << /Subtype /Type1 /BaseFont /Times-Roman >> >>"});
  ScopedValue fonts;
  ASSERT_TRUE(d.fetch(7, fonts.ptr())->isDict());
  FontResourceTable direct1(d.xref(), nullptr, fonts->dictValue());
  FontResourceTable direct2(d.xref(), nullptr, fonts->dictValue());
  // A null reference above means that the Font dictionary is a direct value; this table is told
  // that the same dictionary is object 42.
  ObjRef dictRef{42, 0};
  FontResourceTable inObject(d.xref(), &dictRef, fonts->dictValue());
  // The unusable F3 and F4 still count and keep their places, but looking up their tags gives
  // null. The places matter because the ids of direct fonts are formed from them.
  EXPECT_EQ(direct1.count(), 5);
  EXPECT_TRUE(errors.contains("font resource is not a dictionary"));
  EXPECT_EQ(direct1.findByTag("F3"), nullptr);
  EXPECT_EQ(direct1.findByTag("F4"), nullptr);
  ASSERT_NE(direct1.findByTag("F2"), nullptr);
  // F2 is a reference, so its id is simply that of the object it points to.
  EXPECT_EQ(direct1.findByTag("F2")->id().num, 6);
  EXPECT_EQ(direct1.findByTag("F2")->id().gen, 0);
  // F5 is the fifth entry, place 4 counted from 0, and the generation is 100000 plus the object
  // number 42 of the dictionary.
  EXPECT_EQ(inObject.findByTag("F5")->id().num, 4);
  EXPECT_EQ(inObject.findByTag("F5")->id().gen, 100042);
  // Direct fonts of a direct Font dictionary keep one id in every table built over the same
  // resources (named after the object the reader found them in and their place there), and
  // no two fonts share one.
  auto same = [](ObjRef a, ObjRef b) { return a.num == b.num && a.gen == b.gen; };
  EXPECT_TRUE(same(direct1.findByTag("F1")->id(), direct2.findByTag("F1")->id()));
  EXPECT_TRUE(same(direct1.findByTag("F5")->id(), direct2.findByTag("F5")->id()));
  EXPECT_FALSE(same(direct1.findByTag("F1")->id(), direct1.findByTag("F5")->id()));
  EXPECT_EQ(direct1.findByTag("F1")->id().num, 7);
  // The number is the object holding the dictionary, and the negative generation keeps the id
  // apart from a real reference to object 7.
  EXPECT_LT(direct1.findByTag("F1")->id().gen, 0);
  // The same dictionaries read again from the file (a new value) give the same ids.
  ScopedValue again;
  ASSERT_TRUE(d.fetch(7, again.ptr())->isDict());
  // Ids have to follow from the place in the file and not from the address of the value in memory,
  // or this second read would give new ones.
  FontResourceTable reread(d.xref(), nullptr, again->dictValue());
  EXPECT_TRUE(same(direct1.findByTag("F5")->id(), reread.findByTag("F5")->id()));
  // A dictionary made in memory, which the reader did not place, still gets ids of its own.
  vorn_test::ValueText vt;
  PdfValue made = vt.parse("<< /F1 << /Subtype /Type1 /BaseFont /Courier >> >>");
  FontResourceTable inMemory1(d.xref(), nullptr, made.dictValue());
  FontResourceTable inMemory2(d.xref(), nullptr, made.dictValue());
  // Even two tables over the very same value differ here, so ids of dictionaries made in memory
  // cannot be compared between tables.
  EXPECT_FALSE(same(inMemory1.font(0)->id(), inMemory2.font(0)->id()));
  EXPECT_FALSE(same(inMemory1.font(0)->id(), direct1.findByTag("F1")->id()));
  // Unlike a ScopedValue, a plain PdfValue is not released at the end of its scope.
  made.release();
}
