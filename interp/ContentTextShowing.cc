// Showing strings: each string is decoded character by character through the current
// font, its advances computed from the font metrics and the text parameters, and handed to
// the device glyph by glyph, as a whole string, or, for Type 3 fonts on devices that run
// them, as one glyph procedure per character.
#include <cmath>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "interp/ContentInterpreter.h"
#include "interp/Gfx8BitFont.h"
#include "interp/GfxCIDFont.h"
#include "interp/GfxColorSpace.h"
#include "interp/GraphicsPath.h"
#include "interp/OutputDev.h"
#include "interp/ResourceScope.h"
#include "reader/CodeToCidMap.h"

namespace {

// One decoded character with its advance in text space (font size, spacing and scaling
// applied) and its origin offset, before the text matrix.
struct ShownChar {
  uint32_t code;
  uint32_t unicode[8];
  int unicodeCount;
  int bytes;
  double dx, dy, originX, originY;
};

// Word spacing applies to the one-byte code 32 only, whatever the font's encoding. An
// Identity CMap has two-byte codes only: a byte left over is no one-byte code.
bool isWordSpace(const GfxFont* font, const char* p, int bytes) {
  if (bytes != 1 || p[0] != ' ') return false;
  return !font->isComposite() || !static_cast<const GfxCIDFont*>(font)->cMap()->isIdentity();
}

void decodeChar(const GraphicsState* state, const GfxFont* font, bool vertical, const char* p, int length,
                ShownChar* c) {
  double dx, dy, ox, oy;
  int n = font->decodeNextChar(p, length, &c->code, c->unicode, 8, &c->unicodeCount, &dx, &dy, &ox, &oy);
  c->bytes = n < 1 ? 1 : n > length ? length : n;
  const double space = isWordSpace(font, p, c->bytes) ? state->wordSpacing : 0;
  const double size = state->fontSize;
  if (vertical) {
    c->dx = dx * size;
    c->dy = dy * size + state->charSpacing + space;
  } else {
    c->dx = (dx * size + state->charSpacing + space) * state->horizScaling;
    c->dy = dy * size;
  }
  c->originX = ox * size;
  c->originY = oy * size;
}

// a x b for the 2 x 2 parts of two matrices (a point maps as (x a0 + y a2, x a1 + y a3)).
void multiply2x2(const double* a, const double* b, double* out) {
  double r[4] = {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                 a[2] * b[1] + a[3] * b[3]};
  for (int i = 0; i < 4; ++i) out[i] = r[i];
}

}  // namespace

void ContentInterpreter::showTextOperands(const char* op, PdfValue* args, int) {
  if (op[0] == '\'') {
    moveToNextLine();
    out_->applyTextPosition(state_);
  } else if (op[0] == '"') {
    state_->wordSpacing = args[0].numberValue();
    state_->charSpacing = args[1].numberValue();
    moveToNextLine();
    out_->applyWordSpacing(state_);
    out_->applyCharSpacing(state_);
    out_->applyTextPosition(state_);
  }
  if (fontChanged_) {
    out_->applyFont(state_);
    fontChanged_ = false;
  }
  out_->openTextOperator(state_);
  if (op[0] == '"') {
    showText(args[2].stringValue());
  } else if (op[0] != 'T' || op[1] != 'J') {
    showText(args[0].stringValue());
  } else {
    PdfArray* array = args[0].arrayValue();
    const bool vertical = state_->font->writingMode() == 1;
    for (int i = 0; i < array->length() && !aborted_; ++i) {
      ScopedValue e;
      array->itemAt(i, e.ptr());
      if (e->isNumber()) {
        const double x = e->numberValue();
        double tx, ty;
        if (vertical) {
          state_->textTransformDelta(0, -x * 0.001 * state_->fontSize, &tx, &ty);
        } else {
          state_->textTransformDelta(-x * 0.001 * state_->fontSize * state_->horizScaling, 0, &tx, &ty);
        }
        state_->moveCurrentPoint(tx, ty);
        out_->applyTextShift(state_, x);
      } else if (e->isString()) {
        showText(e->stringValue());
      } else {
        reportError(errorPosition(), "Element of show/space array must be number or string");
      }
    }
  }
  out_->closeTextOperator(state_);
}

void ContentInterpreter::showText(ByteString* s) {
  const int mode = state_->renderMode;
  // A device that paints no patterns gets the string as it stands.
  const bool patternFill = !(mode & 1) && state_->fillColorSpace && state_->fillColorSpace->kind() == csPattern &&
                           out_->wantsNonText();
  double box[4];
  if (!patternFill) {
    showString(s, box);
    if (mode & 4) addToTextClipBox(box);
  } else {
    // Each string is filled with the pattern current when it is shown: its glyphs clip in a
    // state of their own, the pattern is painted through them, and the rest of the render
    // mode (the stroke, the clip at ET) follows with the string shown again from the same
    // start, so that the stroke lies over the fill.
    const double startX = state_->curX, startY = state_->curY;
    fillStringWithPattern(s);
    const int rest = mode == 2 ? 1 : mode == 4 ? 7 : mode == 6 ? 5 : -1;
    if (rest >= 0) {
      state_->curX = startX;
      state_->curY = startY;
      state_->renderMode = rest;
      out_->applyRenderMode(state_);
      showString(s, box);
      if (rest & 4) addToTextClipBox(box);
      state_->renderMode = mode;
      out_->applyRenderMode(state_);
    }
  }
  countCommands(10 * s->length());
}

void ContentInterpreter::fillStringWithPattern(ByteString* s) {
  out_->pushState(state_);
  state_ = state_->pushCopy();
  state_->renderMode = 7;
  out_->applyRenderMode(state_);
  double box[4];
  showString(s, box);
  // The clip of this string's glyphs, and the clip box of their extent widened by the font
  // size, as at the end of a text object.
  out_->finishTextObject(state_);
  clipBoxToTextBox(box);
  state_->renderMode = 0;
  out_->applyRenderMode(state_);
  fillTextWithPattern();
  // The current point the string reached carries over to the saved state.
  state_ = state_->popSaved();
  out_->popState(state_);
}

void ContentInterpreter::addToTextClipBox(const double* box) {
  if (textClipBoxEmpty_) {
    for (int i = 0; i < 4; ++i) textClipBox_[i] = box[i];
    textClipBoxEmpty_ = false;
  } else {
    textClipBox_[0] = std::fmin(textClipBox_[0], box[0]);
    textClipBox_[1] = std::fmin(textClipBox_[1], box[1]);
    textClipBox_[2] = std::fmax(textClipBox_[2], box[2]);
    textClipBox_[3] = std::fmax(textClipBox_[3], box[3]);
  }
}

void ContentInterpreter::clipBoxToTextBox(const double* box) {
  const double* t = state_->textMatrix;
  const double size = state_->fontSize;
  const double ex = std::fmax(std::fabs(size * t[0]), std::fabs(size * t[2]));
  const double ey = std::fmax(std::fabs(size * t[1]), std::fabs(size * t[3]));
  state_->clipBoxToRect(box[0] - ex, box[1] - ey, box[2] + ex, box[3] + ey);
}

void ContentInterpreter::showString(ByteString* s, double* box) {
  GfxFont* font = state_->font;
  const bool glyphCalls = out_->wantsGlyphCalls();
  if (glyphCalls) out_->openString(state_, s);

  double riseX, riseY;
  state_->textTransformDelta(0, state_->rise, &riseX, &riseY);
  const double startX = state_->curX + riseX, startY = state_->curY + riseY;
  const char* p = s->text();
  int left = s->length();
  const bool vertical = font->writingMode() == 1;

  if (font->kind() == fontType3 && out_->runsType3Glyphs()) {
    showType3Text(p, left, riseX, riseY);
  } else if (glyphCalls) {
    while (left > 0) {
      ShownChar c;
      decodeChar(state_, font, vertical, p, left, &c);
      double tdx, tdy, tox, toy;
      state_->textTransformDelta(c.dx, c.dy, &tdx, &tdy);
      state_->textTransformDelta(c.originX, c.originY, &tox, &toy);
      out_->paintGlyph(state_, state_->curX + riseX, state_->curY + riseY, tdx, tdy, tox, toy, c.code, c.bytes,
                       c.unicode, c.unicodeCount);
      state_->moveCurrentPoint(tdx, tdy);
      p += c.bytes;
      left -= c.bytes;
    }
  } else {
    // The advances come from the raw metrics here, spacing added once for the whole string.
    double sumDx = 0, sumDy = 0;
    int chars = 0, spaces = 0;
    while (left > 0) {
      uint32_t code, u[8];
      int n, uLen;
      double dx, dy, ox, oy;
      n = font->decodeNextChar(p, left, &code, u, 8, &uLen, &dx, &dy, &ox, &oy);
      n = n < 1 ? 1 : n > left ? left : n;
      sumDx += dx;
      sumDy += dy;
      ++chars;
      if (isWordSpace(font, p, n)) ++spaces;
      p += n;
      left -= n;
    }
    const double size = state_->fontSize;
    double dx, dy;
    if (vertical) {
      dx = sumDx * size;
      dy = chars * state_->charSpacing + sumDy * size + spaces * state_->wordSpacing;
    } else {
      dx = (chars * state_->charSpacing + sumDx * size + spaces * state_->wordSpacing) * state_->horizScaling;
      dy = sumDy * size;
    }
    out_->paintString(state_, s);
    double tdx, tdy;
    state_->textTransformDelta(dx, dy, &tdx, &tdy);
    state_->moveCurrentPoint(tdx, tdy);
  }

  if (glyphCalls) out_->closeString(state_);

  // The extent of the string, start to end point.
  const double endX = state_->curX + riseX, endY = state_->curY + riseY;
  box[0] = std::fmin(startX, endX);
  box[1] = std::fmin(startY, endY);
  box[2] = std::fmax(startX, endX);
  box[3] = std::fmax(startY, endY);
}

void ContentInterpreter::showType3Text(const char* p, int left, double riseX, double riseY) {
  Gfx8BitFont* font = static_cast<Gfx8BitFont*>(state_->font);
  // The glyph space of the font in device space: font matrix x size and scaling x text
  // matrix x CTM.
  const double* fm = font->fontMatrix();
  const double size = state_->fontSize, h = state_->horizScaling;
  const double scale[4] = {size * h, 0, 0, size};
  double g[4] = {fm[0], fm[1], fm[2], fm[3]};
  multiply2x2(g, scale, g);
  multiply2x2(g, state_->textMatrix, g);
  multiply2x2(g, state_->ctm, g);

  double cx = state_->curX, cy = state_->curY;
  while (left > 0 && !aborted_) {
    ShownChar c;
    decodeChar(state_, font, false, p, left, &c);
    double tdx, tdy, ox, oy;
    state_->textTransformDelta(c.dx, c.dy, &tdx, &tdy);
    state_->transformPoint(cx + riseX, cy + riseY, &ox, &oy);

    // Invisible text (render modes 3 and 7, which paint nothing) only advances: a glyph
    // procedure paints whatever it draws.
    if ((state_->renderMode & 3) == 3) {
      cx += tdx;
      cy += tdy;
      p += c.bytes;
      left -= c.bytes;
      continue;
    }
    GraphicsState* saved = saveStateStack(false);
    state_->setMatrix(g[0], g[1], g[2], g[3], ox, oy);
    out_->applyMatrix(state_, 1, 0, 0, 1, 0, 0);
    if (!out_->openType3Glyph(state_, cx + riseX, cy + riseY, tdx, tdy, c.code, c.unicode, c.unicodeCount)) {
      ScopedValue proc;
      font->type3GlyphProcFor(static_cast<int>(c.code), proc.ptr());
      PdfDict* resources = font->type3Resources();
      if (resources) pushResources(resources);
      // A glyph procedure that shows text in a Type 3 font again nests: past the depth limit
      // the glyph is skipped silently, and nested glyphs count toward the nested-run budget.
      // Once the page's glyph procedures have read their budget of bytes, glyphs are skipped.
      if (type3Depth_ < limits::kMaxType3Depth && type3ProcBytesLeft_ > 0 && (type3Depth_ == 0 || takeNestedRun())) {
        if (proc->isStream()) {
          runGlyphContent(proc.get());
        } else {
          reportError(errorPosition(), "Missing or bad Type3 CharProc entry");
        }
      }
      // States the procedure saved and left open are restored while the glyph is still open,
      // so that the device pops them where it pushed them.
      while (state_->saved) {
        state_ = state_->popSaved();
        out_->popState(state_);
      }
      out_->closeType3Glyph(state_);
      if (resources) popResources();
    }
    restoreStateStack(saved);
    cx += tdx;
    cy += tdy;
    state_->curX = cx;
    state_->curY = cy;
    state_->path->beginAt(cx, cy);
    p += c.bytes;
    left -= c.bytes;
  }
  state_->curX = cx;
  state_->curY = cy;
}
