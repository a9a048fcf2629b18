/*
 * Parses patterns and shadings from PDF text and checks the objects built: defaults, colours, mesh
 * geometry and the messages for bad entries. The parse helpers return null for a refused
 * dictionary, while lesser faults are reported and the object is still made. Meshes are written as
 * raw stream bytes, so their tests follow data from packed bit fields through Decode to vertices,
 * triangles or patches. Colours are fixed point with 65536 as 1. Casts to a concrete class depend
 * on the type number given in the text.
 */
#include <array>
#include <memory>
#include <vector>

#include "interp/GfxColorSpace.h"
#include "interp/GfxPattern.h"
#include "interp/GfxShading.h"
#include "interp/InterpTestUtil.h"
#include "interp/MeshShading.h"
#include "reader/MemStream.h"
#include "support/TestSupport.h"

using vorn_test::ErrorCapture;
using vorn_test::ParsedValue;

namespace {

// The caller owns the result, and the parsed text is released before the caller sees it. Whatever
// the shading still needs from it must be held by the shading itself.
std::unique_ptr<GfxShading> parseShading(const std::string& text) {
  ParsedValue p(text);
  return std::unique_ptr<GfxShading>(GfxShading::parse(p.v));
}

std::unique_ptr<GfxPattern> parsePattern(const std::string& text) {
  ParsedValue p(text);
  return std::unique_ptr<GfxPattern>(GfxPattern::parse(p.v));
}

// A linear ramp from 0 to 1, so the expected output equals the input.
const char* kRamp = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
const int32_t kOne = 65536;

// The bytes travel as a std::string, since they may contain zeros. No separator precedes
// "endstream", because an extra byte there could be read as mesh data.
std::string mesh(const std::string& entries, const std::string& bytes) {
  return "<< /ColorSpace /DeviceGray " + entries + " >> stream " + bytes + "endstream";
}

}  // namespace

TEST(PatternTest, Tiling) {
  ErrorCapture errors;
  auto p = parsePattern("<< /PatternType 1 /Resources << >> >> stream q Q endstream");
  ASSERT_NE(p, nullptr);
  auto* t = static_cast<GfxTilingPattern*>(p.get());
  // None of these entries is in the dictionary. Each gets a default of 1 and a message, and the
  // pattern is still built.
  EXPECT_EQ(t->bbox[2], 1);
  EXPECT_EQ(t->xStep, 1);
  EXPECT_EQ(t->yStep, 1);
  EXPECT_TRUE(t->resources.isDict());
  EXPECT_TRUE(t->contentStream.isStream());
  for (const char* m : {"Invalid or missing PaintType in pattern", "Invalid or missing TilingType in pattern",
                        "Invalid or missing BBox in pattern", "Invalid or missing XStep in pattern",
                        "Invalid or missing YStep in pattern"}) {
    EXPECT_TRUE(errors.contains(m)) << m;
  }
  // A clone must keep a usable content stream of its own, as both patterns are destroyed at the
  // end of the test.
  std::unique_ptr<GfxPattern> copy(p->clone());
  EXPECT_TRUE(static_cast<GfxTilingPattern*>(copy.get())->contentStream.isStream());

  auto b = parsePattern("<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 /a 10] /XStep 5 /YStep 6"
                        " /Matrix [2 0 0 2 1 1] >> stream x endstream");
  ASSERT_NE(b, nullptr);
  auto* tb = static_cast<GfxTilingPattern*>(b.get());
  // The name in third place is replaced by 1, and the valid 10 after it is kept: a bad element
  // doesn't discard the whole box.
  EXPECT_EQ(tb->bbox[2], 1);
  EXPECT_EQ(tb->bbox[3], 10);
  EXPECT_EQ(tb->paintType, 2);
  EXPECT_EQ(tb->matrix[4], 1);
  // Absent resources stay null and are not turned into an empty dictionary.
  EXPECT_TRUE(tb->resources.isNull());

  EXPECT_EQ(parsePattern("<< /PatternType 1 /Resources << >> >>"), nullptr);  // must be a stream
  EXPECT_EQ(parsePattern("<< /PatternType 3 >>"), nullptr);
  EXPECT_EQ(parsePattern("[1 2]"), nullptr);
}

TEST(PatternTest, ShadingPattern) {
  auto p = parsePattern(std::string("<< /PatternType 2 /Matrix [1 0 0 1 5 5] /Shading << /ShadingType 2 "
                                    "/ColorSpace /DeviceGray /Coords [0 0 1 0] /Function ") + kRamp + " >> >>");
  ASSERT_NE(p, nullptr);
  auto* sp = static_cast<GfxShadingPattern*>(p.get());
  EXPECT_EQ(sp->shading->type, 2);
  EXPECT_EQ(sp->matrix[5], 5);
  std::unique_ptr<GfxPattern> copy(p->clone());
  // Both patterns delete what they own, so the copy needs a shading of its own and not a shared
  // pointer.
  EXPECT_EQ(static_cast<GfxShadingPattern*>(copy.get())->shading->type, 2);
  // A shading that can't be parsed makes the pattern fail as well.
  EXPECT_EQ(parsePattern("<< /PatternType 2 /Shading << /ShadingType 9 >> >>"), nullptr);
}

TEST(ShadingTest, FunctionAxialRadial) {
  auto f1 = parseShading(std::string("<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 2 0 1] "
                                     "/Function << /FunctionType 4 /Domain [0 2 0 1] /Range [0 1] >> stream "
                                     "{ add 3 div } endstream >>"));
  ASSERT_NE(f1, nullptr);
  auto* fs = static_cast<GfxFunctionShading*>(f1.get());
  // Domain lists both x limits before the y limits, so 2 belongs to x and 1 to y.
  EXPECT_EQ(fs->x1, 2);
  EXPECT_EQ(fs->y1, 1);
  ColorComponents c;
  fs->colorAt(2, 1, &c);
  // The program computes (2 + 1) / 3 = 1 at the far corner of the domain.
  EXPECT_EQ(c.c[0], kOne);

  // Three one-output functions and one three-output function give the same colour.
  std::string three = std::string("[") + kRamp + kRamp + kRamp + "]";
  auto a3 = parseShading("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function " + three + " >>");
  auto a1 = parseShading("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Extend [true false] "
                         "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> >>");
  ASSERT_NE(a3, nullptr);
  ASSERT_NE(a1, nullptr);
  ColorComponents c3, c1;
  static_cast<GfxAxialShading*>(a3.get())->colorAt(0.5, &c3);
  static_cast<GfxAxialShading*>(a1.get())->colorAt(0.5, &c1);
  for (int i = 0; i < 3; ++i) {
    // With an array, function i supplies component i, and each ramp gives 0.5 at 0.5, or 32768.
    EXPECT_EQ(c3.c[i], kOne / 2);
    EXPECT_EQ(c1.c[i], kOne / 2);
  }
  EXPECT_TRUE(static_cast<GfxAxialShading*>(a1.get())->extendStart);
  EXPECT_FALSE(static_cast<GfxAxialShading*>(a1.get())->extendEnd);

  // Identity functions write 32 outputs each: only what fits the 32 components is kept.
  auto id = parseShading("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 0 0 0 1] "
                         "/Function [/Identity /Identity] >>");
  ASSERT_NE(id, nullptr);
  ColorComponents ci;
  static_cast<GfxRadialShading*>(id.get())->colorAt(0.25, &ci);
  // The second function's outputs start one component after the first's, so both leading
  // components hold 0.25, or 16384. Written in full they would reach index 32, one past the end.
  EXPECT_EQ(ci.c[0], kOne / 4);
  EXPECT_EQ(ci.c[1], kOne / 4);
  EXPECT_EQ(ci.c[31], 0);
  std::unique_ptr<GfxShading> copy(id->clone());
  static_cast<GfxRadialShading*>(copy.get())->colorAt(0.25, &ci);
  EXPECT_EQ(ci.c[0], kOne / 4);
}

TEST(ShadingTest, CommonEntriesAndErrors) {
  ErrorCapture errors;
  auto s = parseShading(std::string("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Background [1 0 0] "
                                    "/BBox [0 0 10 10] /Function ") + kRamp + " >>");
  ASSERT_NE(s, nullptr);
  // Three background numbers don't fit a space with one component. The entry is reported and
  // dropped, and the shading survives without it.
  EXPECT_FALSE(s->hasBackground);
  EXPECT_TRUE(s->hasBBox);
  EXPECT_EQ(s->bboxXMax, 10);
  EXPECT_TRUE(errors.contains("Bad Background in shading dictionary"));
  auto bg = parseShading(std::string("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Background [0.5] "
                                     "/Function ") + kRamp + " >>");
  ASSERT_NE(bg, nullptr);
  EXPECT_TRUE(bg->hasBackground);
  EXPECT_EQ(bg->background.c[0], kOne / 2);

  // One function more than the 32 colour components can take. The closing bracket is added where
  // the text is used.
  std::string fns = "[";
  for (int i = 0; i < 33; ++i) fns += kRamp;
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1] /Function /Identity >>",
       "Missing or invalid Coords in shading dictionary"},
      {"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function " + fns + "] >>",
       "Invalid Function array in shading dictionary"},
      {"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] >>", "Expected function dictionary or stream"},
      {"<< /ShadingType 2 /ColorSpace /Nope /Coords [0 0 1 0] /Function /Identity >>",
       "Bad color space in shading dictionary"},
      {"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /BBox [1 2] /Function /Identity >>",
       "Bad BBox in shading dictionary"},
      {"<< /ShadingType 4 /ColorSpace /DeviceGray >>", "Invalid Type 4 shading object"},
      {"<< /ShadingType 8 >>", "Unimplemented shading type 8"},
      {"<< /ShadingType 2.0 >>", "Invalid ShadingType in shading dictionary"},
  };
  for (const Case& c : cases) {
    ErrorCapture e;
    auto sh = parseShading(c.text);
    // A bad BBox is the one fault in this table that is not fatal: it is reported and the shading
    // is still returned. The other faults give null.
    if (c.message == "Bad BBox in shading dictionary") {
      EXPECT_NE(sh, nullptr);
    } else {
      EXPECT_EQ(sh, nullptr) << c.text;
    }
    EXPECT_TRUE(e.contains(c.message)) << c.text << "\n" << e.joined();
  }
}

TEST(ShadingBitReaderTest, ReadsBigEndianFields) {
  // The length is passed explicitly as 8, which leaves out the literal's terminating zero.
  const char bytes[] = "\xAB\xCD\xEF\x01\x23\x45\x67\x89";
  PdfValue none;
  MemStream s(bytes, 0, 8, none);
  ShadingBitReader r(&s);
  uint32_t v;
  ASSERT_TRUE(r.readBits(4, &v));
  EXPECT_EQ(v, 0xAu);
  // The field crosses a byte boundary: B is the rest of the first byte and C the top half of the
  // second.
  ASSERT_TRUE(r.readBits(8, &v));
  EXPECT_EQ(v, 0xBCu);
  // Reading zero bits succeeds, gives 0 and uses up no input.
  ASSERT_TRUE(r.readBits(0, &v));
  EXPECT_EQ(v, 0u);
  // Drops the unread D, so the next field starts at the byte EF.
  r.flush();
  ASSERT_TRUE(r.readBits(32, &v));
  EXPECT_EQ(v, 0xEF012345u);
  ASSERT_TRUE(r.readBits(12, &v));
  EXPECT_EQ(v, 0x678u);
  // Four bits remain, the final 9. A field that doesn't fit must fail instead of returning a
  // shortened value.
  EXPECT_FALSE(r.readBits(8, &v));
}

TEST(MeshShadingTest, FreeFormTriangles) {
  // Flag, x, y, gray: one byte each, Decode [0 255 0 255 0 1].
  auto build = [](const std::string& vertices) {
    return parseShading(mesh("/ShadingType 4 /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                             "/Decode [0 255 0 255 0 1]", vertices));
  };
  // The explicit lengths are needed because a string made from a plain literal would end at its
  // first zero byte. The vertices are (0, 0), (255, 0) and (0, 255), with gray 0, 0x80 and 0xFF.
  const std::string first = std::string("\x00\x00\x00\x00", 4) + std::string("\x00\xff\x00\x80", 4) +
                            std::string("\x00\x00\xff\xff", 4);
  struct Case {
    std::string more;
    // Vertex indices of the expected triangles. Flag 1 continues from the last two corners, giving
    // 1 2 3, and flag 2 from the first and last, giving 0 2 3. Flag 0 starts afresh and takes
    // three whole vertices, whose later flags don't matter here.
    std::vector<std::array<int, 3>> triangles;
  } cases[] = {
      {"", {{0, 1, 2}}},
      {std::string("\x01\x10\x10\x10", 4), {{0, 1, 2}, {1, 2, 3}}},
      {std::string("\x02\x10\x10\x10", 4), {{0, 1, 2}, {0, 2, 3}}},
      {std::string("\x00\x10\x10\x10", 4) + std::string("\x00\x11\x11\x11\x00\x12\x12\x12", 8),
       {{0, 1, 2}, {3, 4, 5}}},
      {std::string("\x00\x10", 2), {{0, 1, 2}}},  // a partial vertex is dropped
  };
  for (const Case& c : cases) {
    auto s = build(first + c.more);
    ASSERT_NE(s, nullptr);
    auto* g = static_cast<GfxGouraudTriangleShading*>(s.get());
    ASSERT_EQ(g->triangleCount, static_cast<int>(c.triangles.size()));
    for (size_t i = 0; i < c.triangles.size(); ++i) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(g->triangles[i][k], c.triangles[i][k]);
    }
  }
  auto s = build(first);
  auto* g = static_cast<GfxGouraudTriangleShading*>(s.get());
  double x[3], y[3];
  ColorComponents col[3];
  g->triangleAt(0, &x[0], &y[0], &col[0], &x[1], &y[1], &col[1], &x[2], &y[2], &col[2]);
  EXPECT_EQ(x[1], 255);
  EXPECT_EQ(y[2], 255);
  // Integer division gives 32896 where the exact value is about 32896.5, so the conversion must
  // drop the fraction.
  EXPECT_EQ(col[1].c[0], 0x80 * kOne / 255);
  EXPECT_EQ(col[2].c[0], kOne);
  std::unique_ptr<GfxShading> copy(s->clone());
  EXPECT_EQ(static_cast<GfxGouraudTriangleShading*>(copy.get())->triangleCount, 1);
}

TEST(MeshShadingTest, LatticeAndFunctions) {
  // 4-bit coordinates share a byte; the component takes the next; vertices start on bytes.
  std::string bytes;
  // Vertex i has x = i and y = 15 - i packed in one byte, then i * 40 as its component. The
  // largest is 240, so it still fits a byte.
  for (int i = 0; i < 7; ++i) {
    bytes += static_cast<char>((i << 4) | (15 - i));
    bytes += static_cast<char>(i * 40);
  }
  auto s = parseShading(mesh(std::string("/ShadingType 5 /BitsPerCoordinate 4 /BitsPerComponent 8 /VerticesPerRow 3 "
                                         "/Decode [0 15 0 15 0 1] /Function ") + kRamp, bytes));
  ASSERT_NE(s, nullptr);
  auto* g = static_cast<GfxGouraudTriangleShading*>(s.get());
  EXPECT_EQ(g->vertexCount, 7);
  // Seven vertices at three per row make two full rows. The two cells between them give two
  // triangles each. The seventh vertex is counted but no triangle uses it, so index 5 is the last
  // corner.
  EXPECT_EQ(g->triangleCount, 4);
  EXPECT_EQ(g->vertices[1].x, 1);
  EXPECT_EQ(g->vertices[1].y, 14);
  EXPECT_EQ(g->triangles[3][2], 5);
  double x0, y0, x1, y1, x2, y2;
  ColorComponents c0, c1, c2;
  g->triangleAt(0, &x0, &y0, &c0, &x1, &y1, &c1, &x2, &y2, &c2);
  // With a function present the stored component is its input, and triangleAt returns the
  // evaluated colour. The ramp leaves 40 / 255 as it is, about 10280 in fixed point.
  EXPECT_EQ(c1.c[0], saturateToInt(40.0 / 255 * 65536));

  ErrorCapture errors;
  // A cell needs two vertices along a row, so a row length below 2 is refused.
  for (const char* vpr : {"1", "0", "-3"}) {
    EXPECT_EQ(parseShading(mesh(std::string("/ShadingType 5 /BitsPerCoordinate 4 /BitsPerComponent 8 /VerticesPerRow ") +
                                    vpr + " /Decode [0 15 0 15 0 1]", bytes)),
              nullptr);
  }
  EXPECT_TRUE(errors.contains("Missing or invalid VerticesPerRow in shading dictionary"));
  // Fewer vertices than one row make no triangles.
  auto one = parseShading(mesh("/ShadingType 5 /BitsPerCoordinate 4 /BitsPerComponent 8 /VerticesPerRow 9 "
                               "/Decode [0 15 0 15 0 1]", bytes));
  ASSERT_NE(one, nullptr);
  // Too little data is no reason for refusal: the shading exists and simply has nothing to draw.
  EXPECT_EQ(static_cast<GfxGouraudTriangleShading*>(one.get())->triangleCount, 0);
}

TEST(MeshShadingTest, DictionaryErrors) {
  struct Case {
    // Each case spoils one entry and keeps the other required ones valid, so the message can be
    // tied to that entry. Widths outside the permitted set fail even when they are smaller than an
    // allowed one, as with 7 bits.
    const char* entries;
    const char* message;
  } cases[] = {
      {"/ShadingType 4 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1]",
       "Missing or invalid BitsPerCoordinate in shading dictionary"},
      {"/ShadingType 4 /BitsPerCoordinate 7 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1]",
       "Missing or invalid BitsPerCoordinate in shading dictionary"},
      {"/ShadingType 4 /BitsPerCoordinate 33 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1]",
       "Missing or invalid BitsPerCoordinate in shading dictionary"},
      {"/ShadingType 6 /BitsPerCoordinate 8 /BitsPerComponent 32 /BitsPerFlag 8 /Decode [0 1 0 1 0 1]",
       "Missing or invalid BitsPerComponent in shading dictionary"},
      {"/ShadingType 6 /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 3 /Decode [0 1 0 1 0 1]",
       "Missing or invalid BitsPerFlag in shading dictionary"},
      {"/ShadingType 7 /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0]",
       "Missing or invalid Decode array in shading dictionary"},
      {"/ShadingType 7 /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 /x]",
       "Missing or invalid Decode array in shading dictionary"},
  };
  for (const Case& c : cases) {
    ErrorCapture errors;
    EXPECT_EQ(parseShading(mesh(c.entries, "")), nullptr) << c.entries;
    EXPECT_TRUE(errors.contains(c.message)) << c.entries << "\n" << errors.joined();
  }
}

namespace {
// A patch in the packed form of a type 6 stream with 8-bit coordinates and one component:
// the flag, the points and the colours.
std::string patchBytes(int flag, const std::vector<std::pair<int, int>>& points, const std::vector<int>& colors) {
  std::string s(1, static_cast<char>(flag));
  for (auto& p : points) {
    s += static_cast<char>(p.first);
    s += static_cast<char>(p.second);
  }
  for (int c : colors) s += static_cast<char>(c);
  return s;
}
const char* kPatchEntries = "/ShadingType 6 /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                            "/Decode [0 255 0 255 0 1]";
}  // namespace

TEST(MeshShadingTest, CoonsPatches) {
  // A straight 4 x 4 grid (columns x = 0, 3, 6, 9; rows y = 0, 3, 6, 9) in boundary order.
  std::vector<std::pair<int, int>> boundary = {{0, 0}, {0, 3}, {0, 6}, {0, 9}, {3, 9}, {6, 9},
                                               {9, 9}, {9, 6}, {9, 3}, {9, 0}, {6, 0}, {3, 0}};
  // The colours belong to the corners in boundary order: 0 at (0, 0), 85 at (0, 9), 170 at (9, 9)
  // and 255 at (9, 0).
  std::string bytes = patchBytes(0, boundary, {0, 85, 170, 255});
  // A second patch sharing the previous patch's row 3 (flag 2).
  bytes += patchBytes(2, {{20, 9}, {20, 6}, {20, 3}, {20, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0}}, {7, 8});
  auto s = parseShading(mesh(kPatchEntries, bytes));
  ASSERT_NE(s, nullptr);
  auto* m = static_cast<GfxPatchMeshShading*>(s.get());
  ASSERT_EQ(m->patchCount, 2);
  const GfxPatch& p = m->patches[0];
  // The four inner points are not in the stream and are computed from the boundary. On an evenly
  // spaced grid they must land on the grid, so [1][1] is (3, 3). The first index follows x and the
  // second y, as [2][1] and [1][2] show.
  EXPECT_DOUBLE_EQ(p.x[1][1], 3);
  EXPECT_DOUBLE_EQ(p.y[1][1], 3);
  EXPECT_DOUBLE_EQ(p.x[2][1], 6);
  EXPECT_DOUBLE_EQ(p.y[1][2], 6);
  EXPECT_EQ(p.color[1][1].c[0], saturateToInt(170 / 255.0 * 65536));
  const GfxPatch& q = m->patches[1];
  for (int j = 0; j < 4; ++j) {
    // The shared edge runs backwards in the new patch: its point [0][0] is the old [3][3] at (9,
    // 9), and [0][3] is the old [3][0] at (9, 0).
    EXPECT_EQ(q.x[0][j], p.x[3][3 - j]);
    EXPECT_EQ(q.y[0][j], p.y[3][3 - j]);
  }
  // Colours on the shared edge are inherited in the same reversed order, 170 and then 255. The
  // stream's own two colours fill the remaining corners, starting with 7 at [1][1].
  EXPECT_EQ(q.color[0][0].c[0], p.color[1][1].c[0]);
  EXPECT_EQ(q.color[0][1].c[0], p.color[1][0].c[0]);
  EXPECT_EQ(q.color[1][1].c[0], saturateToInt(7 / 255.0 * 65536));

  // A first patch without a previous one, or a flag above 3, ends the mesh.
  ErrorCapture errors;
  // Flag 1 asks for an edge of a patch that doesn't exist. The result is a shading with no
  // patches, not null.
  auto firstShared = parseShading(mesh(kPatchEntries, patchBytes(1, std::vector<std::pair<int, int>>(8), {0, 0})));
  ASSERT_NE(firstShared, nullptr);
  EXPECT_EQ(static_cast<GfxPatchMeshShading*>(firstShared.get())->patchCount, 0);
  auto badFlag = parseShading(mesh(kPatchEntries, patchBytes(0, boundary, {0, 0, 0, 0}) +
                                                      patchBytes(4, std::vector<std::pair<int, int>>(8), {0, 0})));
  ASSERT_NE(badFlag, nullptr);
  // The valid patch read before the bad flag is kept.
  EXPECT_EQ(static_cast<GfxPatchMeshShading*>(badFlag.get())->patchCount, 1);
  EXPECT_TRUE(errors.contains("Invalid patch flag"));
}
