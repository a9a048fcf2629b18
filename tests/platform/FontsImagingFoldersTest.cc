// Process fonts and text on a context, the JPEG steps of the imaging stand-in, and the
// folder calls.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include "platform/DeviceContext.h"
#include "platform/Folders.h"
#include "platform/GdiObjects.h"
#include "platform/GdiTestControls.h"
#include "platform/Imaging.h"
#include "platform/ProcessFonts.h"
#include "platform/PlatformTestUtil.h"
#include "support/TestSupport.h"

namespace {

using namespace plat;

// The same file is installed through AddFontResourceA and opened directly with FreeType, so the
// expected glyph index comes from the very font under test. Where it can't be read, the test that
// installs it is skipped.
constexpr const char* kSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// A memory context on a white w x h DIB section.
struct Canvas {
  // By the time the body runs, the members w and h are set, which stride() needs for the fill. The
  // section is filled with 255 before any drawing because inked() takes every other value as ink.
  Canvas(int w, int h) : w(w), h(h) {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    // The negative height makes the DIB top-down: row 0 in memory is the top row, so inked() can
    // use a device y as the row number without flipping it.
    info.bmiHeader = BITMAPINFOHEADER{40, w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    std::memset(bits, 255, static_cast<size_t>(stride()) * h);
    old = SelectObject(dc, bitmap);
  }
  // GDI doesn't delete a bitmap that is still selected into a context, so the old one goes back
  // first. The pixels belong to the section and go with it; bits must not be freed or used
  // afterwards.
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // DIB rows are padded to a multiple of 4 bytes. With w = 5, 15 bytes of pixels become (15 + 3) &
  // ~3 = 16.
  int stride() const { return (3 * w + 3) & ~3; }
  // Looks at the first byte of the pixel alone, which is blue in a 24-bit DIB. That is enough for
  // black text, grey edges included, but a colour with full blue would count as blank. The caller
  // keeps x and y inside the canvas.
  bool inked(int x, int y) const { return bits[y * stride() + 3 * x] != 255; }
  // {xMin, yMin, xMax, yMax} of the ink, all -1 when there is none.
  std::vector<int> inkBox() const {
    std::vector<int> b = {-1, -1, -1, -1};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!inked(x, y)) continue;
        if (b[0] < 0 || x < b[0]) b[0] = x;
        // Rows are scanned from the top, so the first inked row is yMin and the latest one yMax
        // without comparing. Columns start again on each row, so xMin and xMax do need the
        // comparison.
        if (b[1] < 0) b[1] = y;
        b[2] = std::max(b[2], x);
        b[3] = y;
      }
    return b;
  }
  int w, h;
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  uint8_t* bits = nullptr;
};

// FreeType's glyph index of a character in a font file, through its Unicode cmap.
unsigned freetypeGlyph(const char* path, unsigned c) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  // Glyph 0 is the font's missing glyph, so a file that can't be opened and a character the font
  // lacks give the same answer.
  unsigned g = 0;
  if (FT_New_Face(lib, path, 0, &face) == 0) {
    // FT_New_Face selects a Unicode cmap by default when the font has one, so the character code
    // can be passed as it is.
    g = FT_Get_Char_Index(face, c);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return g;
}

TEST(ProcessFonts, InstalledByPathWithTheirFamilyAndCount) {
  if (access(kSans, R_OK) != 0) GTEST_SKIP() << kSans << " missing";
  // The list belongs to the whole process, so the test measures growth from here instead of
  // expecting an absolute count.
  const size_t before = test::processFonts().size();
  EXPECT_EQ(AddFontResourceA(kSans), 1);
  // Installing the same path again returns 1 but adds no entry; it raises installCount to 2. That
  // is why the end of the test needs two removals before a third is refused.
  EXPECT_EQ(AddFontResourceA(kSans), 1);
  EXPECT_EQ(AddFontResourceA("/no/such/font.ttf"), 0);
  auto fonts = test::processFonts();
  ASSERT_EQ(fonts.size(), before + 1);
  auto it = std::find_if(fonts.begin(), fonts.end(), [](const test::ProcessFontEntry& e) { return e.path == kSans; });
  ASSERT_NE(it, fonts.end());
  EXPECT_EQ(it->family, "Liberation Sans");
  EXPECT_EQ(it->installCount, 2);

  Canvas c(200, 60);
  // A negative height asks for the em size, not the cell height. At -40 the em is 40 pixels, which
  // the cap height check below multiplies by 0.729.
  HFONT font = CreateFontA(-40, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS, CLIP_EMBEDDED, 0, 0,
                           "Liberation Sans");
  HGDIOBJ oldFont = SelectObject(c.dc, font);
  const WCHAR text[] = {'H', 'i', 'x'};
  WORD glyphs[3];
  EXPECT_EQ(GetGlyphIndicesW(c.dc, text, 3, glyphs, GGI_MARK_NONEXISTING_GLYPHS), 3u);
  EXPECT_EQ(glyphs[0], freetypeGlyph(kSans, 'H'));
  // A CJK ideograph, which this font lacks. With the marking flag the index comes back as 0xFFFF
  // instead of the font's default glyph.
  const WCHAR missing[] = {0x4E00};
  WORD none;
  GetGlyphIndicesW(c.dc, missing, 1, &none, GGI_MARK_NONEXISTING_GLYPHS);
  EXPECT_EQ(none, 0xFFFF);

  // One glyph 'H' at 40 pixels on the baseline y = 50: its ink stands on the baseline and
  // is as tall as the cap height (0.729 em).
  SetTextAlign(c.dc, TA_BASELINE);
  SetTextColor(c.dc, RGB(0, 0, 0));
  const WCHAR h[] = {glyphs[0], glyphs[0]};
  // dx[0] is the distance from the first origin to the second, so the two H glyphs start at x = 10
  // and x = 110. The last entry moves nothing that is drawn.
  const int dx[] = {100, 0};
  EXPECT_TRUE(ExtTextOutW(c.dc, 10, 50, ETO_GLYPH_INDEX, nullptr, h, 2, dx));
  const std::vector<int> box = c.inkBox();
  EXPECT_EQ(box[3], 49) << "ink ends on the row above the baseline";
  // 0.729 * 40 is 29.16, so with the tolerance of 1.5 a height of 28, 29 or 30 rows passes.
  EXPECT_NEAR(box[3] - box[1] + 1, 0.729 * 40, 1.5);
  EXPECT_NEAR(box[0], 10 + 3, 2) << "the left side bearing";
  EXPECT_NEAR(box[2], 110 + 3 + 25, 3) << "the second glyph 100 pixels on";
  const auto log = test::callLog(c.dc);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("FontFallback", 0) == 0; }),
            0);
  // The drawing call has to be the newest entry in the log, so no logged call may come between
  // ExtTextOutW and callLog.
  EXPECT_NE(log.back().find("ExtTextOutW 10,50 glyphs \"Liberation Sans\" -40 #000000"), std::string::npos)
      << log.back();

  SelectObject(c.dc, oldFont);
  DeleteObject(font);
  EXPECT_TRUE(RemoveFontResourceA(kSans));
  EXPECT_TRUE(RemoveFontResourceA(kSans));
  EXPECT_FALSE(RemoveFontResourceA(kSans));
  EXPECT_EQ(test::processFonts().size(), before);
}

TEST(ProcessFonts, AnUnknownFaceDrawsInTheFallbackFaceAndSaysSo) {
  Canvas c(100, 40);
  HFONT font = CreateFontA(-20, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "No Such Face");
  ASSERT_NE(font, nullptr) << "making a font never fails";
  HGDIOBJ old = SelectObject(c.dc, font);
  const WCHAR text[] = {'A', 'B'};
  EXPECT_TRUE(ExtTextOutW(c.dc, 5, 5, 0, nullptr, text, 2, nullptr));
  const auto log = test::callLog(c.dc);
  ASSERT_GE(log.size(), 2u);
  // The fallback is logged just before the text call that caused it, hence the last entry but one.
  // The size check above keeps this index in range.
  EXPECT_EQ(log[log.size() - 2], "FontFallback \"No Such Face\"");
  if (access("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", R_OK) == 0) {
    const std::vector<int> box = c.inkBox();
    // With no ink box[1] would be -1, so this also proves that the fallback face drew something.
    EXPECT_GT(box[1], 5) << "TA_TOP: the ascent lies below y";
  }
  SelectObject(c.dc, old);
  DeleteObject(font);
}

// A small DIB in a buffer with room for a 256-entry colour table.
struct SmallDib {
  SmallDib(int w, int h, int bits) : w(w), h(h), bits(bits) {
    // 40 bytes of header and 256 colours of 4 bytes each. The full table is reserved at every
    // depth, though 24-bit pixels don't use it.
    header.assign(40 + 1024, 0);
    auto* hd = reinterpret_cast<BITMAPINFOHEADER*>(header.data());
    *hd = BITMAPINFOHEADER{40, w, h, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0, 0, 0};
    auto* pal = reinterpret_cast<RGBQUAD*>(header.data() + 40);
    for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    // The grey ramp would make entry 1 nearly black, so a 1-bit DIB gets true white there to set
    // its two colours apart.
    if (bits == 1) pal[1] = RGBQUAD{255, 255, 255, 0};
    // Rounds the row's bits up to whole 32-bit words. At w = 37, 1 bit gives 2 words or 8 bytes, 8
    // bits give 40 bytes and 24 bits give 112.
    const int stride = ((bits * w + 31) / 32) * 4;
    pixels.assign(static_cast<size_t>(stride) * h, 0x80);
  }
  BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(header.data()); }
  int w, h, bits;
  std::vector<uint8_t> header, pixels;
};

// The whole road a host takes: start-up, the encoder list, the bitmap and the save.
Gdiplus::Status saveJpeg(SmallDib& dib, const std::string& path) {
  using namespace Gdiplus;
  ULONG_PTR token;
  GdiplusStartupInput input;
  // From here on s carries the first failure: later steps run only while it is Ok, and the
  // clean-up at the end runs either way. A failed start-up returns at once, as there is no token
  // to shut down.
  Status s = GdiplusStartup(&token, &input, nullptr);
  if (s != Ok) return s;
  UINT count = 0, size = 0;
  s = GetImageEncodersSize(&count, &size);
  // The size is in bytes and covers the strings as well as the structs. The MimeType pointers lead
  // into this buffer, so it must outlive the loop.
  std::vector<uint8_t> buffer(size);
  auto* encoders = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  if (s == Ok) s = GetImageEncoders(count, size, encoders);
  CLSID clsid{};
  bool found = false;
  for (UINT i = 0; s == Ok && i < count; ++i) {
    const WCHAR* m = encoders[i].MimeType;
    std::string mime;
    while (*m) mime += static_cast<char>(*m++);
    if (mime == "image/jpeg") {
      clsid = encoders[i].Clsid;
      found = true;
    }
  }
  if (s == Ok && !found) s = UnknownImageFormat;
  GpBitmap* bitmap = nullptr;
  if (s == Ok) s = GdipCreateBitmapFromGdiDib(dib.info(), dib.pixels.data(), &bitmap);
  if (s == Ok) s = GdipSaveImageToFile(bitmap, path.c_str(), &clsid, nullptr);
  // The image has to be disposed of while the library is still running, so this comes before the
  // shutdown.
  if (bitmap) GdipDisposeImage(bitmap);
  GdiplusShutdown(token);
  return s;
}

bool hasMarker(const std::string& data, unsigned char marker) {
  // Writing the bound as i + 1 keeps empty data from wrapping size() - 1 round to a huge number.
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (static_cast<unsigned char>(data[i]) == 0xFF && static_cast<unsigned char>(data[i + 1]) == marker) return true;
  }
  return false;
}

TEST(Imaging, SavesBaselineJpegOfEveryDepthAndFailsCleanlyAtEachStep) {
  const std::string dir = vorn_test::makeTempDir("imaging");
  for (int bits : {1, 8, 24}) {
    SCOPED_TRACE(bits);
    // 37 by 21 is no multiple of 8 either way, so both the row padding and the partly filled JPEG
    // blocks at the edges are exercised.
    SmallDib dib(37, 21, bits);
    const std::string path = dir + "/out" + std::to_string(bits) + ".jpg";
    ASSERT_EQ(saveJpeg(dib, path), Gdiplus::Ok);
    const std::string data = vorn_test::readFile(path);
    ASSERT_GT(data.size(), 100u);
    EXPECT_EQ(static_cast<unsigned char>(data[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(data[1]), 0xD8);
    EXPECT_TRUE(hasMarker(data, 0xC0)) << "baseline (SOF0)";
    EXPECT_FALSE(hasMarker(data, 0xC2)) << "not progressive";
    // djpeg reads it back at its size.
    const std::string ppm = path + ".ppm";
    if (std::system(("djpeg -pnm -outfile '" + ppm + "' '" + path + "' 2>/dev/null").c_str()) == 0) {
      // P6 is the colour form, so the 1-bit and 8-bit DIBs are expected to be saved as colour
      // JPEGs too; a grey one would read back as P5.
      EXPECT_EQ(vorn_test::readFile(ppm).substr(0, 9), "P6\n37 21\n");
    }
  }

  const test::ImagingStep steps[] = {test::ImagingStep::Startup, test::ImagingStep::EncodersSize,
                                     test::ImagingStep::Encoders, test::ImagingStep::CreateBitmap,
                                     test::ImagingStep::Save, test::ImagingStep::SaveMidway};
  for (test::ImagingStep step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    SmallDib dib(64, 64, 24);
    const std::string path = dir + "/fail.jpg";
    test::failImagingStep(step, true);
    EXPECT_NE(saveJpeg(dib, path), Gdiplus::Ok);
    // Cleared on each round, so that just one step fails at a time. All rounds share one path, so
    // a file left by any of them would be noticed.
    test::clearImagingFailures();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file is left";
  }
  // An unwritable path and a bad DIB.
  SmallDib dib(4, 4, 24);
  EXPECT_NE(saveJpeg(dib, dir + "/no/such/folder/x.jpg"), Gdiplus::Ok);
  SmallDib odd(4, 4, 16);
  EXPECT_EQ(saveJpeg(odd, dir + "/odd.jpg"), Gdiplus::InvalidParameter);
  // Nothing works before start-up.
  Gdiplus::GpBitmap* b = nullptr;
  // Each saveJpeg that starts the library also shuts it down, so at this point it counts as not
  // started.
  EXPECT_EQ(Gdiplus::GdipCreateBitmapFromGdiDib(dib.info(), dib.pixels.data(), &b), Gdiplus::GdiplusNotInitialized);
}

TEST(Folders, TemporaryFolderProcessIdFoldersAndListing) {
  const std::string dir = vorn_test::makeTempDir("folders");
  platform_test::ScopedEnv temp("TEMP", dir.c_str());
  char buf[512];
  const DWORD n = GetTempPathA(sizeof buf, buf);
  EXPECT_EQ(std::string(buf, n), dir + "/");
  // The size needed counts the added slash and the NUL, whereas a successful call returns the
  // length without the NUL. The next call reads buf again, so the refused call must have left the
  // path in it.
  EXPECT_EQ(GetTempPathA(3, buf), dir.size() + 2) << "too small: the size needed";
  char longName[512];
  EXPECT_EQ(GetLongPathNameA(buf, longName, sizeof longName), n);
  EXPECT_EQ(GetLongPathNameA((dir + "/none").c_str(), longName, sizeof longName), 0u);

  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  test::setFakeProcessId(4242);
  EXPECT_EQ(GetCurrentProcessId(), 4242u);
  test::setFakeProcessId(0);

  const std::string folder = dir + "/made";
  EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "only its owner may enter it";
  EXPECT_FALSE(CreateDirectoryA(folder.c_str(), nullptr)) << "an existing folder is refused";
  // A check that follows links would find nothing at this name; the call must treat the link
  // itself as taking it.
  ASSERT_EQ(symlink("/nowhere", (dir + "/link").c_str()), 0);
  EXPECT_FALSE(CreateDirectoryA((dir + "/link").c_str(), nullptr)) << "and so is a dangling link";

  vorn_test::writeFile(folder + "/a.ttf", "x");
  vorn_test::writeFile(folder + "/b.txt", "yy");
  // Folder entries come in no fixed order, so the names are gathered in a set before comparing.
  std::set<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "/*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // FindFirstFileA has already filled data with the first entry, so the body runs once before
  // FindNextFileA overwrites it.
  do {
    names.insert(data.cFileName);
    if (std::string(data.cFileName) == "b.txt") {
      EXPECT_EQ(data.nFileSizeLow, 2u);
    }
    if (std::string(data.cFileName) == "..") {
      EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    }
  } while (FindNextFileA(find, &data));
  EXPECT_TRUE(FindClose(find));
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.ttf", "b.txt"}));
  find = FindFirstFileA((folder + "/*.ttf").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "a.ttf");
  EXPECT_FALSE(FindNextFileA(find, &data));
  FindClose(find);
  // Failure is INVALID_HANDLE_VALUE, not null, so a null test would miss it.
  EXPECT_EQ(FindFirstFileA((dir + "/none/*").c_str(), &data), INVALID_HANDLE_VALUE);

  EXPECT_FALSE(RemoveDirectoryA(folder.c_str())) << "not empty";
  unlink((folder + "/a.ttf").c_str());
  unlink((folder + "/b.txt").c_str());
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
  EXPECT_NE(access(folder.c_str(), F_OK), 0);
}

}  // namespace
