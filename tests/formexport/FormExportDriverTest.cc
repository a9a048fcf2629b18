// The export driver over a recording output (the order of its updates, what stays on a
// failure), the boxed proof's page content, and the object model's font objects.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formexport/FormExport.h"
#include "formexport/FormTemplateReader.h"
#include "formexport/ScriptInterpreter.h"
#include "pdfwriter/EditFile.h"
#include "platform/Files.h"
#include "tests/formexport/ExportTestSupport.h"

using namespace QVBVorn;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Records each update; the one named in failOn fails.
class RecordingOutput : public FormExportOutput {
 public:
  bool step(const std::string& what) {
    calls.push_back(what);
    return what != failOn;
  }
  bool unshareContentStreams(const std::string&) override { return step("unshare"); }
  bool mergeContentStreams(const std::string&) override { return step("merge"); }
  bool dropColour(const std::string&) override { return step("drop"); }
  bool addPageContent(const std::string&, int page, ExportFontRegistry*, const std::vector<std::string>& faces,
                      const std::string& content) override {
    contents.push_back(content);
    usedFaces.push_back(faces);
    return step("page " + std::to_string(page));
  }
  bool addWatermark(const std::string&, int page, ExportFontRegistry*, const std::string& face, const std::string&,
                    bool over) override {
    return step("watermark " + std::to_string(page) + " " + face + (over ? " over" : " under"));
  }
  bool setViewerPreferences(const std::string&) override { return step("preferences"); }
  bool embedFonts(const std::string&) override { return step("embed"); }
  int highestExportFontNumber(const std::string&) override { return 0; }

  std::vector<std::string> calls;
  std::vector<std::string> contents;
  std::vector<std::vector<std::string>> usedFaces;
  std::string failOn;
};

struct DriverRun {
  explicit DriverRun(int pages, const std::string& name = "driver")
      : dir(vorn_test::makeTempDir(name)), registry(export_test::standardRegistry()) {
    run.outFile = dir + "/out.pdf";
    run.copy = [this] {
      vorn_test::writeFile(run.outFile, "%PDF-1.4 copy");
      return true;
    };
    run.countPages = [pages](int share) {
      (void)share;
      return pages;
    };
    run.pageGeometry = [](int, int* w, int* h, int* r) {
      *w = 612;
      *h = 792;
      *r = 0;
      return true;
    };
    run.output = &output;
    run.registry = registry.get();
  }
  std::string dir;
  std::unique_ptr<ExportFonts> registry;
  RecordingOutput output;
  FormExportRun run;
};

const char kForm[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\">\n<form><page ref=\"pg1\">"
    "<text ref=\"total\"><bbox left=\"40\" top=\"700\" right=\"160\" bottom=\"684\"/><font size=\"12\">Arial</font>"
    "<data>5</data></text></page><page ref=\"pg2\"/></form>";

}  // namespace

TEST(FormExportDriver, UpdatesInOrderAndWhatFailuresLeave) {
  {
    DriverRun d(2);
    d.run.templateXml = kForm;
    FormExportOptions o;
    o.watermark = "VOID";
    o.watermarkOver = true;
    o.dropColour = true;
    o.embedFonts = true;
    ASSERT_TRUE(exportFormToPDF(d.run, o));
    EXPECT_EQ(d.output.calls, (std::vector<std::string>{"unshare", "merge", "drop", "page 1", "watermark 1 Arial over",
                                                         "page 2", "watermark 2 Arial over", "preferences", "embed"}));
    // A page without fields gets an empty saved state; the watermark's face is listed.
    EXPECT_EQ(d.output.contents[1], "q\nQ\n");
    EXPECT_EQ(d.output.usedFaces[1], std::vector<std::string>{"Arial"});
    EXPECT_NE(d.output.contents[0].find("(5) Tj"), std::string::npos);
  }
  struct Case {
    const char* failOn;
    bool embed;
    bool left;
  };
  for (const Case& c : {Case{"merge", false, false}, Case{"page 2", false, false}, Case{"preferences", false, true},
                        Case{"embed", true, true}}) {
    SCOPED_TRACE(c.failOn);
    DriverRun d(2);
    d.output.failOn = c.failOn;
    FormExportOptions o;
    o.embedFonts = c.embed;
    EXPECT_FALSE(exportFormToPDF(d.run, o));
    EXPECT_EQ(exists(d.run.outFile), c.left);
    EXPECT_EQ(d.output.calls.back(), c.failOn);
  }
  // No pages: false, and the normalised copy stays.
  DriverRun none(0);
  EXPECT_FALSE(exportFormToPDF(none.run, FormExportOptions()));
  EXPECT_TRUE(exists(none.run.outFile));
  EXPECT_EQ(none.output.calls, (std::vector<std::string>{"unshare", "merge"}));
  // A page count the engine cannot read deletes the copy.
  DriverRun unreadable(-1);
  EXPECT_FALSE(exportFormToPDF(unreadable.run, FormExportOptions()));
  EXPECT_FALSE(exists(unreadable.run.outFile));
}

TEST(BoxingContent, OneLeftJustifiedTotal) {
  DriverRun d(2);
  d.run.templateXml = kForm;
  ASSERT_TRUE(exportBoxingTemplate(d.run, BoxingOptions()));
  EXPECT_EQ(d.output.calls, (std::vector<std::string>{"unshare", "merge", "page 1", "page 2", "preferences"}));
  EXPECT_EQ(d.output.contents[0],
            "q\n1.00 0.00 0.00 1.00 0 0 cm\n0 0 612 792 re\nW\nn\n0.12 w\n"
            "0.00 0.00 1.00 rg\n0.00 0.00 1.00 RG\nBT\n/QVB_F1 1 Tf\n12 0 0 12 40.00 686.70 Tm\n(total) Tj\nET\n"
            "40.00 684.00 120.00 16.00 re\nS\nQ\n");
  // A page without fields: the opening, the line width and the end.
  EXPECT_EQ(d.output.contents[1], "q\n1.00 0.00 0.00 1.00 0 0 cm\n0 0 612 792 re\nW\nn\n0.12 w\nQ\n");
}

TEST(BoxingContent, FlagsAndKinds) {
  enum Drawn { kOut, kPlain, kMarked };
  ExportFormModel model;
  model.ensurePages(1);
  auto text = [&](const char* ref, bool editable, bool calculated, bool overridable) {
    Text* t = new Text;
    t->ref = ref;
    t->editable = editable;
    t->left = 10, t->bottom = 10, t->right = 100, t->top = 30;
    model.addField(t, 1);
    model.refMap[ref].calculated = calculated;
    model.refMap[ref].overridable = overridable;
    return t;
  };
  std::vector<Field*> fields = {text("editable", true, false, false), text("readonly", false, false, false),
                                text("calc", true, true, false), text("calcover", true, true, true)};
  CID* cid = new CID;
  cid->ref = "cid";
  cid->left = 10, cid->bottom = 10, cid->right = 100, cid->top = 30;
  model.addField(cid, 1);
  Barcode* bar = new Barcode;
  bar->ref = "bar";
  bar->left = 10, bar->bottom = 10, bar->right = 100, bar->top = 30;
  model.addField(bar, 1);
  fields.push_back(cid);
  fields.push_back(bar);
  // Per flag set (skipNonText, skipReadOnly, skipCalculated): each field's drawing.
  struct Row {
    BoxingOptions flags;
    Drawn drawn[6];
  };
  const Row rows[] = {
      {{false, false, false}, {kPlain, kPlain, kMarked, kPlain, kPlain, kPlain}},
      {{true, false, false}, {kPlain, kPlain, kMarked, kPlain, kOut, kOut}},
      {{false, true, false}, {kPlain, kOut, kMarked, kPlain, kPlain, kPlain}},
      {{false, false, true}, {kPlain, kPlain, kOut, kPlain, kPlain, kPlain}},
      {{true, true, true}, {kPlain, kOut, kOut, kPlain, kOut, kOut}},
  };
  auto registry = export_test::standardRegistry();
  for (const Row& r : rows) {
    for (size_t i = 0; i < fields.size(); ++i) {
      SCOPED_TRACE(fields[i]->ref + " " + std::to_string(r.flags.skipNonText) + std::to_string(r.flags.skipReadOnly) +
                   std::to_string(r.flags.skipCalculated));
      PageContent page;
      page.frame = makePageFrame(612, 792, 0);
      ASSERT_TRUE(writeBoxingPageContent(&page, registry.get(), model, {fields[i]}, r.flags));
      const std::string& c = page.content;
      const Drawn drawn = c.find(" Tj\n") == std::string::npos ? kOut
                          : c.find(" re\nf\n") != std::string::npos ? kMarked
                                                                     : kPlain;
      EXPECT_EQ(drawn, r.drawn[i]) << c;
      if (drawn == kMarked) {
        EXPECT_NE(c.find("0.00 1.00 0.00 rg\n"), std::string::npos);
        EXPECT_EQ(c.find(" re\nS\n"), std::string::npos);  // no outline
      }
      if (drawn == kPlain && i >= 4) {
        // CID and barcode fields: orange, Courier New 12 at the box's corner.
        EXPECT_NE(c.find("1.00 0.50 0.00 rg\n1.00 0.50 0.00 RG\nBT\n"), std::string::npos) << c;
        EXPECT_NE(c.find("12 0 0 12 10.00 "), std::string::npos) << c;
      }
    }
  }
  EXPECT_NE(registry->find("CourierNew"), nullptr);
}

// The content export runs the calculations; the proof only reads the script.
TEST(BoxingContent, TheScriptNeverRuns) {
  char real[PATH_MAX];
  const std::string dir = realpath(vorn_test::makeTempDir("boxing_script").c_str(), real);
  const std::string fake = dir + "/rubyw";
  vorn_test::writeFile(fake, vorn_test::readFile(VORN_FAKE_INTERPRETER));
  chmod(fake.c_str(), 0755);
  auto env = std::make_unique<platform_test::ScopedEnv>("VORN_SCRIPT_INTERPRETER", fake);
  ASSERT_TRUE(prepareScriptInterpreter());
  const std::string script =
      "# fake: exit 1\n# ***** Profile Classes *****\n# ***** Field Data *****\n# ***** Calculations *****\n"
      "total = 1\n";
  DriverRun d(2);
  d.run.templateXml = kForm;
  d.run.script = script.c_str();
  EXPECT_TRUE(exportBoxingTemplate(d.run, BoxingOptions()));
  EXPECT_FALSE(exists(dir + "/runs.txt"));
  // A script that does not split into its sections fails the content export before the
  // interpreter starts.
  const std::string unmarked = "# fake: exit 1\ntotal = 1\n";
  DriverRun u(2, "driver_unmarked");
  u.run.templateXml = kForm;
  u.run.script = unmarked.c_str();
  EXPECT_FALSE(exportFormToPDF(u.run, FormExportOptions()));
  EXPECT_FALSE(exists(dir + "/runs.txt"));
  // The same run as a content export starts the interpreter (and fails: no answer).
  DriverRun e(2, "driver_calc");
  e.run.templateXml = kForm;
  e.run.script = script.c_str();
  EXPECT_FALSE(exportFormToPDF(e.run, FormExportOptions()));
  EXPECT_TRUE(exists(dir + "/runs.txt"));
  EXPECT_TRUE(exists(e.run.outFile));  // left, normalised
  env.reset();
  prepareScriptInterpreter();
}

// The fonts the object model writes for the export: WinAnsi TrueType dictionaries, Symbol
// with its own codes, names escaped, and each font written once per file.
TEST(FormExportOutputFonts, DictionariesAndOneObjectPerFile) {
  if (!vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string dir = vorn_test::makeTempDir("export_fonts");
  const std::string out = dir + "/out.pdf";
  vorn_test::writeFile(out, vorn_test::readFile(vorn_test::fixturePath("formexport/pages.pdf")));
  auto fonts = export_test::standardRegistry();
  ASSERT_TRUE(fonts->add("Arial", 12, false, false));
  ASSERT_TRUE(fonts->add("Symbol", 12, false, false));
  ASSERT_TRUE(fonts->add("Odd (Face)#1", 12, false, false));
  const std::vector<std::string> faces = {"Arial", "Symbol", "Odd(Face)#1"};
  FormExportOutput& output = objectModelExportOutput();
  for (int page : {1, 2}) {
    ASSERT_TRUE(output.addPageContent(out, page, &fonts->registry(), faces, "BT /QVB_F1 12 Tf (x) Tj ET\n"));
  }
  for (const auto& r : fonts->records()) EXPECT_GT(r.second.fontObjectNumber, 0) << r.first;
  const std::string plain = vorn_test::runCommand({"qpdf", "--qdf", "--object-streams=disable", out, "-"}).out;
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = plain.find(what); at != std::string::npos; at = plain.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("/Type /FontDescriptor"), 3);
  EXPECT_EQ(count("/Encoding /WinAnsiEncoding"), 2);  // not Symbol
  EXPECT_EQ(count("/Flags 4\n"), 1);
  EXPECT_EQ(count("/Flags 32\n"), 2);
  // The name escaped as written (qpdf shows it in its own form).
  EXPECT_NE(vorn_test::readFile(out).find("/BaseFont /Odd#28Face#29#231"), std::string::npos);
  EXPECT_EQ(vorn_test::runCommand({"qpdf", "--check", out}).status, 0);
  // Later pages refer to the fonts already written.
  EXPECT_EQ(output.highestExportFontNumber(out), 3);
}

// The page updates keep their Document from one to the next only while the file is as the
// last of them left it: an update someone else appends in between, or another file put in
// its place, is read, not written over by a stale table.
TEST(FormExportOutput, PageUpdatesReadAFileChangedBetweenThem) {
  const std::string dir = vorn_test::makeTempDir("export_kept");
  const std::string out = dir + "/out.pdf";
  const std::string pages = vorn_test::readFile(vorn_test::fixturePath("formexport/pages.pdf"));
  auto fonts = export_test::standardRegistry();
  ASSERT_TRUE(fonts->add("Arial", 12, false, false));
  const std::vector<std::string> faces = {"Arial"};
  const std::string content = "BT /QVB_F1 12 Tf (x) Tj ET\n";
  FormExportOutput& output = objectModelExportOutput();
  auto sections = [&](const char* key) {
    PdfParser::FileIO file(out.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ);
    PdfParser::Document doc(&file, -1);
    PdfParser::Dictionary* catalog = PdfParser::AsDictionary(doc.trailer->Get("/Root"));
    EXPECT_TRUE(catalog && catalog->Get(key)) << key;
    return doc.xref->sectionOffsets.size();
  };

  vorn_test::writeFile(out, pages);
  const size_t before = sections("/Pages");
  ASSERT_TRUE(output.addPageContent(out, 1, &fonts->registry(), faces, content));
  std::string message;
  ASSERT_TRUE(PdfParser::EditFile(out.c_str(), [](PdfParser::Document& doc) {
    return doc.SetCatalogEntry("/Watermark", "(kept)", 6);
  }, &message)) << message;
  ASSERT_TRUE(output.addPageContent(out, 2, &fonts->registry(), faces, content));
  EXPECT_EQ(sections("/Watermark"), before + 3);
  EXPECT_EQ(vorn_test::runCommand({"qpdf", "--check", out}).status, 0);

  // Another file at the same path: its own sections are read.
  const std::string inherited = vorn_test::readFile(vorn_test::fixturePath("formexport/inherited.pdf"));
  vorn_test::writeFile(out, inherited);
  const size_t fresh = sections("/Pages");
  ASSERT_TRUE(output.addPageContent(out, 1, &fonts->registry(), faces, content));
  EXPECT_EQ(sections("/Pages"), fresh + 1);
  EXPECT_EQ(vorn_test::runCommand({"qpdf", "--check", out}).status, 0);
  output.setViewerPreferences(out);
}
