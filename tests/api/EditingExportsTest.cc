// The editing exports: each in-place edit keeps the handle, its overlays and callbacks and
// reopens the edited file; refusals (memory, encrypted, not open properly, read-only) leave
// the file and a usable document; CopyPDF publishes whole copies only.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "foundation/ByteString.h"
#include "foundation/PtrList.h"
#include "platform/FileFaults.h"
#include "platform/Files.h"
#include "reader/EngineDocument.h"
#include "tests/api/ApiTestUtil.h"

using api_test::fixture;
using api_test::Handle;

namespace {

// Names are sorted because readdir gives them in no fixed order, which lets callers compare the
// whole list. A folder that cannot be opened gives the same empty list as an empty one.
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

// The edits rewrite the file they are given, so each test works on its own copy and the fixture
// keeps its bytes. The second argument names the temporary folder.
std::string copyOf(const std::string& name, const std::string& test) {
  const std::string path = vorn_test::makeTempDir(test) + "/" + name;
  vorn_test::writeFile(path, vorn_test::readFile(fixture(name)));
  return path;
}

// An empty string means the check passed or could not run, since a machine without one of the
// three tools also gets "". A failed check returns the script's output, which then shows up in the
// EXPECT_EQ message.
std::string checkPdf(const std::string& path) {
  if (!vorn_test::haveProgram("qpdf") || !vorn_test::haveProgram("mutool") || !vorn_test::haveProgram("gs")) return "";
  auto r = vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tests/check_pdf.py"), path, "--quiet"});
  return r.status == 0 ? "" : r.out + r.err;
}

// A failed query gives -1, a value no real count takes, so it also fails the "greater than 0"
// checks.
int pages(unsigned long h) {
  int n = -1;
  return QVBVorn::GetPageCount(h, &n) ? n : -1;
}

// Does nothing when called: the test only compares its address with the one stored in the entry.
void noteStatus(void*, int, int, int, bool*) {}

struct InPlace {
  const char* name;
  std::function<bool(unsigned long)> run;
  // The change in page count expected after a successful run. A nonzero value also turns on the
  // separate count by qpdf.
  int pagesAdded;
};

// The edits shared by the success test and the refusal test, so an entry added here must succeed
// on queries.pdf and be refused for encrypted, memory and unopened documents. Numbers before a
// text are its length: 6 for "Edited", 5 for "Draft", 4 for "note".
const InPlace kInPlace[] = {
    {"SetInfoString", [](unsigned long h) { return QVBVorn::SetInfoString(h, "/Title", 6, "Edited"); }, 0},
    {"SetCatalogValue", [](unsigned long h) { return QVBVorn::SetCatalogValue(h, "/Watermark", 5, "Draft"); }, 0},
    {"SetAnnotation", [](unsigned long h) { return QVBVorn::SetAnnotation(h, 1, 4, "note", true); }, 0},
    {"DuplicatePagePDF", [](unsigned long h) { return QVBVorn::DuplicatePagePDF(h, 1, 77); }, 1},
    {"CompactPDF", [](unsigned long h) { return QVBVorn::CompactPDF(h); }, 0},
    {"Compact", [](unsigned long h) { return QVBVorn::Compact(h); }, 0},
    {"EmbedBase14Fonts", [](unsigned long h) { return QVBVorn::EmbedBase14Fonts(h); }, 0},
};

}  // namespace

TEST(EditingExports, EachEditKeepsTheHandleItsOverlaysAndCallbacks) {
  for (const InPlace& e : kInPlace) {
    // A new copy for each edit keeps the edits from adding up, so the file and page count are
    // compared with those of the untouched fixture.
    const std::string path = copyOf("queries.pdf", std::string("edit-") + e.name);
    const std::string before = vorn_test::readFile(path);
    Handle h = Handle::open(path);
    ASSERT_TRUE(h) << e.name;
    int user = 0;
    QVBVorn::setPrintStatusCbk(h.get(), noteStatus, &user);
    // Holding the shared pointer across the edit keeps this entry alive, so finding the same
    // pointer again afterwards proves that the entry was kept and not made anew.
    std::shared_ptr<DocEntry> entry = lookupDocument(h.get());
    PtrList* overlays = entry->overlays;
    // Kept only to compare addresses. The edit puts another document in the entry, so this pointer
    // must not be followed after the run.
    const EngineDocument* old = entry->document;
    const uint64_t generation = entry->documentGeneration;
    const int count = pages(h.get());
    ASSERT_TRUE(e.run(h.get())) << e.name;
    EXPECT_NE(vorn_test::readFile(path), before) << e.name;
    EXPECT_EQ(lookupDocument(h.get()), entry) << e.name;
    EXPECT_EQ(entry->overlays, overlays) << e.name;
    EXPECT_EQ(entry->printStatusCallback, &noteStatus) << e.name;
    EXPECT_EQ(entry->printStatusUser, &user) << e.name;
    EXPECT_NE(entry->document, old) << e.name;
    // Exactly one step: an edit that swapped the document twice would fail here even if the final
    // state looked right.
    EXPECT_EQ(entry->documentGeneration, generation + 1) << e.name;
    // 0x40 is the mode Handle::open passed; the reopening inside the edit has to carry it over.
    EXPECT_EQ(entry->shareMode, 0x40) << e.name;
    EXPECT_EQ(pages(h.get()), count + e.pagesAdded) << e.name;
    EXPECT_EQ(checkPdf(path), "") << e.name;
    if (e.pagesAdded && vorn_test::haveProgram("qpdf")) {
      EXPECT_EQ(std::atoi(vorn_test::runCommand({"qpdf", "--show-npages", path}).out.c_str()), count + 1);
    }
  }
  // The edit reads what was written: the new title comes back.
  const std::string path = copyOf("queries.pdf", "edit-readback");
  Handle h = Handle::open(path);
  ASSERT_TRUE(QVBVorn::SetInfoString(h.get(), "/Title", 6, "Edited"));
  char title[16] = {0};
  // One byte less than the buffer is offered, so the zero fill leaves a terminator for the string
  // comparison. The key is written as "/Title" but read as "Title", and the result is the text's
  // length, 6.
  EXPECT_EQ(QVBVorn::GetInfoString(h.get(), "Title", sizeof title - 1, title), 6u);
  EXPECT_STREQ(title, "Edited");
}

TEST(EditingExports, RefusalsLeaveTheFileAndAUsableDocument) {
  // An encrypted file, opened with its user password: refused, reopened with the password.
  const std::string secret = copyOf("queries-rc4-128.pdf", "edit-encrypted");
  const std::string secretBytes = vorn_test::readFile(secret);
  Handle enc = Handle::open(secret, "user");
  // The second attempt runs only when the first gave handle 0. Move assignment swaps the two, so
  // the temporary closes the 0 and enc owns the new handle.
  if (!enc) enc = Handle::open(secret);
  ASSERT_TRUE(enc);
  const int encPages = pages(enc.get());
  for (const InPlace& e : kInPlace) {
    EXPECT_FALSE(e.run(enc.get())) << e.name;
    // Compared inside EXPECT_TRUE so that a failure does not print two whole PDF files.
    EXPECT_TRUE(vorn_test::readFile(secret) == secretBytes) << e.name;
    EXPECT_EQ(pages(enc.get()), encPages) << e.name;
  }
  // A memory document has no file.
  const std::string bytes = vorn_test::readFile(fixture("queries.pdf"));
  Handle mem(QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr));
  ASSERT_TRUE(mem);
  for (const InPlace& e : kInPlace) EXPECT_FALSE(e.run(mem.get())) << e.name;
  EXPECT_GT(pages(mem.get()), 0);
  // A read-only file (the owner may still write as the superuser).
  if (geteuid() != 0) {
    const std::string path = copyOf("queries.pdf", "edit-readonly");
    // The mode is changed before opening, so the document is opened from a file that already
    // refuses writing.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    Handle h = Handle::open(path);
    const std::string original = vorn_test::readFile(path);
    EXPECT_FALSE(QVBVorn::SetCatalogValue(h.get(), "/Watermark", 5, "Draft"));
    EXPECT_TRUE(vorn_test::readFile(path) == original);
    EXPECT_GT(pages(h.get()), 0);
  }
  // A document that did not open properly is not edited (and is what a failed reopen
  // leaves in the entry).
  const std::string path = copyOf("queries.pdf", "edit-not-ok");
  const std::string original = vorn_test::readFile(path);
  Handle h = Handle::open(path);
  std::shared_ptr<DocEntry> entry = lookupDocument(h.get());
  // Between this line and the replacement the entry points to a destroyed document, so nothing may
  // use the handle in between.
  delete entry->document;
  // No file has the ".missing" name in the temporary folder, so the new document cannot open,
  // while the handle and its entry stay valid.
  entry->replaceDocument(new EngineDocument(new ByteString((path + ".missing").c_str()), nullptr, nullptr, nullptr, 0x40));
  for (const InPlace& e : kInPlace) EXPECT_FALSE(e.run(h.get())) << e.name;
  EXPECT_FALSE(QVBVorn::CopyPDF(h.get(), (path + ".copy").c_str(), false));
  EXPECT_TRUE(vorn_test::readFile(path) == original);
  EXPECT_FALSE(QVBVorn::isLinearized(h.get()));
}

// A host learns why an edit did not happen: the reason is the last message reported (the
// editor's or rewriter's own text, or the export's refusal), and a successful edit reports
// nothing.
TEST(EditingExports, EachFailureReportsItsReasonLast) {
  // The capture lives for one call only, so messages of earlier calls cannot be taken for this
  // one's. No message at all gives an empty string, which is what a successful edit must return.
  auto lastMessage = [](const std::function<bool()>& run, bool* result) {
    vorn_test::ErrorCapture capture;
    *result = run();
    const std::vector<std::string> m = capture.messages();
    return m.empty() ? std::string() : m.back();
  };
  bool ok = true;
  const std::string path = copyOf("queries.pdf", "edit-reasons");
  Handle h = Handle::open(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(lastMessage([&] { return QVBVorn::SetCatalogValue(h.get(), "/Foo", 1, "x"); }, &ok),
            "The catalog key /Foo is not one the library sets (/Tolvarine, /DropColor, /Calibrate, /Watermark, "
            "/ViewerPreferences, /Metadata).");
  EXPECT_FALSE(ok);
  // Only the start of the message is fixed: find returns 0 when the text begins with these words,
  // whatever follows.
  EXPECT_EQ(lastMessage([&] { return QVBVorn::DuplicatePagePDF(h.get(), 99, 0); }, &ok).find("Page 99 is not in"), 0u);
  EXPECT_EQ(lastMessage([&] { return QVBVorn::SetAnnotation(h.get(), 0, 1, "x", false); }, &ok),
            "Page 0 is not a page number.");
  EXPECT_EQ(lastMessage([&] { return QVBVorn::SetInfoString(h.get(), "/Title", 2, "ok"); }, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(lastMessage([&] { return QVBVorn::CopyPDF(h.get(), path.c_str(), false); }, &ok),
            "The copy would replace the document's own file.");
  // 0 is the value a Handle holds when nothing was opened.
  EXPECT_EQ(lastMessage([&] { return QVBVorn::Compact(0); }, &ok), "No document is open under this handle.");

  const std::string bytes = vorn_test::readFile(fixture("queries.pdf"));
  Handle mem(QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr));
  EXPECT_EQ(lastMessage([&] { return QVBVorn::CompactPDF(mem.get()); }, &ok),
            "A document opened from memory has no file to edit.");

  // Encryption is refused in the words of the part that would refuse it.
  const std::string secret = copyOf("queries-rc4-128.pdf", "edit-reasons-encrypted");
  Handle enc = Handle::open(secret, "user");
  if (!enc) enc = Handle::open(secret);
  ASSERT_TRUE(enc);
  EXPECT_EQ(lastMessage([&] { return QVBVorn::SetInfoString(enc.get(), "/Title", 1, "x"); }, &ok),
            "Document is encrypted.");
  EXPECT_EQ(lastMessage([&] { return QVBVorn::EmbedBase14Fonts(enc.get()); }, &ok), "the document is encrypted");
}

TEST(EditingExports, CopiesAreTheWholeFileAndNeverPartial) {
  // The file is copied from its first byte, the bytes before the header included.
  const std::string source = copyOf("leading-junk.pdf", "copy-source");
  const std::string dir = vorn_test::makeTempDir("copy-target");
  const std::string target = dir + "/copy.pdf";
  Handle h = Handle::open(source);
  ASSERT_TRUE(h);
  // The target does not exist yet in the new folder, so failIfExists must not stop this copy.
  ASSERT_TRUE(QVBVorn::CopyPDF(h.get(), target.c_str(), true));
  EXPECT_TRUE(vorn_test::readFile(target) == vorn_test::readFile(source));
  // failIfExists leaves an existing file; without it the file is replaced.
  vorn_test::writeFile(target, "keep");
  EXPECT_FALSE(QVBVorn::CopyPDF(h.get(), target.c_str(), true));
  EXPECT_EQ(vorn_test::readFile(target), "keep");
  EXPECT_TRUE(QVBVorn::CopyPDF(h.get(), target.c_str(), false));
  EXPECT_TRUE(vorn_test::readFile(target) == vorn_test::readFile(source));
  // The document's own file, under any name, is refused.
  const std::string own = vorn_test::readFile(source);
  // The link's path differs from the source's as text but leads to the same file, so comparing
  // names alone would not catch it.
  const std::string link = dir + "/link.pdf";
  ASSERT_EQ(symlink(source.c_str(), link.c_str()), 0);
  EXPECT_FALSE(QVBVorn::CopyPDF(h.get(), source.c_str(), false));
  EXPECT_FALSE(QVBVorn::CopyPDF(h.get(), link.c_str(), false));
  EXPECT_TRUE(vorn_test::readFile(source) == own);
  // A memory document is copied from its buffer.
  const std::string bytes = vorn_test::readFile(fixture("queries.pdf"));
  Handle mem(QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr));
  ASSERT_TRUE(QVBVorn::CopyPDF(mem.get(), (dir + "/mem.pdf").c_str(), false));
  EXPECT_TRUE(vorn_test::readFile(dir + "/mem.pdf") == bytes);

  // Every injected fault: false, the old target as it was, no file left beside it.
  const struct {
    const char* what;
    plat::FileFault fault;
  } faults[] = {
      {"short write", plat::shortWrite(7)},
      {"disk full", plat::writeFailsAfter(40)},
      {"failed flush", plat::failingCall(plat::FileCall::FlushFileBuffers, plat::ERROR_WRITE_FAULT)},
      {"failed create", plat::failingCall(plat::FileCall::CreateFileA, plat::ERROR_ACCESS_DENIED)},
      {"failed close", plat::failingCall(plat::FileCall::CloseHandle, plat::ERROR_WRITE_FAULT)},
      {"failed move", plat::failingCall(plat::FileCall::MoveFileExA, plat::ERROR_ACCESS_DENIED)},
  };
  for (const auto& f : faults) {
    // A new folder for each fault, so a file left behind by one cannot show up in the listing of
    // the next.
    const std::string folder = vorn_test::makeTempDir("copy-fault");
    const std::string path = folder + "/copy.pdf";
    vorn_test::writeFile(path, "old");
    // Declared outside the block so that the result is checked, and the folder read back, after
    // the fault is disarmed.
    bool ok;
    {
      plat::ScopedFileFaults armed(f.fault);
      ok = QVBVorn::CopyPDF(h.get(), path.c_str(), false);
      // Proves that the fault was really hit; without this, a copy refused for some other reason
      // would pass as a handled fault.
      EXPECT_GT(plat::fileFaultsActed(), 0) << f.what;
    }
    EXPECT_FALSE(ok) << f.what;
    EXPECT_EQ(vorn_test::readFile(path), "old") << f.what;
    // The listing must hold the old target alone, so a partial or temporary file under any other
    // name fails the test.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"copy.pdf"}) << f.what;
  }
}
