// Pages drawn through the document: the device's page frame, boxes and rotation, slices,
// content arrays, objects by reference, printCommands output, and nested content that
// would not end on its own.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ByteString.h"
#include "foundation/Limits.h"
#include "interp/ContentTestUtil.h"
#include "platform/Files.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineDocument.h"
#include "reader/EngineSettings.h"
#include "reader/PageNode.h"
#include "support/TestSupport.h"

using interp_test::count;
using interp_test::lines;
using interp_test::select;

namespace {

struct DocDeleter {
  void operator()(EngineDocument* d) const { delete d; }
};

// The open is checked with EXPECT because gtest's ASSERT macros need a function returning void. A
// failed open is therefore recorded, and the caller still receives the document object.
std::unique_ptr<EngineDocument, DocDeleter> openFixture(const std::string& name) {
  auto* doc = new EngineDocument(new ByteString(vorn_test::fixturePath("interp/" + name).c_str()), nullptr, nullptr,
                                 nullptr, plat::_SH_DENYNO);
  EXPECT_TRUE(doc->ok) << name;
  return std::unique_ptr<EngineDocument, DocDeleter>(doc);
}

// Keeps the calls that set up and close a page, in trace order, so that tests can compare the
// frame exactly and check drawing calls such as strokePath separately.
std::vector<std::string> frame(const std::string& trace) {
  return select(trace, {"acceptPageSlice", "beginPage", "storeDefaultMatrix", "clipWithPath", "finishPage"});
}

// The page's own Rotate is added to the requested rotation. With 0 + 90 the 180 x 80 crop box
// becomes a device page 80 wide and 180 high, and the matrix 0 1 1 0 -10 -10 sends its corners
// (10, 10) and (190, 90) to (0, 0) and (80, 180). With 270 + 90 the sum is a full turn, leaving
// just the flip of y over the height of 100.
TEST(PageDrawing, BoxesAndRotation) {
  auto doc = openFixture("pages.pdf");
  PageNode* page = doc->catalog->page(1);  // media 0 0 200 100, crop 10 10 190 90, Rotate 90
  struct Case {
    int rotation;
    bool useMediaBox;
    std::vector<std::string> frame;
  } cases[] = {
      // The whole crop box is drawn: no clip is needed.
      {0,
       false,
       {"acceptPageSlice dpi=72 72 rotate=0 mediaBox=0 crop=1 slice=-1 -1 -1 -1 printing=0", "beginPage 1 80 180",
        "storeDefaultMatrix 0 1 1 0 -10 -10", "finishPage"}},
      // The media box with the crop box as clip; 270 + 90 turns the page back upright.
      {270,
       true,
       {"acceptPageSlice dpi=72 72 rotate=270 mediaBox=1 crop=1 slice=-1 -1 -1 -1 printing=0", "beginPage 1 200 100",
        "storeDefaultMatrix 1 0 0 -1 0 100", "clipWithPath m 10 10 l 190 10 l 190 90 l 10 90 l 10 10 h",
        "finishPage"}},
  };
  for (const Case& c : cases) {
    TraceOutputDev dev;
    page->render(&dev, 72, 72, c.rotation, c.useMediaBox, true, false, doc->catalog, nullptr, nullptr);
    EXPECT_EQ(frame(dev.text()), c.frame) << c.rotation;
    // The path is the same under both matrices because the trace holds user space coordinates,
    // before the page matrix is applied.
    EXPECT_EQ(select(dev.text(), {"strokePath"}), std::vector<std::string>{"strokePath m 0 0 l 10 10"});
  }
}

TEST(PageDrawing, SliceOfAPage) {
  auto doc = openFixture("pages.pdf");
  PageNode* page = doc->catalog->page(2);  // 612 x 792
  PdfRect box;
  bool crop = true;
  // At 144 dpi a point is two pixels, so the 100 x 50 pixel slice covers 50 x 25 points. Slices
  // count from the top left while PDF y runs upwards, which puts the box at y 767 to 792. The crop
  // flag goes in and out through the pointer and must stay set here.
  page->computeBox(144, 144, 0, false, true, 0, 0, 100, 50, &box, &crop);
  EXPECT_EQ(std::vector<double>({box.x1, box.y1, box.x2, box.y2}), std::vector<double>({0, 767, 50, 792}));
  EXPECT_TRUE(crop);
  TraceOutputDev dev;
  page->renderSlice(&dev, 144, 144, 0, false, true, 0, 0, 100, 50, true, doc->catalog, nullptr, nullptr);
  // The device page has the slice's size, but the matrix is that of the full page (1584 is 792 *
  // 2) and the clip is the full crop box in points.
  EXPECT_EQ(frame(dev.text()),
            (std::vector<std::string>{"acceptPageSlice dpi=144 144 rotate=0 mediaBox=0 crop=1 slice=0 0 100 50 printing=1",
                                      "beginPage 2 100 50", "storeDefaultMatrix 2 0 0 -2 0 1584",
                                      "clipWithPath m 0 0 l 612 0 l 612 792 l 0 792 l 0 0 h", "finishPage"}));
}

// A device that declines a page gets nothing else.
class DecliningDevice : public TraceOutputDev {
 public:
  bool acceptPageSlice(PageNode*, double, double, int, bool, bool, int, int, int, int, bool, DocumentCatalog*,
                       AbortCheckFunc, void*) override {
    return false;
  }
};

TEST(PageDrawing, DeclinedPageDrawsNothing) {
  auto doc = openFixture("pages.pdf");
  DecliningDevice dev;
  doc->renderPage(&dev, 1, 72, 72, 0, false, true, false, nullptr, nullptr);
  // The override doesn't call its base, so acceptPageSlice leaves no line either. An empty trace
  // thus also rules out a beginPage or finishPage after the refusal.
  EXPECT_EQ(dev.text(), "");
}

TEST(PageDrawing, ContentArrayIsReadAsOneStream) {
  auto doc = openFixture("pages.pdf");
  TraceOutputDev dev;
  vorn_test::ErrorCapture errors;
  doc->renderPage(&dev, 3, 72, 72, 0, false, true, false, nullptr, nullptr);
  // One stroke and no reported error show that the parts of the array join into a single run of
  // operators.
  EXPECT_EQ(select(dev.text(), {"strokePath"}), std::vector<std::string>{"strokePath m 0 0 l 5 5"});
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();
}

TEST(PageDrawing, ObjectsByReference) {
  auto doc = openFixture("references.pdf");
  TraceOutputDev plain;
  doc->renderPage(&plain, 1, 72, 72, 0, false, true, false, nullptr, nullptr);
  // The image is fetched before any indexing, and its count asserted, since image[0] would be out
  // of bounds if nothing was painted.
  const std::vector<std::string> image = select(plain.text(), {"paintImage"});
  ASSERT_EQ(image.size(), 1u);
  // Four data bytes are 2 x 2 samples of 8 bits with one component.
  EXPECT_NE(image[0].find(" w=2 h=2 cs=DeviceGray bpc=8 comps=1 colorKey=- inline=0 data=4:"), std::string::npos)
      << image[0];
  // rfind with position 0 tests for a prefix. The object number after "ref=" is left open.
  EXPECT_EQ(image[0].rfind("paintImage ref=", 0), 0u);
  EXPECT_EQ(select(plain.text(), {"strokePath"}), std::vector<std::string>{"strokePath m 0 0 l 1 1"});

  TraceOutputDev::Options options;
  // With this option the device takes the form as a whole: one paintForm arrives and the form's
  // own stroke doesn't. Without it, as above, the form's content is interpreted and its stroke
  // reaches the device.
  options.drawForms = true;
  TraceOutputDev forms(nullptr, options);
  doc->renderPage(&forms, 1, 72, 72, 0, false, true, false, nullptr, nullptr);
  EXPECT_EQ(count(forms.text(), "paintForm"), 1);
  EXPECT_EQ(count(forms.text(), "strokePath"), 0);
}

TEST(PageDrawing, SelfDrawingFormsAndPatternsEnd) {
  auto doc = openFixture("recursion.pdf");
  TraceOutputDev dev;
  vorn_test::ErrorCapture errors;
  // The messages are compared as a complete list, so the budget must be reported once for the page
  // and not again for each run skipped afterwards.
  doc->renderPage(&dev, 1, 72, 72, 0, false, true, false, nullptr, nullptr);
  // The form: 101 levels, silently.
  EXPECT_EQ(count(dev.text(), "strokePath"), 101);
  // The pattern's cells count toward the same depth; each level has several cells, so the
  // page's budget of nested content ends them.
  EXPECT_EQ(errors.messages(),
            std::vector<std::string>{"Too much nested content (limit " + std::to_string(limits::kMaxNestedContentRuns) +
                                     " runs); the rest is skipped"});
  // Cutting nested content short must still undo each saved state, or the device would carry a
  // stale state into what follows.
  EXPECT_EQ(count(dev.text(), "pushState"), count(dev.text(), "popState"));
}

TEST(PageDrawing, FormsThatFanOutEnd) {
  auto doc = openFixture("fanout.pdf");
  interp_test::BareDevice dev;
  vorn_test::ErrorCapture errors;
  doc->renderPage(&dev, 1, 72, 72, 0, false, true, false, nullptr, nullptr);
  // Depth alone can't bound such content: if each form drew two others, twenty levels would
  // already mean about a million runs. The message shows that the budget of runs is what stopped
  // it.
  EXPECT_EQ(errors.messages(),
            std::vector<std::string>{"Too much nested content (limit " + std::to_string(limits::kMaxNestedContentRuns) +
                                     " runs); the rest is skipped"});
}

// Every q copies the state; large functions and shadings are shared by the copies, so a
// few hundred saves of such a state stay cheap (they used to exhaust memory).
TEST(PageDrawing, SavedStatesShareLargeObjects) {
  auto doc = openFixture("heavy-state.pdf");
  interp_test::BareDevice dev;
  vorn_test::ErrorCapture errors;
  doc->renderPage(&dev, 1, 72, 72, 0, false, true, false, nullptr, nullptr);
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();
}

TEST(PageDrawing, PrintCommands) {
  const std::string dir = vorn_test::makeTempDir("interp-print-commands");
  vorn_test::writeFile(dir + "/rc", "printCommands yes\n");
  EngineSettings settings((dir + "/rc").c_str());
  // The settings are reached through a global pointer, which for a while points at a local object.
  // The old pointer is kept so later tests don't see printCommands or a dangling address.
  EngineSettings* previous = globalEngineSettings;
  globalEngineSettings = &settings;
  auto doc = openFixture("pages.pdf");
  interp_test::BareDevice dev;
  // Capturing starts after the document is open, so the expected text holds just what rendering
  // prints.
  testing::internal::CaptureStdout();
  doc->renderPage(&dev, 2, 72, 72, 0, false, true, false, nullptr, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  // Restored before the comparison. No ASSERT stands between the swap and this line, as its early
  // return would skip the restore.
  globalEngineSettings = previous;
  EXPECT_EQ(out,
            "***** page 2 *****\n"
            "***** MediaBox = ll:0,0 ur:612,792\n"
            "***** CropBox = ll:0,0 ur:612,792\n"
            "***** Rotate = 0\n"
            "RG 1 0 0\n");
}

}  // namespace
