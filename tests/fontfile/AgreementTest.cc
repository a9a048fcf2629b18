// The parsers read real fonts as python3-fonttools does: system fonts of the Debian font
// packages, and font programs embedded in corpus PDFs.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "support/FontTestSupport.h"
#include "fontfile/FoFiTrueType.h"
#include "fontfile/FoFiType1.h"
#include "fontfile/FoFiType1C.h"
#include "foundation/Memory.h"

namespace {

using font_test::fonttoolsDump;

// Text that isn't a number becomes 0, so a malformed field shows up as a mismatch only where the
// parser's value is not 0.
int num(const std::string& s) { return std::atoi(s.c_str()); }

// The engine's list of standard Macintosh glyph names differs from fonttools' in ten
// names; glyphs with those names (in either spelling) are not compared.
const std::set<std::string> kMacNameVariants = {
    ".null", "null", "nonmarkingreturn", "CR", "mu", "mu1", "Omega", "Ohm", "Delta",
    "increment", "nonbreakingspace", "nbspace", "apple", "applelogo", "macron", "overscore",
    "Idotaccent", "Idot", "dcroat", "dmacron",
};

// Returns the number of code lookups and glyph names compared.
int checkTrueType(const std::string& path) {
  // Every failure below is then reported with the font's path, which the individual expectations
  // don't carry.
  SCOPED_TRACE(path);
  std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromFile(path.c_str()));
  if (!ff) {
    // A fatal ASSERT would not compile in a function that returns a value, so the failure is
    // recorded and 0 checks are returned.
    ADD_FAILURE() << "no parse";
    return 0;
  }
  int checks = 0;
  for (const auto& f : fonttoolsDump("truetype", path)) {
    if (f[0] == "glyphs" && !ff->isOpenTypeCff()) {
      EXPECT_EQ(ff->glyphCount(), num(f[1]));
    } else if (f[0] == "cmap") {
      int i = num(f[1]);
      // Ends the comparison at the first cmap the parser doesn't have, since "map" rows use the
      // same index to look up codes.
      if (i >= ff->cmapCount()) {
        ADD_FAILURE() << "cmap " << i;
        return checks;
      }
      EXPECT_EQ(ff->cmapPlatformId(i), num(f[2]));
      EXPECT_EQ(ff->cmapEncodingId(i), num(f[3]));
    } else if (f[0] == "map") {
      int i = num(f[1]), code = num(f[2]);
      EXPECT_EQ(ff->glyphIdForCode(i, code), num(f[3])) << "cmap " << i << " code " << code;
      ++checks;
    } else if (f[0] == "name") {
      // Skipped names don't add to the count, so the returned number covers only comparisons that
      // really ran.
      if (kMacNameVariants.count(f[1])) continue;
      EXPECT_EQ(ff->glyphIdForName(f[1].c_str()), num(f[2])) << f[1];
      ++checks;
    }
  }
  return checks;
}

// Most rows are compared as they are read. CIDs and encoding entries are only gathered in the loop
// and compared after it, because the checks there need the complete set. The function returns void
// so that the fatal ASSERTs can leave it early.
void checkCff(const std::string& path) {
  SCOPED_TRACE(path);
  std::string bytes = vorn_test::readFile(path);
  std::string table;
  std::unique_ptr<FoFiTrueType> otf;
  std::unique_ptr<FoFiType1C> cff;
  // The four-byte tag tells an OpenType wrapper from a bare CFF program, which is parsed from its
  // first byte.
  if (bytes.compare(0, 4, "OTTO") == 0) {
    // The CFF table of an OpenType font, as the OpenType parser hands it over.
    otf.reset(FoFiTrueType::fromBuffer(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_TRUE(otf);
    ASSERT_TRUE(otf->isOpenTypeCff());
    int n;
    uint16_t* map = otf->cffCidToGidMap(&n);
    memFree(map);
    bool ok = true;
    int tables = otf->uint16At(4, ok);
    for (int i = 0; i < tables; ++i) {
      // Table records start at byte 12 and take 16 bytes each: tag, checksum, offset, length.
      // Record 2 thus starts at byte 44, with its offset at 52 and its length at 56.
      if (std::memcmp(bytes.data() + 12 + 16 * i, "CFF ", 4) == 0) {
        int off = static_cast<int>(otf->uint32At(12 + 16 * i + 8, ok));
        int len = static_cast<int>(otf->uint32At(12 + 16 * i + 12, ok));
        table = bytes.substr(off, len);
      }
    }
  } else {
    table = bytes;
  }
  // The bytes in table outlive the parser: table is declared before cff, and locals are destroyed
  // in reverse order.
  cff.reset(FoFiType1C::fromBuffer(table.data(), static_cast<int>(table.size())));
  ASSERT_TRUE(cff);
  char buf[256];
  std::map<int, std::string> encoding;
  std::string predefined;
  std::vector<int> cids;
  for (const auto& f : fonttoolsDump("cff", path)) {
    if (f[0] == "name") {
      std::string name = f[1];
      // A name containing blanks arrives as several fields, so the pieces are joined again:
      // "name", "A", "B" gives "A B".
      for (size_t k = 2; k < f.size(); ++k) name += " " + f[k];
      EXPECT_STREQ(cff->fontName(), name.c_str());
    } else if (f[0] == "cid") {
      EXPECT_EQ(cff->isCidKeyed(), f[1] == "1");
    } else if (f[0] == "glyphs") {
      EXPECT_EQ(cff->glyphCount(), num(f[1]));
    } else if (f[0] == "glyphname") {
      bool ok = true;
      // The name is reached in two steps, from glyph index to charset id and from that id to its
      // string, so an error in either lookup shows here.
      EXPECT_STREQ(cff->stringForSid(cff->charsetId(num(f[1])), buf, ok), f[2].c_str());
      EXPECT_TRUE(ok);
    } else if (f[0] == "cidof") {
      EXPECT_EQ(cff->charsetId(num(f[1])), num(f[2])) << "glyph " << f[1];
      // The position in this vector serves as the glyph index after the loop, so the rows have to
      // arrive in glyph order, starting with glyph 0.
      cids.push_back(num(f[2]));
    } else if (f[0] == "fdcount") {
      EXPECT_EQ(cff->fdCount(), num(f[1]));
    } else if (f[0] == "fd") {
      EXPECT_EQ(cff->fdForGlyph(num(f[1])), num(f[2])) << "glyph " << f[1];
    } else if (f[0] == "encoding") {
      predefined = f[1];
    } else if (f[0] == "enc") {
      encoding[num(f[1])] = f[2];
    } else if (f[0] == "private") {
      const CffPrivateDict& p = cff->privateDict(num(f[1]));
      std::vector<double> want;
      // Fields 1 and 2 hold the Private DICT's index and the key; the values begin at field 3.
      for (size_t k = 3; k < f.size(); ++k) want.push_back(std::atof(f[k].c_str()));
      std::vector<double> got;
      const std::string& key = f[2];
      // Arrays and single values all end up as a vector of doubles, so one comparison below serves
      // every key.
      auto ints = [&](const int* v, int n) { got.assign(v, v + n); };
      auto reals = [&](const double* v, int n) { got.assign(v, v + n); };
      if (key == "BlueValues") ints(p.blueValues, p.nBlueValues);
      else if (key == "OtherBlues") ints(p.otherBlues, p.nOtherBlues);
      else if (key == "FamilyBlues") ints(p.familyBlues, p.nFamilyBlues);
      else if (key == "FamilyOtherBlues") ints(p.familyOtherBlues, p.nFamilyOtherBlues);
      else if (key == "StemSnapH") reals(p.stemSnapH, p.nStemSnapH);
      else if (key == "StemSnapV") reals(p.stemSnapV, p.nStemSnapV);
      else if (key == "BlueScale") got = {p.blueScale};
      else if (key == "BlueShift") got = {double(p.blueShift)};
      else if (key == "BlueFuzz") got = {double(p.blueFuzz)};
      else if (key == "StdHW") got = {p.stdHW};
      else if (key == "StdVW") got = {p.stdVW};
      else if (key == "defaultWidthX") got = {p.defaultWidthX};
      else if (key == "nominalWidthX") got = {p.nominalWidthX};
      else if (key == "LanguageGroup") got = {double(p.languageGroup)};
      else if (key == "ExpansionFactor") got = {p.expansionFactor};
      // A key that no branch above handles leaves got empty and fails here if the row has values.
      // The assertion must come before the loop, which indexes want by the size of got.
      ASSERT_EQ(got.size(), want.size()) << key;
      for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << key;
    } else if (f[0] == "top") {
      const CffTopDict& t = cff->topDict();
      if (f[1] == "ItalicAngle") {
        EXPECT_NEAR(t.italicAngle, std::atof(f[2].c_str()), 1e-9);
      } else if (f[1] == "UnderlinePosition") {
        EXPECT_NEAR(t.underlinePosition, std::atof(f[2].c_str()), 1e-9);
      }
      if (f[1] == "FontMatrix") {
        // Matrix entries are often as small as 0.001, so the tolerance is far tighter than for the
        // other values.
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(t.fontMatrix[k], std::atof(f[2 + k].c_str()), 1e-12);
      }
      if (f[1] == "FontBBox") {
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(t.fontBBox[k], std::atof(f[2 + k].c_str()), 1e-9);
      }
    }
  }
  if (cff->isCidKeyed()) {
    EXPECT_EQ(cff->encodingNames(), nullptr);
    int n;
    uint16_t* map = cff->cidToGidMap(&n);
    ASSERT_TRUE(map);
    int highest = 0;
    for (int c : cids) highest = std::max(highest, c);
    // The map is indexed by CID and reaches just past the highest one. With CIDs 0, 5 and 9 for
    // glyphs 0 to 2, n must be 10 and map[5] must be 1.
    EXPECT_EQ(n, highest + 1);
    for (size_t g = 0; g < cids.size(); ++g) EXPECT_EQ(map[cids[g]], g);
    // The caller owns the returned map and releases it with memFree.
    memFree(map);
  } else {
    const char* const* enc = cff->encodingNames();
    ASSERT_TRUE(enc);
    if (!predefined.empty()) {
      bool standard = predefined == "StandardEncoding";
      EXPECT_STREQ(enc[65], standard ? "A" : "Asmall");
    } else {
      // fonttools leaves code 0 unencoded even where the encoding assigns it a glyph.
      for (int code = 1; code < 256; ++code) {
        // A null entry and a code without a row both become an empty string, so an unencoded code
        // matches on both sides.
        auto it = encoding.find(code);
        EXPECT_STREQ(enc[code] ? enc[code] : "", it == encoding.end() ? "" : it->second.c_str())
            << "code " << code;
      }
    }
  }
}

// The dump either announces the standard encoding or lists codes one by one; which of the two
// applies is known only after the loop, so the encoding is compared there.
void checkType1(const std::string& path) {
  SCOPED_TRACE(path);
  std::unique_ptr<FoFiType1> t1(FoFiType1::fromFile(path.c_str()));
  ASSERT_TRUE(t1);
  std::map<int, std::string> encoding;
  bool standard = false;
  for (const auto& f : fonttoolsDump("type1", path)) {
    if (f[0] == "name") {
      EXPECT_STREQ(t1->fontName(), f[1].c_str());
    } else if (f[0] == "encoding") {
      standard = true;
    } else if (f[0] == "enc") {
      encoding[num(f[1])] = f[2];
    }
  }
  const char* const* enc = t1->encodingNames();
  ASSERT_TRUE(enc);
  if (standard) {
    EXPECT_STREQ(enc[65], "A");
    // Code 39 separates the standard encoding from an ASCII-like table, which has a straight quote
    // there; code 65 is "A" in both.
    EXPECT_STREQ(enc[39], "quoteright");
  } else {
    // Code 0 is compared too, unlike in checkCff.
    for (int code = 0; code < 256; ++code) {
      auto it = encoding.find(code);
      EXPECT_STREQ(enc[code] ? enc[code] : "", it == encoding.end() ? "" : it->second.c_str())
          << "code " << code;
    }
  }
}

TEST(FontAgreement, TrueTypeSystemFonts) {
  for (const char* path : {
           "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
           "/usr/share/fonts/truetype/liberation2/LiberationSerif-BoldItalic.ttf",
           "/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf",
           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
           "/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed-Italic.ttf",
           "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
           "/usr/share/fonts/opentype/ipafont-mincho/ipamp.ttf",
           "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
       }) {
    // The minimum keeps a font from passing when the dump yields hardly any rows; a failed parse
    // returns 0 and fails here as well.
    EXPECT_GT(checkTrueType(path), 100) << path;
  }
}

TEST(FontAgreement, CffSystemFonts) {
  std::vector<std::string> fonts =
      font_test::filesIn("/usr/share/fonts/opentype/urw-base35", ".otf");
  // Without this, an empty directory would pass with nothing checked.
  ASSERT_GE(fonts.size(), 35u);
  // Every fourth font covers each family (Symbol and Dingbats carry their own encodings).
  for (size_t i = 0; i < fonts.size(); i += 4) checkCff(fonts[i]);
  // Naming these two ensures they run wherever the stride of four lands; one already visited is
  // simply checked again.
  checkCff("/usr/share/fonts/opentype/urw-base35/StandardSymbolsPS.otf");
  checkCff("/usr/share/fonts/opentype/urw-base35/D050000L.otf");
}

TEST(FontAgreement, Type1SystemFonts) {
  std::vector<std::string> fonts =
      font_test::filesIn("/usr/share/fonts/type1/urw-base35", ".t1");
  ASSERT_GE(fonts.size(), 35u);
  for (const std::string& f : fonts) checkType1(f);
}

TEST(FontAgreement, CorpusFontPrograms) {
  VORN_REQUIRE_CORPUS();
  int n = 0;
  // The number of comparisons is ignored here, and n counts font programs instead, including those
  // whose checks fail.
  for (const std::string& f : font_test::corpusFontPrograms("ttf")) checkTrueType(f), ++n;
  for (const char* kind : {"type1c", "cidfonttype0c", "opentype"}) {
    // One function serves all three kinds, since checkCff itself looks for the OpenType wrapper.
    for (const std::string& f : font_test::corpusFontPrograms(kind)) checkCff(f), ++n;
  }
  for (const std::string& f : font_test::corpusFontPrograms("t1")) checkType1(f), ++n;
  // Guards against a corpus that yields few or no font programs, for which the loops would pass
  // without testing much.
  EXPECT_GT(n, 10);
}

}  // namespace
