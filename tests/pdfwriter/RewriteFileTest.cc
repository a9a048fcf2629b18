// The ends of the whole-file rewriters: a new file beside the target, checked and moved
// over it; refusals and failures leave the target as it was and no new file behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdfwriter/RewriteFile.h"
#include "pdfwriter/RewriteTestUtil.h"
#include "support/TestSupport.h"

namespace {

using rewrite_test::fixture;

// Sorted because readdir gives no fixed order, which lets tests compare the whole list and so
// notice a leftover temporary file. A folder that cannot be opened gives an empty list.
std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Follows links, and keeps the set-id and sticky bits along with the permissions. A path that
// cannot be examined gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string copyFixture(const std::string& dir, const char* name, mode_t mode = 0644) {
  const std::string path = dir + "/" + name;
  vorn_test::writeFile(path, vorn_test::readFile(fixture(name)));
  // Set explicitly because the mode of a newly created file depends on the process's umask, while
  // chmod ignores it.
  chmod(path.c_str(), mode);
  return path;
}

TEST(RewriteFile, ReplacingTheInputKeepsItsModeAndItsLink) {
  const std::string dir = vorn_test::makeTempDir("rewrite-replace");
  const std::string file = copyFixture(dir, "classic.pdf", 0640);
  const std::string link = dir + "/link.pdf";
  // The link's target is relative, so it resolves from the link's own folder.
  ASSERT_EQ(symlink("classic.pdf", link.c_str()), 0);
  const std::string before = vorn_test::readFile(file);

  // The command is given the link, not the file. Moving the new file over the link's own path
  // would turn the link into a regular file and leave classic.pdf unchanged.
  auto r = vorn_test::runVorn({"rewrite", "--replace-input", link});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report the regular file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // 0640 differs from what a new file usually gets, so the mode must have been carried over from
  // the replaced file.
  EXPECT_EQ(modeOf(file), 0640u);
  const std::string after = vorn_test::readFile(file);
  EXPECT_NE(after, before);
  EXPECT_EQ(after.compare(0, 10, "%PDF-1.5\n%"), 0);
  EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"classic.pdf", "link.pdf"}));
}

TEST(RewriteFile, ANewOutputLeavesTheInputAlone) {
  const std::string dir = vorn_test::makeTempDir("rewrite-new");
  const std::string in = copyFixture(dir, "xref-stream.pdf");
  const std::string before = vorn_test::readFile(in);
  auto r = vorn_test::runVorn({"rewrite", in, dir + "/out.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vorn_test::readFile(in), before);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(modeOf(dir + "/out.pdf"), 0666u & ~mask);
  EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"out.pdf", "xref-stream.pdf"}));
  // Asked for the same path twice, the input is replaced as with --replace-input.
  auto same = vorn_test::runVorn({"rewrite", in, in});
  EXPECT_EQ(same.status, 0) << same.err;
  // Both runs started from the same input bytes, so equal results also show that the output does
  // not depend on the target's name or on the run.
  EXPECT_EQ(vorn_test::readFile(in), vorn_test::readFile(dir + "/out.pdf"));
}

TEST(RewriteFile, RefusalsAndFailuresLeaveTheFileAsItWas) {
  // The first two cases fail because of the document. The last two have a good document and fail
  // at the target: "busy" when the finished file is moved into place, the absent folder when the
  // new file is to be created.
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // arguments after the input; empty: --replace-input
    const char* message;
  } const cases[] = {
      {"encrypted.pdf", {}, "vorn rewrite: the document is encrypted\n"},
      {"unreadable.pdf", {}, "vorn rewrite: object 3 0 cannot be read\n"},
      {"classic.pdf", {"busy"}, "vorn rewrite: cannot move the new file over "},
      {"classic.pdf", {"no-such-folder/out.pdf"}, "vorn rewrite: cannot create a new file beside "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = vorn_test::makeTempDir("rewrite-refused");
    const std::string file = copyFixture(dir, c.name);
    // A folder that is not empty cannot be replaced by a file.
    mkdir((dir + "/busy").c_str(), 0755);
    // The file inside is what makes the move fail, since rename can replace an empty folder only
    // with another folder and a filled one with nothing.
    vorn_test::writeFile(dir + "/busy/keep", "x");
    const std::string before = vorn_test::readFile(file);
    std::vector<std::string> args = {"rewrite"};
    if (c.extra.empty()) {
      args.insert(args.end(), {"--replace-input", file});
    } else {
      args.insert(args.end(), {file, dir + "/" + c.extra[0]});
    }
    auto r = vorn_test::runVorn(args);
    // Status 1 means the rewrite itself failed; wrong arguments give 2.
    EXPECT_EQ(r.status, 1);
    // Searched for as a part of the output because the last two messages go on with a path in the
    // temporary folder.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(vorn_test::readFile(file), before);
    // An exact list, so a new file left behind after the failed move would show up here.
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"busy", c.name}));
    EXPECT_EQ(folderNames(dir + "/busy"), std::vector<std::string>{"keep"});
  }
}

// Calls the rewriting functions directly instead of running the command, so the refusal and the
// statistics can be read from the report. The report argument is optional.
TEST(RewriteFile, InPlaceRewriters) {
  const std::string dir = vorn_test::makeTempDir("rewrite-inplace");
  const std::string file = copyFixture(dir, "hybrid.pdf");
  RewriteReport report;
  EXPECT_TRUE(compactFile(file.c_str(), &report)) << report.message;
  EXPECT_EQ(report.refusal, RewriteRefusal::none);
  EXPECT_GT(report.stats.objectsWritten, 10);
  const std::string once = vorn_test::readFile(file);
  // A rewritten file rewrites to itself.
  EXPECT_TRUE(compactFile(file.c_str()));
  // Byte equality holds only if numbering, order and compression come out the same on a second
  // pass.
  EXPECT_EQ(vorn_test::readFile(file), once);
  EXPECT_TRUE(embedNonEmbeddedFonts(file.c_str()));

  const std::string encrypted = copyFixture(dir, "encrypted.pdf");
  const std::string before = vorn_test::readFile(encrypted);
  RewriteReport refused;
  EXPECT_FALSE(embedNonEmbeddedFonts(encrypted.c_str(), &refused));
  EXPECT_EQ(refused.refusal, RewriteRefusal::encrypted);
  // A missing file is a plain false result, and the folder list below shows that nothing was
  // created under its name.
  EXPECT_FALSE(compactFile((dir + "/missing.pdf").c_str(), &refused));
  EXPECT_EQ(vorn_test::readFile(encrypted), before);
  EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"encrypted.pdf", "hybrid.pdf"}));
}

TEST(RewriteFile, Arguments) {
  const std::string in = fixture("classic.pdf");
  // In turn: no paths, no output, an output next to --replace-input, two outputs, and an option
  // placed after the paths. Each must end with the usage text and status 2.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"rewrite"}, {"rewrite", in}, {"rewrite", "--replace-input", in, "out.pdf"}, {"rewrite", in, "o", "p"},
           {"rewrite", in, "out.pdf", "--embed-fonts"}}) {
    auto r = vorn_test::runVorn(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_NE(r.err.find("usage: vorn rewrite"), std::string::npos) << r.err;
  }
  // These arguments are well formed, so the absent input counts as a failed rewrite with status 1,
  // not as a usage error.
  auto missing = vorn_test::runVorn({"rewrite", "/no/such/file.pdf", "/tmp/x.pdf"});
  EXPECT_EQ(missing.status, 1);
}

}  // namespace
