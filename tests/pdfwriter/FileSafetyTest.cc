// No failure leaves a file half-written: every fault the file calls can have, injected
// into an update or a compaction, leaves the file as it was; the order of writes and
// flushes makes a process ended between an update's body and its tail harmless; a
// compaction replaces the file only once the new one is on the disk and opens, keeping the
// file's permissions and a link's form.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <random>

#include <gtest/gtest.h>

#include "pdfwriter/EditFile.h"
#include "platform/FileFaults.h"
#include "platform/Files.h"
#include "tests/pdfwriter/PdfWriterTestUtil.h"

using namespace PdfParser;
using pdfwriter_test::fixture;

namespace {

// Names come back sorted because readdir gives them in no fixed order, so a test can compare the
// whole list. Comparing against exactly "doc.pdf" also catches a temporary file left behind by an
// edit. A folder that cannot be opened gives an empty list.
std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A fixture copied into a folder of its own.
struct Workspace {
  // The fixture's bytes stay in memory as the reference for "unchanged", while bytes() reads the
  // disk again at each call, so comparing the two shows what an edit did to the file.
  Workspace(const std::string& test, const std::string& name) : dir(vorn_test::makeTempDir(test)) {
    original = vorn_test::readFile(fixture(name));
    path = dir + "/doc.pdf";
    vorn_test::writeFile(path, original);
  }
  std::string bytes() const { return vorn_test::readFile(path); }
  std::string dir, path, original;
};

// The name labels failure messages, and the fault test also compares it with "compact" to choose
// which faults apply.
struct NamedEditor {
  const char* name;
  Editor run;
};

// Tests pick entries by position: 0 sets the title to "Changed", 1 adds the Watermark entry and 4
// is the compaction. Add new editors at the end. The numbers after the strings are their byte
// counts, for example 7 for "Changed" and 5 for "0.5 g".
const NamedEditor kEditors[] = {
    {"set-info", [](Document& d) { return d.SetInfoEntry("/Title", "Changed", 7); }},
    {"set-catalog", [](Document& d) { return d.SetCatalogEntry("/Watermark", "Draft", 5); }},
    {"annot", [](Document& d) { return d.SetTextAnnotation(1, "note", 4, false); }},
    {"duplicate-page", [](Document& d) { return d.DuplicatePage(2); }},
    {"compact", [](Document& d) { return d.CompactRewrite(); }},
    {"add-content", [](Document& d) { return d.AddPageContent(1, nullptr, nullptr, "0 g", 3); }},
    {"watermark", [](Document& d) { return d.AddWatermark(2, nullptr, "", "0.5 g", 5, false); }},
    {"replace-content", [](Document& d) { return d.ReplacePageContent(1, "0 g", 3); }},
};

// Crosses eight editors with eight faults. The seven updating editors each skip one fault and the
// compaction skips two, which makes 7 * 7 + 6 = 55 runs, each on a fresh copy of the fixture.
TEST(FileSafety, EveryInjectedFaultLeavesTheFile) {
  // A trailing 2 in failingCall picks the second call of that kind. An update writes its body
  // first and its tail second, so the second WriteFile is the tail.
  struct Fault {
    const char* what;
    plat::FileFault fault;
    const char* message;  // a part of the message
  } faults[] = {
      {"short write", plat::shortWrite(7), "Writing to the file failed."},
      {"disk full", plat::writeFailsAfter(40), "The disk is full."},
      {"disk full at the tail", plat::failingCall(plat::FileCall::WriteFile, plat::ERROR_DISK_FULL, 2), "The disk is full."},
      {"failed flush", plat::failingCall(plat::FileCall::FlushFileBuffers, plat::ERROR_WRITE_FAULT), "Flushing"},
      {"failed second flush", plat::failingCall(plat::FileCall::FlushFileBuffers, plat::ERROR_WRITE_FAULT, 2), "Flushing"},
      {"access denied", plat::failingCall(plat::FileCall::CreateFileA, plat::ERROR_ACCESS_DENIED), "Access denied."},
      {"sharing violation", plat::failingCall(plat::FileCall::CreateFileA, plat::ERROR_SHARING_VIOLATION), "Access denied."},
      {"failed move", plat::failingCall(plat::FileCall::MoveFileExA, plat::ERROR_ACCESS_DENIED), "Moving"},
  };
  for (const NamedEditor& editor : kEditors) {
    for (const Fault& f : faults) {
      const bool compact = std::string(editor.name) == "compact";
      // A compaction makes one write and one flush, and an update never moves a file.
      const std::string what = f.what;
      // A skipped pair is one whose faulty call would never happen: the edit would then succeed
      // and the checks below would fail for no good reason.
      if (compact ? (what == "disk full at the tail" || what == "failed second flush") : what == "failed move") continue;
      Workspace w("safety-fault", "annots.pdf");
      std::string message;
      bool ok;
      {
        // The fault is armed for this block alone, so the checks after it read the file and the
        // folder through undisturbed calls.
        plat::ScopedFileFaults armed(f.fault);
        ok = EditFile(w.path.c_str(), editor.run, &message);
        // Shows that the injected fault was really met, so a refusal for some other reason does
        // not pass as a handled fault.
        EXPECT_GT(plat::fileFaultsActed(), 0) << editor.name << ", " << f.what;
      }
      EXPECT_FALSE(ok) << editor.name << ", " << f.what;
      EXPECT_NE(message.find(f.message), std::string::npos) << editor.name << ", " << f.what << ": " << message;
      // Comparing inside EXPECT_TRUE keeps a failure message to the two names instead of printing
      // both PDF files.
      EXPECT_TRUE(w.bytes() == w.original) << editor.name << ", " << f.what;
      EXPECT_EQ(folderEntries(w.dir), std::vector<std::string>{"doc.pdf"}) << editor.name << ", " << f.what;
    }
  }
}

TEST(FileSafety, AFileOthersHoldIsNotOpened) {
  Workspace w("safety-shared", "one.pdf");
  // The handle denies writing to others and has to stay open across the EditFile call, since that
  // conflict is what the edit must run into. The result is the same message that an injected
  // sharing violation gives.
  FILE* held = plat::_fsopen(w.path.c_str(), "rb", plat::_SH_DENYWR);
  ASSERT_TRUE(held);
  std::string message;
  EXPECT_FALSE(EditFile(w.path.c_str(), kEditors[0].run, &message));
  EXPECT_EQ(message, "Access denied.");
  std::fclose(held);
  EXPECT_EQ(w.bytes(), w.original);
  // A missing file is told apart from a held one by its message.
  EXPECT_FALSE(EditFile((w.dir + "/missing.pdf").c_str(), kEditors[0].run, &message));
  EXPECT_EQ(message, "File not found.");
}

TEST(FileSafety, TheLockHoldsTheEditorAndMessagesBecomeResults) {
  // Enter and Leave are counted separately, so an edit that throws without giving the lock back
  // would show as left falling behind entered.
  struct CountingLock : EditLock {
    void Enter() override { ++entered, held = true; }
    void Leave() override { ++left, held = false; }
    int entered = 0, left = 0;
    bool held = false;
  } lock;
  Workspace w("safety-lock", "one.pdf");
  std::string message;
  bool heldWhileEditing = false;
  EXPECT_FALSE(EditFile(w.path.c_str(), [&](Document&) -> bool {
    // The state is copied while the editor runs, because the lock has been left again by the time
    // EditFile returns.
    heldWhileEditing = lock.held;
    // A thrown std::string is taken as the message itself. The next two edits cover a
    // std::exception, whose what() text is used, and a plain false, which gets a general message.
    throw std::string("A message from the editor.");
  }, &message, &lock));
  EXPECT_TRUE(heldWhileEditing);
  EXPECT_EQ(message, "A message from the editor.");
  EXPECT_FALSE(EditFile(w.path.c_str(), [](Document&) -> bool { throw std::runtime_error("not a text"); }, &message, &lock));
  EXPECT_EQ(message, "not a text");
  EXPECT_FALSE(EditFile(w.path.c_str(), [](Document&) { return false; }, &message, &lock));
  EXPECT_EQ(message, "The edit was refused.");
  // Three edits reached the editor, two of them ending in an exception, and each must have entered
  // and left the lock once.
  EXPECT_EQ(lock.entered, 3);
  EXPECT_EQ(lock.left, 3);
  // A file that does not open never takes the lock.
  EXPECT_FALSE(EditFile((w.dir + "/missing.pdf").c_str(), kEditors[0].run, &message, &lock));
  EXPECT_EQ(lock.entered, 3);
  EXPECT_EQ(w.bytes(), w.original);
}

TEST(FileSafety, BodyFlushedBeforeTheTail) {
  Workspace w("safety-order", "one.pdf");
  std::vector<plat::FileCallRecord> log;
  {
    plat::ScopedFileFaults faults;
    // Logging is switched on inside the scope and the log is copied out before the scope ends.
    plat::setFileCallLogging(true);
    std::string message;
    ASSERT_TRUE(EditFile(w.path.c_str(), kEditors[0].run, &message)) << message;
    log = plat::fileCallLog();
  }
  std::vector<std::string> writes;
  // Other logged calls are dropped, since just the order of writes, flushes and the close matters
  // here. A write carries its requested size, which tells the body from the tail.
  for (const auto& r : log) {
    if (r.call == plat::FileCall::WriteFile) writes.push_back("write " + std::to_string(r.requested));
    if (r.call == plat::FileCall::FlushFileBuffers) writes.push_back("flush");
    if (r.call == plat::FileCall::CloseHandle) writes.push_back("close");
  }
  const std::string bytes = w.bytes();
  // The tail starts at the last startxref, and the body is whatever else the update appended. If a
  // file of 1000 bytes grew to 1300 with a tail of 30, the body would be 270.
  const std::string tail = bytes.substr(bytes.rfind("startxref"));
  const size_t body = bytes.size() - w.original.size() - tail.size();
  // The first flush puts the body on the disk before any startxref points at it; the second makes
  // the tail durable before the handle is closed.
  EXPECT_EQ(writes, (std::vector<std::string>{"write " + std::to_string(body), "flush",
                                              "write " + std::to_string(tail.size()), "flush", "close"}));
}

// Parses the bytes in memory and resolves the trailer's Info reference in place, so that the slot
// then holds the dictionary itself. The document must have an Info dictionary with a string Title,
// as the results are used without a check.
std::string infoTitle(const std::string& bytes) {
  pdfwriter_test::MemoryDocument doc(bytes);
  Object** slot = doc.doc->trailer->Slot("/Info");
  ResolveReference(doc.io, *doc.doc->xref, slot);
  return AsString(AsDictionary(*slot)->Get("/Title"))->bytes;
}

// The update is cut off by the end of the process between its body and its tail.
void tornUpdate(const std::string& path, const Editor& editor) {
  // Runs in the forked child. The fault is armed directly, without a scope object, because the
  // process ends at the first flush and no destructor would run. Exit code 86 marks that planned
  // end; the 1 below would fail the caller's ExitedWithCode(86).
  plat::clearFileFaults();
  plat::armFileFault(plat::processEndsAfter(plat::FileCall::FlushFileBuffers, 1, 86));
  std::string message;
  EditFile(path.c_str(), editor, &message);
  std::_Exit(1);  // not reached: the injector ends the process first
}

TEST(FileSafety, AnUpdateCutOffAfterItsBodyLeavesThePreviousRevision) {
  // The child is a fork of this process, so that it edits the file this test made.
  GTEST_FLAG_SET(death_test_style, "fast");
  {
    Workspace w("safety-torn", "one.pdf");
    // The child edits the same path, so once it has ended the parent finds the half-finished
    // update in its own workspace.
    EXPECT_EXIT(tornUpdate(w.path, kEditors[0].run), ::testing::ExitedWithCode(86), "");
    const std::string bytes = w.bytes();
    // The file must have grown, or the cut would have come before the body and the checks below
    // would prove nothing.
    ASSERT_GT(bytes.size(), w.original.size());
    EXPECT_EQ(bytes.substr(0, w.original.size()), w.original);
    // The appended part has no startxref, so the last one in the file is still the original's, and
    // it leads readers to the old cross-reference data.
    EXPECT_EQ(bytes.find("startxref", w.original.size()), std::string::npos);
    // The cut-off edit was setting the title to "Changed", so the old title shows that the
    // previous revision is the one read.
    EXPECT_EQ(infoTitle(bytes), "Object model");
    // The engine reads the previous revision too (its startxref is near enough the end).
    auto trailer = vorn_test::runVorn({"show", w.path, "trailer"});
    EXPECT_EQ(trailer.status, 0) << trailer.err;
    // An appended revision's trailer would link back through Prev; its absence means the original
    // trailer was used.
    EXPECT_EQ(trailer.out.find("/Prev"), std::string::npos) << trailer.out;
    auto title = vorn_test::runVorn({"show", w.path, "10"});
    EXPECT_NE(title.out.find("/Title (Object model)"), std::string::npos) << title.out;
    EXPECT_EQ(folderEntries(w.dir), std::vector<std::string>{"doc.pdf"});
    for (const auto& argv : std::vector<std::vector<std::string>>{{"qpdf", "--check", w.path},
                                                                  {"mutool", "draw", "-q", "-r", "9", w.path},
                                                                  {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=nullpage", w.path}}) {
      // A checker that is not installed is passed over, and the test goes on with the others.
      if (!vorn_test::haveProgram(argv[0])) continue;
      auto r = vorn_test::runCommand(argv);
      // qpdf exits with 3 when it has warnings but no errors, which is acceptable for a file with
      // unused bytes after its last %%EOF.
      EXPECT_TRUE(r.status == 0 || (argv[0] == "qpdf" && r.status == 3)) << argv[0] << ": " << r.err;
    }
  }
  {
    // A larger body (beyond what readers search for a startxref) is cut off the same way.
    Workspace w("safety-torn-large", "one.pdf");
    std::string data(20000, '\0');
    // The fixed seed gives the same bytes on each run. They can include zero bytes, which is why
    // the length is passed explicitly.
    std::mt19937 random(7);
    for (char& c : data) c = static_cast<char>(random());
    EXPECT_EXIT(tornUpdate(w.path, [&](Document& d) { return d.SetCatalogEntry("/Tolvarine", data.data(), 20000); }),
                ::testing::ExitedWithCode(86), "");
    const std::string bytes = w.bytes();
    ASSERT_GT(bytes.size(), w.original.size() + 10000);
    EXPECT_EQ(bytes.substr(0, w.original.size()), w.original);
    pdfwriter_test::MemoryDocument doc(bytes);
    // The new entry was meant for the catalog, so its absence shows that the root found is still
    // the previous revision's.
    EXPECT_FALSE(AsDictionary(doc.doc->trailer->Get("/Root"))->Get("/Tolvarine"));
    for (const auto& argv : std::vector<std::vector<std::string>>{{"qpdf", "--check", w.path},
                                                                  {"mutool", "draw", "-q", "-r", "9", w.path},
                                                                  {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=nullpage", w.path}}) {
      if (!vorn_test::haveProgram(argv[0])) continue;
      auto r = vorn_test::runCommand(argv);
      EXPECT_TRUE(r.status == 0 || (argv[0] == "qpdf" && r.status == 3)) << argv[0] << ": " << r.err;
    }
    EXPECT_EQ(folderEntries(w.dir), std::vector<std::string>{"doc.pdf"});
  }
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
// gives 0, which matches no mode the tests set. stat follows links, so for a link this is the
// target's mode.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(FileSafety, CompactionKeepsModeAndLinks) {
  for (mode_t mode : {0644, 0600, 0640}) {
    Workspace w("safety-mode", "three-revisions.pdf");
    // chmod is not subject to the umask, so the file has exactly this mode before the compaction
    // puts a new file in its place.
    ASSERT_EQ(::chmod(w.path.c_str(), mode), 0);
    std::string message;
    ASSERT_TRUE(EditFile(w.path.c_str(), kEditors[4].run, &message)) << message;
    EXPECT_EQ(modeOf(w.path), mode);
    // Changed bytes prove that the compaction took place, so the kept mode is not just that of an
    // untouched file.
    EXPECT_NE(w.bytes(), w.original);
    EXPECT_EQ(folderEntries(w.dir), std::vector<std::string>{"doc.pdf"});
  }
  // Through a link: the file it names is replaced, the link stays a link.
  Workspace w("safety-link", "three-revisions.pdf");
  // The link sits in a folder of its own, so a temporary file made beside the link would be told
  // apart from one made beside the file it names.
  const std::string other = vorn_test::makeTempDir("safety-link-names");
  const std::string link = other + "/link.pdf";
  ASSERT_EQ(::symlink(w.path.c_str(), link.c_str()), 0);
  std::string message;
  ASSERT_TRUE(EditFile(link.c_str(), kEditors[4].run, &message)) << message;
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report a regular file even if the
  // link had survived.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(w.bytes(), w.original);
  EXPECT_EQ(vorn_test::readFile(link), w.bytes());
  EXPECT_EQ(folderEntries(w.dir), std::vector<std::string>{"doc.pdf"});
  EXPECT_EQ(folderEntries(other), std::vector<std::string>{"link.pdf"});
}

TEST(FileSafety, CompactionChecksTheNewFileBeforeTheMove) {
  struct Case {
    const char* what;
    plat::FileFault fault;
    const char* message;
  } cases[] = {
      {"no new file", plat::failingCall(plat::FileCall::CreateFileA, plat::ERROR_ACCESS_DENIED), "could not be made"},
      {"short write", plat::shortWrite(100), "Writing the compacted file failed."},
      {"disk full", plat::writeFailsAfter(500), "The disk is full."},
      {"failed flush", plat::failingCall(plat::FileCall::FlushFileBuffers, plat::ERROR_WRITE_FAULT), "Flushing"},
      {"does not reopen", plat::failingCall(plat::FileCall::CreateFileA, plat::ERROR_SHARING_VIOLATION, 2),
       "The compacted file does not open: Access denied."},
      {"failed move", plat::failingCall(plat::FileCall::MoveFileExA, plat::ERROR_ACCESS_DENIED), "Moving"},
  };
  for (const Case& c : cases) {
    Workspace w("safety-compact", "three-revisions.pdf");
    plat::FileFault fault = c.fault;
    // Limits the fault to calls on paths containing this text, so opening the source document is
    // not counted. The first CreateFileA is then the making of the new file and the second its
    // reopening, which is how "does not reopen" reaches its check with a count of 2.
    fault.pathContains = "qvb";
    std::string message;
    bool ok;
    {
      plat::ScopedFileFaults armed(fault);
      ok = EditFile(w.path.c_str(), kEditors[4].run, &message);
    }
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    EXPECT_TRUE(w.bytes() == w.original) << c.what;
    // The new file must be gone whichever step failed, including the late ones where it was
    // already complete.
    EXPECT_EQ(folderEntries(w.dir), std::vector<std::string>{"doc.pdf"}) << c.what;
  }
}

TEST(FileSafety, CompactingIntoAnotherFile) {
  Workspace w("safety-compact-to", "three-revisions.pdf");
  const std::string out = w.dir + "/out.pdf";
  std::string message;
  ASSERT_TRUE(CompactFile(w.path.c_str(), out.c_str(), &message)) << message;
  EXPECT_EQ(w.bytes(), w.original);
  // The title comes from the newest revision, so the compacted file holds the document's latest
  // state.
  EXPECT_EQ(infoTitle(vorn_test::readFile(out)), "Third revision");
  // An existing output is replaced and keeps its mode.
  ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
  ASSERT_TRUE(CompactFile(w.path.c_str(), out.c_str(), &message)) << message;
  EXPECT_EQ(modeOf(out), 0600u);
  EXPECT_EQ(folderEntries(w.dir), (std::vector<std::string>{"doc.pdf", "out.pdf"}));
  // A refused document and an output folder that does not exist both return false, each with its
  // own reason in the message.
  EXPECT_FALSE(CompactFile(fixture("annots-free.pdf").c_str(), out.c_str(), &message));
  EXPECT_NE(message.find("not in use"), std::string::npos);
  EXPECT_FALSE(CompactFile(w.path.c_str(), (w.dir + "/no/such/folder.pdf").c_str(), &message));
  EXPECT_NE(message.find("could not be made"), std::string::npos) << message;
}

// Updates of a scratch copy are written but not flushed one by one; publishing flushes the
// copy once and moves it over the file (through a link, keeping the file's mode); a copy
// not published, or whose move fails, is removed and the file stays as it was.
TEST(FileSafety, AScratchCopyIsFlushedOnceWhenPublished) {
  Workspace w("safety-scratch", "one.pdf");
  ASSERT_EQ(::chmod(w.path.c_str(), 0640), 0);
  const std::string link = w.dir + "/link.pdf";
  // The target is relative, so it resolves from the link's own folder.
  ASSERT_EQ(::symlink("doc.pdf", link.c_str()), 0);
  // Both updates go through one session, and the last argument, false, turns off the flush of each
  // update.
  auto edits = [](const std::string& path) {
    EditSession session;
    std::string message;
    for (const NamedEditor* e : {&kEditors[0], &kEditors[1]}) {
      EXPECT_TRUE(session.Edit(path.c_str(), e->run, &message, nullptr, false)) << message;
    }
  };
  std::string message;
  {
    ScratchCopy scratch;
    ASSERT_TRUE(scratch.Make(link.c_str(), &message)) << message;
    // The document, the link and the scratch copy: the copy is made in the document's folder, so
    // publishing it is a move within one folder. Its name is not fixed, so the entries are just
    // counted.
    ASSERT_EQ(folderEntries(w.dir).size(), 3u);
    std::vector<plat::FileCallRecord> log;
    {
      plat::ScopedFileFaults faults;
      plat::setFileCallLogging(true);
      edits(scratch.Path());
      log = plat::fileCallLog();
    }
    int writes = 0;
    for (const auto& r : log) {
      EXPECT_NE(r.call, plat::FileCall::FlushFileBuffers);
      writes += r.call == plat::FileCall::WriteFile;
    }
    // Two updates, each writing a body and a tail, make four writes.
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(w.bytes(), w.original);
    scratch.Discard();
  }
  EXPECT_EQ(folderEntries(w.dir), (std::vector<std::string>{"doc.pdf", "link.pdf"}));
  {
    ScratchCopy scratch;
    ASSERT_TRUE(scratch.Make(link.c_str(), &message)) << message;
    edits(scratch.Path());
    // Armed after the edits so that the move alone is hit. Being declared after scratch, it is
    // destroyed first, and the fault is gone before the copy's destructor runs.
    plat::ScopedFileFaults armed(plat::failingCall(plat::FileCall::MoveFileExA, plat::ERROR_ACCESS_DENIED));
    EXPECT_FALSE(scratch.Publish(&message));
    EXPECT_NE(message.find("could not be moved"), std::string::npos) << message;
  }
  EXPECT_EQ(w.bytes(), w.original);
  // The copy left no trace even though Discard was not called here.
  EXPECT_EQ(folderEntries(w.dir), (std::vector<std::string>{"doc.pdf", "link.pdf"}));
  {
    ScratchCopy scratch;
    ASSERT_TRUE(scratch.Make(link.c_str(), &message)) << message;
    edits(scratch.Path());
    ASSERT_TRUE(scratch.Publish(&message)) << message;
  }
  EXPECT_EQ(folderEntries(w.dir), (std::vector<std::string>{"doc.pdf", "link.pdf"}));
  EXPECT_EQ(modeOf(w.path), 0640u);
  const std::string bytes = w.bytes();
  // The published file still begins with the original bytes, as both edits were appended to the
  // copy as updates.
  EXPECT_EQ(bytes.substr(0, w.original.size()), w.original);
  EXPECT_EQ(infoTitle(bytes), "Changed");
  EXPECT_NE(bytes.find("/Watermark (Draft)"), std::string::npos);
  // A file that is not there has no copy.
  ScratchCopy none;
  EXPECT_FALSE(none.Make((w.dir + "/missing.pdf").c_str(), &message));
  EXPECT_TRUE(none.Path().empty());
  EXPECT_EQ(folderEntries(w.dir), (std::vector<std::string>{"doc.pdf", "link.pdf"}));
}

}  // namespace
