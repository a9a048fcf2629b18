// The info and show subcommands of the command-line host.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

std::string fixture(const char* name) { return vorn_test::fixturePath(std::string("reader/") + name); }

// The first document's output is compared whole, so a changed label, an extra line or another
// order fails; the later documents are searched for the one fragment they are there for.
TEST(Tool, Info) {
  auto r = vorn_test::runVorn({"info", fixture("classic.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "pages: 2\n"
            "version: 1.4\n"
            "encrypted: no\n"
            "linearized: no\n"
            "page 1: media 0 0 612 792 crop 0 0 612 792 rotate 0\n"
            "page 2: media 0 0 612 792 crop 0 0 612 792 rotate 0\n"
            "outline: First chapter\n"
            "outline: Second chapter\n");
  EXPECT_EQ(r.err, "");

  auto attrs = vorn_test::runVorn({"info", fixture("pages-attributes.pdf")});
  EXPECT_NE(attrs.out.find("page 3: media 0 0 100 100 crop 100 100 100 100 rotate 90\n"), std::string::npos);
  // UTF-16 titles come out as UTF-8.
  auto outline = vorn_test::runVorn({"info", fixture("outline-chain.pdf")});
  // The bytes c5 81 are U+0141 in UTF-8. The third title is empty and still gets its line, so a
  // reader of the output can count the outline items.
  EXPECT_NE(outline.out.find("outline: AB\noutline: \xc5\x81\noutline: \n"), std::string::npos) << outline.out;
}

// Status 1 stands for a document that cannot be used and 2 for arguments that cannot; in both
// document failures here standard output stays empty, so no half report reaches a pipe.
TEST(Tool, InfoFailure) {
  auto r = vorn_test::runVorn({"info", fixture("truncated.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: Couldn't read xref table\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error code 3"), std::string::npos) << r.err;
  auto usage = vorn_test::runVorn({"info"});
  EXPECT_EQ(usage.status, 2);
  // A document that opens but whose page tree yields no page: the engine's message, then
  // the command's, and status 1.
  const std::string loop = fixture("pages-doubling-loop.pdf");
  auto empty = vorn_test::runVorn({"info", loop});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  // Compared whole, unlike the messages above: this fixes that the engine's line comes first and
  // that the command adds exactly one of its own.
  EXPECT_EQ(empty.err, "Error: Loop in Pages tree\nvorn info: " + loop + ": the page tree holds no page\n");
}

// Pages that Kids list twice count at each place, as qpdf counts them.
TEST(Tool, InfoCountsRepeatedPagesAsQpdf) {
  auto r = vorn_test::runVorn({"info", fixture("pages-repeated.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pages: 4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("page 4: media 0 0 300 300"), std::string::npos) << r.out;
  // The expectations above have already run, so a host without qpdf still checks the count of 4;
  // only the comparison with qpdf is skipped.
  if (!vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";
  auto q = vorn_test::runCommand({"qpdf", "--show-npages", fixture("pages-repeated.pdf")});
  EXPECT_EQ(q.out, "4\n");
}

// One object in each form show prints: a plain dictionary, a stream's dictionary, its stored
// bytes, and an object number the file does not hold.
TEST(Tool, Show) {
  auto dict = vorn_test::runVorn({"show", fixture("classic.pdf"), "3"});
  EXPECT_EQ(dict.status, 0) << dict.err;
  EXPECT_EQ(dict.out, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\n");
  auto stream = vorn_test::runVorn({"show", fixture("classic.pdf"), "4"});
  // Without a mode option the data is left out and the line "stream" only marks that there is
  // some. The test below relies on this ending to tell streams from other objects.
  EXPECT_EQ(stream.out, "<< /Length 39 >>\nstream\n");
  auto raw = vorn_test::runVorn({"show", fixture("classic.pdf"), "4", "0", "--raw"});
  // These are exactly the 39 bytes the Length above announces, with no line break added at the
  // end; an added one would corrupt binary streams.
  EXPECT_EQ(raw.out, "BT /F1 24 Tf 72 700 Td (Page one) Tj ET");
  auto missing = vorn_test::runVorn({"show", fixture("classic.pdf"), "999"});
  // PDF treats a reference to an undefined object as null, so a missing number is an answer and
  // not an error. A number that does not parse is a usage error, status 2.
  EXPECT_EQ(missing.out, "null\n");
  auto bad = vorn_test::runVorn({"show", fixture("classic.pdf"), "x"});
  EXPECT_EQ(bad.status, 2);
}

// Through the command line, the decoded bytes of each stream (and, where nothing is
// encrypted, the stored bytes) are the ones qpdf gives, passwords included.
TEST(Tool, ShowStreamBytesMatchQpdf) {
  if (!vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";
  struct Case {
    const char* file;
    const char* user;  // user password, or null
  } cases[] = {{"classic-metadata.pdf", nullptr}, {"xrefstream.pdf", nullptr}, {"aes-128.pdf", "user"},
               {"rc4-40.pdf", "user"}};
  // Counts the streams compared, for the lower bound after the loops.
  int streams = 0;
  for (const Case& c : cases) {
    std::string path = fixture(c.file);
    std::vector<std::string> password, qpdfPassword;
    if (c.user) {
      password = {"--user-password", c.user};
      qpdfPassword = {std::string("--password=") + c.user};
    }
    // The object numbers are probed rather than listed per file: numbers that are absent or hold
    // no stream are passed over below.
    for (int num = 1; num <= 16; ++num) {
      std::vector<std::string> show = {"show", path, std::to_string(num)};
      show.insert(show.end(), password.begin(), password.end());
      auto head = vorn_test::runVorn(show);
      // "\nstream\n" is 8 bytes long. The size is tested first because the subtraction is unsigned
      // and would wrap for shorter output, such as the 5 bytes of "null\n".
      if (head.out.size() < 8 || head.out.compare(head.out.size() - 8, 8, "\nstream\n") != 0) continue;
      ++streams;
      std::vector<std::string> modes = {"--decoded"};
      // The stored bytes are compared only for the files without a password; for the encrypted
      // ones the decoded bytes alone are checked.
      if (!c.user) modes.push_back("--raw");
      for (const std::string& mode : modes) {
        std::vector<std::string> ours = show;
        ours.push_back(mode);
        std::vector<std::string> theirs = {"qpdf", "--show-object=" + std::to_string(num),
                                           mode == "--raw" ? "--raw-stream-data" : "--filtered-stream-data"};
        theirs.insert(theirs.end(), qpdfPassword.begin(), qpdfPassword.end());
        // qpdf gets its options first and the file last, while vorn takes the mode after the file,
        // the number and the password.
        theirs.push_back(path);
        auto got = vorn_test::runVorn(ours);
        auto want = vorn_test::runCommand(theirs);
        EXPECT_EQ(got.status, 0) << c.file << " " << num << " " << got.err;
        EXPECT_EQ(got.out, want.out) << c.file << " object " << num << " " << mode;
      }
    }
  }
  // An object whose show prints nothing is skipped like one without a stream, so a broken show or
  // a wrong password would otherwise pass with nothing compared.
  EXPECT_GE(streams, 8);
  // An encrypted file without its password is refused with the document's error.
  auto locked = vorn_test::runVorn({"show", fixture("aes-128.pdf"), "3", "--decoded"});
  EXPECT_EQ(locked.status, 1);
  // Nothing may be printed before the refusal, not even the stream's encrypted bytes.
  EXPECT_EQ(locked.out, "");
  EXPECT_NE(locked.err.find("Incorrect password"), std::string::npos) << locked.err;
}

}  // namespace
