// Where the written field texts land, read back from an independent renderer: the page's
// content wrapped in a PDF with the standard font behind each resource name, then the
// characters of mutool's structured text (their extent along the baseline, their origins)
// against the field boxes as the page is displayed, on an upright page and one turned by 90.
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formexport/FieldContentWriter.h"
#include "support/TestSupport.h"
#include "tests/formexport/ExportTestSupport.h"

using namespace QVBVorn;

namespace {

struct Char {
  char c;
  double x0, x1, y0, y1;  // the quad's extent, displayed, y growing upwards
  double ox, oy;          // the origin
};

// The characters of the page, in order.
std::vector<Char> renderChars(const PageContent& page, const std::vector<std::string>& fonts, const std::string& name) {
  const std::string dir = vorn_test::makeTempDir("placement_" + name);
  vorn_test::writeFile(dir + "/content", page.content);
  const PageFrame& f = page.frame;
  const bool turned = f.rotation == 90 || f.rotation == 270;
  std::vector<std::string> argv = {VORN_PYTHON, vorn_test::sourcePath("tests/formexport/content_page.py"),
                                   dir + "/page.pdf", dir + "/content", "--media",
                                   "0 0 " + std::to_string(turned ? f.height : f.width) + " " +
                                       std::to_string(turned ? f.width : f.height),
                                   "--rotate", std::to_string(f.rotation)};
  for (const std::string& font : fonts) {
    argv.push_back("--font");
    argv.push_back(font);
  }
  vorn_test::CommandResult r = vorn_test::runCommand(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  r = vorn_test::runCommand({"mutool", "draw", "-q", "-F", "stext", "-o", "-", dir + "/page.pdf"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Char> out;
  static const std::regex kChar(
      "<char quad=\"([-0-9. ]+)\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]* c=\"([^\"]+)\"/>");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), kChar), end; it != end; ++it) {
    std::vector<double> q;
    std::istringstream nums((*it)[1].str());
    double v;
    while (nums >> v) q.push_back(v);
    if (q.size() != 8) continue;
    Char c;
    c.c = (*it)[4].str().size() == 1 ? (*it)[4].str()[0] : '?';
    c.x0 = std::min({q[0], q[2], q[4], q[6]});
    c.x1 = std::max({q[0], q[2], q[4], q[6]});
    c.y0 = f.height - std::max({q[1], q[3], q[5], q[7]});
    c.y1 = f.height - std::min({q[1], q[3], q[5], q[7]});
    c.ox = std::stod((*it)[2].str());
    c.oy = f.height - std::stod((*it)[3].str());
    out.push_back(c);
  }
  return out;
}

Text field(const std::string& value, int justification, float left, float bottom, float right, float top) {
  Text t;
  t.ref = value;
  t.value = value;
  t.justification = justification;
  t.left = left;
  t.bottom = bottom;
  t.right = right;
  t.top = top;
  t.fontName = "Arial";
  t.fontSize = 10;
  return t;
}

}  // namespace

TEST(FieldPlacement, TextsLieWhereTheirBoxesSay) {
  if (!vorn_test::haveProgram("mutool")) GTEST_SKIP() << "mutool missing";
  for (int rotation : {0, 90}) {
    auto registry = export_test::standardRegistry();
    PageContent page;
    page.frame = rotation ? makePageFrame(792, 612, 90) : makePageFrame(612, 792, 0);
    // Values of one character class each, so that a character names its field.
    const Text fields[] = {
        field("LEFT", kJustifyLeft, 50, 500, 250, 514),
        field("-12.50", kJustifyRight, 50, 480, 250, 494),        // "(12.50)"
        field("ctr", kJustifyCenter, 50, 460, 250, 474),
        field("1234.5", kJustifyDecimal, 50, 440, 250, 454),
        field("-98.75", kJustifyDecimal, 50, 420, 250, 434),      // "(98.75)"
        field("-66", kJustifyDecimalNoPoint, 50, 400, 250, 414),  // "(66)"
    };
    for (const Text& t : fields) ASSERT_TRUE(writeTextFieldContent(&page, registry.get(), t));
    CID cid;
    cid.ref = "cid";
    cid.value = "XYZ";
    cid.fontName = "Arial";
    cid.fontSize = 12;
    cid.rotate = 90;
    cid.left = 300;
    cid.bottom = 300;
    cid.right = 320;
    cid.top = 400;
    ASSERT_TRUE(writeCIDFieldContent(&page, registry.get(), cid));
    endPageContent(&page);
    const std::vector<Char> chars = renderChars(page, {"/QVB_F1=Helvetica"}, "r" + std::to_string(rotation));
    ASSERT_EQ(chars.size(), 4u + 7 + 3 + 6 + 7 + 4 + 3) << page.content;
    const double tol = 0.5;
    auto of = [&](size_t first, size_t count) { return std::vector<Char>(chars.begin() + first, chars.begin() + first + count); };
    auto minX = [](const std::vector<Char>& v) { return v.front().x0; };
    auto maxX = [](const std::vector<Char>& v) { return v.back().x1; };
    const std::vector<Char> left = of(0, 4), right = of(4, 7), centre = of(11, 3), decimal = of(14, 6),
                            paren = of(20, 7), noPoint = of(27, 4), turned = of(31, 3);
    EXPECT_NEAR(minX(left), 50, tol) << rotation;
    EXPECT_NEAR(maxX(right), 250, tol) << "the closing parenthesis ends at the edge";
    EXPECT_EQ(right.front().c, '(');
    EXPECT_NEAR((minX(centre) + maxX(centre)) / 2, 150, tol);
    EXPECT_NEAR(decimal[3].x1, 250, tol) << "the 4 of 1234.5 ends at the edge";
    EXPECT_EQ(decimal[4].c, '.');
    EXPECT_NEAR(paren[2].x1, 250, tol) << "the 8 of (98.75) ends at the edge";
    EXPECT_NEAR(noPoint[2].x1, 250, tol) << "the 66 of (66) ends at the edge";
    // Baselines lie the descent above the box's bottom.
    EXPECT_NEAR(left[0].oy, 502.25, tol);
    EXPECT_NEAR(paren[0].oy, 422.25, tol);
    // The CID text runs upwards from the box's bottom, its baseline the descent left of the
    // right edge.
    EXPECT_NEAR(turned.front().y0, 300, tol) << rotation;
    EXPECT_LT(turned.back().y1, 400);
    for (const Char& c : turned) EXPECT_NEAR(c.ox, 320 - 2.7, tol);
  }
}
