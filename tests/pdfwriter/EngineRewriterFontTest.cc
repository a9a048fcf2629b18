// The font pass of the rewriter: non-embedded simple standard fonts get a descriptor and,
// where the settings name a TrueType display file that may be embedded, that file as
// FontFile2; shared fonts once, composite and embedded fonts untouched. The display fonts
// are a folder of the test's own.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdfwriter/RewriteTestUtil.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineSettings.h"
#include "reader/PageNode.h"
#include "support/TestSupport.h"

namespace {

using rewrite_test::dumped;
using rewrite_test::fixture;
using rewrite_test::openBytes;
using rewrite_test::rewriteFixture;
using rewrite_test::streamBytes;

const char* const kLiberation = "/usr/share/fonts/truetype/liberation2/";
const char* const kUrw = "/usr/share/fonts/";

uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}
void put32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// The font with its OS/2 fsType given the restricted-licence bit.
std::string restricted(std::string font) {
  const int tables = (uint8_t(font[4]) << 8) | uint8_t(font[5]);
  for (int i = 0; i < tables; ++i) {
    const size_t rec = 12 + 16 * i;
    if (font.compare(rec, 4, "OS/2") == 0) {
      const size_t at = be32(font, rec + 8) + 8;
      font[at] = 0;
      font[at + 1] = 2;
    }
  }
  return font;
}

// A collection of one font: its table offsets moved past the collection header.
std::string collection(const std::string& font) {
  std::string out = std::string("ttcf\0\1\0\0\0\0\0\1\0\0\0\x10", 16) + font;
  const int tables = (uint8_t(font[4]) << 8) | uint8_t(font[5]);
  for (int i = 0; i < tables; ++i) {
    const size_t rec = 16 + 12 + 16 * i;
    put32(&out, rec + 8, be32(out, rec + 8) + 16);
  }
  return out;
}

class EngineRewriterFonts : public testing::Test {
 protected:
  void SetUp() override {
    const std::string sans = vorn_test::readFile(std::string(kLiberation) + "LiberationSans-Regular.ttf");
    const std::string symbol = std::string(kUrw) + "type1/urw-base35/StandardSymbolsPS.t1";
    const std::string otf = std::string(kUrw) + "opentype/urw-base35/NimbusSans-Italic.otf";
    if (sans.empty() || vorn_test::readFile(symbol).empty() || vorn_test::readFile(otf).empty()) {
      GTEST_SKIP() << "the Liberation and URW fonts are not installed";
    }
    dir_ = vorn_test::makeTempDir("rewrite-fonts");
    helvetica_ = sans;
    times_ = vorn_test::readFile(std::string(kLiberation) + "LiberationSerif-Regular.ttf");
    courier_ = vorn_test::readFile(std::string(kLiberation) + "LiberationMono-Regular.ttf");
    vorn_test::writeFile(dir_ + "/helvetica.ttf", helvetica_);
    vorn_test::writeFile(dir_ + "/times.ttf", times_);
    vorn_test::writeFile(dir_ + "/courier.ttf", courier_);
    vorn_test::writeFile(dir_ + "/courierbd.ttc",
                         collection(vorn_test::readFile(std::string(kLiberation) + "LiberationMono-Bold.ttf")));
    vorn_test::writeFile(dir_ + "/timesbd.ttf",
                         restricted(vorn_test::readFile(std::string(kLiberation) + "LiberationSerif-Bold.ttf")));
    vorn_test::writeFile(dir_ + "/rc",
                         "displayFontTT Helvetica " + dir_ + "/helvetica.ttf\n"
                         "displayFontTT Times-Roman " + dir_ + "/times.ttf\n"
                         "displayFontTT Courier " + dir_ + "/courier.ttf\n"
                         "displayFontTT Courier-Bold " + dir_ + "/courierbd.ttc\n"
                         "displayFontTT Times-Bold " + dir_ + "/timesbd.ttf\n"
                         "displayFontTT Helvetica-Oblique " + otf + "\n"
                         "displayFontT1 Symbol " + symbol + "\n");
    settings_ = new EngineSettings((dir_ + "/rc").c_str());
    previous_ = globalEngineSettings;
    globalEngineSettings = settings_;
  }
  void TearDown() override {
    if (settings_) {
      globalEngineSettings = previous_;
      delete settings_;
    }
  }

  std::string dir_, helvetica_, times_, courier_;
  EngineSettings* settings_ = nullptr;
  EngineSettings* previous_ = nullptr;
};

// The font dictionary under a resource name of a page (inherited resources and the page's
// form included).
struct FontView {
  ObjRef ref{-1, -1};
  ScopedValue font;
};
void findFont(EngineDocument* doc, int page, const char* key, FontView* out) {
  PdfDict* res = doc->catalog->page(page)->resourceDict();
  ASSERT_NE(res, nullptr);
  ScopedValue fonts, xobjects, form, formRes;
  res->lookupValue("Font", fonts.ptr());
  if (!fonts->dictValue()->hasKey(key)) {
    res->lookupValue("XObject", xobjects.ptr());
    xobjects->dictValue()->lookupValue("Fm1", form.ptr());
    form->streamDict()->lookupValue("Resources", formRes.ptr());
    formRes->dictValue()->lookupValue("Font", fonts.reset());
  }
  ScopedValue raw;
  fonts->dictValue()->lookupRaw(key, raw.ptr());
  if (raw->isRef()) out->ref = raw->refValue();
  fonts->dictValue()->lookupValue(key, out->font.ptr());
  ASSERT_TRUE(out->font->isDict()) << key;
}

std::string keysOf(PdfDict* d) {
  std::string keys;
  for (int i = 0; i < d->length(); ++i) keys += std::string(keys.empty() ? "" : " ") + d->keyAt(i);
  return keys;
}

// The descriptor of a font (resolved) and its FontFile2 bytes ("" when it has none).
std::string fontFile2(PdfDict* font, ScopedValue* descriptor, ScopedValue* length1) {
  font->lookupValue("FontDescriptor", descriptor->ptr());
  if (!(*descriptor)->isDict()) return "";
  ScopedValue file;
  (*descriptor)->dictValue()->lookupValue("FontFile2", file.ptr());
  if (!file->isStream()) return "";
  file->streamDict()->lookupValue("Length1", length1->ptr());
  return streamBytes(file.get(), false);
}

TEST_F(EngineRewriterFonts, StandardFontsGetDescriptorsAndTrueTypePrograms) {
  for (const char* name : {"fonts.pdf", "fonts-objstm.pdf"}) {
    SCOPED_TRACE(name);
    auto r = rewriteFixture(name, true);
    ASSERT_TRUE(r.ok) << r.message;
    auto doc = openBytes(r.bytes);
    ASSERT_TRUE(doc->ok);
    ASSERT_EQ(doc->pageCount(), 3);

    // Embedded: Helvetica (a new descriptor), Times-Roman (its direct descriptor), Courier
    // (its indirect descriptor), each with the configured file as it is.
    struct Embedded {
      int page;
      const char* key;
      const std::string* program;
      const char* descriptorKeys;
      int flags;
    } const embedded[] = {
        {1, "F1", &helvetica_, "FontBBox Type FontName Flags ItalicAngle CapHeight StemV Ascent Descent FontFile2", 32},
        {1, "F2", &times_, "Type FontName Flags FontBBox ItalicAngle Ascent Descent CapHeight StemV FontFile2", 34},
        {2, "F6", &courier_, "Type FontName Flags FontBBox ItalicAngle Ascent Descent CapHeight StemV FontFile2", 35},
    };
    for (const Embedded& e : embedded) {
      FontView f;
      findFont(doc.get(), e.page, e.key, &f);
      ScopedValue descriptor, length1, flags;
      EXPECT_TRUE(f.font->dictValue()->lookupIsName("Subtype", "TrueType")) << e.key;
      EXPECT_EQ(fontFile2(f.font->dictValue(), &descriptor, &length1) == *e.program, true) << e.key;
      ASSERT_TRUE(length1->isInt());
      EXPECT_EQ(length1->intValue(), static_cast<int>(e.program->size()));
      EXPECT_EQ(keysOf(descriptor->dictValue()), e.descriptorKeys) << e.key;
      descriptor->dictValue()->lookupValue("Flags", flags.ptr());
      EXPECT_EQ(flags->intValue(), e.flags) << e.key;
      // One descriptor entry, whatever the font had.
      int descriptors = 0;
      for (int i = 0; i < f.font->dictValue()->length(); ++i) {
        descriptors += std::strcmp(f.font->dictValue()->keyAt(i), "FontDescriptor") == 0;
      }
      EXPECT_EQ(descriptors, 1) << e.key;
    }
    FontView helv1, helv2, helv3;
    findFont(doc.get(), 1, "F1", &helv1);
    findFont(doc.get(), 2, "F1", &helv2);
    findFont(doc.get(), 3, "F1", &helv3);
    EXPECT_EQ(helv1.ref.num, helv2.ref.num);
    EXPECT_EQ(helv1.ref.num, helv3.ref.num);
    ScopedValue d, l, bbox;
    fontFile2(helv1.font->dictValue(), &d, &l);
    d->dictValue()->lookupValue("FontBBox", bbox.ptr());
    EXPECT_EQ(dumped(bbox.get()), "[-166 -225 1000 931]");

    // A descriptor only: Symbol (a Type 1 display font; symbolic), a collection, a
    // restricted licence, OpenType with CFF outlines, and a TrueType name with no display
    // file (Arial,Bold).
    struct DescriptorOnly {
      int page;
      const char* key;
      const char* subtype;
      int flags;
    } const descriptorOnly[] = {
        {1, "F3", "Type1", 4},  {3, "F9", "Type1", 32}, {3, "F10", "Type1", 32},
        {3, "F11", "Type1", 32}, {1, "F5", "TrueType", 32},
    };
    for (const DescriptorOnly& e : descriptorOnly) {
      FontView f;
      findFont(doc.get(), e.page, e.key, &f);
      ScopedValue descriptor, length1, flags;
      EXPECT_EQ(fontFile2(f.font->dictValue(), &descriptor, &length1), "") << e.key;
      ASSERT_TRUE(descriptor->isDict()) << e.key;
      descriptor->dictValue()->lookupValue("Flags", flags.ptr());
      EXPECT_EQ(flags->intValue(), e.flags) << e.key;
      EXPECT_TRUE(f.font->dictValue()->lookupIsName("Subtype", e.subtype)) << e.key;
    }

    // Untouched: ZapfDingbats (never a standard font by name), the composite font, and the
    // font with a program of its own.
    FontView dingbats, type0, bold;
    findFont(doc.get(), 1, "F4", &dingbats);
    findFont(doc.get(), 2, "F7", &type0);
    findFont(doc.get(), 2, "F8", &bold);
    EXPECT_EQ(keysOf(dingbats.font->dictValue()), "Type Subtype BaseFont");
    EXPECT_TRUE(type0.font->dictValue()->lookupIsName("Subtype", "Type0"));
    EXPECT_EQ(keysOf(type0.font->dictValue()), "Type Subtype BaseFont Encoding DescendantFonts");
    ScopedValue bd, bl;
    EXPECT_EQ(fontFile2(bold.font->dictValue(), &bd, &bl),
              vorn_test::readFile(std::string(kLiberation) + "LiberationSans-Bold.ttf"));

    EXPECT_EQ(r.stats.fontsEmbedded, 3);
    EXPECT_EQ(r.stats.fontProgramsEmbedded, 3);
    EXPECT_EQ(r.stats.descriptorsAdded, 6);
  }
}

TEST_F(EngineRewriterFonts, AFontSharedByPagesIsEmbeddedOnce) {
  auto r = rewriteFixture("fonts.pdf", true);
  ASSERT_TRUE(r.ok) << r.message;
  auto doc = openBytes(r.bytes);
  int helveticaPrograms = 0, descriptorsOfHelvetica = 0;
  for (int n = 1; n < doc->xref->size; ++n) {
    ScopedValue v;
    doc->xref->fetchObject(n, 0, v.ptr());
    if (v->isStream() && streamBytes(v.get(), false) == helvetica_) ++helveticaPrograms;
    if (v->isDict() && v->dictValue()->isOfType("FontDescriptor")) {
      ScopedValue name;
      v->dictValue()->lookupValue("FontName", name.ptr());
      descriptorsOfHelvetica += name->isNameEqual("Helvetica");
    }
  }
  EXPECT_EQ(helveticaPrograms, 1);
  // Its own, and the one the composite font brought.
  EXPECT_EQ(descriptorsOfHelvetica, 2);
}

// Through the tool with the bootstrap's fonts folder: the files pass the independent
// checks, and mutool's rendering of the output (its fonts now embedded) matches ours of
// the input.
TEST(EngineRewriterFontFiles, EmbeddedFontsPassTheChecks) {
  if (!vorn_test::haveProgram("qpdf") || !vorn_test::haveProgram("mutool") || !vorn_test::haveProgram("gs")) {
    GTEST_SKIP() << "qpdf, mutool or gs missing";
  }
  const std::string dir = vorn_test::makeTempDir("rewrite-fonts-tool");
  const std::string out = dir + "/fonts.pdf";
  auto r = vorn_test::runVorn({"rewrite", fixture("fonts.pdf"), out, "--embed-base14-fonts"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto c = vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tests/check_pdf.py"), out, "--rewritten-from",
                                  fixture("fonts.pdf"), "--quiet", "--vorn", vorn_test::binaryPath("tools/vorn"),
                                  "--embedded", "--renders"});
  EXPECT_EQ(c.out, "") << c.err;
}

}  // namespace
