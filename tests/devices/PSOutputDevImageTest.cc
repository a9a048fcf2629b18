// The PostScript device's images, masks, shadings, patterns, forms, OPI comments and
// transparency bands (fixtures of tests/fixtures/gen_psimage.py): the exact texts of the
// edge cases, stored data passed through compressed, every fixture clean in Ghostscript at
// every level, shadings against the raster device at sample points, and the pre-scan's
// verdicts with the band arithmetic.
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/DeviceNRecoder.h"
#include "devices/PSOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "interp/GfxColorSpace.h"
#include "interp/GraphicsState.h"
#include "interp/ImageColorDecoder.h"
#include "raster/SplashPixmap.h"
#include "reader/DocumentCatalog.h"
#include "reader/MemStream.h"
#include "reader/PageNode.h"
#include "support/PostScriptCheck.h"
#include "support/TestSupport.h"
#include "tests/devices/PSTestUtil.h"

namespace {

#define REQUIRE_GS() \
  if (!vorn_test::haveGhostscript()) GTEST_SKIP() << "gs not installed"

std::string psimage(const std::string& name) { return "../psimage/" + name; }

std::string print(const std::string& name, const std::string& level, const std::string& extra = "", int first = 1,
                  int last = -1, bool dropColor = false) {
  ps_test::PrintOptions options;
  options.first = first;
  options.last = last;
  options.dropColor = dropColor;
  return ps_test::printFixture(psimage(name), ps_test::levelConfig(level) + extra, options);
}

// The job's text from its first %%Page on.
std::string pageText(const std::string& job) {
  const size_t at = job.find("%%Page:");
  return at == std::string::npos ? "" : job.substr(at);
}

// The bytes of the stored (undecoded) data of XObject name on a page.
std::string storedBytes(const std::string& fixture, int page, const char* name) {
  std::unique_ptr<EngineDocument> doc = ps_test::openFixture(psimage(fixture));
  PdfDict* resources = doc->catalog->page(page)->resourceDict();
  ScopedValue xobjects, image;
  if (!resources->lookupValue("XObject", xobjects.ptr())->isDict()) return "";
  if (!xobjects->dictValue()->lookupValue(name, image.ptr())->isStream()) return "";
  Stream* raw = image->streamValue()->unfilteredStream();
  raw->rewind();
  std::string out;
  for (int c; (c = raw->readByte()) >= 0;) out.push_back(static_cast<char>(c));
  return out;
}

std::string decodeHex(const std::string& text) {
  std::string out;
  int hi = -1;
  for (char c : text) {
    if (c == '>') break;
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::string decode85(const std::string& text) {
  std::string out;
  uint32_t group[5];
  int n = 0;
  auto flush = [&](int count) {
    for (int i = count; i < 5; ++i) group[i] = 84;
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) v = v * 85 + group[i];
    for (int i = 0; i < count - 1; ++i) out.push_back(static_cast<char>((v >> (24 - 8 * i)) & 0xff));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '~') break;
    if (c == 'z' && n == 0) {
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') continue;
    group[n++] = static_cast<uint32_t>(c - '!');
    if (n == 5) {
      flush(5);
      n = 0;
    }
  }
  if (n > 0) flush(n);
  return out;
}

// The data text after the first line equal to `op` up to the "%-EOD-" line.
std::string dataAfter(const std::string& job, const std::string& op) {
  const size_t at = job.find("\n" + op + "\n");
  if (at == std::string::npos) return "";
  const size_t start = at + op.size() + 2;
  const size_t end = job.find("\n%-EOD-\n", start);
  return end == std::string::npos ? "" : job.substr(start, end - start);
}

// The lengths of the strings of the array ImData_n_g preloaded in the job.
std::vector<int> preloadedStrings(const std::string& job) {
  std::vector<int> out;
  const size_t at = job.find("array dup /ImData_");
  if (at == std::string::npos) return out;
  size_t pos = job.find('\n', at) + 1;
  while (job.compare(pos, 4, "dup ") == 0) {
    const size_t open = job.find('<', pos);
    const size_t close = job.find('>', open + 1);
    int n = static_cast<int>(close - open - 1);
    if (job[open + 1] == '~') n -= 2;  // "<~" ... "~>"
    out.push_back(n);
    pos = job.find('\n', close) + 1;
  }
  return out;
}

// Each case: a fixture page printed at a level with settings, and the texts its page must
// (and must not) hold.
TEST(PSOutputDevImage, ExactCases) {
  struct Case {
    const char* what;
    const char* fixture;
    int page;
    const char* level;
    const char* config;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  const Case cases[] = {
      {"10 x 2 stencil at level 1: 2 bytes a row, on one line", "exact.pdf", 1, "level1", "",
       {"10 2 false [10 0 0 -2 0 2] pdfImM1\nc0c0c0c0\n"}, {}},
      {"Flate image without psASCIIHex: base-85 text, the Flate filter, stored bytes", "images.pdf", 1, "level3", "",
       {"    /ASCII85Decode filter\n    << >> /FlateDecode filter\n>>\npdfIm\n"}, {"/RunLengthDecode"}},
      {"the same image at level 2, which has no Flate filter: decoded, run-length encoded", "images.pdf", 1,
       "level2", "", {"    /ASCII85Decode filter\n    /RunLengthDecode filter\n>>\npdfIm\n"}, {"FlateDecode"}},
      {"inline images always use run length", "images.pdf", 10, "level3", "",
       {"    /ASCII85Decode filter\n    /RunLengthDecode filter\n>>\npdfIm\n",
        "    /ASCII85Decode filter\n    /RunLengthDecode filter\n>>\npdfImM\n"},
       {}},
      {"inline images from arrays say how their data is encoded", "images.pdf", 10, "level2",
       "psPreload yes\npsUncompressPreloadedImages yes\n",
       {"<>]\n0\n", "  /DataSource { 2 copy exch length lt { 2 copy get exch 1 add exch } { () } ifelse }\n"
                    "    /RunLengthDecode filter\n>>\nimage\npop pop\n"},
       {}},
      {"every pixel keyed: an empty array, no rectangle, an empty clip", "images.pdf", 14, "level2", "",
       {"0 array 0\npop 4 4 pdfImClip\n", "pdfImClipEnd\n"}, {"] pr\n"}},
      {"a colour key at level 3 is ImageType 4", "images.pdf", 8, "level3", "",
       {"  /ImageType 4\n  /MaskColor [\n    0 10\n    0 255\n    0 255\n  ]\n"}, {"pdfImClip"}},
      {"an explicit mask at level 3 is ImageType 3", "images.pdf", 7, "level3", "",
       {"  /ImageType 3\n  /InterleaveType 3\n  /DataDict\n", "  /DataSource { pdfImSrc }\n", "  /MaskDict\n"}, {}},
      {"DeviceN at level 2: the alternate space, 8 bits, run length", "images.pdf", 9, "level2", "",
       {"/DeviceRGB setcolorspace\n", "  /BitsPerComponent 8\n  /Decode [0 1 0 1 0 1]\n"}, {"DeviceN"}},
      {"CMYK planes at level1sep", "images.pdf", 3, "level1sep", "", {"16 16 8 [16 0 0 -16 0 16] pdfIm1Sep\n"}, {}},
      {"a Separation image at level2sep", "images.pdf", 11, "level2sep", "",
       {" (Gold) pdfImSep\n", "  /Decode [0 255]\n"}, {}},
      {"a pattern inside a pattern", "patterns.pdf", 3, "level2", "",
       {"/vornTile1 exch definefont pop\n", "/vornTile0 exch definefont pop\n"}, {}},
      {"an axis shorter than 0.01 writes nothing", "shadings.pdf", 5, "level2", "", {}, {"axialSH"}},
      {"RGB shadings are left to the interpreter at level2sep", "shadings.pdf", 1, "level2sep", "", {}, {"axialSH"}},
      {"a PostScript XObject is skipped by default", "forms.pdf", 1, "level2", "", {}, {"vorn-ps-xobject-ran"}},
      {"and copied with psPassPostScriptXObjects", "forms.pdf", 1, "level2", "psPassPostScriptXObjects yes\n",
       {"(vorn-ps-xobject-ran) print flush"}, {}},
      {"opaque vector content holds no image", "transp.pdf", 1, "level2", "", {}, {"pdfIm", "image"}},
      {"inside an uncoloured pattern only the pattern's opacity counts", "transp.pdf", 5, "level2", "", {},
       {"image\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vorn_test::ErrorCapture quiet;
    const std::string job = pageText(print(c.fixture, c.level, c.config, c.page, c.page));
    ASSERT_FALSE(job.empty());
    for (const std::string& text : c.has) EXPECT_NE(job.find(text), std::string::npos) << text << "\n" << job;
    for (const std::string& text : c.lacks) EXPECT_EQ(job.find(text), std::string::npos) << text;
  }

  // Preloaded strings end after the unit that takes them past 225 characters: 500 hex
  // characters as stored give 226, 226 and 48; run-length data of the same length one more,
  // empty, string.
  {
    const std::string job = print("exact.pdf", "level2", "psPreload yes\npsASCIIHex yes\n", 2, 2);
    EXPECT_NE(job.find("3 array dup /ImData_"), std::string::npos);
    EXPECT_EQ(preloadedStrings(job), (std::vector<int>{226, 226, 48}));
  }
  {
    const std::string job = print("exact.pdf", "level2", "psPreload yes\npsASCIIHex yes\n", 3, 3);
    EXPECT_NE(job.find("4 array dup /ImData_"), std::string::npos);
    EXPECT_EQ(preloadedStrings(job), (std::vector<int>{226, 226, 48}));
    EXPECT_NE(job.find("3 <> put\n"), std::string::npos);
  }

  // An image in a glyph that nothing preloaded: the data comes from an array written in the
  // glyph, never from the current file at show time (reported).
  {
    vorn_test::ErrorCapture errors;
    const std::string job = print("images.pdf", "level2", "", 15, 15);
    const size_t glyph = job.find("/a {\n");
    ASSERT_NE(glyph, std::string::npos);
    const std::string proc = job.substr(glyph, job.find("} def\n", glyph) - glyph);
    EXPECT_NE(proc.find("<>]\n0\n"), std::string::npos) << proc;
    EXPECT_NE(proc.find("image\npop pop\n"), std::string::npos) << proc;
    EXPECT_EQ(proc.find("currentfile"), std::string::npos) << proc;
    EXPECT_TRUE(errors.contains("not preloaded")) << errors.joined();
  }
  // With preload, an image the set-up did not preload is written from the current file
  // (not as an undefined ImData array) and reported.
  {
    vorn_test::PublishedSettings settings(ps_test::levelConfig("level2") + "psPreload yes\n", "ps-settings");
    vorn_test::ErrorCapture errors;
    std::string job;
    {
      PSOutputDev device(ps_test::appendToString, &job, nullptr, nullptr, 1, 1, 0, 0, 612, 792, true);
      const GfxBox box{0, 0, 100, 100};
      GraphicsState state(72, 72, box, 0, false);
      PdfValue none, dict;
      ImageColorDecoder decoder(8, none, new GfxDeviceGrayColorSpace());
      const char samples[4] = {0, 64, static_cast<char>(128), static_cast<char>(255)};
      MemStream mem(samples, 0, 4, dict);
      PdfValue ref;
      ref.makeRef(999, 0);
      device.paintImage(&state, ref, &mem, 2, 2, &decoder, nullptr, false);
    }
    EXPECT_EQ(job.find("ImData_999_0"), std::string::npos) << job;
    EXPECT_NE(job.find("  /DataSource currentfile\n"), std::string::npos) << job;
    EXPECT_TRUE(errors.contains("not preloaded")) << errors.joined();
  }

  // The DeviceN recoder: 2 x 2 pixels of a two-colorant space over RGB give 12 bytes, and
  // the same 12 again after a rewind.
  {
    std::unique_ptr<EngineDocument> doc = ps_test::openFixture(psimage("images.pdf"));
    ScopedValue xobjects, image, space;
    doc->catalog->page(9)->resourceDict()->lookupValue("XObject", xobjects.ptr());
    xobjects->dictValue()->lookupValue("Im", image.ptr());
    image->streamDict()->lookupValue("ColorSpace", space.ptr());
    PdfValue none;
    ImageColorDecoder decoder(8, none, GfxColorSpace::parse(space.get()));
    ASSERT_TRUE(decoder.ok);
    const char samples[8] = {0, 0, static_cast<char>(255), 0, 0, static_cast<char>(255), static_cast<char>(255),
                             static_cast<char>(255)};
    PdfValue dict;
    MemStream mem(samples, 0, 8, dict);
    DeviceNRecoder recoder(&mem, 2, 2, &decoder);
    for (int pass = 0; pass < 2; ++pass) {
      recoder.rewind();
      std::vector<int> bytes;
      for (int c; (c = recoder.readByte()) >= 0;) bytes.push_back(c);
      EXPECT_EQ(bytes, (std::vector<int>{255, 255, 255, 0, 255, 255, 255, 0, 255, 0, 0, 255})) << pass;
    }
  }
}

// DCT and CCITT data, and Flate at level 3, reach the job as stored.
TEST(PSOutputDevImage, StoredDataReachesTheJobUndecoded) {
  struct Case {
    const char* fixture;
    int page;
    const char* level;
    const char* config;
    const char* filter;
  };
  const Case cases[] = {
      {"dct.pdf", 1, "level2", "psASCIIHex yes\n", "    << >> /DCTDecode filter\n"},
      {"dct.pdf", 2, "level2", "psASCIIHex yes\n", "/CCITTFaxDecode filter\n"},
      {"dct.pdf", 1, "level3", "", "    << >> /DCTDecode filter\n"},
      {"images.pdf", 1, "level3", "", "    << >> /FlateDecode filter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.page) + " " + c.level);
    if (vorn_test::readFile(vorn_test::fixturePath("psimage/" + std::string(c.fixture))).empty()) continue;
    const std::string job = pageText(print(c.fixture, c.level, c.config, c.page, c.page));
    EXPECT_NE(job.find(c.filter), std::string::npos) << job.substr(0, 2000);
    const std::string text = dataAfter(job, "pdfIm");
    const std::string stored = storedBytes(c.fixture, c.page, "Im");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(std::string(c.config).empty() ? decode85(text) : decodeHex(text), stored);
  }
}

TEST(PSOutputDevImageGhostscript, EveryFixtureRunsAtEveryLevel) {
  REQUIRE_GS();
  const char* const fixtures[] = {"images.pdf", "dct.pdf",  "shadings.pdf", "patterns.pdf", "forms.pdf",
                                  "opi.pdf",    "transp.pdf", "hostile.pdf", "exact.pdf"};
  const char* const configs[] = {"", "psPreload yes\npsASCIIHex yes\npsOPI yes\n"};
  for (const char* fixture : fixtures) {
    if (vorn_test::readFile(vorn_test::fixturePath("psimage/" + std::string(fixture))).empty()) continue;
    for (const char* level : ps_test::kLevels) {
      for (const char* config : configs) {
        // Damaged compressed data from a preloaded array still fails in the printer (the
        // array source cannot run under stopped): dct.pdf's damaged page goes without preload.
        if (std::string(fixture) == "dct.pdf" && config[0]) continue;
        SCOPED_TRACE(std::string(fixture) + " at " + level + " with " + config);
        vorn_test::ErrorCapture quiet;
        const std::string job = print(fixture, level, config);
        EXPECT_TRUE(vorn_test::checkPostScriptText(job, std::string(fixture) + "-" + level));
      }
    }
  }
}

// Hostile input gets messages: short data, a mask of another size, a function of the wrong
// arity, a shading without a function.
TEST(PSOutputDevImage, HostileInputIsReported) {
  vorn_test::ErrorCapture errors;
  const std::string job = print("hostile.pdf", "level3");
  EXPECT_EQ(ps_test::countLines(job, "showpage"), 5);
  for (const char* message : {"Image data ends early (100 of 12288 bytes)", "Image mask data ends early (10 of 1000",
                              "Shading functions do not fit", "Expected function dictionary or stream"}) {
    EXPECT_TRUE(errors.contains(message)) << message << "\n" << errors.joined();
  }
  errors.clear();
  print("hostile.pdf", "level1");
  EXPECT_TRUE(errors.contains("ends early")) << errors.joined();
}

struct Pixmap {
  int width = 0, height = 0;
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (static_cast<size_t>(y) * width + x);
  }
};

Pixmap readPpm(const std::string& data) {
  // "P6", width, height, maximum, each after white space or "#" comment lines, then one
  // white-space byte and the samples.
  Pixmap p;
  size_t pos = 0;
  int fields[4] = {0, 0, 0, 0};
  for (int f = 0; f < 4 && pos < data.size(); ++f) {
    for (;;) {
      while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
      if (pos < data.size() && data[pos] == '#') {
        pos = data.find('\n', pos);
        if (pos == std::string::npos) return p;
        continue;
      }
      break;
    }
    if (f == 0) {
      pos += 2;  // "P6"
      continue;
    }
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos]))) {
      fields[f] = fields[f] * 10 + (data[pos++] - '0');
    }
  }
  p.width = fields[1];
  p.height = fields[2];
  if (pos + 1 <= data.size()) p.rgb = data.substr(pos + 1);
  if (p.rgb.size() < 3 * static_cast<size_t>(p.width) * p.height) p.width = p.height = 0;
  return p;
}

Pixmap ghostscriptPage(const std::string& job, int dpi) {
  const std::string dir = vorn_test::makeTempDir("ps-gs-page");
  vorn_test::writeFile(dir + "/job.ps", job);
  vorn_test::CommandResult r = vorn_test::runGhostscript(
      dir + "/job.ps", {"-sDEVICE=ppmraw", "-r" + std::to_string(dpi), "-o", dir + "/out.ppm"});
  EXPECT_EQ(r.status, 0) << r.out;
  return readPpm(vorn_test::readFile(dir + "/out.ppm"));
}

Pixmap rasterPage(const std::string& fixture, int page, int dpi) {
  std::unique_ptr<EngineDocument> doc = ps_test::openFixture(psimage(fixture));
  const uint8_t white[4] = {255, 255, 255, 0};
  SplashOutputDev raster(SplashPixelFormat::Rgb8, 1, false, white, true, false);
  raster.startDocument(doc->xref);
  doc->renderPage(&raster, page, dpi, dpi, 0, false, true, false, nullptr, nullptr);
  Pixmap p;
  SplashPixmap* pm = raster.pagePixmap();
  p.width = pm->width;
  p.height = pm->height;
  for (int y = 0; y < pm->height; ++y) p.rgb.append(reinterpret_cast<const char*>(pm->row(y)), 3 * pm->width);
  return p;
}

bool near(const unsigned char* a, const unsigned char* b, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}

// Function, axial and radial shadings drawn by the prolog agree with the raster device at
// sample points; the concentric radial shading with both extends paints its inner disc in
// the t0 colour (red) and the rest of the clip in the t1 colour (blue).
TEST(PSOutputDevImageGhostscript, ShadingsMatchTheRasterAtSamplePoints) {
  REQUIRE_GS();
  const int points[][2] = {{10, 10}, {50, 100}, {100, 100}, {150, 40}, {190, 190}, {30, 170}, {100, 25}};
  for (const char* level : {"level2", "level3"}) {
    for (int page : {1, 2, 3}) {
      SCOPED_TRACE(std::string(level) + " page " + std::to_string(page));
      const std::string job = print("shadings.pdf", level, "psPaperSize 200 200\n", page, page);
      EXPECT_NE(job.find(page == 1 ? "axialSH" : page == 2 ? "radialSH" : "funcSH"), std::string::npos);
      const Pixmap ours = rasterPage("shadings.pdf", page, 72);
      const Pixmap theirs = ghostscriptPage(job, 72);
      ASSERT_EQ(theirs.width, ours.width);
      ASSERT_EQ(theirs.height, ours.height);
      for (const auto& p : points) {
        EXPECT_TRUE(near(ours.at(p[0], p[1]), theirs.at(p[0], p[1]), 24))
            << p[0] << "," << p[1] << ": " << int(ours.at(p[0], p[1])[0]) << " " << int(theirs.at(p[0], p[1])[0]);
      }
      if (page == 2) {
        const unsigned char red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
        EXPECT_TRUE(near(theirs.at(100, 100), red, 8));
        EXPECT_TRUE(near(theirs.at(25, 25), blue, 8));
        EXPECT_TRUE(near(theirs.at(175, 100), blue, 8));
      }
    }
  }
  // At level2sep a CMYK shading is written and notes all four process colours.
  const std::string job = print("shadings.pdf", "level2sep", "", 4, 4);
  EXPECT_NE(job.find("axialSH"), std::string::npos);
  EXPECT_TRUE(ps_test::hasLine(job, "%%DocumentProcessColors: Cyan Magenta Yellow Black"));
}

// With preload a form used twice is defined once and called twice; a form without a usable
// bounding box is defined as nothing and reported.
TEST(PSOutputDevImage, PreloadedForms) {
  vorn_test::ErrorCapture errors;
  const std::string job = print("forms.pdf", "level2", "psPreload yes\n", 1, 1);
  const std::vector<std::string> defs = ps_test::linesStartingWith(job, "/f_");
  ASSERT_EQ(defs.size(), 2u) << job;
  const std::string good = defs[0].substr(1, defs[0].find(' ') - 1);
  const std::string bad = defs[1].substr(1, defs[1].find(' ') - 1);
  EXPECT_EQ(ps_test::countLines(job, good), 2);
  EXPECT_EQ(ps_test::countLines(job, bad), 1);
  EXPECT_NE(job.find(defs[1] + "\n} def\n"), std::string::npos);
  EXPECT_TRUE(errors.contains("Bad form bounding box"));
  // Without preload the forms are drawn where they are used.
  EXPECT_TRUE(ps_test::linesStartingWith(print("forms.pdf", "level2"), "/f_").empty());
  // A form's images come from arrays (its procedure runs where it is used), never from
  // the current file.
  const std::string images = print("forms.pdf", "level2", "psPreload yes\n", 2, 2);
  const size_t def = images.find("/f_");
  ASSERT_NE(def, std::string::npos);
  const std::string proc = images.substr(def, images.find("\n} def\n", def) - def);
  EXPECT_EQ(proc.find("currentfile"), std::string::npos) << proc;
  EXPECT_NE(proc.find("ImData_"), std::string::npos) << proc;
  EXPECT_NE(proc.find("<>]\n0\n"), std::string::npos) << proc;
}

// OPI comments: both versions bracket their proxies, the GrayMap continues on a "%%+" line,
// the resolution comment is spelt right, no value ends a comment line (the DSC check), and
// an inline image inside a 1.3 proxy has no byte count while an image XObject has its exact
// one.
TEST(PSOutputDevImage, OpiComments) {
  const std::string job = print("opi.pdf", "level2", "psOPI yes\n");
  EXPECT_TRUE(vorn_test::checkPostScriptText(job, "opi"));
  for (const char* line : {"%%BeginOPI: 2.0", "%%EndOPI", "%%BeginObject: image", "%%EndObject",
                           "%ALDImageGrayMap: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", "%%+ 16 17 18 19",
                           "%ALDImageResolution: 300 300", "%%BeginIncludedImage", "%%EndIncludedImage"}) {
    EXPECT_TRUE(ps_test::hasLine(job, line)) << line;
  }
  EXPECT_EQ(ps_test::countLines(job, "%%BeginObject: image"), 2);
  const std::vector<std::string> counts = ps_test::linesStartingWith(job, "%%BeginData: ");
  ASSERT_EQ(counts.size(), 1u);
  const size_t start = job.find(counts[0]) + counts[0].size() + 1;
  const size_t end = job.find("%%EndData\n", start);
  EXPECT_EQ(counts[0], "%%BeginData: " + std::to_string(end - start) + " Hex Bytes");
  // Without the setting there are no OPI comments.
  EXPECT_EQ(print("opi.pdf", "level2").find("%%BeginOPI"), std::string::npos);
}

TEST(PSOutputDevBands, BandArithmetic) {
  struct Case {
    int64_t width, height, bands, rows;
  };
  const Case cases[] = {
      {3508, 4958, 1, 4958},     // A3 at 300 dpi
      {2550, 3300, 1, 3300},     // letter
      {6000, 6000, 2, 3000},     //
      {4000000000LL, 4000000000LL, 800000000000LL, 1},  // no overflow on a huge box
      {0, 100, 0, 0},
  };
  for (const Case& c : cases) {
    int64_t bands = -1, rows = -1;
    PSOutputDev::bandLayout(c.width, c.height, 20000000, &bands, &rows);
    EXPECT_EQ(bands, c.bands) << c.width << "x" << c.height;
    EXPECT_EQ(rows, c.rows) << c.width << "x" << c.height;
  }
}

// Which pages the pre-scan sends to the bands, and what a band page holds.
TEST(PSOutputDevBands, PagesWithTransparencyBecomeBands) {
  const std::string band = "] concat\n/DeviceRGB setcolorspace\n<<\n  /ImageType 1\n";
  for (int page : {2, 3, 4, 6, 8}) {
    SCOPED_TRACE(page);
    const std::string job = pageText(print("transp.pdf", "level2", "", page, page));
    EXPECT_NE(job.find(band), std::string::npos);
    EXPECT_NE(job.find("    /RunLengthDecode filter\n>>\nimage\n"), std::string::npos);
    EXPECT_EQ(ps_test::countLines(job, "showpage"), 1);
  }
  for (int page : {1, 5, 7}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(pageText(print("transp.pdf", "level2", "", page, page)).find(band), std::string::npos);
  }
  // A page whose raster cannot be made is written as vector output, with one %%Page.
  vorn_test::ErrorCapture errors;
  const std::string job = print("huge.pdf", "level2");
  EXPECT_EQ(ps_test::linesStartingWith(job, "%%Page:").size(), 1u);
  EXPECT_EQ(job.find(band), std::string::npos);
  EXPECT_TRUE(errors.contains("written without transparency")) << errors.joined();
}

// Colour dropping reaches the bands: at level1sep the band planes of a transparency page
// hold no cyan, magenta or yellow (F18).
TEST(PSOutputDevBands, DroppedColoursReachTheBands) {
  REQUIRE_GS();
  for (bool drop : {true, false}) {
    SCOPED_TRACE(drop);
    const std::string job = print("transp.pdf", "level1sep", "", 2, 2, drop);
    EXPECT_NE(job.find("pdfIm1Sep\n"), std::string::npos);
    const std::string path = vorn_test::makeTempDir("ps-band-ink") + "/job.ps";
    vorn_test::writeFile(path, job);
    vorn_test::CommandResult r = vorn_test::runGhostscript(path, {"-sDEVICE=inkcov", "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.out;
    double c = -1, m = -1, y = -1, k = -1;
    std::istringstream in(r.out);
    in >> c >> m >> y >> k;
    if (drop) {
      EXPECT_EQ(c + m + y, 0) << r.out;
    } else {
      EXPECT_GT(c + m + y, 0) << r.out;
    }
  }
}

}  // namespace
