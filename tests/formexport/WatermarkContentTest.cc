// The watermark's content: the exact text on a portrait page, the frame of a rotated page,
// the smallest size, escapes, and pages without a diagonal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formexport/WatermarkContent.h"
#include "tests/formexport/ExportTestSupport.h"

using namespace QVBVorn;

TEST(WatermarkContent, PortraitPage) {
  auto registry = export_test::standardRegistry();
  std::vector<std::string> used;
  // theta = atan(792 / 612); the diagonal 1000.9; the start size 773 shrinks to 203.
  EXPECT_EQ(buildWatermarkContent("DRAFT", makePageFrame(612, 792, 0), registry.get(), &used),
            "q\n/QVB_GS1 gs\n0.61 0.79 -0.79 0.61 0 0 cm\nBT\n/QVB_F1 203 Tf\n1 0 0 1 162.15 -71.50 Tm\n0 Tr\n"
            "(DRAFT) Tj\nET\nQ\n");
  EXPECT_EQ(used, std::vector<std::string>{"Arial"});
  buildWatermarkContent("DRAFT", makePageFrame(612, 792, 0), registry.get(), &used);
  EXPECT_EQ(used, std::vector<std::string>{"Arial"}) << "listed once";
}

TEST(WatermarkContent, RotatedPages) {
  auto registry = export_test::standardRegistry();
  std::vector<std::string> used;
  // A 612 x 792 page with Rotate 90 is displayed 792 x 612: the text runs along that diagonal.
  const std::string r90 = buildWatermarkContent("DRAFT", makePageFrame(792, 612, 90), registry.get(), &used);
  EXPECT_EQ(r90.substr(0, 14 + 32), "q\n/QVB_GS1 gs\n-0.61 0.79 -0.79 -0.61 612 0 cm\n") << r90;
  const std::string r180 = buildWatermarkContent("DRAFT", makePageFrame(612, 792, 180), registry.get(), &used);
  EXPECT_NE(r180.find("\n-0.61 -0.79 0.79 -0.61 612 792 cm\n"), std::string::npos) << r180;
  // The margins lie along the displayed width: 232 points here, 203 upright.
  EXPECT_NE(r90.find("/QVB_F1 232 Tf\n1 0 0 1 113.82 -81.50 Tm\n"), std::string::npos) << r90;
}

TEST(WatermarkContent, SmallestSizeEscapesAndNoDiagonal) {
  auto registry = export_test::standardRegistry();
  std::vector<std::string> used;
  const std::string longText(400, 'W');
  const std::string small = buildWatermarkContent(longText, makePageFrame(100, 100, 0), registry.get(), &used);
  EXPECT_NE(small.find("/QVB_F1 8 Tf\n"), std::string::npos) << "never below 8, even when it does not fit";
  const std::string escaped = buildWatermarkContent("(VOID)\\", makePageFrame(612, 792, 0), registry.get(), &used);
  EXPECT_NE(escaped.find("(\\(VOID\\)\\\\) Tj\n"), std::string::npos) << escaped;
  // A page of no width or height has no diagonal: no watermark (not atan(0/0)).
  used.clear();
  EXPECT_EQ(buildWatermarkContent("DRAFT", makePageFrame(0, 792, 0), registry.get(), &used), "");
  EXPECT_EQ(buildWatermarkContent("DRAFT", makePageFrame(612, 0, 0), registry.get(), &used), "");
  EXPECT_EQ(buildWatermarkContent("DRAFT", makePageFrame(0, 0, 0), registry.get(), &used), "");
  EXPECT_EQ(buildWatermarkContent("", makePageFrame(612, 792, 0), registry.get(), &used), "");
  EXPECT_TRUE(used.empty());
  // A very flat page starts at a huge size and still shrinks in a few steps.
  const std::string flat = buildWatermarkContent("DRAFT", makePageFrame(14400, 1, 0), registry.get(), &used);
  EXPECT_NE(flat.find(" Tf\n"), std::string::npos);
  EXPECT_EQ(flat.find("nan"), std::string::npos);
  EXPECT_EQ(flat.find("inf"), std::string::npos);
}
