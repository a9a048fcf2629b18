// Operators of the graphics state, colours, paths, painting and clipping. Each changes the
// current state and then tells the device what changed. Operand counts and kinds are checked
// by the dispatcher before a handler runs.
#include <cmath>

#include "foundation/Checked.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "interp/ContentInterpreter.h"
#include "interp/GfxColorSpace.h"
#include "interp/OutputDev.h"
#include "interp/ResourceScope.h"

namespace {

// Line caps and joins have three styles each; other values would index past the devices'
// tables.
int32_t clampStyle(int32_t v) { return v < 0 ? 0 : (v > 2 ? 2 : v); }

}  // namespace

// ---------------------------------------------------------------------------------------
// State stack and matrix

void ContentInterpreter::opSave(PdfValue*, int) { pushGraphicsState(); }

void ContentInterpreter::opRestore(PdfValue*, int) { popGraphicsState(); }

// The state is updated first; the device then gets both the new state and the bare operands, so it
// can take over the whole matrix or apply only the increment.
void ContentInterpreter::opConcat(PdfValue* args, int) {
  double m[6];
  for (int i = 0; i < 6; ++i) m[i] = args[i].numberValue();
  state_->concatMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
  out_->applyMatrix(state_, m[0], m[1], m[2], m[3], m[4], m[5]);
  // A new matrix changes the size and slant at which glyphs come out, so the font must count as
  // changed although no font operator ran.
  fontChanged_ = true;
}

// ---------------------------------------------------------------------------------------
// Line parameters

void ContentInterpreter::opSetDash(PdfValue* args, int) {
  PdfArray* array = args[0].arrayValue();
  if (array->length() > limits::kMaxLineDashEntries) {
    reportError(errorPosition(), "Dash array too long (limit %d entries); the line is solid",
                limits::kMaxLineDashEntries);
  }
  // An array over the limit is treated as empty, not cut short, since a truncated pattern would
  // draw different dashes. An array of exactly the limit is still used.
  const int length = array->length() > limits::kMaxLineDashEntries ? 0 : array->length();
  // An empty array is the normal way to ask for a solid line: dash stays null, the loop does not
  // run and no error is raised.
  double* dash = length > 0 ? static_cast<double*>(memAllocN(length, sizeof(double))) : nullptr;
  // A negative, non-numeric or non-finite entry, or a pattern of zero total length, makes
  // no sense as a dash (and a zero-length pattern would never end the stroker's walk): the
  // line is solid.
  bool usable = true;
  double total = 0;
  for (int i = 0; i < length && usable; ++i) {
    // The finite test is needed beside the sign test, because positive infinity would pass dash[i]
    // >= 0. The first bad entry ends the loop.
    usable = array->numberAt(i, &dash[i]) && std::isfinite(dash[i]) && dash[i] >= 0;
    if (usable) total += dash[i];
  }
  double phase = args[1].numberValue();
  if (!std::isfinite(phase)) phase = 0;
  // A pattern of [0 0] passes entry by entry but totals 0 and is rejected here, while [0 3] totals
  // 3 and is kept. The length test keeps an empty array out of this branch. A rejected buffer is
  // freed here; an accepted one is handed to the state and must not be freed by this method.
  if (!usable || (length > 0 && !(total > 0))) {
    memFree(dash);
    state_->replaceLineDash(nullptr, 0, phase);
  } else {
    state_->replaceLineDash(dash, length, phase);
  }
  out_->applyLineDash(state_);
}

void ContentInterpreter::opSetFlat(PdfValue* args, int) {
  // Converting a double outside the range of int is undefined in C++, so the operand is saturated
  // and not simply cast.
  state_->flatness = saturateToInt(args[0].numberValue());
  out_->applyFlatness(state_);
}

void ContentInterpreter::opSetLineJoin(PdfValue* args, int) {
  // An operand of -1 becomes style 0 and one of 7 becomes style 2, so the state and the device see
  // only 0 to 2.
  state_->lineJoin = clampStyle(args[0].intValue());
  out_->applyLineJoin(state_);
}

void ContentInterpreter::opSetLineCap(PdfValue* args, int) {
  state_->lineCap = clampStyle(args[0].intValue());
  out_->applyLineCap(state_);
}

void ContentInterpreter::opSetMiterLimit(PdfValue* args, int) {
  state_->miterLimit = args[0].numberValue();
  out_->applyMiterLimit(state_);
}

void ContentInterpreter::opSetLineWidth(PdfValue* args, int) {
  state_->lineWidth = args[0].numberValue();
  out_->applyLineWidth(state_);
}

// ri (the rendering intent is ignored) and EMC.
void ContentInterpreter::opNothing(PdfValue*, int) {}

void ContentInterpreter::opBeginIgnoreUndef(PdfValue*, int) { ++compatDepth_; }

void ContentInterpreter::opEndIgnoreUndef(PdfValue*, int) {
  // A surplus end operator is ignored. If the depth went to -1, the next begin would only bring it
  // back to 0 and its section would not count as open.
  if (compatDepth_ > 0) --compatDepth_;
}

// ---------------------------------------------------------------------------------------
// Colours

void ContentInterpreter::setDeviceColor(PdfValue* args, int count, GfxColorSpace* space, bool stroke) {
  // Shared by the six device colour operators. The caller passes a newly allocated space, which is
  // handed to the state, and a count that fits it: 1, 3 or 4. The order matters: the pattern goes
  // first, then the space, then the components, because component values have a meaning only
  // within their space.
  ColorComponents& color = stroke ? state_->strokeColor : state_->fillColor;
  if (stroke) {
    state_->replaceStrokePattern(nullptr);
    state_->replaceStrokeColorSpace(space);
    out_->applyStrokeColorSpace(state_);
  } else {
    state_->replaceFillPattern(nullptr);
    state_->replaceFillColorSpace(space);
    out_->applyFillColorSpace(state_);
  }
  // color refers into the state, so these writes are what the device reads in the call below.
  for (int i = 0; i < count; ++i) color.c[i] = realToFixed(args[i].numberValue());
  if (stroke) {
    out_->applyStrokeColor(state_);
  } else {
    out_->applyFillColor(state_);
  }
}

void ContentInterpreter::opSetFillGray(PdfValue* args, int) {
  setDeviceColor(args, 1, new GfxDeviceGrayColorSpace(), false);
}
void ContentInterpreter::opSetStrokeGray(PdfValue* args, int) {
  setDeviceColor(args, 1, new GfxDeviceGrayColorSpace(), true);
}
void ContentInterpreter::opSetFillRGBColor(PdfValue* args, int) {
  setDeviceColor(args, 3, new GfxDeviceRGBColorSpace(), false);
}
void ContentInterpreter::opSetStrokeRGBColor(PdfValue* args, int) {
  setDeviceColor(args, 3, new GfxDeviceRGBColorSpace(), true);
}
void ContentInterpreter::opSetFillCMYKColor(PdfValue* args, int) {
  setDeviceColor(args, 4, new GfxDeviceCMYKColorSpace(), false);
}
void ContentInterpreter::opSetStrokeCMYKColor(PdfValue* args, int) {
  setDeviceColor(args, 4, new GfxDeviceCMYKColorSpace(), true);
}

// Selects a colour space by name and resets the colour to that space's initial one, since the old
// components belong to another space.
void ContentInterpreter::setColorSpace(const PdfValue& name, bool stroke) {
  if (stroke) {
    state_->replaceStrokePattern(nullptr);
  } else {
    state_->replaceFillPattern(nullptr);
  }
  ScopedValue resource;
  resources_->lookupColorSpace(name.nameText(), resource.ptr());
  // A name found in the resources stands for the object stored there. A name not found is parsed
  // as it is, which is how built-in names such as DeviceRGB work.
  GfxColorSpace* space = parseColorSpace(resource->isNull() ? name : resource.get());
  // On failure the previous colour space and colour stay in the state, and the device is told
  // nothing.
  if (!space) {
    reportError(errorPosition(), stroke ? "Bad color space (stroke)" : "Bad color space (fill)");
    return;
  }
  if (stroke) {
    state_->replaceStrokeColorSpace(space);
    out_->applyStrokeColorSpace(state_);
    space->initialColor(&state_->strokeColor);
    out_->applyStrokeColor(state_);
  } else {
    state_->replaceFillColorSpace(space);
    out_->applyFillColorSpace(state_);
    space->initialColor(&state_->fillColor);
    out_->applyFillColor(state_);
  }
}

// Parses a colour space and keeps ICCBased ones by the reference of their profile stream, so that
// repeated use does not parse the profile again. The caller owns the result in every case: a
// cached space is handed out as a clone, and a new one is cached as a clone.
GfxColorSpace* ContentInterpreter::parseColorSpace(const PdfValue& value) {
  // An object number of -1 marks a value that cannot be cached, such as a plain name or an array
  // whose second item is not a reference.
  ObjRef profile{-1, -1};
  if (value.isArray() && value.arrayValue()->length() == 2) {
    ScopedValue family, raw;
    value.arrayValue()->itemAt(0, family.ptr());
    // The raw item is needed here because the reference itself is the key; the resolved stream
    // would not tell which object it came from.
    value.arrayValue()->rawItemAt(1, raw.ptr());
    if (family->isNameEqual("ICCBased") && raw->isRef()) profile = raw->refValue();
  }
  if (profile.num < 0) return GfxColorSpace::parse(value);
  for (const auto& known : iccSpaces_) {
    if (known.first.num == profile.num && known.first.gen == profile.gen) return known.second->clone();
  }
  // A failed parse gives null, which is returned but not cached, so the next use tries again.
  GfxColorSpace* space = GfxColorSpace::parse(value);
  // A few profiles serve a page; past that they are parsed each time.
  if (space && iccSpaces_.size() < 64) iccSpaces_.emplace_back(profile, space->clone());
  return space;
}

void ContentInterpreter::opSetFillColorSpace(PdfValue* args, int) { setColorSpace(args[0], false); }
void ContentInterpreter::opSetStrokeColorSpace(PdfValue* args, int) { setColorSpace(args[0], true); }

void ContentInterpreter::setColor(PdfValue* args, int numArgs, bool stroke) {
  GfxColorSpace* space = stroke ? state_->strokeColorSpace : state_->fillColorSpace;
  // The count must match before anything is touched; a wrong count leaves both the colour and the
  // pattern as they were.
  if (numArgs != space->componentCount()) {
    reportError(errorPosition(), stroke ? "Incorrect number of arguments in 'SC' command"
                                        : "Incorrect number of arguments in 'sc' command");
    return;
  }
  ColorComponents& color = stroke ? state_->strokeColor : state_->fillColor;
  if (stroke) {
    state_->replaceStrokePattern(nullptr);
  } else {
    state_->replaceFillPattern(nullptr);
  }
  for (int i = 0; i < numArgs; ++i) color.c[i] = realToFixed(args[i].numberValue());
  if (stroke) {
    out_->applyStrokeColor(state_);
  } else {
    out_->applyFillColor(state_);
  }
}

void ContentInterpreter::opSetFillColor(PdfValue* args, int numArgs) { setColor(args, numArgs, false); }
void ContentInterpreter::opSetStrokeColor(PdfValue* args, int numArgs) { setColor(args, numArgs, true); }

// Handles scn and SCN, which take plain components in an ordinary space, or optional components
// followed by a pattern name in a Pattern space.
void ContentInterpreter::setColorN(PdfValue* args, int numArgs, bool stroke) {
  GfxColorSpace* space = stroke ? state_->strokeColorSpace : state_->fillColorSpace;
  ColorComponents& color = stroke ? state_->strokeColor : state_->fillColor;
  const char* countMessage = stroke ? "Incorrect number of arguments in 'SCN' command"
                                    : "Incorrect number of arguments in 'scn' command";
  auto setComponents = [&](int count) {
    // The bound on kMaxColorComponents keeps the writes inside the fixed array. An operand that is
    // not a number leaves its component unchanged.
    for (int i = 0; i < count && i < kMaxColorComponents; ++i) {
      if (args[i].isNumber()) color.c[i] = realToFixed(args[i].numberValue());
    }
    if (stroke) {
      out_->applyStrokeColor(state_);
    } else {
      out_->applyFillColor(state_);
    }
  };
  if (space->kind() == csPattern) {
    // Two or more operands mean an uncoloured pattern with its colour. Over an RGB underlying
    // space four are expected: three components and the name, so 4 == 3 + 1. A single operand is
    // the name alone and skips this check.
    if (numArgs >= 2) {
      GfxColorSpace* under = static_cast<GfxPatternColorSpace*>(space)->underlying;
      if (!under || numArgs != under->componentCount() + 1) {
        reportError(errorPosition(), "%s", countMessage);
        return;
      }
      setComponents(numArgs - 1);
    }
    if (numArgs > 0 && args[numArgs - 1].isName()) {
      GfxPattern* pattern = resources_->lookupPattern(args[numArgs - 1].nameText());
      // If the name is not found, the pattern set earlier stays in force.
      if (pattern) {
        if (stroke) {
          state_->replaceStrokePattern(pattern);
        } else {
          state_->replaceFillPattern(pattern);
        }
      }
    }
    return;
  }
  if (numArgs != space->componentCount()) {
    reportError(errorPosition(), "%s", countMessage);
    return;
  }
  if (stroke) {
    state_->replaceStrokePattern(nullptr);
  } else {
    state_->replaceFillPattern(nullptr);
  }
  setComponents(numArgs);
}

void ContentInterpreter::opSetFillColorN(PdfValue* args, int numArgs) { setColorN(args, numArgs, false); }
void ContentInterpreter::opSetStrokeColorN(PdfValue* args, int numArgs) { setColorN(args, numArgs, true); }

// ---------------------------------------------------------------------------------------
// Path construction

void ContentInterpreter::opMoveTo(PdfValue* args, int) {
  const double x = args[0].numberValue(), y = args[1].numberValue();
  // curX and curY mirror the path's current point in user space; opCurveTo1 reads them as its
  // first control point.
  state_->curX = x;
  state_->curY = y;
  state_->path->beginAt(x, y);
}

void ContentInterpreter::opLineTo(PdfValue* args, int) {
  if (!state_->path->hasCurrentPoint()) {
    reportError(errorPosition(), "No current point in lineto");
    return;
  }
  const double x = args[0].numberValue(), y = args[1].numberValue();
  state_->curX = x;
  state_->curY = y;
  state_->path->appendLine(x, y);
}

void ContentInterpreter::opCurveTo(PdfValue* args, int) {
  if (!state_->path->hasCurrentPoint()) {
    reportError(errorPosition(), "No current point in curveto");
    return;
  }
  double v[6];
  for (int i = 0; i < 6; ++i) v[i] = args[i].numberValue();
  state_->curX = v[4];
  state_->curY = v[5];
  state_->path->appendCurve(v[0], v[1], v[2], v[3], v[4], v[5]);
}

void ContentInterpreter::opCurveTo1(PdfValue* args, int) {
  if (!state_->path->hasCurrentPoint()) {
    reportError(errorPosition(), "No current point in curveto1");
    return;
  }
  // This form has no operand for the first control point: the current point serves. It is read
  // before curX and curY move to the end of the curve.
  const double cx = state_->curX, cy = state_->curY;
  double v[4];
  for (int i = 0; i < 4; ++i) v[i] = args[i].numberValue();
  state_->curX = v[2];
  state_->curY = v[3];
  state_->path->appendCurve(cx, cy, v[0], v[1], v[2], v[3]);
}

void ContentInterpreter::opCurveTo2(PdfValue* args, int) {
  if (!state_->path->hasCurrentPoint()) {
    reportError(errorPosition(), "No current point in curveto2");
    return;
  }
  double v[4];
  for (int i = 0; i < 4; ++i) v[i] = args[i].numberValue();
  // Here the second control point coincides with the end point, so the last operand pair is passed
  // twice.
  state_->path->appendCurve(v[0], v[1], v[2], v[3], v[2], v[3]);
  state_->curX = v[2];
  state_->curY = v[3];
}

void ContentInterpreter::opRectangle(PdfValue* args, int) {
  const double x = args[0].numberValue(), y = args[1].numberValue();
  // The operands are a corner and a size: 10 20 30 40 gives the corners (10, 20) and (40, 60). A
  // negative size is allowed and only reverses the direction of the outline.
  appendBox(x, y, x + args[2].numberValue(), y + args[3].numberValue());
}

// Adds a closed box as a subpath of its own, next to whatever the path already holds. The shading
// code also uses it for clip boxes and backgrounds.
void ContentInterpreter::appendBox(double x1, double y1, double x2, double y2) {
  GraphicsPath* path = state_->path;
  path->beginAt(x1, y1);
  path->appendLine(x2, y1);
  path->appendLine(x2, y2);
  path->appendLine(x1, y2);
  state_->curX = x1;
  state_->curY = y2;
  closePath();
}

void ContentInterpreter::closePath() {
  GraphicsPath* path = state_->path;
  path->closeCurrent();
  // Without this test an empty path would index subpaths[-1]. After closing, the current point is
  // the end of the last subpath, and later segments continue from there.
  if (path->count > 0) {
    state_->curX = path->subpaths[path->count - 1]->lastX();
    state_->curY = path->subpaths[path->count - 1]->lastY();
  }
}

void ContentInterpreter::opClosePath(PdfValue*, int) {
  if (!state_->path->hasCurrentPoint()) {
    reportError(errorPosition(), "No current point in closepath");
    return;
  }
  closePath();
}

// ---------------------------------------------------------------------------------------
// Painting and clipping

bool ContentInterpreter::beginPaint() {
  GraphicsPath* path = state_->path;
  // Nothing at all: the path and a pending clip stay for the next path-ending operator.
  if (!path->hasCurrentPoint()) return false;
  // A current point with nothing drawn, as after a lone moveto, paints nothing but still ends the
  // path, including a pending clip.
  if (!path->isNonEmpty()) {
    endPath();
    return false;
  }
  return true;
}

// Ends every path that was painted or dropped. The painting operators call it last, so a clip set
// by W or W* does not affect the painting done by the same operator, only what follows.
void ContentInterpreter::endPath() {
  if (state_->path->hasCurrentPoint() && pendingClip_ != 0) {
    state_->clipBoxToPath();
    if (pendingClip_ == 1) {
      out_->clipWithPath(state_);
    } else {
      out_->clipWithPathEvenOdd(state_);
    }
  }
  // Cleared even when no clip was applied, so a clip request cannot carry over to an unrelated
  // later path.
  pendingClip_ = 0;
  state_->resetPath();
}

// Leaves the path in place, which lets the combined operators stroke it afterwards; endPath is
// what discards it.
void ContentInterpreter::fill(bool evenOdd) {
  if (state_->fillColorSpace->kind() == csPattern) {
    fillWithPattern(evenOdd);
  } else if (evenOdd) {
    out_->fillPathEvenOdd(state_);
  } else {
    out_->fillPath(state_);
  }
}

void ContentInterpreter::stroke() {
  if (state_->strokeColorSpace->kind() == csPattern) {
    strokeWithPattern();
  } else {
    out_->strokePath(state_);
  }
}

void ContentInterpreter::opEndPath(PdfValue*, int) { endPath(); }

void ContentInterpreter::opStroke(PdfValue*, int) {
  if (!beginPaint()) return;
  stroke();
  endPath();
}

void ContentInterpreter::opCloseStroke(PdfValue*, int) {
  if (!beginPaint()) return;
  // Closing comes after beginPaint, so the path is known to have something in it, and before the
  // stroke, so that the closing edge is drawn too.
  closePath();
  stroke();
  endPath();
}

void ContentInterpreter::opFill(PdfValue*, int) {
  if (!beginPaint()) return;
  fill(false);
  endPath();
}

void ContentInterpreter::opEOFill(PdfValue*, int) {
  if (!beginPaint()) return;
  fill(true);
  endPath();
}

void ContentInterpreter::opFillStroke(PdfValue*, int) {
  if (!beginPaint()) return;
  // The fill goes first so that the stroke lies on top of it and keeps its full width.
  fill(false);
  stroke();
  endPath();
}

void ContentInterpreter::opEOFillStroke(PdfValue*, int) {
  if (!beginPaint()) return;
  fill(true);
  stroke();
  endPath();
}

void ContentInterpreter::opCloseFillStroke(PdfValue*, int) {
  if (!beginPaint()) return;
  closePath();
  fill(false);
  stroke();
  endPath();
}

void ContentInterpreter::opCloseEOFillStroke(PdfValue*, int) {
  if (!beginPaint()) return;
  closePath();
  fill(true);
  stroke();
  endPath();
}

// Only records the request: 1 selects the nonzero rule and 2 the even-odd rule. The clip takes
// effect in endPath.
void ContentInterpreter::opClip(PdfValue*, int) { pendingClip_ = 1; }

void ContentInterpreter::opEOClip(PdfValue*, int) { pendingClip_ = 2; }
