// vorn export-form and vorn export-boxes: progress lines, cancelling, the report of a
// failure with the output's fate, and the exit statuses.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using vorn_test::runVorn;

namespace {

std::string fx(const std::string& name) { return vorn_test::fixturePath("formexport/" + name); }

// True for whatever stat can reach, directories included; any failure of stat counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(FormExportCommand, ExportsProgressAndCancels) {
  const std::string dir = vorn_test::makeTempDir("export_cmd");
  const std::string out = dir + "/out.pdf";
  // --under is given together with --watermark here; BadArguments shows that it is refused alone.
  auto r = runVorn({"export-form", fx("pages.pdf"), fx("seven.xml"), "-o", out, "--watermark", "VOID", "--under",
                    "--progress"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("page 1\n"), std::string::npos);
  EXPECT_NE(r.err.find("page 7\n"), std::string::npos);
  EXPECT_TRUE(exists(out));
  // Writes to the same path as the successful run, so a finished file is already there. Cancelling
  // after page 2 must keep page 3 from being reported and must remove the output, earlier file
  // included.
  r = runVorn({"export-form", fx("pages.pdf"), fx("seven.xml"), "-o", out, "--progress", "--cancel-after", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("page 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(out + " removed"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(out));

  // Creates the output again after the cancelled run removed it.
  r = runVorn({"export-boxes", fx("letter.pdf"), fx("every_kind.xml"), "-o", out, "--skip-non-text"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A template without its document type: the normalised copy stays.
  const std::string bare = dir + "/bare.xml";
  vorn_test::writeFile(bare, "<form><page ref=\"pg1\"/></form>");
  // Unlike a cancelled export, this failure keeps the output, and the message has to say so:
  // "left" here, "removed" above.
  r = runVorn({"export-boxes", fx("letter.pdf"), bare, "-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("xml_pdf_form_2.dtd"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(out + " left"), std::string::npos) << r.err;
}

TEST(FormExportCommand, BadArguments) {
  const std::string out = vorn_test::makeTempDir("export_args") + "/out.pdf";
  // Each case must stop at the arguments with status 2. Options are checked per command, so
  // --watermark is refused by export-boxes and --skip-calculated by export-form. A missing
  // template also counts as a bad argument here, whereas form-check exits with 1 for one it cannot
  // read.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"export-form", fx("letter.pdf"), fx("seven.xml")},
           {"export-form", fx("letter.pdf"), "-o", out},
           {"export-form", fx("letter.pdf"), fx("seven.xml"), "-o", out, "--under"},
           {"export-form", fx("letter.pdf"), fx("seven.xml"), "-o", out, "--cancel-after", "0"},
           {"export-form", fx("letter.pdf"), fx("seven.xml"), "-o", out, "--skip-calculated"},
           {"export-boxes", fx("letter.pdf"), fx("seven.xml"), "-o", out, "--watermark", "X"},
           {"export-boxes", fx("letter.pdf"), fx("missing.xml"), "-o", out},
       }) {
    auto r = runVorn(args);
    EXPECT_EQ(r.status, 2) << args.back() << r.err;
    // The text stops after "export-" so that it fits the usage line of both commands.
    EXPECT_NE(r.err.find("usage: vorn export-"), std::string::npos);
  }
  // All cases share one path, so a single check after the loop shows that none of them created the
  // file.
  EXPECT_FALSE(exists(out));
}
