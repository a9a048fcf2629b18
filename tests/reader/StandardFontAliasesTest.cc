// resolveStandardFont: face names with bold and italic switches to the standard fonts.
#include <gtest/gtest.h>

#include "reader/StandardFontAliases.h"
#include "reader/StandardFontData.h"

namespace {

TEST(StandardFontAliases, ResolvesFacesAndStyles) {
  struct Case {
    const char* face;
    bool bold, italic;
    const char* font;  // null: none
  } const cases[] = {
      {"Arial", true, false, "Helvetica-Bold"},
      {"Arial", true, true, "Helvetica-BoldOblique"},
      {"Arial", false, false, "Helvetica"},
      {"ArialMT", false, false, "Helvetica"},
      {"Times New Roman", false, true, "Times-Italic"},
      {"Courier New", true, false, "Courier-Bold"},
      {"Helvetica", true, false, "Helvetica-Bold"},
      {"Helvetica", false, false, "Helvetica"},
      {"Times-Roman", false, false, "Times-Roman"},
      {"Courier-Oblique", false, false, "Courier-Oblique"},
      {"Symbol", false, false, "Symbol"},
      {"Symbol", true, true, "Symbol"},
      {"TimesNewRomanPSMT", true, true, "Times-BoldItalic"},
      // Names that sort first and last in the alias table.
      {"Arial", false, false, "Helvetica"},
      {"TimesNewRomanPSMT", false, true, "Times-Italic"},
      {"Helvetica-Bold", true, false, nullptr},
      {"ZapfDingbats", false, false, nullptr},
      {"Arial Unicode MS", false, false, nullptr},
      {"", false, false, nullptr},
      {nullptr, true, false, nullptr},
  };
  for (const Case& c : cases) {
    const Base14FontMetrics* m = resolveStandardFont(c.face, c.bold, c.italic);
    if (!c.font) {
      EXPECT_EQ(m, nullptr) << (c.face ? c.face : "(null)");
    } else {
      ASSERT_NE(m, nullptr) << c.face;
      EXPECT_STREQ(m->name, c.font) << c.face;
    }
  }
  // The row is the metrics row: Helvetica's box reaches down to -225.
  EXPECT_EQ(resolveStandardFont("Arial", false, false)->bbox[1], -225);
}

}  // namespace
