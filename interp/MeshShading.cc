/*
 * Reads the bit-packed data of PDF mesh shadings, types 4 to 7, into arrays of triangles or
 * patches. Each parse has MeshFormat take the packing from the dictionary, loads the functions,
 * pulls records through ShadingBitReader until the data ends or a limit is met, and last calls
 * initFromDict. A failure in the dictionary steps yields null, while a stream that breaks off
 * keeps the records that were complete. Copies of a shading share its arrays, so a change made
 * through one would show in the others.
 */
#include "interp/MeshShading.h"

#include <cmath>
#include <cstring>

#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "interp/Function.h"
#include "interp/ValueReading.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"

bool ShadingBitReader::readBits(int n, uint32_t* value) {
  // Masks are computed in 64 bits so that widths of 32 stay defined.
  auto mask = [](int bits) { return static_cast<uint32_t>((uint64_t(1) << bits) - 1); };
  // Bits left from the last byte sit at the low end of buffer_, and the request is cut from their
  // top.
  if (bitsLeft_ >= n) {
    *value = (static_cast<uint32_t>(buffer_) >> (bitsLeft_ - n)) & mask(n);
    bitsLeft_ -= n;
    return true;
  }
  // Starts with the leftover bits and appends bytes. Asking for 12 bits from the bytes AB CD with
  // nothing left over gives AB, then the top half of CD, so ABC; the 4 bits of D wait for the next
  // call.
  uint64_t v = static_cast<uint32_t>(buffer_) & mask(bitsLeft_);
  n -= bitsLeft_;
  bitsLeft_ = 0;
  while (n > 0) {
    int c = stream_->readByte();
    // At the end of the data the bits already gathered are dropped and *value is not written.
    if (c < 0) {
      bitsLeft_ = 0;
      return false;
    }
    buffer_ = c;
    if (n < 8) {
      v = (v << n) | static_cast<uint64_t>(c >> (8 - n));
      bitsLeft_ = 8 - n;
      n = 0;
    } else {
      v = (v << 8) | static_cast<uint64_t>(c);
      n -= 8;
    }
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

namespace {

bool isCoordinateWidth(int bits) {
  switch (bits) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32:
      return true;
    default:
      return false;
  }
}

bool isComponentWidth(int bits) {
  switch (bits) {
    case 1: case 2: case 4: case 8: case 12: case 16:
      return true;
    default:
      return false;
  }
}

bool isFlagWidth(int bits) { return bits == 2 || bits == 4 || bits == 8; }

// The packing of a mesh stream: bit widths and the Decode mapping of coordinates and
// colour components.
struct MeshFormat {
  int32_t coordBits = 0, compBits = 0, flagBits = 0;
  int32_t verticesPerRow = 0;
  double xMin = 0, yMin = 0, xScale = 0, yScale = 0;
  int components = 0;
  double cMin[kMaxColorComponents] = {};
  double cScale[kMaxColorComponents] = {};

  bool read(int type, PdfDict* dict) {
    if (!lookupInt(dict, "BitsPerCoordinate", &coordBits) || !isCoordinateWidth(coordBits)) {
      reportError(-1, "Missing or invalid BitsPerCoordinate in shading dictionary");
      return false;
    }
    if (!lookupInt(dict, "BitsPerComponent", &compBits) || !isComponentWidth(compBits)) {
      reportError(-1, "Missing or invalid BitsPerComponent in shading dictionary");
      return false;
    }
    // Lattice meshes carry no edge flags; their shape comes from the row length, and two vertices
    // a row are the least that span a cell.
    if (type == 5) {
      if (!lookupInt(dict, "VerticesPerRow", &verticesPerRow) || verticesPerRow < 2) {
        reportError(-1, "Missing or invalid VerticesPerRow in shading dictionary");
        return false;
      }
    } else if (!lookupInt(dict, "BitsPerFlag", &flagBits) || !isFlagWidth(flagBits)) {
      reportError(-1, "Missing or invalid BitsPerFlag in shading dictionary");
      return false;
    }
    ScopedValue dec;
    dict->lookupValue("Decode", dec.ptr());
    PdfArray* a = dec->isArray() ? dec->arrayValue() : nullptr;
    double d[4 + 2 * kMaxColorComponents];
    int len = a ? a->length() : 0;
    // Keeps the reads below within d. Six numbers are the least accepted: two coordinate ranges
    // and one component range.
    if (len > 4 + 2 * kMaxColorComponents) len = 4 + 2 * kMaxColorComponents;
    bool ok = a && a->length() >= 6;
    for (int i = 0; ok && i < len; ++i) ok = a->numberAt(i, &d[i]);
    if (!ok) {
      reportError(-1, "Missing or invalid Decode array in shading dictionary");
      return false;
    }
    // ldexp copes with a width of 32, where shifting an int would overflow. The largest raw value
    // maps to the upper Decode bound: at 8 bits with bounds 0 and 100, raw 255 gives 100.
    const double coordMax = std::ldexp(1.0, coordBits) - 1;
    const double compMax = std::ldexp(1.0, compBits) - 1;
    xMin = d[0];
    xScale = (d[1] - d[0]) / coordMax;
    yMin = d[2];
    yScale = (d[3] - d[2]) / coordMax;
    components = 0;
    // Each pair after the coordinates adds a component, so ten Decode entries make 3; an unpaired
    // last entry is ignored.
    for (int i = 0; 5 + 2 * i < len && i < kMaxColorComponents; ++i) {
      cMin[i] = d[4 + 2 * i];
      cScale[i] = (d[5 + 2 * i] - d[4 + 2 * i]) / compMax;
      components = i + 1;
    }
    return true;
  }

  bool readPoint(ShadingBitReader* r, double* x, double* y) const {
    uint32_t ux, uy;
    if (!r->readBits(coordBits, &ux) || !r->readBits(coordBits, &uy)) return false;
    *x = xMin + xScale * ux;
    *y = yMin + yScale * uy;
    return true;
  }

  bool readColor(ShadingBitReader* r, ColorComponents* color) const {
    for (int i = 0; i < components; ++i) {
      uint32_t c;
      if (!r->readBits(compBits, &c)) return false;
      color->c[i] = saturateToInt(cScale[i] * c * 65536.0 + cMin[i] * 65536.0);
    }
    return true;
  }
};

// Grows an array by doubling from 16 entries, up to limit entries; false when it may not
// grow further or the memory is refused.
template <typename T>
bool growArray(T** array, int32_t count, int32_t* capacity, int32_t limit) {
  // Success means that one entry may be written at index count. On failure neither *array nor
  // *capacity is changed.
  if (count < *capacity) return true;
  if (count >= limit) return false;
  int32_t next = *capacity == 0 ? 16 : *capacity * 2;
  if (next > limit) next = limit;
  T* p = static_cast<T*>(tryMemRealloc(*array, int64_t(next) * int64_t(sizeof(T))));
  if (!p) return false;
  *array = p;
  *capacity = next;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Triangle meshes

GfxGouraudTriangleShading::GfxGouraudTriangleShading(int typeA) : GfxShading(typeA) {}

// Copies the pointers, not the arrays; share_ is copied with them and decides in the destructor
// who frees.
GfxGouraudTriangleShading::GfxGouraudTriangleShading(const GfxGouraudTriangleShading& o)
    : GfxShading(o), vertices(o.vertices), vertexCount(o.vertexCount), triangles(o.triangles),
      triangleCount(o.triangleCount), funcs(o.funcs), share_(o.share_) {}

GfxGouraudTriangleShading::~GfxGouraudTriangleShading() {
  if (share_.last()) {
    memFree(vertices);
    memFree(triangles);
  }
}

GfxShading* GfxGouraudTriangleShading::parse(int type, PdfDict* dict, Stream* stream) {
  MeshFormat fmt;
  if (!fmt.read(type, dict)) return nullptr;
  GfxGouraudTriangleShading* s = new GfxGouraudTriangleShading(type);
  if (!readFunctions(dict, s->funcs.functions, &s->funcs.count, true)) {
    delete s;
    return nullptr;
  }

  int32_t vertexCapacity = 0, triangleCapacity = 0;
  // Counts the corners collected for a new triangle, 0 to 2, and becomes 3 once a stored triangle
  // exists that the next vertex can extend.
  int state = 0;
  stream->rewind();
  ShadingBitReader reader(stream);
  for (;;) {
    uint32_t flag = 0;
    GouraudVertex v;
    if (type == 4 && !reader.readBits(fmt.flagBits, &flag)) break;
    // A vertex cut off midway ends the mesh without being added.
    if (!fmt.readPoint(&reader, &v.x, &v.y) || !fmt.readColor(&reader, &v.color)) break;
    if (!growArray(&s->vertices, s->vertexCount, &vertexCapacity, limits::kMaxMeshVertices)) {
      reportError(-1, "Too many vertices in shading; the mesh is cut short");
      break;
    }
    const int32_t i = s->vertexCount;
    s->vertices[s->vertexCount++] = v;
    reader.flush();
    if (type != 4) continue;

    int32_t tri[3];
    if (state < 2) {
      ++state;
      continue;
    }
    if (state == 2) {
      tri[0] = i - 2;
      tri[1] = i - 1;
      tri[2] = i;
      state = 3;
    } else if (flag == 0) {
      // This vertex is already the first corner of a new triangle, so two more are needed; the
      // flags on those two are read but not used.
      state = 1;
      continue;
    } else {
      // Extends the mesh across an edge of the last triangle. After triangle 4 5 6, vertex 7 with
      // flag 1 gives 5 6 7, and with another non-zero flag 4 6 7. The loop only gets here once a
      // triangle was stored, so the index is valid.
      const int32_t* prev = s->triangles[s->triangleCount - 1];
      tri[0] = flag == 1 ? prev[1] : prev[0];
      tri[1] = prev[2];
      tri[2] = i;
    }
    if (!growArray(&s->triangles, s->triangleCount, &triangleCapacity, 2 * limits::kMaxMeshVertices)) {
      reportError(-1, "Too many triangles in shading; the mesh is cut short");
      break;
    }
    std::memcpy(s->triangles[s->triangleCount++], tri, sizeof tri);
  }
  stream->finish();

  if (type == 5) {
    const int32_t V = fmt.verticesPerRow;
    // An incomplete last row is dropped: 7 vertices at 3 a row make 2 rows and n = 1 * 2 * 2 = 4
    // triangles. With fewer than two rows the mesh has none.
    const int32_t rows = s->vertexCount / V;
    if (rows >= 2) {
      int64_t n = int64_t(rows - 1) * 2 * (V - 1);
      s->triangles = static_cast<int32_t(*)[3]>(memAllocN(static_cast<int>(n), sizeof(int32_t[3])));
      int32_t k = 0;
      for (int32_t r = 0; r < rows - 1; ++r) {
        for (int32_t c = 0; c < V - 1; ++c) {
          // a is the first vertex of a cell, which is split along the diagonal from a + 1 to a +
          // V. With V = 3 the first cell gives 0 1 3 and 1 3 4.
          const int32_t a = r * V + c;
          const int32_t t1[3] = {a, a + 1, a + V};
          const int32_t t2[3] = {a + 1, a + V, a + V + 1};
          std::memcpy(s->triangles[k++], t1, sizeof t1);
          std::memcpy(s->triangles[k++], t2, sizeof t2);
        }
      }
      s->triangleCount = k;
    }
  }

  if (!s->initFromDict(dict)) {
    delete s;
    return nullptr;
  }
  return s;
}

void GfxGouraudTriangleShading::vertexColor(int index, ColorComponents* color) const {
  const GouraudVertex& v = vertices[index];
  // With functions present, the first stored component is the parameter they take rather than a
  // colour, and it goes from 16.16 to a real number first.
  if (funcs.count == 0) {
    *color = v.color;
    return;
  }
  double in[kMaxColorComponents] = {};
  in[0] = fixedToReal(v.color.c[0]);
  evaluateFunctions(funcs.functions, funcs.count, in, color);
}

void GfxGouraudTriangleShading::triangleAt(int index, double* x0, double* y0, ColorComponents* color0,
                                           double* x1, double* y1, ColorComponents* color1, double* x2,
                                           double* y2, ColorComponents* color2) const {
  // An index out of range yields a triangle collapsed at the origin instead of a read past the
  // array.
  if (index < 0 || index >= triangleCount) {
    *x0 = *y0 = *x1 = *y1 = *x2 = *y2 = 0;
    *color0 = *color1 = *color2 = ColorComponents();
    return;
  }
  const int32_t* t = triangles[index];
  *x0 = vertices[t[0]].x;
  *y0 = vertices[t[0]].y;
  vertexColor(t[0], color0);
  *x1 = vertices[t[1]].x;
  *y1 = vertices[t[1]].y;
  vertexColor(t[1], color1);
  *x2 = vertices[t[2]].x;
  *y2 = vertices[t[2]].y;
  vertexColor(t[2], color2);
}

// ---------------------------------------------------------------------------------------
// Patch meshes

namespace {

struct GridPos {
  int8_t row, col;
};

// Where the stream's points go: a patch with its own edge (flag 0) and one that shares
// row 0 with the previous patch (flags 1 to 3); type 7 adds the four interior points.
const GridPos kFullBoundary[12] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                   {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
// The last eight entries of kFullBoundary; the shared edge supplies the first four.
const GridPos kSharedBoundary[8] = {{1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
const GridPos kInterior[4] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
// Colour [r][c] belongs to corner point [3r][3c]. The order follows the walk round the boundary,
// so [1][1] comes before [1][0].
const GridPos kFullColors[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
const GridPos kSharedColors[2] = {{1, 1}, {1, 0}};
// Row 0 and colours [0][0], [0][1] of a patch with flag 1, 2 or 3, from the previous patch.
const GridPos kSharedEdge[3][4] = {
    {{0, 3}, {1, 3}, {2, 3}, {3, 3}},
    {{3, 3}, {3, 2}, {3, 1}, {3, 0}},
    {{3, 0}, {2, 0}, {1, 0}, {0, 0}},
};
// The two ends of the matching kSharedEdge row, given as colour indices; the tables must stay in
// step.
const GridPos kSharedEdgeColors[3][2] = {
    {{0, 1}, {1, 1}},
    {{1, 1}, {1, 0}},
    {{1, 0}, {0, 0}},
};

// Interior control points of a Coons patch from its boundary.
void coonsInterior(double p[4][4]) {
  // The weights add up to 9, so an even grid stays even: with each coordinate equal to its column,
  // p[1][1] is (6 - 6 + 12 - 3) / 9 = 1. The other three apply the same formula from the other
  // corners. Only boundary points are read, so the four can be computed in any order.
  p[1][1] = (-4 * p[0][0] + 6 * (p[0][1] + p[1][0]) - 2 * (p[0][3] + p[3][0]) + 3 * (p[3][1] + p[1][3]) -
             p[3][3]) / 9;
  p[1][2] = (-4 * p[0][3] + 6 * (p[0][2] + p[1][3]) - 2 * (p[0][0] + p[3][3]) + 3 * (p[3][2] + p[1][0]) -
             p[3][0]) / 9;
  p[2][1] = (-4 * p[3][0] + 6 * (p[3][1] + p[2][0]) - 2 * (p[3][3] + p[0][0]) + 3 * (p[0][1] + p[2][3]) -
             p[0][3]) / 9;
  p[2][2] = (-4 * p[3][3] + 6 * (p[3][2] + p[2][3]) - 2 * (p[3][0] + p[0][3]) + 3 * (p[0][2] + p[2][0]) -
             p[0][0]) / 9;
}

}  // namespace

GfxPatchMeshShading::GfxPatchMeshShading(int typeA) : GfxShading(typeA) {}

GfxPatchMeshShading::GfxPatchMeshShading(const GfxPatchMeshShading& o)
    : GfxShading(o), patches(o.patches), patchCount(o.patchCount), funcs(o.funcs), share_(o.share_) {}

GfxPatchMeshShading::~GfxPatchMeshShading() {
  if (share_.last()) memFree(patches);
}

GfxShading* GfxPatchMeshShading::parse(int type, PdfDict* dict, Stream* stream) {
  MeshFormat fmt;
  if (!fmt.read(type, dict)) return nullptr;
  GfxPatchMeshShading* s = new GfxPatchMeshShading(type);
  if (!readFunctions(dict, s->funcs.functions, &s->funcs.count, true)) {
    delete s;
    return nullptr;
  }

  int32_t capacity = 0;
  stream->rewind();
  ShadingBitReader reader(stream);
  for (;;) {
    uint32_t flag;
    if (!reader.readBits(fmt.flagBits, &flag)) break;
    // A shared edge needs a previous patch, and only flags 0 to 3 exist.
    if (flag > 3 || (flag != 0 && s->patchCount == 0)) {
      reportError(-1, "Invalid patch flag %u in shading; the mesh ends", flag);
      break;
    }
    const bool full = flag == 0;
    const int boundary = full ? 12 : 8;
    // A type 7 patch with its own edge needs 16 points, which is the size of px and py; a type 6
    // patch with a shared edge reads 8 points and 2 colours.
    const int points = boundary + (type == 7 ? 4 : 0);
    const int colors = full ? 4 : 2;
    double px[16], py[16];
    ColorComponents pc[4];
    bool ok = true;
    for (int i = 0; ok && i < points; ++i) ok = fmt.readPoint(&reader, &px[i], &py[i]);
    for (int i = 0; ok && i < colors; ++i) ok = fmt.readColor(&reader, &pc[i]);
    if (!ok) break;
    if (!growArray(&s->patches, s->patchCount, &capacity, limits::kMaxMeshPatches)) {
      reportError(-1, "Too many patches in shading; the mesh is cut short");
      break;
    }
    // Taken after growArray, which can move the array. The entry is reset next because grown
    // memory is not initialised.
    GfxPatch& p = s->patches[s->patchCount];
    p = GfxPatch();
    const GridPos* where = full ? kFullBoundary : kSharedBoundary;
    for (int i = 0; i < boundary; ++i) {
      p.x[where[i].row][where[i].col] = px[i];
      p.y[where[i].row][where[i].col] = py[i];
    }
    for (int i = boundary; i < points; ++i) {
      p.x[kInterior[i - boundary].row][kInterior[i - boundary].col] = px[i];
      p.y[kInterior[i - boundary].row][kInterior[i - boundary].col] = py[i];
    }
    const GridPos* cwhere = full ? kFullColors : kSharedColors;
    for (int i = 0; i < colors; ++i) p.color[cwhere[i].row][cwhere[i].col] = pc[i];
    if (!full) {
      // patchCount does not include the new patch yet, so this is the one stored just before. With
      // flag 1 its column 3 becomes row 0 here: point [1][3] goes to [0][1].
      const GfxPatch& prev = s->patches[s->patchCount - 1];
      const GridPos* edge = kSharedEdge[flag - 1];
      for (int j = 0; j < 4; ++j) {
        p.x[0][j] = prev.x[edge[j].row][edge[j].col];
        p.y[0][j] = prev.y[edge[j].row][edge[j].col];
      }
      const GridPos* ce = kSharedEdgeColors[flag - 1];
      p.color[0][0] = prev.color[ce[0].row][ce[0].col];
      p.color[0][1] = prev.color[ce[1].row][ce[1].col];
    }
    ++s->patchCount;
    reader.flush();
  }
  stream->finish();

  // Type 6 data carries no interior points. Filling them in after the loop is early enough, since
  // shared edges take boundary points only.
  if (type == 6) {
    for (int i = 0; i < s->patchCount; ++i) {
      coonsInterior(s->patches[i].x);
      coonsInterior(s->patches[i].y);
    }
  }

  if (!s->initFromDict(dict)) {
    delete s;
    return nullptr;
  }
  return s;
}
