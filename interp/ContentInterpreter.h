// ContentInterpreter: runs PDF content streams (a page's contents, form XObjects, tiling
// pattern cells, soft-mask groups, annotation appearances) against an OutputDev. Operands
// and operators come from the value parser; each operator is checked against a constant
// table (name, operand count and kinds) and its handler changes the current GraphicsState
// and tells the device. Problems are reported with the byte position in the content stream
// and the next operator runs; a faulty operator is skipped whole.
//
// The implementation is split by operator family: ContentInterpreter.cc (core: table,
// operator loop, state stack, construction), ContentPathOperators.cc (state, colour, path
// and clip operators), ContentTextOperators.cc (text state and text objects),
// ContentXObjects.cc (images, forms, groups, soft masks, gs, marked content) and
// ContentShading.cc (pattern and shading fills).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "interp/ColorComponents.h"
#include "interp/GraphicsState.h"
#include "reader/PageNode.h"  // AbortCheckFunc
#include "reader/PdfValue.h"

struct AnnotationBorder;
class ByteString;
class Function;
class GfxAxialShading;
class GfxColorSpace;
class GfxFunctionShading;
class GfxGouraudTriangleShading;
struct GfxPatch;
class GfxPatchMeshShading;
class GfxPattern;
class GfxRadialShading;
class GfxShading;
class GfxShadingPattern;
class GfxTilingPattern;
class OutputDev;
class ErrorRepeatFilter;
class GfxFontCache;
class ResourceScope;
class Stream;
class ValueParser;
class XrefResolver;

// Operand kinds of the operator table.
enum OperandKind : int32_t {
  operandBool = 0,
  operandInt = 1,
  operandNumber = 2,
  operandString = 3,
  operandName = 4,
  operandArray = 5,
  operandProps = 6,  // a dictionary or a name
  operandScn = 7,    // an integer, real or name
  operandNone = 8,   // never matches
};

// The most operands one operator takes; further operands are dropped with a report.
constexpr int kMaxOperands = 33;

class ContentInterpreter {
 public:
  // A page interpreter: starts the page on the device (beginPage, storeDefaultMatrix,
  // applyAll) and clips to the crop box when one is given; the destructor ends the page.
  ContentInterpreter(XrefResolver* xref, OutputDev* out, int pageNumber, PdfDict* resources, double hDPI,
                     double vDPI, const GfxBox& pageBox, const GfxBox* cropBox, int rotation,
                     AbortCheckFunc abortCheck, void* abortData);
  // A form interpreter: 72 dpi, no rotation, y axis up, no page start.
  ContentInterpreter(XrefResolver* xref, OutputDev* out, PdfDict* resources, const GfxBox& box,
                     const GfxBox* cropBox, AbortCheckFunc abortCheck, void* abortData);
  ~ContentInterpreter();
  ContentInterpreter(const ContentInterpreter&) = delete;
  ContentInterpreter& operator=(const ContentInterpreter&) = delete;

  // Runs a content stream or an array of content streams.
  void executeContent(const PdfValue& content, bool topLevel);
  // The graphics-state save and restore that page display puts around the page content.
  void pushGraphicsState();
  void popGraphicsState();

  // Runs nested content with its own resources, matrix and bbox clip, optionally as a
  // transparency group or a soft mask. Forms, soft masks, tiling-pattern cells (also those
  // a device repeats itself) and annotation appearances all come through here.
  void runFormStream(const PdfValue& content, PdfDict* resources, const double* matrix, const double* bbox,
                     bool group = false, bool softMask = false, GfxColorSpace* blendingSpace = nullptr,
                     bool isolated = false, bool knockout = false, bool alpha = false, Function* transfer = nullptr,
                     const ColorComponents* backdrop = nullptr);
  // Runs one glyph procedure of a Type 3 font for a device that records the font's glyphs
  // itself (the PostScript device): the procedure's first d0 or d1 reaches the device, later
  // ones are ignored, and states it leaves saved are restored at its end.
  void runType3GlyphProcedure(const PdfValue& procedure);
  // Draws an annotation appearance mapped onto the rectangle (default user space), and for
  // a border of positive width strokes it.
  void drawAppearance(const PdfValue& appearance, const AnnotationBorder* border, double xMin, double yMin,
                      double xMax, double yMax);

  // Paints the current fill pattern over the unit square of image space (the area an image
  // mask covers), through the clip or soft mask the device has in force: the call back of
  // OutputDev::fillStencilMaskWithPattern.
  void fillImageBoxWithPattern();

  GraphicsState* state() const { return state_; }
  OutputDev* device() const { return out_; }
  XrefResolver* resolver() const { return xref_; }
  // Whether the abort callback (or the page's work limit) stopped the drawing.
  bool aborted() const { return aborted_; }

  // Operator table rows, in byte order of their names (exposed for the table's tests).
  static int operatorCount();
  static const char* operatorName(int index);
  // The row of an operator name, or -1.
  static int findOperator(const char* name);
  static bool checkOperand(const PdfValue& operand, OperandKind kind);

 private:
  typedef void (ContentInterpreter::*OperatorHandler)(PdfValue* args, int numArgs);
  struct OperatorRow {
    char name[4];
    int32_t numArgs;  // n >= 0: exactly n; n < 0: at most -n
    // The kinds of the first operands; rows of "at most" operands use kinds[0] for all.
    OperandKind kinds[6];
    OperatorHandler handler;
  };
  static const OperatorRow kOperators[];

  void initCommon(XrefResolver* xref, OutputDev* out, PdfDict* resources, AbortCheckFunc abortCheck,
                  void* abortData);
  void clipToBox(double x1, double y1, double x2, double y2);

  // ---- Core (ContentInterpreter.cc) ----
  void runOperatorLoop(bool topLevel);
  void dispatchOperator(const PdfValue& command, PdfValue* args, int numArgs);
  // Counts work toward the flush threshold and the abort polls; true when drawing stops.
  bool countCommands(int count);
  int64_t errorPosition() const;
  // Takes one nested content run from the budget; false when none is left (reported once).
  bool takeNestedRun();
  // Saves the state for nested drawing: a copy without saved link becomes current; the old
  // state is returned for restoreStateStack. The copy's path is empty, or, with lendPath,
  // the old state's path lent to it (for a clip to the painted area) until returnPath gives
  // it back: the path is never copied, however large it is.
  GraphicsState* saveStateStack(bool lendPath);
  void returnPath(GraphicsState* old);
  void restoreStateStack(GraphicsState* old);
  void pushResources(PdfDict* resources);
  void popResources();
  void printOperands(PdfValue* args, int numArgs);

  // ---- Graphics state, colour, path and clip operators (ContentPathOperators.cc) ----
  void opSave(PdfValue* args, int numArgs);
  void opRestore(PdfValue* args, int numArgs);
  void opConcat(PdfValue* args, int numArgs);
  void opSetDash(PdfValue* args, int numArgs);
  void opSetFlat(PdfValue* args, int numArgs);
  void opSetLineJoin(PdfValue* args, int numArgs);
  void opSetLineCap(PdfValue* args, int numArgs);
  void opSetMiterLimit(PdfValue* args, int numArgs);
  void opSetLineWidth(PdfValue* args, int numArgs);
  void opNothing(PdfValue* args, int numArgs);
  void opSetFillGray(PdfValue* args, int numArgs);
  void opSetStrokeGray(PdfValue* args, int numArgs);
  void opSetFillCMYKColor(PdfValue* args, int numArgs);
  void opSetStrokeCMYKColor(PdfValue* args, int numArgs);
  void opSetFillRGBColor(PdfValue* args, int numArgs);
  void opSetStrokeRGBColor(PdfValue* args, int numArgs);
  void opSetFillColorSpace(PdfValue* args, int numArgs);
  void opSetStrokeColorSpace(PdfValue* args, int numArgs);
  void opSetFillColor(PdfValue* args, int numArgs);
  void opSetStrokeColor(PdfValue* args, int numArgs);
  void opSetFillColorN(PdfValue* args, int numArgs);
  void opSetStrokeColorN(PdfValue* args, int numArgs);
  void opMoveTo(PdfValue* args, int numArgs);
  void opLineTo(PdfValue* args, int numArgs);
  void opCurveTo(PdfValue* args, int numArgs);
  void opCurveTo1(PdfValue* args, int numArgs);
  void opCurveTo2(PdfValue* args, int numArgs);
  void opRectangle(PdfValue* args, int numArgs);
  void opClosePath(PdfValue* args, int numArgs);
  void opEndPath(PdfValue* args, int numArgs);
  void opStroke(PdfValue* args, int numArgs);
  void opCloseStroke(PdfValue* args, int numArgs);
  void opFill(PdfValue* args, int numArgs);
  void opEOFill(PdfValue* args, int numArgs);
  void opFillStroke(PdfValue* args, int numArgs);
  void opEOFillStroke(PdfValue* args, int numArgs);
  void opCloseFillStroke(PdfValue* args, int numArgs);
  void opCloseEOFillStroke(PdfValue* args, int numArgs);
  void opClip(PdfValue* args, int numArgs);
  void opEOClip(PdfValue* args, int numArgs);
  void opBeginIgnoreUndef(PdfValue* args, int numArgs);
  void opEndIgnoreUndef(PdfValue* args, int numArgs);

  // The device colour operators: a new device space of the kind, then the components.
  void setDeviceColor(PdfValue* args, int count, GfxColorSpace* space, bool stroke);
  void setColorSpace(const PdfValue& name, bool stroke);
  // GfxColorSpace::parse, with the ICCBased spaces given by reference ([/ICCBased ref])
  // parsed once per interpreter: later uses are clones, and the profile's stream object is
  // not read from the file again.
  GfxColorSpace* parseColorSpace(const PdfValue& value);
  void setColor(PdfValue* args, int numArgs, bool stroke);
  void setColorN(PdfValue* args, int numArgs, bool stroke);
  // What the painting operators share: false when the path has nothing to paint (after
  // ending a path that holds only a move).
  bool beginPaint();
  void fill(bool evenOdd);
  void stroke();
  void endPath();
  void closePath();
  // The closed path (x1, y1), (x2, y1), (x2, y2), (x1, y2); the current point follows.
  void appendBox(double x1, double y1, double x2, double y2);

  // ---- Text state and text objects (ContentTextOperators.cc) ----
  void opBeginText(PdfValue* args, int numArgs);
  void opEndText(PdfValue* args, int numArgs);
  void opSetCharSpacing(PdfValue* args, int numArgs);
  void opSetWordSpacing(PdfValue* args, int numArgs);
  void opSetHorizScaling(PdfValue* args, int numArgs);
  void opSetTextLeading(PdfValue* args, int numArgs);
  void opSetTextRise(PdfValue* args, int numArgs);
  void opSetTextRender(PdfValue* args, int numArgs);
  void opSetFont(PdfValue* args, int numArgs);
  void opTextMove(PdfValue* args, int numArgs);
  void opTextMoveSet(PdfValue* args, int numArgs);
  void opSetTextMatrix(PdfValue* args, int numArgs);
  void opTextNextLine(PdfValue* args, int numArgs);
  void opSetCharWidth(PdfValue* args, int numArgs);
  void opSetCacheDevice(PdfValue* args, int numArgs);
  void opShowText(PdfValue* args, int numArgs);
  void opMoveShowText(PdfValue* args, int numArgs);
  void opMoveSetShowText(PdfValue* args, int numArgs);
  void opShowSpaceText(PdfValue* args, int numArgs);
  void moveToNextLine();
  // The part of the four text-showing operators that runs once a font is set
  // (ContentTextShowing.cc): strings decoded through the font and handed to the device.
  void showTextOperands(const char* op, PdfValue* args, int numArgs);
  // Shows a string in the state's render mode; a string filled with a pattern is painted
  // through a clip of its own glyphs first (fillStringWithPattern).
  void showText(ByteString* s);
  void fillStringWithPattern(ByteString* s);
  // Draws a string in the state's render mode; box gets the extent of its start and end
  // points (rise included) in user space.
  void showString(ByteString* s, double* box);
  void addToTextClipBox(const double* box);
  // Shrinks the state's clip box to a text extent widened by the font size.
  void clipBoxToTextBox(const double* box);
  // Type 3 glyphs: each glyph's procedure runs with the glyph's matrix.
  void showType3Text(const char* bytes, int length, double riseX, double riseY);
  // Runs a glyph procedure whose first d0 or d1 (and only that) goes to the device.
  void runGlyphContent(const PdfValue& procedure);

  // ---- Images, forms, groups, soft masks, gs, marked content (ContentXObjects.cc) ----
  void opXObject(PdfValue* args, int numArgs);
  void opBeginImage(PdfValue* args, int numArgs);
  void opImageData(PdfValue* args, int numArgs);
  void opEndImage(PdfValue* args, int numArgs);
  void opSetExtGState(PdfValue* args, int numArgs);
  void opBeginMarkedContent(PdfValue* args, int numArgs);
  void opMarkPoint(PdfValue* args, int numArgs);
  void drawImage(const PdfValue& ref, Stream* stream, bool inlineImage);
  // ColorSpace (or CS) of an image dictionary, a name replaced by its resource when there
  // is one.
  void lookupImageColorSpace(PdfDict* dict, PdfValue* out);
  Stream* buildInlineImageStream();
  void drawFormXObject(const PdfValue& form);
  void drawSoftMask(const PdfValue& group, bool alpha, GfxColorSpace* blendingSpace, bool isolated, bool knockout,
                    Function* transfer, const ColorComponents& backdrop);
  // BBox, Matrix and Resources of a form or soft-mask group; false after "Bad form
  // bounding box". resources holds a dictionary value or null.
  bool readFormFrame(PdfDict* dict, double* bbox, double* matrix, PdfValue* resources);

  // ---- Pattern and shading fills (ContentShading.cc) ----
  void opShadingFill(PdfValue* args, int numArgs);
  void fillWithPattern(bool evenOdd);
  void strokeWithPattern();
  void fillTextWithPattern();
  void paintWithPattern(GfxPattern* pattern, bool stroke, bool evenOdd, bool text);
  void fillWithTilingPattern(GfxTilingPattern* pattern, bool stroke, bool evenOdd, bool text);
  void fillWithShadingPattern(GfxShadingPattern* pattern, bool stroke, bool evenOdd, bool text);
  void clipToPaintedArea(bool stroke, bool evenOdd, bool text);
  void clipToShadingBox(GfxShading* shading);
  void paintShading(GfxShading* shading);
  void shadeFunction(GfxFunctionShading* shading);
  void shadeFunctionCell(GfxFunctionShading* shading, double x0, double y0, double x1, double y1,
                         const ColorComponents* corners, int depth);
  void shadeAxial(GfxAxialShading* shading);
  void shadeRadial(GfxRadialShading* shading);
  void shadeGouraud(GfxGouraudTriangleShading* shading);
  void shadeGouraudTriangle(double x0, double y0, const ColorComponents& c0, double x1, double y1,
                            const ColorComponents& c1, double x2, double y2, const ColorComponents& c2,
                            int components, int depth);
  void shadePatchMesh(GfxPatchMeshShading* shading);
  void shadePatch(const GfxPatch& patch, int components, int depth);
  // Sets the fill colour and fills the current path (nonzero), then clears the path.
  void fillShadingPiece(const ColorComponents& color);
  // Whether a shading piece may still be split: the shadings of a page share a budget of
  // filled pieces, past which pieces are filled without further subdivision.
  bool shadingBudgetLeft() const { return shadingPieces_ > 0; }

  XrefResolver* xref_;
  OutputDev* out_;
  bool isForm_;
  bool printCommands_;
  ResourceScope* resources_;
  // The fonts of the page's content by identity, built once however often they are used;
  // the device's when it keeps them across pages (ownsFontCache_ false).
  GfxFontCache* fontCache_;
  // parseColorSpace's ICCBased spaces by the reference of their profile (owned).
  std::vector<std::pair<ObjRef, GfxColorSpace*>> iccSpaces_;
  bool ownsFontCache_ = true;
  // A page reports each problem once (null for a form interpreter).
  ErrorRepeatFilter* repeatFilter_ = nullptr;
  // Work since the last flush and the count at the last abort poll; they are reset
  // together, and nested content continues them.
  int32_t commandCount_;
  int32_t lastAbortPoll_;
  // All the work of this interpreter, against limits::kMaxPageCommands.
  int64_t totalCommands_;
  // The abort callback or the work limit stopped the drawing.
  bool aborted_;
  GraphicsState* state_;
  bool fontChanged_;
  int32_t pendingClip_;  // 0 none, 1 nonzero (W), 2 even-odd (W*)
  int32_t compatDepth_;
  double baseMatrix_[6];
  int32_t formDepth_;
  // Nested content runs (forms, pattern cells, soft masks, nested Type 3 glyphs) left for
  // this interpreter.
  int32_t nestedRunsLeft_;
  // Type 3 glyph procedures running inside each other.
  int32_t type3Depth_;
  // Content streams running inside each other, and the depth at which a glyph procedure's
  // d0 or d1 is still awaited (-1: none is): d0 and d1 in page content, in forms or tiling
  // cells, and after the first in a glyph procedure, are ignored.
  int32_t contentDepth_;
  int32_t glyphMetricsDepth_;
  // What is left of the page's budget of Type 3 glyph procedure bytes.
  int64_t type3ProcBytesLeft_;
  // The extent of the text shown in clipping modes in the current text object.
  double textClipBox_[4];
  bool textClipBoxEmpty_;
  // Shading pieces the page may still fill before subdivision stops.
  int32_t shadingPieces_;
  ValueParser* parser_;
  AbortCheckFunc abortCheck_;
  void* abortData_;
};
