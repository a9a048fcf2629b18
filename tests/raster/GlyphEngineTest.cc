// The glyph engine: the font cache's scaled fonts and their glyph-image caches (with a font
// of the test's own), and the FreeType glue on real font files.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "../fontfile/TrueTypeBuilder.h"
#include "RasterTestUtil.h"
#include "fontfile/FoFiEncodings.h"
#include "fontfile/FoFiTrueType.h"
#include "foundation/ByteString.h"
#include "foundation/Memory.h"
#include "raster/SplashFTFont.h"
#include "raster/SplashFTFontFile.h"
#include "raster/SplashFTLibrary.h"
#include "raster/SplashFont.h"
#include "raster/SplashFontCache.h"
#include "raster/SplashFontFile.h"
#include "raster/SplashFontFileID.h"
#include "raster/SplashVectorPath.h"
#include "reader/MemStream.h"
#include "support/FontTestSupport.h"

namespace {

class TestId : public SplashFontFileID {
 public:
  explicit TestId(int n) : n_(n) {}
  bool equals(const SplashFontFileID* other) const override {
    return static_cast<const TestId*>(other)->n_ == n_;
  }

 private:
  int n_;
};

// A font whose box and glyph sizes the test chooses; it counts its renders.
struct FakeSetup {
  bool antialiased = true;
  int box[4] = {0, 0, 13, 13};
  int glyphWidth = 4, glyphHeight = 4;
  int renders = 0;
  int filesDeleted = 0;
  const uint8_t* lastImage = nullptr;  // the buffer of the last render
};

class FakeFont : public SplashFont {
 public:
  FakeFont(SplashFontFile* file, const double* g, const double* t, FakeSetup* setup)
      : SplashFont(file, g, t, setup->antialiased), setup_(setup) {
    xMin_ = setup->box[0];
    yMin_ = setup->box[1];
    xMax_ = setup->box[2];
    yMax_ = setup->box[3];
    initCache();
  }
  bool renderGlyph(int code, int xFraction, int, SplashGlyphImage* image) override {
    ++setup_->renders;
    int rowBytes = antialiased_ ? setup_->glyphWidth : (setup_->glyphWidth + 7) >> 3;
    image->x = xFraction;
    image->y = 0;
    image->width = setup_->glyphWidth;
    image->height = setup_->glyphHeight;
    image->antialiased = antialiased_;
    image->data = static_cast<uint8_t*>(memAlloc(rowBytes * setup_->glyphHeight));
    std::memset(image->data, code & 0xFF, rowBytes * setup_->glyphHeight);
    image->freeData = true;
    setup_->lastImage = image->data;
    return code >= 0;
  }
  SplashVectorPath* glyphOutline(int) override { return nullptr; }

 private:
  FakeSetup* setup_;
};

class FakeFile : public SplashFontFile {
 public:
  FakeFile(int n, FakeSetup* setup) : SplashFontFile(new TestId(n), "fake", false), setup_(setup) {}
  ~FakeFile() override { ++setup_->filesDeleted; }
  SplashFont* createFont(const double* g, const double* t) override {
    return new FakeFont(this, g, t, setup_);
  }

 private:
  FakeSetup* setup_;
};

const double kIdentity[4] = {1, 0, 0, 1};

TEST(FontCache, GlyphMatrixAndScaledFontReuse) {
  FakeSetup setup;
  SplashFontCache cache(false, true);
  FakeFile* file = new FakeFile(1, &setup);
  // |det| exactly 0.01 keeps the matrix; below it gives 0.01 0 0 0.01.
  const double keep[4] = {0.01, 0, 0, 1};
  SplashFont* a = cache.scaledFont(file, keep, kIdentity);
  EXPECT_EQ(a->glyphMatrix()[0], 0.01);
  EXPECT_EQ(a->glyphMatrix()[3], -1);
  const double tiny[4] = {0.0099, 0, 0, 1};
  SplashFont* b = cache.scaledFont(file, tiny, kIdentity);
  EXPECT_EQ(b->glyphMatrix()[0], 0.01);
  EXPECT_EQ(b->glyphMatrix()[3], 0.01);
  // The same file and matrices give the same font, moved to the front.
  EXPECT_EQ(cache.scaledFont(file, keep, kIdentity), a);
  EXPECT_EQ(cache.slot(0), a);
  EXPECT_EQ(cache.findFile(file->id()), file);
  TestId other(2);
  EXPECT_EQ(cache.findFile(&other), nullptr);

  // A 17th distinct font evicts the least recently used one; a file lives while a font of
  // it does.
  FakeFile* second = new FakeFile(2, &setup);
  SplashFont* first = cache.scaledFont(second, kIdentity, kIdentity);
  for (int i = 0; i < 16; ++i) {
    const double t[4] = {1.0 + i, 0, 0, 1};
    cache.scaledFont(file, t, kIdentity);
  }
  EXPECT_EQ(setup.filesDeleted, 1);  // the second file went with its only font
  (void)first;
  EXPECT_EQ(cache.findFile(&other), nullptr);
}

int setsFor(bool aa, int width, int height) {
  FakeSetup setup;
  setup.antialiased = aa;
  setup.box[0] = 0;
  setup.box[1] = 0;
  setup.box[2] = width - 3;
  setup.box[3] = height - 3;
  FakeFile* file = new FakeFile(1, &setup);
  SplashFont* font = file->createFont(kIdentity, kIdentity);
  int sets = font->cacheSets();
  delete font;
  return sets;
}

TEST(FontCache, SetsFollowTheCellSize) {
  // As many sets as 512 KB of cells hold, a power of two, at most 256.
  EXPECT_EQ(setsFor(true, 16, 16), 256);  // 256 bytes: 256 x 8 cells fill the budget
  EXPECT_EQ(setsFor(true, 16, 17), 128);  // 272
  EXPECT_EQ(setsFor(true, 8, 8), 256);    // small cells: still 256 sets
  EXPECT_EQ(setsFor(true, 32, 32), 64);   // 1024
  EXPECT_EQ(setsFor(true, 25, 41), 32);   // 1025
  EXPECT_EQ(setsFor(true, 256, 256), 1);  // 64 KB: one set of eight
  EXPECT_EQ(setsFor(true, 300, 300), 1);  // beyond: still one set
  EXPECT_EQ(setsFor(false, 64, 32), 256);  // one bit per pixel: 8 x 32 = 256 bytes
  // Cells beyond the cache budget: no cache at all, glyphs still rendered.
  EXPECT_EQ(setsFor(true, 4000, 4000), 0);
}

TEST(FontCache, FractionsWaysAndOversizedGlyphs) {
  // Anti-aliased: each quarter-pixel phase is cached on its own.
  FakeSetup setup;
  SplashFont* font = (new FakeFile(1, &setup))->createFont(kIdentity, kIdentity);
  SplashGlyphImage img;
  for (int f = 0; f < 4; ++f) {
    ASSERT_TRUE(font->lookupGlyph(65, f, 0, &img));
    // The cache keeps the rendered image itself, at the glyph's size, not a cell's copy.
    EXPECT_EQ(img.data, setup.lastImage);
    EXPECT_FALSE(img.freeData);
  }
  EXPECT_EQ(setup.renders, 4);
  for (int f = 0; f < 4; ++f) {
    ASSERT_TRUE(font->lookupGlyph(65, f, 0, &img));
    EXPECT_FALSE(img.freeData);
    EXPECT_EQ(img.x, f);
    EXPECT_EQ(img.data[0], 65);
  }
  EXPECT_EQ(setup.renders, 4);
  delete font;

  // Not anti-aliased, or cells taller than 50 pixels: only phase 0.
  for (bool aa : {false, true}) {
    FakeSetup s2;
    s2.antialiased = aa;
    s2.box[3] = aa ? 48 : 13;  // cell height 51 when anti-aliased
    SplashFont* f2 = (new FakeFile(1, &s2))->createFont(kIdentity, kIdentity);
    f2->lookupGlyph(66, 0, 0, &img);
    f2->lookupGlyph(66, 3, 2, &img);
    EXPECT_EQ(s2.renders, 1) << aa;
    EXPECT_EQ(img.x, 0);
    delete f2;
  }

  // Codes that share a set (a multiple of the set count apart) compete for its eight ways:
  // the ninth glyph replaces the least recently used one.
  FakeSetup s3;
  s3.box[2] = 40;
  s3.box[3] = 40;  // 43 x 43 bytes: 32 sets
  SplashFont* f3 = (new FakeFile(1, &s3))->createFont(kIdentity, kIdentity);
  const int step = f3->cacheSets();
  ASSERT_EQ(step, 32);
  for (int c = 0; c < 8; ++c) f3->lookupGlyph(c * step, 0, 0, &img);
  f3->lookupGlyph(0, 0, 0, &img);  // 0 becomes the most recent; the second the least
  EXPECT_EQ(s3.renders, 8);
  f3->lookupGlyph(1, 0, 0, &img);  // another set: the first set keeps its eight
  f3->lookupGlyph(8 * step, 0, 0, &img);
  f3->lookupGlyph(0, 0, 0, &img);
  EXPECT_EQ(s3.renders, 10);
  f3->lookupGlyph(step, 0, 0, &img);
  EXPECT_EQ(s3.renders, 11);
  EXPECT_EQ(img.data[0], step);

  // A glyph larger than the cell is handed out uncached, for the caller to free.
  s3.glyphWidth = 60;
  s3.glyphHeight = 60;
  ASSERT_TRUE(f3->lookupGlyph(20, 0, 0, &img));
  EXPECT_TRUE(img.freeData);
  memFree(img.data);
  ASSERT_TRUE(f3->lookupGlyph(20, 0, 0, &img));
  EXPECT_EQ(s3.renders, 13);
  memFree(img.data);
  delete f3;
}

// --- FreeType -------------------------------------------------------------------------

const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// A temporary folder of the test's own as TEMP, restored afterwards.
class TempFolder {
 public:
  TempFolder() : dir_(vorn_test::makeTempDir("fonttemp")) {
    const char* old = std::getenv("TEMP");
    if (old) old_ = old, hadOld_ = true;
    setenv("TEMP", dir_.c_str(), 1);
  }
  ~TempFolder() {
    if (hadOld_) {
      setenv("TEMP", old_.c_str(), 1);
    } else {
      unsetenv("TEMP");
    }
  }
  std::vector<std::string> files() const { return font_test::filesIn(dir_, ""); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, old_;
  bool hadOld_ = false;
};

int64_t ink(const SplashGlyphImage& img) {
  int64_t sum = 0;
  int rowBytes = img.antialiased ? img.width : (img.width + 7) >> 3;
  for (int64_t i = 0; i < int64_t(rowBytes) * img.height; ++i) sum += img.data[i];
  return sum;
}

TEST(FreeTypeGlue, TrueTypeOpensWithoutATemporaryCopy) {
  TempFolder temp;
  SplashFontCache cache(true, true);
  ASSERT_TRUE(cache.backEnd());
  EXPECT_TRUE(cache.backEnd()->cidsAreGlyphIndices());
  uint16_t* map = static_cast<uint16_t*>(memAllocN(256, sizeof(uint16_t)));
  std::memset(map, 0, 512);
  map[65] = 36;  // 'A'
  SplashFontFile* file = cache.loadTrueTypeFile(new TestId(1), kLiberation, false, map, 256);
  ASSERT_TRUE(file);
  // A font that needs no repair is read from its own file; nothing is written anywhere.
  EXPECT_TRUE(temp.files().empty());
  EXPECT_EQ(std::string(file->fileName()->text()), kLiberation);

  const double text[4] = {1, 0, 0, 1};
  const double ctm[4] = {100, 0, 0, 100};
  SplashFont* font = cache.scaledFont(file, text, ctm);
  SplashGlyphImage img;
  ASSERT_TRUE(font->lookupGlyph(65, 0, 0, &img));
  EXPECT_GT(ink(img), 100 * 255);
  EXPECT_NEAR(img.height, 69, 2);  // 'A' is 0.688 em tall
  // Code 66 maps to glyph 0 of a TrueType font: no glyph at all.
  EXPECT_FALSE(font->lookupGlyph(66, 0, 0, &img));
  EXPECT_EQ(font->glyphOutline(66), nullptr);

  // The outline in text space: 'A' spans 0.002 to 0.665 em across and 0 to 0.688 up.
  std::unique_ptr<SplashVectorPath> path(font->glyphOutline(65));
  ASSERT_TRUE(path);
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (int i = 0; i < path->length; ++i) {
    x0 = std::min(x0, path->points[i].x), x1 = std::max(x1, path->points[i].x);
    y0 = std::min(y0, path->points[i].y), y1 = std::max(y1, path->points[i].y);
  }
  EXPECT_NEAR(x0, 0.002, 0.02);
  EXPECT_NEAR(x1, 0.665, 0.02);
  EXPECT_NEAR(y0, 0.0, 0.02);
  EXPECT_NEAR(y1, 0.688, 0.02);
  EXPECT_FALSE(path->subpathOpen());
}

// A font the repair rewrites (an abbreviated hmtx, no post table) is read through pieces:
// the unchanged tables in place, the new ones copied. Read back at every offset and in
// every chunk size the pieces give exactly the bytes the writer wrote.
TEST(FreeTypeGlue, RepairedPiecesReadAsTheRepairedFont) {
  ttf_build::Font f;
  f.glyphs = {"", ttf_build::squareGlyph(500), ttf_build::squareGlyph(300), ttf_build::squareGlyph(100)};
  f.numberOfHMetrics = 1;
  f.omit = {"post"};
  const std::string& bytes = font_test::keepAlive(f.build());
  std::string written;
  {
    std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromBuffer(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_TRUE(ff);
    ff->writeRepairedTrueType(font_test::appendToString, &written, nullptr, nullptr);
  }
  ASSERT_NE(written, bytes);
  SplashFontPieces pieces(FoFiTrueType::fromBuffer(bytes.data(), static_cast<int>(bytes.size())));
  pieces.collect(&pieces, nullptr, 0);  // an empty piece adds nothing
  std::unique_ptr<FoFiTrueType> again(FoFiTrueType::fromBuffer(bytes.data(), static_cast<int>(bytes.size())));
  again->writeRepairedTrueType(SplashFontPieces::collect, &pieces, nullptr, nullptr);
  EXPECT_FALSE(pieces.unchanged());
  ASSERT_EQ(pieces.size(), written.size());
  for (unsigned long chunk : {1ul, 7ul, 64ul, 100000ul}) {
    std::string back;
    std::vector<unsigned char> buf(chunk);
    for (unsigned long at = 0; at < written.size();) {
      unsigned long n = pieces.read(at, buf.data(), chunk);
      ASSERT_GT(n, 0u) << at;
      back.append(reinterpret_cast<const char*>(buf.data()), n);
      at += n;
    }
    EXPECT_EQ(back, written) << chunk;
  }
  unsigned char c;
  EXPECT_EQ(pieces.read(written.size(), &c, 1), 0u);

  // A font that needs no repair is one piece: the block itself.
  const std::string& plain = font_test::keepAlive(vorn_test::readFile(kLiberation));
  SplashFontPieces whole(FoFiTrueType::fromBuffer(plain.data(), static_cast<int>(plain.size())));
  std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromBuffer(plain.data(), static_cast<int>(plain.size())));
  ff->writeRepairedTrueType(SplashFontPieces::collect, &whole, nullptr, nullptr);
  EXPECT_TRUE(whole.unchanged());
}

// The same repaired font loaded from a file (through pieces) and from a program in memory
// (through a copy) draws the glyphs FreeType draws from the repaired bytes, and leaves no
// file behind.
TEST(FreeTypeGlue, RepairedFontsFromFilesAndProgramsDrawAlike) {
  TempFolder temp;
  ttf_build::Font f;
  f.glyphs = {"", ttf_build::squareGlyph(500), ttf_build::squareGlyph(300)};
  f.numberOfHMetrics = 1;
  const std::string bytes = f.build();
  const std::string path = temp.dir() + "/short-hmtx.ttf";
  vorn_test::writeFile(path, bytes);
  SplashFontCache cache(true, true);
  SplashFontFile* fromFile = cache.loadTrueTypeFile(new TestId(1), path.c_str(), false, nullptr, 0);
  SplashFontFile* fromProgram =
      cache.loadTrueTypeProgram(new TestId(2), SplashFontProgram(bytes.begin(), bytes.end()), nullptr, 0);
  ASSERT_TRUE(fromFile);
  ASSERT_TRUE(fromProgram);
  EXPECT_EQ(temp.files(), std::vector<std::string>{path});
  EXPECT_TRUE(std::string(fromProgram->fileName()->text()).empty());
  const double ctm[4] = {40, 0, 0, 40};
  SplashFont* a = cache.scaledFont(fromFile, kIdentity, ctm);
  SplashFont* b = cache.scaledFont(fromProgram, kIdentity, ctm);
  for (int gid : {1, 2}) {
    SplashGlyphImage ia, ib;
    ASSERT_TRUE(a->lookupGlyph(gid, 0, 0, &ia));
    ASSERT_TRUE(b->lookupGlyph(gid, 0, 0, &ib));
    ASSERT_EQ(ia.width, ib.width);
    ASSERT_EQ(ia.height, ib.height);
    EXPECT_GT(ink(ia), 0);
    EXPECT_EQ(std::memcmp(ia.data, ib.data, static_cast<size_t>(ia.width) * ia.height), 0) << gid;
  }
  // A program that is no font makes no file and keeps its id with the caller.
  TestId* id = new TestId(3);
  EXPECT_EQ(cache.loadTrueTypeProgram(id, SplashFontProgram(10, 'x'), nullptr, 0), nullptr);
  EXPECT_EQ(cache.loadType1Program(id, SplashFontProgram(), nullptr), nullptr);
  delete id;
}

TEST(FreeTypeGlue, FontFilesReadByBlocksDrawAsFromMemory) {
  // A TrueType file FreeType reads through positioned reads of blocks draws every glyph as
  // the same bytes opened in memory do: glyphs spread over the whole file (reads inside a
  // block, across blocks and past the kept one), hinted and not.
  int fonts = 0;
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf"}) {
    FILE* f = fopen(path, "rb");
    if (!f) continue;
    ++fonts;
    SCOPED_TRACE(path);
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    fclose(f);
    SplashFontCache cache(true, true);
    SplashFontFile* fromFile = cache.loadTrueTypeFile(new TestId(1), path, false, nullptr, 0);
    SplashFontFile* fromProgram =
        cache.loadTrueTypeProgram(new TestId(2), SplashFontProgram(bytes.begin(), bytes.end()), nullptr, 0);
    ASSERT_TRUE(fromFile);
    ASSERT_TRUE(fromProgram);
    for (double size : {12.0, 47.0}) {
      const double ctm[4] = {size, 0, 0, size};
      SplashFont* a = cache.scaledFont(fromFile, kIdentity, ctm);
      SplashFont* b = cache.scaledFont(fromProgram, kIdentity, ctm);
      int drawn = 0;
      for (int gid = 1; gid < 12000; gid += 89) {
        SplashGlyphImage ia, ib;
        const bool okA = a->lookupGlyph(gid, 1, 0, &ia), okB = b->lookupGlyph(gid, 1, 0, &ib);
        ASSERT_EQ(okA, okB) << gid;
        if (!okA) continue;
        ASSERT_EQ(ia.width, ib.width) << gid;
        ASSERT_EQ(ia.height, ib.height) << gid;
        ASSERT_EQ(ia.x, ib.x) << gid;
        ASSERT_EQ(ia.y, ib.y) << gid;
        if (ia.width * ia.height > 0) {
          ASSERT_EQ(std::memcmp(ia.data, ib.data, static_cast<size_t>(ia.width) * ia.height), 0) << gid;
          ++drawn;
        }
        if (ia.freeData) memFree(ia.data);
        if (ib.freeData) memFree(ib.data);
      }
      EXPECT_GT(drawn, 20);
    }
  }
  EXPECT_GT(fonts, 0);
}

TEST(FreeTypeGlue, TemporaryCopiesGoWithTheirFiles) {
  TempFolder temp;
  {
    SplashFontCache cache(true, false);
    // The caller's own temporary file is removed once the repaired copy is loaded.
    std::string own = temp.dir() + "/own.ttf";
    vorn_test::writeFile(own, vorn_test::readFile(kLiberation));
    SplashFontFile* file = cache.loadTrueTypeFile(new TestId(1), own.c_str(), true, nullptr, 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(temp.files().size(), 1u);
    cache.scaledFont(file, kIdentity, kIdentity);
    // A file that does not parse leaves nothing behind.
    std::string junk = temp.dir() + "/junk.ttf";
    vorn_test::writeFile(junk, "not a font");
    TestId* id = new TestId(2);
    EXPECT_EQ(cache.loadTrueTypeFile(id, junk.c_str(), false, nullptr, 0), nullptr);
    delete id;
    EXPECT_EQ(temp.files().size(), 2u);  // the copy and junk.ttf
  }
  // Destroying the cache deletes the font, the file, and the copy.
  ASSERT_EQ(temp.files().size(), 1u);
  EXPECT_NE(temp.files()[0].find("junk.ttf"), std::string::npos);
}

TEST(FreeTypeGlue, EmbeddedProgramsWrittenOutWithACap) {
  TempFolder temp;
  const std::string& bytes = font_test::keepAlive(vorn_test::readFile(kLiberation));
  MemStream small(const_cast<char*>(bytes.data()), 0, static_cast<uint32_t>(bytes.size()),
                  PdfValue());
  std::unique_ptr<ByteString> name(writeFontProgramToTempFile(&small));
  ASSERT_TRUE(name);
  EXPECT_EQ(vorn_test::readFile(name->text()), bytes);
  struct stat st;
  ASSERT_EQ(stat(name->text(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::remove(name->text());

  // Read into memory instead (the raster device's road): the same bytes, no file.
  SplashFontProgram program;
  EXPECT_TRUE(readFontProgram(&small, &program));
  EXPECT_EQ(std::string(program.begin(), program.end()), bytes);

  // A program above the cap is refused, reported, and leaves no file.
  std::string big(limits::kMaxFontProgramBytes + 1, 'x');
  MemStream large(const_cast<char*>(big.data()), 0, static_cast<uint32_t>(big.size()), PdfValue());
  vorn_test::ErrorCapture errors;
  EXPECT_EQ(writeFontProgramToTempFile(&large), nullptr);
  EXPECT_TRUE(errors.contains("Embedded font program is larger than"));
  EXPECT_TRUE(temp.files().empty());
  errors.clear();
  MemStream large2(const_cast<char*>(big.data()), 0, static_cast<uint32_t>(big.size()), PdfValue());
  EXPECT_FALSE(readFontProgram(&large2, &program));
  EXPECT_TRUE(program.empty());
  EXPECT_TRUE(errors.contains("Embedded font program is larger than"));
}

TEST(FreeTypeGlue, Type1AndCffPrograms) {
  SplashFontCache cache(true, true);
  // A Type 1 font with a name the face does not know: that code draws glyph 0.
  const char* encoding[256];
  for (int c = 0; c < 256; ++c) encoding[c] = standardEncoding[c];
  encoding[66] = "nosuchglyph";
  SplashFontFile* t1 = cache.loadType1File(
      new TestId(1), "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", false, encoding);
  ASSERT_TRUE(t1);
  const double ctm[4] = {40, 0, 0, 40};
  SplashFont* font = cache.scaledFont(t1, kIdentity, ctm);
  SplashGlyphImage img;
  ASSERT_TRUE(font->lookupGlyph(65, 1, 0, &img));
  EXPECT_GT(ink(img), 50 * 255);
  EXPECT_TRUE(font->lookupGlyph(66, 0, 0, &img));
  std::unique_ptr<SplashVectorPath> outline(font->glyphOutline(65));
  ASSERT_TRUE(outline);
  EXPECT_GT(outline->length, 4);

  // OpenType CFF goes through the same loader.
  SplashFontFile* otf = cache.loadType1File(
      new TestId(2), "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Italic.otf", false,
      standardEncoding);
  ASSERT_TRUE(otf);
  ASSERT_TRUE(cache.scaledFont(otf, kIdentity, ctm)->lookupGlyph(97, 2, 0, &img));
  EXPECT_GT(ink(img), 20 * 255);

  // CID-keyed CFF: CIDs are glyph indices.
  for (const std::string& f : font_test::corpusFontPrograms("cidfonttype0c")) {
    SplashFontFile* cid = cache.loadCidCffFile(new TestId(3), f.c_str(), false);
    ASSERT_TRUE(cid) << f;
    SplashFont* cidFont = cache.scaledFont(cid, kIdentity, ctm);
    int drawn = 0;
    for (int c = 0; c < 200; ++c) {
      if (cidFont->lookupGlyph(c, 0, 0, &img)) {
        drawn += ink(img) > 0;
        if (img.freeData) memFree(img.data);
      }
    }
    EXPECT_GT(drawn, 0) << f;
    break;
  }

  // A file FreeType cannot open gives no font file.
  TestId* id = new TestId(4);
  EXPECT_EQ(cache.loadType1File(id, "/nonexistent.pfa", false, encoding), nullptr);
  delete id;
}

TEST(FreeTypeGlue, OddFacesAndSizes) {
  TempFolder temp;
  SplashFontCache cache(true, true);
  // A face whose box is empty: x from 0 to the size, y from 0 to 1.2 x the size.
  ttf_build::Font zero;
  zero.glyphs = {"", ttf_build::squareGlyph(500)};
  zero.zeroBox = true;
  std::string path = temp.dir() + "/zero.ttf";
  vorn_test::writeFile(path, zero.build());
  SplashFontFile* file = cache.loadTrueTypeFile(new TestId(1), path.c_str(), false, nullptr, 0);
  ASSERT_TRUE(file);
  const double ctm[4] = {50, 0, 0, 50};
  SplashFont* font = cache.scaledFont(file, kIdentity, ctm);
  int box[4];
  font->box(&box[0], &box[1], &box[2], &box[3]);
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[2], 50);
  EXPECT_EQ(box[1], 0);
  EXPECT_EQ(box[3], 60);

  // Units per em of 0: FreeType refuses such a TrueType face today; should a face come
  // through, the box is computed with 1000 (no division by zero).
  ttf_build::Font noEm = zero;
  noEm.zeroBox = false;
  noEm.unitsPerEm = 0;
  std::string path2 = temp.dir() + "/noem.ttf";
  vorn_test::writeFile(path2, noEm.build());
  TestId* id2 = new TestId(2);
  if (SplashFontFile* f2 = cache.loadTrueTypeFile(id2, path2.c_str(), false, nullptr, 0)) {
    SplashGlyphImage glyph;
    SplashFont* noEmFont = cache.scaledFont(f2, kIdentity, ctm);
    if (noEmFont->lookupGlyph(1, 0, 0, &glyph) && glyph.freeData) memFree(glyph.data);
  } else {
    delete id2;
  }

  // An absurd size makes a font without glyphs rather than a huge bitmap.
  const double huge[4] = {1e7, 0, 0, 1e7};
  SplashFont* big = cache.scaledFont(file, kIdentity, huge);
  SplashGlyphImage img;
  EXPECT_FALSE(big->lookupGlyph(1, 0, 0, &img));
  EXPECT_EQ(big->glyphOutline(1), nullptr);

  // Each scaled font frees its FreeType size: the face keeps one per cached font at most.
  for (int i = 0; i < 100; ++i) {
    const double t[4] = {1 + i * 0.01, 0, 0, 1};
    cache.scaledFont(file, t, ctm);
  }
  FT_Face face = static_cast<SplashFTFontFile*>(file)->face();
  int sizes = 0;
  for (FT_ListNode n = face->sizes_list.head; n; n = n->next) ++sizes;
  EXPECT_LE(sizes, SplashFontCache::kSlots + 1);
}

// A glyph whose outline has no width (one vertical stroke of zero area) renders, small and
// anti-aliased, to a bitmap with rows but no columns and no buffer: its image is empty.
TEST(FreeTypeGlue, GlyphsWithoutPixelsAreEmptyImages) {
  TempFolder temp;
  std::string stroke;
  ttf_build::put16(&stroke, 1);
  for (int v : {0, 0, 0, 500}) ttf_build::put16(&stroke, v);  // xMin yMin xMax yMax
  ttf_build::put16(&stroke, 1);                                 // endPtsOfContours
  ttf_build::put16(&stroke, 0);                                 // instructionLength
  stroke += std::string(2, char(0x01));                         // on-curve, long coordinates
  for (int v : {0, 0}) ttf_build::put16(&stroke, v);            // x deltas
  for (int v : {0, 500}) ttf_build::put16(&stroke, v);          // y deltas
  ttf_build::Font f;
  f.glyphs = {"", stroke};
  const std::string path = temp.dir() + "/stroke.ttf";
  vorn_test::writeFile(path, f.build());
  SplashFontCache cache(true, true);
  SplashFontFile* file = cache.loadTrueTypeFile(new TestId(1), path.c_str(), false, nullptr, 0);
  ASSERT_TRUE(file);
  const double ctm[4] = {5, 0, 0, 5};
  SplashFont* font = cache.scaledFont(file, kIdentity, ctm);
  SplashGlyphImage img;
  ASSERT_TRUE(font->lookupGlyph(1, 0, 0, &img));
  EXPECT_EQ(int64_t(img.width) * img.height, 0);
  if (img.freeData) memFree(img.data);
}

// Glyph images are FreeType's bitmaps, copied row by row, one-bit or 8-bit.
TEST(FreeTypeGlue, ImagesMatchFreeTypesOwnRendering) {
  for (bool aa : {true, false}) {
    SplashFontCache cache(true, aa);
    SplashFontFile* file = cache.loadTrueTypeFile(new TestId(1), kLiberation, false, nullptr, 0);
    ASSERT_TRUE(file);
    const double ctm[4] = {30, 0, 0, 30};
    SplashFont* font = cache.scaledFont(file, kIdentity, ctm);
    FT_Face face = static_cast<SplashFTFontFile*>(file)->face();
    for (int gid : {36, 68, 81}) {
      SplashGlyphImage img;
      ASSERT_TRUE(font->lookupGlyph(gid, 0, 0, &img));
      ASSERT_EQ(FT_Load_Glyph(face, gid, aa ? FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT), 0);
      ASSERT_EQ(FT_Render_Glyph(face->glyph, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO), 0);
      const FT_Bitmap& bm = face->glyph->bitmap;
      ASSERT_EQ(img.width, static_cast<int>(bm.width));
      ASSERT_EQ(img.height, static_cast<int>(bm.rows));
      EXPECT_EQ(img.x, -face->glyph->bitmap_left);
      EXPECT_EQ(img.y, face->glyph->bitmap_top);
      int rowBytes = aa ? img.width : (img.width + 7) >> 3;
      for (int y = 0; y < img.height; ++y) {
        EXPECT_EQ(std::memcmp(img.data + y * rowBytes, bm.buffer + y * bm.pitch, rowBytes), 0);
      }
    }
  }
}

// The rasteriser draws the engine's glyphs upright above the baseline: a page CTM that
// flips y gives a glyph matrix with y down.
TEST(FreeTypeGlue, RasteriserFillsGlyphsUpright) {
  SplashFontCache cache(true, true);
  SplashFontFile* file = cache.loadTrueTypeFile(new TestId(1), kLiberation, false, nullptr, 0);
  ASSERT_TRUE(file);
  const double text[4] = {40, 0, 0, 40};
  const double pageCtm[4] = {1, 0, 0, -1};
  SplashFont* font = cache.scaledFont(file, text, pageCtm);
  auto pm = raster_test::pixmap(100, 80, SplashPixelFormat::Gray8, false);
  SplashRasterizer r(pm.get(), true, nullptr);
  raster_test::setColor(r, 0);
  ASSERT_EQ(r.fillChar(20, 60, 36, font), SplashStatus::Ok);  // 'A', baseline y = 60
  int above = 0, below = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 100; ++x) {
      if (raster_test::grey(*pm, x, y) < 128) (y < 60 ? above : below)++;
    }
  }
  EXPECT_GT(above, 150);
  EXPECT_EQ(below, 0);
  // The apex of 'A' (0.688 em = 27.5 pixels up) is at the top of the ink.
  int top = 80;
  for (int y = 0; y < 80 && top == 80; ++y) {
    for (int x = 0; x < 100; ++x) {
      if (raster_test::grey(*pm, x, y) < 128) {
        top = y;
        break;
      }
    }
  }
  EXPECT_NEAR(top, 60 - 27.5, 1.5);
}

// A bitmap-only font: one-bit glyph images come from its strike, and it has no outlines.
TEST(FreeTypeGlue, BitmapOnlyFaces) {
  TempFolder temp;
  std::string bdf =
      "STARTFONT 2.1\nFONT -test-fixed-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
      "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nCHARS 1\nSTARTCHAR A\nENCODING 65\n"
      "SWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n18\n24\n42\n42\n7E\n42\n42\n42\n"
      "ENDCHAR\nENDFONT\n";
  std::string path = temp.dir() + "/strike.bdf";
  vorn_test::writeFile(path, bdf);
  SplashFontCache cache(true, false);
  TestId* id = new TestId(1);
  SplashFontFile* file = cache.loadCidCffFile(id, path.c_str(), false);
  if (!file) {
    delete id;
    GTEST_SKIP() << "FreeType built without BDF support";
  }
  const double ctm[4] = {8, 0, 0, -8};
  SplashFont* font = cache.scaledFont(file, kIdentity, ctm);
  // Without a map, codes are glyph indices.
  int gid = static_cast<int>(FT_Get_Char_Index(static_cast<SplashFTFontFile*>(file)->face(), 65));
  SplashGlyphImage img;
  ASSERT_TRUE(font->lookupGlyph(gid, 0, 0, &img));
  ASSERT_EQ(img.width, 8);
  ASSERT_EQ(img.height, 8);
  EXPECT_FALSE(img.antialiased);
  EXPECT_EQ(img.data[0], 0x18);
  EXPECT_EQ(img.data[4], 0x7E);
  EXPECT_EQ(font->glyphOutline(gid), nullptr);
}

}  // namespace
