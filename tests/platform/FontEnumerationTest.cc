// GDI font enumeration over the installed fonts: one call per family, one per face of a
// family (also from inside a callback, as the font list enumerates), the callbacks' answer,
// and the screen's device context.
#include "platform/FontEnumeration.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "tests/platform/PlatformTestUtil.h"

using platform_test::ScopedEnv;

namespace {

struct Seen {
  std::vector<std::string> calls;  // "face weight italic type", one per callback
  int answer = 1;                  // what the callback returns
  int stopAfter = -1;              // return 0 at this call
  plat::HDC dc = nullptr;          // when set, each family's faces are enumerated from its callback
};

int record(const plat::LOGFONTA* font, const plat::TEXTMETRICA* metrics, plat::DWORD type, plat::LPARAM data) {
  auto* seen = reinterpret_cast<Seen*>(data);
  EXPECT_EQ(metrics->tmWeight, font->lfWeight);
  EXPECT_EQ(metrics->tmItalic, font->lfItalic);
  EXPECT_LT(std::strlen(font->lfFaceName), static_cast<size_t>(plat::LF_FACESIZE));
  seen->calls.push_back(std::string(font->lfFaceName) + " " + std::to_string(font->lfWeight) + " " +
                        std::to_string(font->lfItalic) + " " +
                        (type & plat::TRUETYPE_FONTTYPE ? "tt" : std::to_string(type)));
  if (static_cast<int>(seen->calls.size()) == seen->stopAfter) return 0;
  return seen->answer;
}

int familyThenFaces(const plat::LOGFONTA* font, const plat::TEXTMETRICA*, plat::DWORD, plat::LPARAM data) {
  auto* seen = reinterpret_cast<Seen*>(data);
  Seen faces;
  plat::EnumFontsA(seen->dc, font->lfFaceName, &record, reinterpret_cast<plat::LPARAM>(&faces));
  seen->calls.insert(seen->calls.end(), faces.calls.begin(), faces.calls.end());
  return 1;
}

std::vector<std::string> enumerate(const char* face, Seen* seen, int* result = nullptr) {
  plat::HDC dc = plat::GetDC(nullptr);
  int r = plat::EnumFontsA(dc, face, &record, reinterpret_cast<plat::LPARAM>(seen));
  if (result) *result = r;
  plat::ReleaseDC(nullptr, dc);
  return seen->calls;
}

const std::string kLongFace = "A Face Name Longer Than The Face Field Holds";

// A fonts folder with an index of its faces for the length of a test.
class FontEnumeration : public testing::Test {
 protected:
  FontEnumeration() : dir_(vorn_test::makeTempDir("enumfonts")), fonts_("VORN_FONTS_DIR", dir_) {
    vorn_test::writeFile(dir_ + "/fonts.index",
                         "Arial\t400\t0\tarial.ttf\n"
                         "Times\t700\t1\ttimesbi.ttf\n"
                         "Arial\t700\t0\tarialbd.ttf\n"
                         "Arial\t400\t1\tariali.otf\n"
                         "Symbol\t400\t0\tsymbol.pfb\n"
                         "Times\t400\t0\ttimes.ttf\n" +
                             kLongFace + "\t400\t0\tlong.ttf\n");
  }
  std::string dir_;
  ScopedEnv fonts_;
};

TEST_F(FontEnumeration, FamiliesAndTheirFacesFromTheIndex) {
  const std::string cut = kLongFace.substr(0, plat::LF_FACESIZE - 1);
  // Each family once, with its first face, in the order of the index; sfnt fonts are TrueType.
  Seen families;
  EXPECT_EQ(enumerate(nullptr, &families),
            (std::vector<std::string>{"Arial 400 0 tt", "Times 700 1 tt", "Symbol 400 0 0", cut + " 400 0 tt"}));
  Seen arial;
  EXPECT_EQ(enumerate("Arial", &arial),
            (std::vector<std::string>{"Arial 400 0 tt", "Arial 700 0 tt", "Arial 400 1 tt"}));
  // A face name is cut to the field, and the cut name finds the family.
  Seen cutName;
  EXPECT_EQ(enumerate(cut.c_str(), &cutName), std::vector<std::string>{cut + " 400 0 tt"});
  Seen unknown;
  int result = -1;
  EXPECT_TRUE(enumerate("Courier", &unknown, &result).empty());
  EXPECT_EQ(result, 1) << "the answer when no callback ran";
  Seen caseMatters;
  EXPECT_TRUE(enumerate("arial", &caseMatters).empty());

  // The font list's pattern: the faces of each family enumerated from the family's callback.
  Seen nested;
  nested.dc = plat::GetDC(nullptr);
  EXPECT_EQ(plat::EnumFontsA(nested.dc, nullptr, &familyThenFaces, reinterpret_cast<plat::LPARAM>(&nested)), 1);
  EXPECT_EQ(nested.calls, (std::vector<std::string>{"Arial 400 0 tt", "Arial 700 0 tt", "Arial 400 1 tt",
                                                    "Times 700 1 tt", "Times 400 0 tt", "Symbol 400 0 0",
                                                    cut + " 400 0 tt"}));
  plat::ReleaseDC(nullptr, nested.dc);
}

TEST_F(FontEnumeration, TheCallbacksAnswer) {
  // 0 stops the enumeration and is the result; otherwise the last answer is.
  Seen stopped;
  stopped.stopAfter = 2;
  int result = -1;
  EXPECT_EQ(enumerate(nullptr, &stopped, &result).size(), 2u);
  EXPECT_EQ(result, 0);
  Seen faces;
  faces.stopAfter = 1;
  EXPECT_EQ(enumerate("Times", &faces, &result).size(), 1u);
  EXPECT_EQ(result, 0);
  Seen answered;
  answered.answer = 7;
  EXPECT_EQ(enumerate(nullptr, &answered, &result).size(), 4u);
  EXPECT_EQ(result, 7);
}

TEST_F(FontEnumeration, FacesOfAScannedFolder) {
  using namespace platform_test;
  std::string dir = vorn_test::makeTempDir("enumscan");
  if (!linkFont(kLiberationSansBold, dir, "sans-bold.ttf") || !linkFont(kC059Otf, dir, "serif.otf") ||
      !linkFont(kNimbusSansType1, dir, "type1.t1") || !linkFont(kLiberationSerifItalic, dir, "z-serif.ttf")) {
    GTEST_SKIP() << "system fonts missing";
  }
  ScopedEnv fonts("VORN_FONTS_DIR", dir);
  Seen families;
  EXPECT_EQ(enumerate(nullptr, &families), (std::vector<std::string>{"Liberation Sans 700 0 tt", "C059 400 0 tt",
                                                                     "Nimbus Sans 400 0 0",
                                                                     "Liberation Serif 400 1 tt"}));
  Seen serif;
  EXPECT_EQ(enumerate("Liberation Serif", &serif), std::vector<std::string>{"Liberation Serif 400 1 tt"});
}

TEST_F(FontEnumeration, ScreenContext) {
  plat::HDC dc = plat::GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  int window;
  EXPECT_EQ(plat::GetDC(&window), nullptr) << "only the screen has a context";
  Seen seen;
  EXPECT_EQ(plat::EnumFontsA(nullptr, nullptr, &record, reinterpret_cast<plat::LPARAM>(&seen)), 0);
  EXPECT_EQ(plat::EnumFontsA(dc, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(seen.calls.empty());
  EXPECT_EQ(plat::ReleaseDC(nullptr, dc), 1);
  EXPECT_EQ(plat::ReleaseDC(nullptr, reinterpret_cast<plat::HDC>(&window)), 0);

  // Without a fonts folder nothing is enumerated.
  ScopedEnv missing("VORN_FONTS_DIR", vorn_test::makeTempDir("enum-none") + "/missing");
  int result = -1;
  EXPECT_TRUE(enumerate(nullptr, &seen, &result).empty());
  EXPECT_EQ(result, 1);
}

}  // namespace
