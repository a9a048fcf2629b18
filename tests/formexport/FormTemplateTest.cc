// The XML form-template reader: small fixtures (tests/fixtures/forms/) read into the model,
// and hostile templates refused or made harmless.
#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "formexport/FormTemplateReader.h"
#include "support/TestSupport.h"

using namespace QVBVorn;

namespace {

// Takes a bare name inside the form fixtures folder and returns the file's text undecoded, so that
// encoding stays the reader's work.
std::string fixture(const std::string& name) {
  return vorn_test::readFile(vorn_test::sourcePath("tests/fixtures/forms/" + name));
}

// "%g" drops trailing zeros and keeps six significant digits: 720 prints as "720", 300.5 as
// "300.5". The expected texts below rely on both this and the order left, top, right, bottom.
std::string box(const Field* f) {
  char b[128];
  std::snprintf(b, sizeof b, "%g,%g,%g,%g", f->left, f->top, f->right, f->bottom);
  return b;
}

// One line per field: page.index kind ref box, then the members that differ by kind.
std::string describe(const ExportFormModel& m) {
  // Fields come out page by page in stored order, so one comparison covers page numbers (from 1),
  // indexes (from 0), kinds and members. A field that is none of the three kinds below gets just
  // its ref, box and value.
  std::string out;
  for (const auto& page : m.pages) {
    for (const Field* f : page) {
      out += std::to_string(f->page) + "." + std::to_string(f->indexOnPage) + " " + f->ref + " [" + box(f) + "] ";
      if (const Text* t = dynamic_cast<const Text*>(f)) {
        // Visible and editable are written only when cleared, the other flags only when set. The
        // "!" of a locked setting does not depend on its word: in "fixed! paren!" insertCommas is
        // off but locked, so its "!" lands right after " fixed", while negativesInParenthesis is
        // both on and locked.
        out += "text j" + std::to_string(t->justification) + " c" + std::to_string(t->textCase) + " v" +
               std::to_string(t->verticalAlignment) + (t->multiline ? " multi" : "") +
               (t->visible ? "" : " hidden") + (t->editable ? "" : " fixed") +
               (t->insertCommas ? " commas" : "") + (t->insertCommasLocked ? "!" : "") +
               (t->negativesInParenthesis ? " paren" : "") + (t->negativesInParenthesisLocked ? "!" : "") +
               (t->checkbox ? " check" : "") + (t->overrideMask ? " override" : "") +
               " link" + std::to_string(t->link) + " font=" + t->fontName + "," + std::to_string(t->fontSize) +
               (t->bold ? ",b" : "") + (t->italic ? ",i" : "") + (t->fontLocked ? ",locked" : "") +
               (t->autoshrink ? ",autoshrink" : "") + (t->shrinkSize ? ",shrink" + std::to_string(t->shrinkSize) : "") +
               (t->required ? " required" : "") + " mask=" + t->mask;
      } else if (const Barcode* b = dynamic_cast<const Barcode*>(f)) {
        out += "barcode s" + std::to_string(b->symbology) + " r" + std::to_string(b->rotate) + " e" +
               std::to_string(b->errorCorrectionLevel) + " m" + std::to_string(b->macro) + " ecc" +
               std::to_string(b->eccLevel) + (b->quietZone ? " quiet" : "");
      } else if (const CID* c = dynamic_cast<const CID*>(f)) {
        out += "cid j" + std::to_string(c->justification) + (c->visible ? "" : " hidden") + " ref=" + c->cidRef +
               " font=" + c->fontName + "," + std::to_string(c->fontSize) + (c->bold ? ",b" : "") +
               (c->italic ? ",i" : "") + " r" + std::to_string(c->rotate);
      }
      out += " value=" + f->value + "\n";
    }
  }
  return out;
}

// Passes the length along with the data, so no terminator is relied on. The pages argument is the
// document's page count: with the default of 3, refs beyond pg3 are refused, and the messages
// quote that range.
bool readTemplate(const std::string& text, ExportFormModel* m, std::string* why = nullptr, int pages = 3) {
  return readFormTemplate(text.data(), text.size(), pages, m, why);
}

}  // namespace

TEST(FormTemplate, FieldsAndDefaults) {
  ExportFormModel m;
  ASSERT_TRUE(readTemplate(fixture("fields.xml"), &m));
  // The whole model is compared as one text, so a change to any printed member of any field fails
  // here. A member added to a field class goes unnoticed until describe prints it too.
  EXPECT_EQ(describe(m),
            "1.0 name [72.25,720,300.5,700] text j2 c2 v1 multi hidden fixed! paren! check override link-42 "
            "font=Times New Roman,11,b,i,locked,autoshrink,shrink6 mask= value=caf\xe9\n"
            // A text without ref adds no field: its box and data go to the field before it.
            "1.1 sign [1,2,3,4] text j0 c2 v0 commas paren link0 font=,12 mask= value=after\n"
            "1.2 zip [10,20,30,5] barcode s0 r90 e4 m0 ecc0 quiet value=12345\n"
            "1.3 p417 [0,0,0,0] barcode s1 r0 e5 m2 ecc0 quiet value=\n"
            "1.4 i25 [0,0,0,0] barcode s2 r-7 e4 m0 ecc0 quiet value=\n"
            "1.5 qr [0,0,0,0] barcode s3 r0 e4 m0 ecc3 value=\n"
            "2.0 lower [0,0,0,0] text j4 c1 v0 paren link0 font=,12 mask= value=\n"
            "3.0 kanji [5,6,7,8] cid j1 hidden ref=k1 font=MS Mincho,9,b,i r180 value=abc\n"
            "3.1 name [0,0,0,0] text j0 c2 v0 commas paren link0 font=,12 mask= value=second\n"
            "3.2 plain [0,0,0,0] text j0 c2 v0 commas paren link0 font=,12 mask= value=\n");
  // Duplicate refs: both fields stay on their pages, the map keeps the first.
  EXPECT_EQ(m.refMap.size(), 9u);
  // Ten fields give nine keys because "name" occurs as 1.0 and again as 3.1. Code that needs the
  // later one has to walk the pages. The pages vector counts from 0, so page 1 is pages[0].
  EXPECT_EQ(m.refMap.at("name").field, m.pages[0][0]);
}

TEST(FormTemplate, ValuesAreLatin1Bytes) {
  for (const char* name : {"latin1.xml", "fields.xml"}) {
    ExportFormModel m;
    ASSERT_TRUE(readTemplate(fixture(name), &m)) << name;
    EXPECT_EQ(m.refMap.at("name").field->value, "caf\xe9") << name;
    // The two fixtures agree on "name" only; in fields.xml the value of "sign" is "after", as the
    // first test shows.
    if (std::string(name) == "latin1.xml") {
      EXPECT_EQ(m.refMap.at("sign").field->value, "x\xa9y");
    }
  }
  // Characters past U+00FF: the Windows Latin-1 extras by their code page, others "?"; a
  // character split between chunks is kept (Expat hands text over in pieces around
  // references and line ends).
  const std::string t = std::string("<?xml version=\"1.0\"?><!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\">") +
                        "<form><page ref=\"pg1\"><text ref=\"a\"><data>\xe2\x82\xac&amp;\xe2\x80\x94\xe4\xb8\x80"
                        "\xf0\x9f\x98\x80&#233;\r\n\xc3\xa9</data></text></page></form>";
  ExportFormModel m;
  ASSERT_TRUE(readTemplate(t, &m));
  // Piece by piece: the euro sign becomes 0x80, "&amp;" becomes "&", the em dash 0x97, the
  // three-byte and the four-byte character one "?" each, "&#233;" becomes 0xE9, CR LF is reduced
  // to a single line feed by XML's line-end rule, and the last two UTF-8 bytes become 0xE9 again.
  EXPECT_EQ(m.refMap.at("a").field->value, "\x80&\x97??\xe9\n\xe9");
}

TEST(FormTemplate, RegexEnd) {
  ExportFormModel m;
  ASSERT_TRUE(readTemplate(fixture("regex.xml"), &m));
  // The cast is unchecked, so this helper may be used only for refs of text fields. A ref missing
  // from the map makes at() throw, which fails the test.
  auto text = [&](const char* ref) { return static_cast<Text*>(m.refMap.at(ref).field); };
  EXPECT_EQ(text("zip5")->mask, "#####");
  EXPECT_EQ(text("zip5b")->mask, "#####");
  // The empty alternative loses only an anchor that is there.
  EXPECT_EQ(text("code")->mask, "?####");
  EXPECT_EQ(text("code")->value, "X1234");
  EXPECT_EQ(text("digits")->mask, "");
  EXPECT_EQ(text("ssn")->value, "123-45");
  EXPECT_EQ(text("ssn2")->value, "123-45");
  EXPECT_EQ(text("late")->value, "12345");
  EXPECT_TRUE(text("req")->required);
  EXPECT_FALSE(text("notreq")->required);
  // A converted mask holding a backslash would show it: no mask.
  EXPECT_EQ(text("phone")->mask, "");
  // Losing the mask does not cost the field its data.
  EXPECT_EQ(text("phone")->value, "555");
  // A mask in place does not mean that the value was formatted with it: this field holds plain
  // "12345" beside "###-##", whereas "ssn" above holds "123-45" with the dash.
  EXPECT_EQ(text("override")->mask, "###-##");
  EXPECT_EQ(text("override")->value, "12345");
}

TEST(FormTemplate, ProcessingInstructionScript) {
  ExportFormModel m;
  ASSERT_TRUE(readTemplate(fixture("script_pi.xml"), &m));
  // The head is the text in front of the first section heading, while a section keeps its own
  // heading line, as the next expectation shows.
  EXPECT_EQ(m.scriptHead, "head line\n");
  EXPECT_EQ(m.calculationsSection, "# ***** Calculations *****\ntotal = 1\n");
  // The host's script replaces all three sections.
  const std::string host = "# ***** Profile Classes *****\n# ***** Field Data *****\n# ***** Calculations *****\n";
  // Works on the model that already holds the template's script, so leftovers would show. This
  // script starts directly with a heading, hence the head must go from "head line" to empty, and
  // "total = 1" must vanish from the calculations.
  ASSERT_TRUE(parseCalculationScript(host.c_str(), &m));
  EXPECT_EQ(m.scriptHead, "");
  EXPECT_EQ(m.calculationsSection, "# ***** Calculations *****\n");
}

TEST(FormTemplate, Refusals) {
  // The messages are compared whole, so a change of wording in the reader has to be repeated here.
  // The number in "pg99999999999" does not fit a 32-bit int, yet it must be refused like pg4, not
  // wrap round into the valid range.
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"page_zero.xml", "the page 'pg0' is outside the document's pages 1 to 3"},
      {"page_beyond.xml", "the page 'pg4' is outside the document's pages 1 to 3"},
      {"page_huge.xml", "the page 'pg99999999999' is outside the document's pages 1 to 3"},
      {"field_before_page.xml", "the element 'text' comes before any page element"},
      {"billion_laughs.xml", "the template declares the entity 'lol' (line 3); entity declarations are not allowed"},
      {"malformed.xml", "the template is not well-formed XML: mismatched tag at line 3, column 38"},
      {"box_inf.xml", "the box of the field 'a' has the coordinate top='inf', which is not a finite number"},
      {"box_nan.xml", "the box of the field 'a' has the coordinate top='nan', which is not a finite number"},
      {"no_doctype.xml", "the template does not name the document type \"xml_pdf_form_2.dtd\""},
  };
  for (const auto& c : cases) {
    ExportFormModel m;
    // Created anew for each case, so that an error reported by an earlier template cannot satisfy
    // the check below. A refusal has to arrive both ways: in the caller's string and through the
    // error reporting.
    vorn_test::ErrorCapture errors;
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(readTemplate(fixture(c.file), &m, &why)) << c.file;
    // The limit matters most for billion_laughs.xml: nested entities grow exponentially when
    // expanded, so the refusal has to come at the declaration.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.file;
    EXPECT_EQ(why, c.message) << c.file;
    EXPECT_TRUE(errors.contains(c.message)) << errors.joined();
  }
  // Fields read before a failure stay in the model; a short text is no template at all.
  ExportFormModel m;
  EXPECT_FALSE(readTemplate(fixture("page_zero.xml"), &m));
  // A caller that gets false must not take the model for empty or untouched; here one field of
  // page 1 was already added.
  EXPECT_EQ(m.pages[0].size(), 1u);
  ExportFormModel empty;
  // True is no proof that a form was found: four bytes without a document type succeed and add
  // nothing, though no_doctype.xml above is refused.
  EXPECT_TRUE(readTemplate("<a/>", &empty));
  EXPECT_TRUE(empty.refMap.empty());
}

TEST(FormTemplate, NumbersClampAndSaturate) {
  ExportFormModel m;
  ASSERT_TRUE(readTemplate(fixture("clamp.xml"), &m));
  // Finite numbers are pulled into range, unlike "inf" and "nan", which are refused. The expected
  // limits are 14400 either way for coordinates, 1 to 1000 for font sizes, the ends of a 32-bit
  // int for link and 32767 for the barcode's rotation.
  EXPECT_EQ(describe(m),
            "1.0 big [14400,-14400,-14400,0] text j0 c2 v0 commas paren link2147483647 font=Arial,1000 mask= "
            "value=\n"
            "1.1 small [0,0,0,0] text j0 c2 v0 commas paren link-2147483648 font=Arial,1,shrink1000 mask= value=\n"
            "1.2 c [0,0,0,0] cid j0 ref= font=Mincho,1 r0 value=\n"
            "1.3 r [0,0,0,0] barcode s0 r32767 e4 m0 ecc0 quiet value=\n");
}

TEST(FormTemplate, NoEntityFileIsOpened) {
  // The document type names a file that would break the parse if it were read.
  const std::string dir = vorn_test::makeTempDir("form_dtd");
  vorn_test::writeFile(dir + "/xml_pdf_form_2.dtd", "<!ENTITY % broken \"<!ELEMENT\" > %broken; garbage");
  // The document type is given with a full path, so the name check has to accept a folder in front
  // of xml_pdf_form_2.dtd.
  const std::string t = "<?xml version=\"1.0\"?>\n<!DOCTYPE form SYSTEM \"" + dir +
                        "/xml_pdf_form_2.dtd\">\n<form><page ref=\"pg1\"><text ref=\"a\"><data>v</data></text>"
                        "</page></form>";
  ExportFormModel m;
  std::string why;
  EXPECT_TRUE(readTemplate(t, &m, &why)) << why;
  EXPECT_EQ(m.refMap.at("a").field->value, "v");
  // An external entity of the document itself is a declaration: refused before any read.
  const std::string ext = "<?xml version=\"1.0\"?>\n<!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\" [<!ENTITY e SYSTEM \"" +
                          dir + "/secret\">]><form><page ref=\"pg1\"><text ref=\"a\"><data>&e;</data></text></page></form>";
  // The file really exists, so the refusal cannot be due to a failed open.
  vorn_test::writeFile(dir + "/secret", "SECRET");
  ExportFormModel m2;
  EXPECT_FALSE(readTemplate(ext, &m2, &why));
  EXPECT_EQ(why, "the template declares the entity 'e' (line 2); entity declarations are not allowed");
}

TEST(FormTemplate, HostileRegexes) {
  // A 100,000-byte expression and a huge count make no mask and no large allocation.
  const std::string head = "<?xml version=\"1.0\"?><!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\"><form><page ref=\"pg1\">";
  // Field "a" goes past the converter's limit of 4096 bytes, field "b" past its limit of four
  // digits in a count. Neither may fail the template as a whole: the read succeeds, the masks stay
  // empty and "a" keeps its value.
  const std::string t = head + "<text ref=\"a\"><data>1</data><regex>" + std::string(100000, '9') +
                        "</regex></text><text ref=\"b\"><regex>x{99999999}</regex></text></page></form>";
  ExportFormModel m;
  ASSERT_TRUE(readTemplate(t, &m));
  EXPECT_EQ(static_cast<Text*>(m.refMap.at("a").field)->mask, "");
  EXPECT_EQ(m.refMap.at("a").field->value, "1");
  EXPECT_EQ(static_cast<Text*>(m.refMap.at("b").field)->mask, "");
}
