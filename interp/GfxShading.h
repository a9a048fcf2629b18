// Shadings: the common dictionary entries (GfxShading), the three shadings defined by
// functions of position (types 1 to 3), and the factory for all seven types (the mesh
// shadings, types 4 to 7, are in MeshShading.h).
#pragma once
#include <cstdint>

#include "interp/ColorComponents.h"

class Function;
class GfxColorSpace;
class PdfDict;
class PdfValue;

class GfxShading {
 public:
  explicit GfxShading(int type);
  virtual ~GfxShading();
  GfxShading& operator=(const GfxShading&) = delete;

  virtual GfxShading* clone() const = 0;

  // A shading of any type from a dictionary or a stream, or null after a report.
  static GfxShading* parse(const PdfValue& value);
  // Reads ColorSpace, Background and BBox; false only when the colour space is bad.
  bool initFromDict(PdfDict* dict);

  // Reads the Function entry (one function or an array of at most 32) into functions;
  // false after a report. A null or absent entry gives no functions when allowMissing.
  static bool readFunctions(PdfDict* dict, Function** functions, int* count, bool allowMissing);
  // The colour of the function outputs at the given inputs: each function writes its
  // outputs from position i on, into its own buffer first, so that only what fits the 32
  // components is copied. inputs holds kMaxColorComponents reals.
  static void evaluateFunctions(Function* const* functions, int count, const double* inputs,
                                ColorComponents* color);

  int32_t type;
  GfxColorSpace* colorSpace = nullptr;
  ColorComponents background;
  bool hasBackground = false;
  double bboxXMin = 0, bboxYMin = 0, bboxXMax = 0, bboxYMax = 0;
  bool hasBBox = false;

 protected:
  GfxShading(const GfxShading& other);
};

// Functions owned by a shading: up to 32 and their count, cloned with the shading.
struct ShadingFunctions {
  ShadingFunctions() = default;
  ShadingFunctions(const ShadingFunctions& other);
  ~ShadingFunctions();
  ShadingFunctions& operator=(const ShadingFunctions&) = delete;

  Function* functions[kMaxColorComponents] = {};
  int32_t count = 0;
};

class GfxFunctionShading : public GfxShading {
 public:
  GfxFunctionShading();
  GfxShading* clone() const override { return new GfxFunctionShading(*this); }
  static GfxShading* parse(PdfDict* dict);
  void colorAt(double x, double y, ColorComponents* color) const;

  double x0, y0, x1, y1;
  double matrix[6];
  ShadingFunctions funcs;
};

// Axial (type 2) and radial (type 3) shadings share their parameter domain, functions and
// extension flags.
class GfxAxialShading : public GfxShading {
 public:
  GfxAxialShading();
  GfxShading* clone() const override { return new GfxAxialShading(*this); }
  static GfxShading* parse(PdfDict* dict);
  void colorAt(double t, ColorComponents* color) const;
  // The colour at s along the axis: 0 is its start (t0), 1 its end (t1); the end colours
  // hold beyond.
  void colorAtParameter(double s, ColorComponents* color) const {
    colorAt(s < 0 ? t0 : (s > 1 ? t1 : t0 + (t1 - t0) * s), color);
  }
  // The range of the axis parameter over the corners of a box, for the axis direction
  // dx, dy (not both 0), held to 0..1 at an end that does not extend.
  void parameterRange(double dx, double dy, double xMin, double yMin, double xMax, double yMax, double* tMin,
                      double* tMax) const;

  double x0, y0, x1, y1;
  double t0, t1;
  ShadingFunctions funcs;
  bool extendStart, extendEnd;
};

class GfxRadialShading : public GfxShading {
 public:
  GfxRadialShading();
  GfxShading* clone() const override { return new GfxRadialShading(*this); }
  static GfxShading* parse(PdfDict* dict);
  void colorAt(double t, ColorComponents* color) const;
  // The colour of the circle at s: 0 the start circle (t0), 1 the end circle (t1), the
  // function's input held within t0..t1.
  void colorAtParameter(double s, ColorComponents* color) const;

  double x0, y0, r0, x1, y1, r1;
  double t0, t1;
  ShadingFunctions funcs;
  bool extendStart, extendEnd;
};
