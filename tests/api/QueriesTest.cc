// Document and page queries on generated fixtures, also through qpdf's encrypted,
// linearized and object-stream variants: page sizes and rotations, bitmap sizes,
// information strings, catalog values, text annotations, the document's bytes, file names,
// callbacks and the PostScript switches; and the faults mended on the way (a host buffer
// bounded by its capacity, quarter-turned sizes, the PostScript folder's length, passwords
// wiped, settings replaced under open documents).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/DocEntry.h"
#include "api/HostAccess.h"
#include "api/Vorn.h"
#include "foundation/ByteString.h"
#include "platform/SplitPath.h"
#include "reader/EngineSettings.h"
#include "support/TestSupport.h"
#include "tests/api/ApiTestUtil.h"

namespace {

using api_test::fixture;
using api_test::Handle;

struct Variant {
  const char* file;
  const char* user;
  bool linearized;
  bool xrefStream;
};
const Variant kVariants[] = {
    {"queries.pdf", nullptr, false, false},         {"queries-rc4-40.pdf", "user", false, false},
    {"queries-rc4-128.pdf", "user", false, false},  {"queries-aes-128.pdf", "user", false, false},
    {"queries-linearized.pdf", nullptr, true, false}, {"queries-objstm.pdf", nullptr, false, true},
};

std::string infoString(unsigned long h, const char* key, int size) {
  std::string out(size > 0 ? size : 1, '\x7f');
  unsigned long n = QVBVorn::GetInfoString(h, key, size, &out[0]);
  return out.substr(0, n);
}

TEST(Queries, PagesInfoCatalogAndAnnotationsInEveryVariant) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.file);
    Handle doc = Handle::open(fixture(v.file), v.user);
    ASSERT_TRUE(doc);
    const unsigned long h = doc.get();
    EXPECT_EQ(QVBVorn::isLinearized(h), v.linearized);
    EXPECT_EQ(QVBVorn::isXRefStream(h), v.xrefStream);
    int count = 0;
    EXPECT_TRUE(QVBVorn::GetPageCount(h, &count));
    EXPECT_EQ(count, 4);

    // Sizes as shown, rounded up: a quarter turn swaps them, whichever side is longer.
    struct PageCase {
      int page;
      long width, height;
      int rotation;
      long cx, cy;  // at 150 dpi
    } pages[] = {{1, 596, 842, 0, 1241, 1754},
                 {2, 842, 596, 90, 1754, 1241},
                 {3, 595, 842, 90, 1239, 1754},
                 {4, 380, 290, 270, 791, 604}};
    for (const PageCase& p : pages) {
      long w = 0, hh = 0;
      int rotation = -1;
      QVBVorn::SIZE size{0, 0};
      EXPECT_TRUE(QVBVorn::GetPageSize(h, p.page, &w, &hh));
      EXPECT_EQ(w, p.width) << "page " << p.page;
      EXPECT_EQ(hh, p.height) << "page " << p.page;
      long only = 0;
      EXPECT_TRUE(QVBVorn::GetPageSize(h, p.page, nullptr, &only));
      EXPECT_EQ(only, p.height);
      EXPECT_TRUE(QVBVorn::GetPageRotation(h, p.page, &rotation));
      EXPECT_EQ(rotation, p.rotation);
      EXPECT_TRUE(QVBVorn::GetPageBitmapSize(h, p.page, 150, &size));
      EXPECT_EQ(size.cx, p.cx) << "page " << p.page;
      EXPECT_EQ(size.cy, p.cy) << "page " << p.page;
    }
    long w = 0;
    int rotation = 0;
    QVBVorn::SIZE size{0, 0};
    for (int bad : {0, 5, -1}) {
      EXPECT_FALSE(QVBVorn::GetPageSize(h, bad, &w, &w));
      EXPECT_FALSE(QVBVorn::GetPageRotation(h, bad, &rotation));
      EXPECT_FALSE(QVBVorn::GetPageBitmapSize(h, bad, 150, &size));
    }
    EXPECT_FALSE(QVBVorn::GetPageSize(h, 1, nullptr, nullptr));

    // Information strings: with and without the slash, counted copies.
    EXPECT_EQ(QVBVorn::GetInfoString(h, "Title", 0, nullptr), 13u);
    EXPECT_EQ(infoString(h, "Title", 100), "Query fixture");
    EXPECT_EQ(infoString(h, "/Title", 100), "Query fixture");
    EXPECT_EQ(infoString(h, "Author", 5), "Vorn ");
    EXPECT_EQ(infoString(h, "Zero", 5), std::string("AB\0\0\0", 5));
    EXPECT_EQ(QVBVorn::GetInfoString(h, "Zero", 0, nullptr), 5u);
    char keep[4] = "abc";
    EXPECT_EQ(QVBVorn::GetInfoString(h, "Title", 0, keep), 0u);
    EXPECT_EQ(QVBVorn::GetInfoString(h, "Title", -3, keep), 0u);
    EXPECT_STREQ(keep, "abc");
    EXPECT_EQ(QVBVorn::GetInfoString(h, "Missing", 10, keep), 0u);
    EXPECT_EQ(QVBVorn::GetInfoString(h, nullptr, 10, keep), 0u);

    // Catalog values: booleans as text, decoded stream bytes, strings; other kinds none.
    char out[128];
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "VornFlag", 0, nullptr), 4u);
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "/VornFlag", 2, out), 2u);
    EXPECT_EQ(std::string(out, 2), "tr");
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "VornOff", sizeof out, out), 5u);
    EXPECT_EQ(std::string(out, 5), "false");
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "VornStream", 0, nullptr), 10u);
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "VornStream", 100, out), 10u);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "VornStream", 4, out), 4u);
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "VornText", sizeof out, out), 12u);
    EXPECT_EQ(std::string(out, 12), "catalog text");
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "VornName", sizeof out, out), 0u);
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "VornNumber", sizeof out, out), 0u);
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "Pages", sizeof out, out), 0u);
    EXPECT_EQ(QVBVorn::GetCatalogValue(h, "VornText", 0, out), 0u);

    // Text annotations: the last one with contents gives the text, the last one with an Open
    // flag the result; the Link between them counts for nothing.
    int length = 0;
    EXPECT_TRUE(QVBVorn::GetAnnotation(h, 2, length, nullptr));
    EXPECT_EQ(length, 11);
    std::memset(out, 'x', sizeof out);
    length = 100;
    EXPECT_TRUE(QVBVorn::GetAnnotation(h, 2, length, out));
    EXPECT_EQ(length, 11);
    EXPECT_EQ(std::string(out, 12), std::string("second\0\0\0\0\0x", 12));
    length = 3;
    EXPECT_TRUE(QVBVorn::GetAnnotation(h, 2, length, out));
    EXPECT_EQ(length, 3);
    length = 9;
    EXPECT_FALSE(QVBVorn::GetAnnotation(h, 1, length, out));  // no annotations
    EXPECT_EQ(length, 0);
    length = 9;
    EXPECT_FALSE(QVBVorn::GetAnnotation(h, 3, length, out));  // Open false, no contents
    EXPECT_EQ(length, 0);
    length = 9;
    EXPECT_FALSE(QVBVorn::GetAnnotation(h, 9, length, out));
    EXPECT_EQ(length, 0);
  }
}

TEST(Queries, DocumentBytesFromTheHeaderBoundedByTheHostBuffer) {
  const std::string file = vorn_test::readFile(fixture("leading-junk.pdf"));
  ASSERT_EQ(file.compare(0, 10, "0123456789"), 0);
  const std::string expected = file.substr(10);
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    Handle doc(memory ? QVBVorn::OpenPDFMem(file.data(), file.size(), nullptr, nullptr)
                      : QVBVorn::OpenPDF(fixture("leading-junk.pdf").c_str(), nullptr, nullptr, 0x40));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(QVBVorn::GetPDFBuffer(doc.get(), nullptr, nullptr));
    unsigned long length = 12345;
    ASSERT_TRUE(QVBVorn::GetPDFBuffer(doc.get(), nullptr, &length));
    ASSERT_EQ(length, expected.size());

    // A buffer of the size asked for gets every byte; twice, since the stream is read anew.
    for (int round = 0; round < 2; ++round) {
      std::vector<unsigned char> buffer(length + 16, 0xEE);
      unsigned long got = length;
      EXPECT_TRUE(QVBVorn::GetPDFBuffer(doc.get(), buffer.data(), &got));
      EXPECT_EQ(got, expected.size());
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), expected);
      EXPECT_EQ(buffer[got], 0xEE);
    }
    // A smaller buffer (a file that grew since the host asked) is filled and no further.
    std::vector<unsigned char> small(length, 0xEE);
    unsigned long capacity = length - 100;
    EXPECT_FALSE(QVBVorn::GetPDFBuffer(doc.get(), small.data(), &capacity));
    EXPECT_EQ(capacity, length - 100);
    EXPECT_EQ(std::string(small.begin(), small.begin() + capacity), expected.substr(0, capacity));
    EXPECT_EQ(small[capacity], 0xEE);
    // A larger one says how much it got.
    std::vector<unsigned char> large(length + 100, 0xEE);
    unsigned long room = large.size();
    EXPECT_TRUE(QVBVorn::GetPDFBuffer(doc.get(), large.data(), &room));
    EXPECT_EQ(room, expected.size());
    unsigned long none = 0;
    EXPECT_EQ(QVBVorn::GetPDFBuffer(doc.get(), large.data(), &none), expected.empty());
    EXPECT_EQ(none, 0u);
  }
}

TEST(Queries, FileNamesAndCallbacks) {
  const std::string path = fixture("queries.pdf");
  Handle file = Handle::open(path);
  ASSERT_TRUE(file);
  ASSERT_NE(QVBVorn::GetFileName(file.get()), nullptr);
  EXPECT_EQ(std::string(QVBVorn::GetFileName(file.get())), path);
  const std::string bytes = vorn_test::readFile(path);
  Handle memory(QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr));
  EXPECT_EQ(QVBVorn::GetFileName(memory.get()), nullptr);

  int user = 0;
  QVBVorn::PrintStatusCallback status = [](void*, int, int, int, bool*) {};
  QVBVorn::PrintAbortCallback abort = [](void*) { return 1; };
  QVBVorn::GdiOverlayCallback overlay = [](void*, plat::HDC, int, int, int, int, int) {};
  QVBVorn::setPrintStatusCbk(file.get(), status, &user);
  QVBVorn::setPrintAbortCbk(file.get(), abort, &user);
  QVBVorn::setGDIOverlayCbk(file.get(), overlay, &user);
  QVBVorn::getPrintStatusCbk(file.get(), nullptr, nullptr);
  QVBVorn::getPrintAbortCbk(file.get(), nullptr, nullptr);
  QVBVorn::getGDIOverlayCbk(file.get(), nullptr, nullptr);
  std::shared_ptr<DocEntry> entry = lookupDocument(file.get());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->printStatusCallback, status);
  EXPECT_EQ(entry->printAbortCallback, abort);
  EXPECT_EQ(entry->gdiOverlayCallback, overlay);
  EXPECT_EQ(entry->printStatusUser, &user);
  EXPECT_EQ(entry->printAbortUser, &user);
  EXPECT_EQ(entry->gdiOverlayUser, &user);
  // The other document's entry is untouched; null clears.
  EXPECT_EQ(lookupDocument(memory.get())->printStatusCallback, nullptr);
  QVBVorn::setPrintAbortCbk(file.get(), nullptr, nullptr);
  EXPECT_EQ(entry->printAbortCallback, nullptr);
  EXPECT_EQ(entry->printAbortUser, nullptr);
  EXPECT_EQ(entry->shareMode, 0x40);
  EXPECT_EQ(lookupDocument(memory.get())->shareMode, 0);
}

TEST(Queries, PostScriptSwitches) {
  QVBVorn::setAllowPostScriptDistiller(true);
  QVBVorn::setWritePostScriptToFile(true);
  EXPECT_TRUE(QVBVorn::getAllowPostScriptDistiller());
  EXPECT_TRUE(QVBVorn::getWritePostScriptToFile());
  QVBVorn::setAllowPostScriptDistiller(false);
  EXPECT_FALSE(QVBVorn::getAllowPostScriptDistiller());

  struct Case {
    const char* path;
    const char* folder;  // after the call
  } cases[] = {
      {"D:\\spool\\out.ps", "D:\\spool\\"},
      {"D:\\spool", "D:\\"},
      {"out.ps", ""},
      {"D:file.ps", "D:"},
      {"/var/spool/vorn/out.ps", "/var/spool/vorn/"},
      {"C:/mixed\\folders/x.ps", "C:/mixed\\folders/"},
      {nullptr, "C:/mixed\\folders/"},  // null and empty leave the folder
      {"", "C:/mixed\\folders/"},
  };
  for (const Case& c : cases) {
    QVBVorn::setPostScriptFilePath(c.path);
    EXPECT_STREQ(QVBVorn::getPostScriptFilePath(), c.folder) << (c.path ? c.path : "(null)");
  }
  // The folder holds 259 characters; a longer folder part is ignored, whatever the file
  // name's length.
  const std::string longest = "/" + std::string(257, 'a') + "/";
  QVBVorn::setPostScriptFilePath((longest + "out.ps").c_str());
  EXPECT_EQ(std::string(QVBVorn::getPostScriptFilePath()), longest);
  QVBVorn::setPostScriptFilePath(("/" + std::string(258, 'b') + "/out.ps").c_str());
  EXPECT_EQ(std::string(QVBVorn::getPostScriptFilePath()), longest);
  QVBVorn::setPostScriptFilePath(("D:\\" + std::string(5000, 'c') + "\\out.ps").c_str());
  EXPECT_EQ(std::string(QVBVorn::getPostScriptFilePath()), longest);
  QVBVorn::setPostScriptFilePath(("D:\\spool\\" + std::string(5000, 'n') + ".ps").c_str());
  EXPECT_STREQ(QVBVorn::getPostScriptFilePath(), "D:\\spool\\");
  QVBVorn::setPostScriptFilePath("/");
  EXPECT_STREQ(QVBVorn::getPostScriptFilePath(), "/");
}

// The passwords an entry keeps and the engine's copies made for an open are wiped before
// their memory is given back.
TEST(Queries, PasswordCopiesAreWiped) {
  const std::string secret = "a password long enough to live on the heap";
  DocEntry entry;
  entry.ownerPassword = secret;
  entry.userPassword = secret;
  const char* owner = entry.ownerPassword.data();
  const char* user = entry.userPassword.data();
  entry.wipePasswords();
  EXPECT_EQ(std::string(owner, secret.size()), std::string(secret.size(), '\0'));
  EXPECT_EQ(std::string(user, secret.size()), std::string(secret.size(), '\0'));
  EXPECT_TRUE(entry.ownerPassword.empty());

  PasswordCopy copy(secret.c_str());
  ASSERT_NE(copy.get(), nullptr);
  const char* engine = copy.get()->text();
  EXPECT_EQ(std::string(engine), secret);
  copy.wipe();
  EXPECT_EQ(std::string(engine, secret.size()), std::string(secret.size(), '\0'));
  EXPECT_EQ(PasswordCopy(nullptr).get(), nullptr);
  EXPECT_EQ(PasswordCopy("").get(), nullptr);
}

// A second InitLib gives new settings; documents opened before keep working (their maps
// belong to the earlier settings, which stay alive).
TEST(Queries, InitLibAgainLeavesOpenDocumentsWorking) {
  Handle doc = Handle::open(fixture("queries.pdf"));
  ASSERT_TRUE(doc);
  double box[4] = {0, 0, 0, 0};
  EXPECT_TRUE(QVBVorn::FindTextPDF(doc.get(), const_cast<char*>("find"), true, 1, &box[0], &box[1], &box[2], &box[3]));
  EngineSettings* earlier = globalEngineSettings;
  QVBVorn::InitLib(nullptr);
  QVBVorn::InitLib(vorn_test::fixturePath("api/no-such-config").c_str());
  EXPECT_NE(globalEngineSettings, earlier);
  EXPECT_TRUE(globalEngineSettings->errQuiet());
  // The earlier object is alive still (a freed one would fail under the address sanitizer).
  EXPECT_TRUE(earlier->errQuiet());
  // (The text of page 4 lies outside its crop box.)
  for (int page = 1; page <= 4; ++page) {
    double b[4] = {0, 0, 0, 0};
    EXPECT_EQ(QVBVorn::FindTextPDF(doc.get(), const_cast<char*>("me and"), false, page, &b[0], &b[1], &b[2], &b[3]),
              page < 4)
        << page;
  }
}

TEST(Queries, SplitPathIsBounded) {
  char drive[plat::_MAX_DRIVE], dir[8], fname[4], ext[4];
  EXPECT_EQ(plat::_splitpath("D:\\ab\\c.ps", drive, sizeof drive, dir, sizeof dir, fname, sizeof fname, ext, sizeof ext),
            plat::SPLITPATH_OK);
  EXPECT_STREQ(drive, "D:");
  EXPECT_STREQ(dir, "\\ab\\");
  EXPECT_STREQ(fname, "c");
  EXPECT_STREQ(ext, ".ps");
  // A part that does not fit empties every part.
  EXPECT_EQ(plat::_splitpath("D:\\abcdefgh\\c.ps", drive, sizeof drive, dir, sizeof dir, fname, sizeof fname, ext,
                             sizeof ext),
            plat::SPLITPATH_ERANGE);
  EXPECT_STREQ(drive, "");
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(fname, "");
  char name[16];
  EXPECT_EQ(plat::_splitpath("x.tar.gz", nullptr, 0, nullptr, 0, name, sizeof name, ext, sizeof ext),
            plat::SPLITPATH_OK);
  EXPECT_STREQ(name, "x.tar");
  EXPECT_STREQ(ext, ".gz");
  EXPECT_EQ(plat::_splitpath(nullptr, drive, sizeof drive, nullptr, 0, nullptr, 0, nullptr, 0), plat::SPLITPATH_EINVAL);
  // A colon after the first character is no drive; a dot in a folder is no extension.
  EXPECT_EQ(plat::_splitpath("1:a.d/b", drive, sizeof drive, dir, sizeof dir, fname, sizeof fname, ext, sizeof ext),
            plat::SPLITPATH_OK);
  EXPECT_STREQ(drive, "");
  EXPECT_STREQ(dir, "1:a.d/");
  EXPECT_STREQ(fname, "b");
  EXPECT_STREQ(ext, "");
}

}  // namespace
