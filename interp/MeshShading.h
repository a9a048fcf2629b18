// Mesh shadings (types 4 to 7): free-form and lattice Gouraud triangles, Coons and
// tensor-product patches, decoded completely from the shading's packed stream when parsed.
#pragma once
#include <cstdint>

#include "foundation/SharedCount.h"
#include "interp/GfxShading.h"

class Stream;

// Big-endian bit fields from a stream, at most one byte ahead.
class ShadingBitReader {
 public:
  explicit ShadingBitReader(Stream* stream) : stream_(stream) {}
  // The next n bits (0 to 32), most significant first; false at the end of the stream.
  bool readBits(int n, uint32_t* value);
  // Continues at the next byte.
  void flush() {
    buffer_ = 0;
    bitsLeft_ = 0;
  }

 private:
  Stream* stream_;
  int32_t buffer_ = 0;
  int32_t bitsLeft_ = 0;
};

struct GouraudVertex {
  double x, y;
  ColorComponents color;
};

class GfxGouraudTriangleShading : public GfxShading {
 public:
  explicit GfxGouraudTriangleShading(int type);
  ~GfxGouraudTriangleShading() override;
  GfxShading* clone() const override { return new GfxGouraudTriangleShading(*this); }
  static GfxShading* parse(int type, PdfDict* dict, Stream* stream);

  // The three vertices of a triangle; with functions, each colour is the functions' output
  // at t = component 0.
  void triangleAt(int index, double* x0, double* y0, ColorComponents* color0, double* x1, double* y1,
                  ColorComponents* color1, double* x2, double* y2, ColorComponents* color2) const;

  // Vertices and triangles are shared by the copies of the shading.
  GouraudVertex* vertices = nullptr;
  int32_t vertexCount = 0;
  int32_t (*triangles)[3] = nullptr;
  int32_t triangleCount = 0;
  ShadingFunctions funcs;

 private:
  SharedCount share_;
  GfxGouraudTriangleShading(const GfxGouraudTriangleShading& other);
  void vertexColor(int index, ColorComponents* color) const;
};

struct GfxPatch {
  double x[4][4];
  double y[4][4];
  ColorComponents color[2][2];
};

class GfxPatchMeshShading : public GfxShading {
 public:
  explicit GfxPatchMeshShading(int type);
  ~GfxPatchMeshShading() override;
  GfxShading* clone() const override { return new GfxPatchMeshShading(*this); }
  static GfxShading* parse(int type, PdfDict* dict, Stream* stream);

  GfxPatch* patches = nullptr;  // shared by the copies of the shading
  int32_t patchCount = 0;
  ShadingFunctions funcs;

 private:
  SharedCount share_;
  GfxPatchMeshShading(const GfxPatchMeshShading& other);
};
