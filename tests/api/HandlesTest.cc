// Document handles: numbering after attach, failed opens, independent handles over one
// buffer, detach closing every document, and the failure result of every export for a
// handle that is not open.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/DocEntry.h"
#include "api/HostAccess.h"
#include "api/Vorn.h"
#include "devices/GdiTestUtil.h"
#include "reader/EngineDocument.h"
#include "support/TestSupport.h"
#include "tests/api/ApiTestUtil.h"

namespace {

using api_test::fixture;

// Starts the library afresh, as a newly loaded one.
void reattach() {
  // Detaching drops the document table and attaching makes an empty one whose numbering starts
  // over. Tests that expect exact handle values or table sizes call this first, so that documents
  // opened by earlier tests cannot shift them.
  vornDetach();
  vornAttach();
}

// One good document stays open while a series of opens fail, and later successful opens must then
// continue the numbering without a gap. That is how the test shows that a failure uses up no
// handle.
TEST(Handles, CountFromTheFirstHandleAndFailedOpensChangeNothing) {
  reattach();
  const std::string good = fixture("queries.pdf");
  const std::string bytes = vorn_test::readFile(good);
  const std::string notPdf = vorn_test::readFile(fixture("not-a-pdf.bin"));

  unsigned long first = QVBVorn::OpenPDF(good.c_str(), nullptr, nullptr, 0x40);
  // Numbering begins at 16383, so from here until the next successful open the table's next handle
  // has to stay at 16384.
  EXPECT_EQ(first, 16383u);

  // Each row pairs an open that must fail with the code lastOpenErrorCode() must give right after
  // it. Wrapping the opens in callables lets file and buffer opens, with their different
  // arguments, share one loop.
  struct Failure {
    const char* what;
    std::function<unsigned long()> open;
    int errorCode;
  } failures[] = {
      {"missing file", [] { return QVBVorn::OpenPDF("/nonexistent/none.pdf", nullptr, nullptr, 0x40); },
       docErrorOpenFile},
      {"null name", [] { return QVBVorn::OpenPDF(nullptr, nullptr, nullptr, 0x40); }, docErrorOpenFile},
      {"wrong password",
       [] { return QVBVorn::OpenPDF(fixture("queries-aes-128.pdf").c_str(), "wrong", "wrong", 0x40); },
       docErrorEncrypted},
      {"no password", [] { return QVBVorn::OpenPDF(fixture("queries-rc4-40.pdf").c_str(), nullptr, nullptr, 0x40); },
       docErrorEncrypted},
      {"damaged beyond repair",
       [] { return QVBVorn::OpenPDF(vorn_test::fixturePath("reader/truncated.pdf").c_str(), nullptr, nullptr, 0x40); },
       docErrorDamaged},
      {"not a PDF buffer",
       [&notPdf] { return QVBVorn::OpenPDFMem(notPdf.data(), notPdf.size(), nullptr, nullptr); }, docErrorDamaged},
      {"empty buffer", [] { return QVBVorn::OpenPDFMem("", 0, nullptr, nullptr); }, docErrorDamaged},
  };
  for (const Failure& f : failures) {
    // The size is taken afresh for each row, so a row that left an entry behind is reported under
    // its own name and does not make the later rows fail as well.
    const size_t before = documentTable->size();
    EXPECT_EQ(f.open(), 0u) << f.what;
    EXPECT_EQ(lastOpenErrorCode(), f.errorCode) << f.what;
    EXPECT_EQ(documentTable->size(), before) << f.what;
    EXPECT_EQ(documentTable->nextHandle(), 16384u) << f.what;
  }

  // The corpus's AES-256 files do not open either.
  int aes256 = 0;
  for (const auto& file : vorn_test::corpusFiles()) {
    // A file is skipped only when it carries neither tag; one of the two is enough to select it.
    if (file.features.find("AESv3-256bit") == std::string::npos &&
        file.features.find("mixed-256bit") == std::string::npos) {
      continue;
    }
    const std::string data = vorn_test::readFile(file.path);
    // A dash in the corpus list marks a file without a password, which is tried with an empty one.
    const std::string password = file.password == "-" ? "" : file.password;
    EXPECT_EQ(QVBVorn::OpenPDFMem(data.data(), data.size(), nullptr, password.c_str()), 0u) << file.relative;
    EXPECT_EQ(documentTable->nextHandle(), 16384u) << file.relative;
    ++aes256;
  }
  // Without a corpus there may be nothing to loop over, so the minimum applies only when a corpus
  // directory is set. With one, it keeps the loop from passing merely because no file matched the
  // tags.
  if (!vorn_test::corpusDir().empty()) {
    EXPECT_GE(aes256, 3);
  }

  // The user and the owner password each open an encrypted file.
  unsigned long user = QVBVorn::OpenPDF(fixture("queries-rc4-128.pdf").c_str(), nullptr, "user", 0x40);
  unsigned long owner = QVBVorn::OpenPDF(fixture("queries-rc4-128.pdf").c_str(), "owner", nullptr, 0x40);
  unsigned long memory = QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr);
  // File and memory opens draw on the same counter: the three opens get 16384, 16385 and 16386,
  // directly after the first document's 16383.
  EXPECT_EQ(user, 16384u);
  EXPECT_EQ(owner, 16385u);
  EXPECT_EQ(memory, 16386u);
  for (unsigned long h : {first, user, owner, memory}) QVBVorn::ClosePDF(h);
  // The table is empty here, yet the next open must get 16387. The counter therefore runs on
  // independently of how many documents are open.
  EXPECT_EQ(documentTable->size(), 0u);
  // Handles are never handed out again.
  unsigned long next = QVBVorn::OpenPDF(good.c_str(), nullptr, nullptr, 0x40);
  EXPECT_EQ(next, 16387u);
  QVBVorn::ClosePDF(next);
}

TEST(Handles, OneBufferOpenedTwiceGivesIndependentHandles) {
  const std::string bytes = vorn_test::readFile(fixture("queries.pdf"));
  unsigned long a = QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr);
  unsigned long b = QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr);
  // Zero is the failure result, and two failed opens would also be equal, so both handles are
  // required before they are compared.
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(engineDocumentOf(a), engineDocumentOf(b));
  EXPECT_EQ(QVBVorn::GetFileName(a), nullptr);
  // A search on one does not touch the other's page.
  double box[4] = {0, 0, 0, 0};
  EXPECT_TRUE(QVBVorn::FindTextPDF(a, const_cast<char*>("find"), true, 1, &box[0], &box[1], &box[2], &box[3]));
  // The search draws the text page it needs for its own document. The count of 1 against 0 shows
  // that this work is kept per handle, although both were opened from the same bytes.
  EXPECT_EQ(textPagesDrawn(a), 1);
  EXPECT_EQ(textPagesDrawn(b), 0);
  // The handle that did the search is closed first, so everything asked of the other one
  // afterwards shows that it does not lean on the closed document.
  QVBVorn::ClosePDF(a);
  int count = 0;
  EXPECT_TRUE(QVBVorn::GetPageCount(b, &count));
  EXPECT_EQ(count, 4);
  double box2[4] = {0, 0, 0, 0};
  EXPECT_TRUE(QVBVorn::FindTextPDF(b, const_cast<char*>("find"), true, 1, &box2[0], &box2[1], &box2[2], &box2[3]));
  // Exact comparison of doubles is fine here, because both searches do the same calculation on the
  // same bytes.
  EXPECT_EQ(std::vector<double>(box, box + 4), std::vector<double>(box2, box2 + 4));
  QVBVorn::ClosePDF(b);
  EXPECT_FALSE(QVBVorn::GetPageCount(b, &count));
}

TEST(Handles, DetachClosesEveryDocument) {
  // Starting from an empty table makes the count of 3 below stand for exactly the documents opened
  // here.
  reattach();
  const std::string bytes = vorn_test::readFile(fixture("queries.pdf"));
  // The mix covers a file, a memory buffer and an encrypted file opened with its user password, so
  // detaching has to close each of these kinds.
  std::vector<unsigned long> handles = {QVBVorn::OpenPDF(fixture("queries.pdf").c_str(), nullptr, nullptr, 0x10),
                                        QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr),
                                        QVBVorn::OpenPDF(fixture("queries-aes-128.pdf").c_str(), nullptr, "user", 0x40)};
  for (unsigned long h : handles) ASSERT_NE(h, 0u);
  EXPECT_EQ(documentTable->size(), 3u);
  vornDetach();
  EXPECT_EQ(documentTable, nullptr);
  // The table pointer is null at this point, so the lookup has to cope with a missing table as
  // well as with an unknown handle.
  for (unsigned long h : handles) EXPECT_EQ(engineDocumentOf(h), nullptr);
  // Attaching again checks that no old entry returns, and leaves the library usable for the tests
  // that run after this one.
  vornAttach();
  EXPECT_EQ(documentTable->size(), 0u);
}

// Every export of a handle given 0, a handle never opened and a closed handle (a destroyed
// device for the device exports): the failure result, and nothing changes (a context given
// to the call receives no call).
TEST(Handles, EveryExportFailsForAHandleThatIsNotOpen) {
  unsigned long closed = QVBVorn::OpenPDF(fixture("queries.pdf").c_str(), nullptr, nullptr, 0x40);
  ASSERT_NE(closed, 0u);
  QVBVorn::ClosePDF(closed);
  QVBVorn::ClosePDF(closed);  // again: nothing happens

  // Each callable makes one call and returns true when the result was the failure value and the
  // outputs it checks were left as expected. Outputs are filled beforehand with recognisable
  // values, since an untouched output can only be told from a written one that way.
  struct Row {
    const char* name;
    std::function<bool(unsigned long)> failsAsExpected;
  };
  const Row rows[] = {
      {"ClosePDF", [](unsigned long h) { QVBVorn::ClosePDF(h); return true; }},
      {"isLinearized", [](unsigned long h) { return !QVBVorn::isLinearized(h); }},
      {"isXRefStream", [](unsigned long h) { return !QVBVorn::isXRefStream(h); }},
      {"GetFileName", [](unsigned long h) { return QVBVorn::GetFileName(h) == nullptr; }},
      {"GetPDFBuffer",
       [](unsigned long h) {
         unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         unsigned long length = sizeof buffer;
         return !QVBVorn::GetPDFBuffer(h, buffer, &length) && length == sizeof buffer && buffer[0] == 1;
       }},
      {"GetPageCount",
       [](unsigned long h) {
         // No page count can be -7, so a changed value would reveal that the export wrote to its
         // output despite failing.
         int count = -7;
         return !QVBVorn::GetPageCount(h, &count) && count == -7;
       }},
      {"GetPageSize",
       [](unsigned long h) {
         long w = -7, hh = -7;
         return !QVBVorn::GetPageSize(h, 1, &w, &hh) && w == -7 && hh == -7;
       }},
      {"GetPageRotation",
       [](unsigned long h) {
         int r = -7;
         return !QVBVorn::GetPageRotation(h, 1, &r) && r == -7;
       }},
      {"GetPageBitmapSize",
       [](unsigned long h) {
         QVBVorn::SIZE size{-7, -7};
         return !QVBVorn::GetPageBitmapSize(h, 1, 72, &size) && size.cx == -7 && size.cy == -7;
       }},
      {"GetInfoString",
       [](unsigned long h) {
         char out[8] = "keep";
         return QVBVorn::GetInfoString(h, "Title", sizeof out, out) == 0 && !std::strcmp(out, "keep");
       }},
      {"GetCatalogValue",
       [](unsigned long h) {
         char out[8] = "keep";
         return QVBVorn::GetCatalogValue(h, "VornText", sizeof out, out) == 0 && !std::strcmp(out, "keep");
       }},
      {"GetAnnotation",
       [](unsigned long h) {
         // This export differs from its neighbours: the size is passed by reference and is set to
         // 0 even on failure, while the text buffer stays as it was.
         int size = 99;
         char out[8] = "keep";
         return !QVBVorn::GetAnnotation(h, 2, size, out) && size == 0 && !std::strcmp(out, "keep");
       }},
      {"FindTextPDF",
       [](unsigned long h) {
         double box[4] = {1, 2, 3, 4};
         return !QVBVorn::FindTextPDF(h, const_cast<char*>("find"), true, 1, &box[0], &box[1], &box[2], &box[3]) &&
                box[0] == 1 && box[3] == 4;
       }},
      {"setPrintStatusCbk",
       [](unsigned long h) {
         // The setter returns nothing, so this row shows only that the call comes back when there
         // is no entry to store the callback in.
         QVBVorn::setPrintStatusCbk(h, [](void*, int, int, int, bool*) {}, nullptr);
         return true;
       }},
      {"setPrintAbortCbk",
       [](unsigned long h) {
         QVBVorn::setPrintAbortCbk(h, [](void*) { return 0; }, nullptr);
         return true;
       }},
      {"setGDIOverlayCbk",
       [](unsigned long h) {
         QVBVorn::setGDIOverlayCbk(h, [](void*, plat::HDC, int, int, int, int, int) {}, nullptr);
         return true;
       }},
      {"getPrintStatusCbk", [](unsigned long h) { QVBVorn::getPrintStatusCbk(h, nullptr, nullptr); return true; }},
      {"getPrintAbortCbk", [](unsigned long h) { QVBVorn::getPrintAbortCbk(h, nullptr, nullptr); return true; }},
      {"getGDIOverlayCbk", [](unsigned long h) { QVBVorn::getGDIOverlayCbk(h, nullptr, nullptr); return true; }},
      {"ConvertPageToBitmap",
       [](unsigned long h) {
         plat::BITMAPINFO info;
         // With every byte set to 0x5a, an untouched biSize reads 0x5a5a5a5a. A header that had
         // been filled in would hold its own size there instead.
         std::memset(&info, 0x5a, sizeof info);
         unsigned char* bits = nullptr;
         return !QVBVorn::ConvertPageToBitmap(h, 1, 72, plat::dibBgr8, &info, &bits, false, true) && !bits &&
                info.bmiHeader.biSize == 0x5a5a5a5au;
       }},
      {"DIBRenderPageToDC",
       [](unsigned long h) {
         // The context records the calls made on it, so an empty log means that the export gave up
         // before drawing or changing any state.
         gdi_test::MemoryDC dc(10, 10);
         return !QVBVorn::DIBRenderPageToDC(h, 1, dc.dc, 0, 0, 72, plat::dibBgr8, false, true) && dc.log().empty();
       }},
      {"CreateGDIDevice",
       [](unsigned long h) {
         gdi_test::MemoryDC dc(10, 10);
         // The device count is compared as well as the result, so a device that was registered
         // before the failure was noticed would show up.
         const size_t devices = gdiDeviceTable->size();
         return QVBVorn::CreateGDIDevice(h, dc.dc, plat::dibBgr8, false, false) == 0 &&
                gdiDeviceTable->size() == devices && dc.log().empty();
       }},
      // The device exports take these values as GDI-device handles.
      {"DestroyGDIDevice", [](unsigned long h) { QVBVorn::DestroyGDIDevice(h); return true; }},
      {"GetGDIDeviceDC", [](unsigned long h) { return QVBVorn::GetGDIDeviceDC(h) == nullptr; }},
      {"GetGDIDevicePdfHandle", [](unsigned long h) { return QVBVorn::GetGDIDevicePdfHandle(h) == 0; }},
      {"GDIRenderPageToDC", [](unsigned long h) { return !QVBVorn::GDIRenderPageToDC(h, 1, 0, 0, 72); }},
      {"SetInfoString", [](unsigned long h) { return !QVBVorn::SetInfoString(h, "/Title", 1, "x"); }},
      {"SetCatalogValue", [](unsigned long h) { return !QVBVorn::SetCatalogValue(h, "/Watermark", 1, "x"); }},
      {"SetAnnotation", [](unsigned long h) { return !QVBVorn::SetAnnotation(h, 1, 1, "x", false); }},
      {"DuplicatePagePDF", [](unsigned long h) { return !QVBVorn::DuplicatePagePDF(h, 1, 0); }},
      {"CompactPDF", [](unsigned long h) { return !QVBVorn::CompactPDF(h); }},
      {"Compact", [](unsigned long h) { return !QVBVorn::Compact(h); }},
      {"EmbedBase14Fonts", [](unsigned long h) { return !QVBVorn::EmbedBase14Fonts(h); }},
      {"CopyPDF",
       [](unsigned long h) {
         // The target lies in a directory made for this row, so any bytes read back could only
         // have come from the export.
         const std::string target = vorn_test::makeTempDir("closed-copy") + "/copy.pdf";
         return !QVBVorn::CopyPDF(h, target.c_str(), false) && vorn_test::readFile(target).empty();
       }},
  };
  // A GDI device whose document is closed: drawing fails and leaves its context untouched.
  gdi_test::MemoryDC deviceDc(10, 10);
  // A device can only be created for an open document, so the document is closed afterwards. The
  // device handle then still exists but leads to a document that is gone.
  unsigned long doc = QVBVorn::OpenPDF(fixture("queries.pdf").c_str(), nullptr, nullptr, 0x40);
  const unsigned long orphan = QVBVorn::CreateGDIDevice(doc, deviceDc.dc, plat::dibBgr8, false, false);
  ASSERT_NE(orphan, 0u);
  QVBVorn::ClosePDF(doc);
  EXPECT_FALSE(QVBVorn::GDIRenderPageToDC(orphan, 1, 0, 0, 72));
  EXPECT_TRUE(deviceDc.log().empty());
  // Destroying the device turns its number into a dead device handle, which the loop below uses
  // next to the closed document's.
  QVBVorn::DestroyGDIDevice(orphan);
  // A handle that was never handed out, a closed one, a destroyed device, and values above
  // 32 bits.
  const unsigned long handles[] = {0, 12345, closed, orphan, 0x100003FFFul};
  for (unsigned long h : handles) {
    const size_t before = documentTable->size();
    // Every value goes to every row, so document exports also receive the device's number and
    // device exports the closed document's.
    for (const Row& row : rows) EXPECT_TRUE(row.failsAsExpected(h)) << row.name << " with handle " << h;
    EXPECT_EQ(documentTable->size(), before);
  }
}

}  // namespace
