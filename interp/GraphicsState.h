// GraphicsState: everything that shapes drawing at one point of a content stream. The
// interpreter keeps a stack of them (pushCopy for q, popSaved for Q) and hands the top to
// every drawing operation; devices read the fields directly.
//
// Ownership: a state owns its colour spaces, patterns, transfer functions, dash array and
// path; it does not own its font or the saved state below it.
#pragma once
#include <cstdint>

#include "interp/ColorComponents.h"
#include "interp/GraphicsPath.h"

class Function;
class GfxColorSpace;
class GfxFont;
class GfxPattern;
class PdfValue;

enum BlendMode : int32_t {
  blendNormal = 0,
  blendMultiply = 1,
  blendScreen = 2,
  blendOverlay = 3,
  blendDarken = 4,
  blendLighten = 5,
  blendColorDodge = 6,
  blendColorBurn = 7,
  blendHardLight = 8,
  blendSoftLight = 9,
  blendDifference = 10,
  blendExclusion = 11,
  blendHue = 12,
  blendSaturation = 13,
  blendColor = 14,
  blendLuminosity = 15,
};

// The name of a blend mode as written in a PDF; "?" for a value that is no mode.
const char* blendModeName(int mode);

// A rectangle in default user space (points).
struct GfxBox {
  double x1, y1, x2, y2;
};

class GraphicsState {
 public:
  // The initial state of a page or form: the CTM maps the page box at the given resolution
  // and rotation (90, 180 or 270; anything else counts as 0); upsideDown selects a device y
  // axis that grows downward.
  GraphicsState(double hDPI, double vDPI, const GfxBox& pageBox, int rotate, bool upsideDown);
  ~GraphicsState();
  GraphicsState& operator=(const GraphicsState&) = delete;

  // A deep copy with saved null; the path is cloned when copyPath is set, otherwise the copy
  // starts with an empty path (pushCopy moves the path instead).
  GraphicsState* copy(bool copyPath) const;
  // q: a copy without a path copy linked to this one, which becomes saved; the path moves
  // to the new top.
  GraphicsState* pushCopy();
  // Q: hands path, current point and line start to the saved state, deletes this one and
  // returns the saved state; without a saved state returns this one unchanged.
  GraphicsState* popSaved();

  // Both setters limit each entry to -1e10..1e10 (NaN gives 0).
  void setMatrix(double a, double b, double c, double d, double e, double f);
  void concatMatrix(double a, double b, double c, double d, double e, double f);
  void translateMatrix(double dx, double dy);
  // Whether the CTM is finite and invertible: drawing that needs its inverse is skipped
  // when it is not.
  bool ctmIsInvertible() const;

  void transformPoint(double x, double y, double* dx, double* dy) const {
    *dx = ctm[0] * x + ctm[2] * y + ctm[4];
    *dy = ctm[1] * x + ctm[3] * y + ctm[5];
  }
  void transformDelta(double x, double y, double* dx, double* dy) const {
    *dx = ctm[0] * x + ctm[2] * y;
    *dy = ctm[1] * x + ctm[3] * y;
  }
  void textTransformPoint(double x, double y, double* ux, double* uy) const {
    *ux = textMatrix[0] * x + textMatrix[2] * y + textMatrix[4];
    *uy = textMatrix[1] * x + textMatrix[3] * y + textMatrix[5];
  }
  void textTransformDelta(double x, double y, double* ux, double* uy) const {
    *ux = textMatrix[0] * x + textMatrix[2] * y;
    *uy = textMatrix[1] * x + textMatrix[3] * y;
  }

  double widthToDevice(double w) const;
  double deviceFontSize() const;
  void fontToDeviceMatrix(double* m11, double* m12, double* m21, double* m22) const;
  // The clip box mapped back to user space. With a singular or non-finite CTM there is no
  // such box: the result is false and the bounds are all 0.
  bool userClipBounds(double* xMin, double* yMin, double* xMax, double* yMax) const;

  void clipBoxToPath();
  void clipBoxToStroke();
  void clipBoxToRect(double xMin, double yMin, double xMax, double yMax);

  // Each deletes the old object and takes the new one over.
  void replaceFillColorSpace(GfxColorSpace* space);
  void replaceStrokeColorSpace(GfxColorSpace* space);
  void replaceFillPattern(GfxPattern* pattern);
  void replaceStrokePattern(GfxPattern* pattern);
  void replaceTransfer(Function** functions);
  void replaceLineDash(double* dash, int length, double start);
  void resetPath();

  void advanceTextPoint(double tx, double ty);
  void moveCurrentPoint(double dx, double dy) {
    curX += dx;
    curY += dy;
  }

  // A blend mode from a name or an array of names; false when it is not understood.
  static bool readBlendMode(const PdfValue& value, BlendMode* mode);

  double hDPI, vDPI;
  double ctm[6];
  GfxBox pageBox;
  double pageWidth, pageHeight;
  int32_t rotate;

  GfxColorSpace* fillColorSpace;
  GfxColorSpace* strokeColorSpace;
  ColorComponents fillColor;
  ColorComponents strokeColor;
  GfxPattern* fillPattern;
  GfxPattern* strokePattern;
  BlendMode blendMode;
  double fillOpacity, strokeOpacity;
  int32_t fillOverprint, strokeOverprint;
  Function* transfer[4];

  double lineWidth;
  double* lineDash;
  int32_t lineDashLength;
  double lineDashStart;
  int32_t flatness;
  int32_t lineJoin;
  int32_t lineCap;
  double miterLimit;
  int32_t strokeAdjust;

  GfxFont* font;
  double fontSize;
  double textMatrix[6];
  double charSpacing, wordSpacing;
  double horizScaling;
  double leading, rise;
  int32_t renderMode;

  GraphicsPath* path;
  double curX, curY;
  double lineX, lineY;

  double clipXMin, clipYMin, clipXMax, clipYMax;

  GraphicsState* saved;

 private:
  GraphicsState(const GraphicsState& other, bool copyPath);
  void shrinkClipBox(double xMin, double yMin, double xMax, double yMax);
  void pathDeviceBounds(double* xMin, double* yMin, double* xMax, double* yMax) const;
};
