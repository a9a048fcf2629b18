// The colour dropper: the text each colour operator and operand kind is re-emitted as, inline
// images copied byte for byte, the operand bound, and the file-level pass (one update per
// page with content, all or nothing).
#include <gtest/gtest.h>

#include "foundation/Limits.h"
#include "pdfwriter/ColourDrop.h"
#include "platform/FileFaults.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineDocument.h"
#include "reader/MemStream.h"
#include "reader/PageNode.h"
#include "reader/PdfValue.h"
#include "tests/pdfwriter/RewriteTestUtil.h"

namespace {

std::string dropped(const std::string& content, bool* ok = nullptr, PdfDict* resources = nullptr) {
  PdfValue none;
  none.makeNull();
  std::string out, why;
  const bool result = dropColourText(
      nullptr, new MemStream(content.data(), 0, static_cast<uint32_t>(content.size()), none), resources, &out, &why);
  if (ok) *ok = result;
  return out;
}

std::string colourFixture() { return vorn_test::fixturePath("content/colours.pdf"); }

// The fixture's first page, as the dropper must write it.
std::string expectedFirstPage() {
  std::string grey;
  for (int v = 0; v < 256; v += 16) grey += static_cast<char>(v);
  return "1.0 1.0 1.0 rg 10 10 50 50 re f 1.0 1.0 1.0 RG 4 w 70 10 50 50 re S "
         "0.5 0.5 0.5 rg 130 10 50 50 re f 0.6 g 190 10 50 50 re f 0.2 G 250 10 m 300 60 l S "
         "0.0 0.0 0.0 0.0 k 10 70 50 50 re f 0.0 0.0 0.0 1.0 K 70 70 m 120 120 l S 0.0 0.0 0.0 0.5 k 130 70 50 50 re f "
         "/DeviceRGB cs 1.0 1.0 1.0 sc 190 70 50 50 re f /DeviceCMYK CS 0.0 0.0 0.0 0.0 SC 250 70 m 300 120 l S "
         "/CS0 cs 0 scn 10 130 50 50 re f "
         "q /CS0 cs 0 scn Q 0 scn 70 130 50 50 re f "
         "BT /F1 18 Tf 1.0 1.0 1.0 rg 10 200 Td (Blue text \\351 and \\(parens\\)) Tj ET "
         "BT /F1 18 Tf 1.0 1.0 1.0 rg 10 230 Td [(Kerned)-250(magenta)120.5000(text)] TJ ET "
         "q 40 0 0 40 150 300 cm BI /W 4 /H 4 /CS /G /BPC 8 ID " +
         grey + " EI Q 0.00001 0 0 0.00001 0 0 cm ";
}

}  // namespace

TEST(ColourDrop, EmissionOfEachOperandKind) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"1 0 0 rg 0.5 0.5 0.5 RG", "1.0 1.0 1.0 rg 0.5 0.5 0.5 RG "},
      {"0 0 0 1 k 0 1 0 0 K 0.55 g", "0.0 0.0 0.0 1.0 k 0.0 0.0 0.0 0.0 K 0.6 g "},
      {"0.1 0.2 sc 0.3 /P1 scn /P0 SCN", "0.1 0.2 sc 0.3 /P1 scn /P0 SCN "},
      // Colour operators with operands they cannot use are passed on as they came.
      {"1 0 rg (x) g", "1 0 rg (x) g "},
      // Strings: CR and LF as escapes, other control and high bytes in octal.
      {"(a\rb\nc\x01\xe9) Tj", "(a\\rb\\nc\\001\\351) Tj "},
      {"[(A) 1 2 (B) /skip] TJ", "[(A)1 2(B)] TJ "},
      // Names with blanks or "#", dictionaries, nested arrays, null and tiny reals.
      {"/A#20B#23 cs /Span <</ActualText (x) /MCID 3>> BDC", "/A#20B#23 cs /Span <</ActualText (x) /MCID 3 >> BDC "},
      {"[1 [2 null] (s)] 0 d 0.00001 0 0 1 0 0 cm /F#201 7.25 Tf", "[1 [2 null] (s)] 0 d 0.00001 0 0 1 0 0 cm /F#201 7.2500 Tf "},
      // Filtered inline image data runs to an EI between white space.
      {"BI /W 2 /H 1 /F /AHx ID 0E1\n EI\nQ", "BI /W 2 /H 1 /F /AHx ID 0E1\n EI Q "},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped(c.in), c.out) << c.in;
}

TEST(ColourDrop, RedSeparationsFollowTheGraphicsState) {
  // /CS0 of the fixture's resources separates Red.
  const std::string bytes = vorn_test::readFile(colourFixture());
  auto doc = rewrite_test::openBytes(bytes);
  ASSERT_TRUE(doc->ok);
  PdfDict* resources = doc->catalog->page(1)->resourceDict();
  ASSERT_TRUE(resources);
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"q /CS0 cs 1 scn Q 1 scn", "q /CS0 cs 0 scn Q 1.0 scn "},
      // Q restores the space the q saved; fill and stroke spaces are apart.
      {"/CS0 cs q 0.5 g Q 1 scn", "/CS0 cs q 0.5 g Q 0 scn "},
      {"/CS0 CS 0.5 g 1 SCN 1 scn", "/CS0 CS 0.5 g 0 SCN 1.0 scn "},
      {"/CS0 cs 0.7 sc /DeviceGray cs 0.7 sc", "/CS0 cs 0 sc /DeviceGray cs 0.7 sc "},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped(c.in, nullptr, resources), c.out) << c.in;
}

TEST(ColourDrop, EveryOperandIsKeptUpToTheBound) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += std::to_string(i) + " ";
  bool ok = false;
  EXPECT_EQ(dropped(many + "op"), many + "op ");
  std::string tooMany;
  tooMany.reserve(static_cast<size_t>(limits::kMaxContentOperands) * 2 + 4);
  for (int i = 0; i <= limits::kMaxContentOperands; ++i) tooMany += "1 ";
  dropped(tooMany + "op", &ok);
  EXPECT_FALSE(ok);
}

TEST(ColourDrop, AFileGetsOneUpdatePerPageWithContent) {
  const std::string dir = vorn_test::makeTempDir("colourdrop");
  const std::string path = dir + "/colours.pdf";
  const std::string original = vorn_test::readFile(colourFixture());
  vorn_test::writeFile(path, original);
  std::string message;
  ASSERT_TRUE(dropColourContent(path.c_str(), &message)) << message;
  const std::string bytes = vorn_test::readFile(path);
  ASSERT_EQ(bytes.compare(0, original.size(), original), 0);
  // Three pages with content, three updates, each naming the one before.
  const std::string added = bytes.substr(original.size());
  size_t eofs = 0;
  for (size_t at = added.find("%%EOF"); at != std::string::npos; at = added.find("%%EOF", at + 1)) ++eofs;
  EXPECT_EQ(eofs, 3u);
  auto doc = rewrite_test::openBytes(bytes);
  ASSERT_TRUE(doc->ok);
  ASSERT_EQ(doc->catalog->pageCount, 4);
  ScopedValue contents;
  doc->catalog->page(1)->contents.resolve(doc->xref, contents.ptr());
  EXPECT_EQ(rewrite_test::streamBytes(contents.get(), false), expectedFirstPage());
  ScopedValue none;
  doc->catalog->page(4)->contents.resolve(doc->xref, none.ptr());
  EXPECT_TRUE(none->isNull());
}

TEST(ColourDrop, AFailureOnALaterPageLeavesTheFileAsItWas) {
  const std::string dir = vorn_test::makeTempDir("colourdrop-fault");
  const std::string path = dir + "/colours.pdf";
  const std::string original = vorn_test::readFile(colourFixture());
  vorn_test::writeFile(path, original);
  std::string message;
  {
    // Each update writes its body and its tail: the fifth write is the third page's body.
    plat::ScopedFileFaults armed(plat::failingCall(plat::FileCall::WriteFile, plat::ERROR_DISK_FULL, 5));
    EXPECT_FALSE(dropColourContent(path.c_str(), &message));
  }
  EXPECT_NE(message.find("Page 3"), std::string::npos) << message;
  EXPECT_TRUE(vorn_test::readFile(path) == original);
  // Encrypted files and files that do not open are refused untouched.
  EXPECT_FALSE(dropColourContent((dir + "/missing.pdf").c_str(), &message));
}
