// PSOutputDev: graphics state, paths, clips and text, each written as one call of a prolog
// procedure; and the recording of Type 3 glyph procedures.
#include <cmath>

#include "devices/PSOutputDev.h"
#include "devices/PSOutputDevTables.h"
#include "foundation/ErrorReport.h"
#include "interp/Gfx8BitFont.h"
#include "interp/GfxCIDFont.h"
#include "interp/GfxFont.h"
#include "interp/GraphicsPath.h"
#include "interp/GraphicsState.h"
#include "reader/EngineSettings.h"
#include "reader/OutputEncodingMap.h"

namespace {

// Level 1 keeps 64 state dictionaries besides the page's; the first holds the save that page
// display puts around the content, so the content itself may nest 63 deep. (The prolog's q
// makes a fresh dictionary past them, for glyph procedures run inside deep states.)
constexpr int kLevel1SavedStates = 64;

}  // namespace

// stateDepth_ counts the q calls written and not yet matched by a Q, while droppedSaves_ counts
// the ones left out. Both have to be kept in step with popState, or a Q would undo the wrong
// state.
void PSOutputDev::pushState(GraphicsState*) {
  if ((level_ == psLevel1 || level_ == psLevel1Sep) && stateDepth_ >= kLevel1SavedStates) {
    // Deeper nesting would fail in the printer; the pair is dropped, once reported.
    if (!reportedDroppedSaves_) {
      reportError(-1, "Saved states nested deeper than %d at PostScript level 1; the deeper ones are dropped",
                  kLevel1SavedStates - 1);
      reportedDroppedSaves_ = true;
    }
    ++droppedSaves_;
    return;
  }
  ++stateDepth_;
  writeText("q\n");
}

// Dropped saves are the innermost ones, so restores cancel them before a Q is written again. At
// level 1 with stateDepth_ at 64, two pushes and two pops write nothing and leave the depth at 64.
void PSOutputDev::popState(GraphicsState*) {
  if (droppedSaves_ > 0) {
    --droppedSaves_;
    return;
  }
  // A restore without its save (the page's end has closed the states) writes nothing.
  if (stateDepth_ <= 0) return;
  --stateDepth_;
  writeText("Q\n");
}

namespace {

// Matrix entries keep six decimals: four lose too much of a small scale factor.
const char* const kMatrixFormat = "[{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g}]";

}  // namespace

void PSOutputDev::applyMatrix(GraphicsState*, double a, double b, double c, double d, double e, double f) {
  writeFormatted(kMatrixFormat, a, b, c, d, e, f);
  writeText(" cm\n");
}

// Negative dash lengths are written as 0. The second argument is the space after an entry, 1
// between entries and 0 after the last. An empty array still writes its brackets and the start,
// which gives a solid line.
void PSOutputDev::applyLineDash(GraphicsState* state) {
  writeChar('[');
  for (int i = 0; i < state->lineDashLength; ++i) {
    const double v = state->lineDash[i];
    writeFormatted("{0:.4g}{1:w}", v < 0 ? 0.0 : v, i == state->lineDashLength - 1 ? 0 : 1);
  }
  writeFormatted("] {0:.4g} d\n", state->lineDashStart);
}

void PSOutputDev::applyFlatness(GraphicsState* state) { writeFormatted("{0:d} i\n", state->flatness); }
void PSOutputDev::applyLineJoin(GraphicsState* state) { writeFormatted("{0:d} j\n", state->lineJoin); }
void PSOutputDev::applyLineCap(GraphicsState* state) { writeFormatted("{0:d} J\n", state->lineCap); }
void PSOutputDev::applyMiterLimit(GraphicsState* state) {
  // PostScript refuses a miter limit below 1.
  writeFormatted("{0:.4g} M\n", state->miterLimit < 1 ? 1.0 : state->miterLimit);
}
void PSOutputDev::applyLineWidth(GraphicsState* state) { writeFormatted("{0:.4g} w\n", state->lineWidth); }

// Nothing is written below psLevel2; the test relies on the level values being in ascending order.
void PSOutputDev::applyFillOverprint(GraphicsState* state) {
  if (level_ >= psLevel2) writeFormatted("{0:s} op\n", state->fillOverprint ? "true" : "false");
}

void PSOutputDev::applyStrokeOverprint(GraphicsState* state) {
  if (level_ >= psLevel2) writeFormatted("{0:s} OP\n", state->strokeOverprint ? "true" : "false");
}

// Selects the font for the text that follows and decides whether paintString may write at all.
// suppressText_ is cleared here first, so it lasts until the next font change.
void PSOutputDev::applyFont(GraphicsState* state) {
  GfxFont* font = state->font;
  if (!font) return;
  suppressText_ = false;
  // A glyph procedure may select a font whose own definition is still in progress, directly or
  // through another Type 3 font. The first type3Definitions_ entries of type3Defining_ are those
  // open definitions; a match mutes the text, as the font can't be used before it is complete.
  for (int i = 0; inGlyphProc_ && i < type3Definitions_; ++i) {
    if (type3Defining_[i].num == font->id().num && type3Defining_[i].gen == font->id().gen) {
      suppressText_ = true;
      return;
    }
  }
  FontRecord* record = findFontRecord(font->id());
  if (!record) {
    // A font the set-up did not meet: defined now, where the definition survives.
    defineFont(font, nullptr);
    record = findFontRecord(font->id());
  }
  // paintString repeats this test, so text in a font that got no Tf isn't shown in the font
  // selected before it.
  if (!record || !record->usable) return;
  double size = state->fontSize;
  // A size of zero would make the font matrix singular, so sizes nearer to zero than 0.0001, of
  // either sign, become 0.0001.
  if (std::fabs(size) < 0.0001) size = 0.0001;
  writeFormatted("/F{0:d}_{1:d} {2:.4g} Tf\n", font->id().num, font->id().gen, size);
}

// A matrix with a determinant near zero can't be inverted by the printer. It is replaced by a tiny
// uniform scale that keeps the position: [0 0 0 0 72 700] becomes [0.00001 0 0 0.00001 72 700].
void PSOutputDev::applyTextMatrix(GraphicsState* state) {
  const double* m = state->textMatrix;
  if (std::fabs(m[0] * m[3] - m[2] * m[1]) < 0.00001) {
    writeFormatted("[0.00001 0 0 0.00001 {0:.4g} {1:.4g}] Tm\n", m[4], m[5]);
  } else {
    writeFormatted(kMatrixFormat, m[0], m[1], m[2], m[3], m[4], m[5]);
    writeText(" Tm\n");
  }
}

void PSOutputDev::applyCharSpacing(GraphicsState* state) { writeFormatted("{0:.4g} Tc\n", state->charSpacing); }

void PSOutputDev::applyRenderMode(GraphicsState* state) {
  const int mode = state->renderMode;
  writeFormatted("{0:d} Tr\n", mode);
  // Masking with 3 folds the clipping modes 4 to 7 onto 0 to 3, so this catches 1, 2, 5 and 6, the
  // modes that stroke. A glyph procedure that uses one of them loses the cacheable mark set by its
  // d1.
  if ((mode & 3) == 1 || (mode & 3) == 2) t3Cacheable_ = false;
}

void PSOutputDev::applyTextRise(GraphicsState* state) { writeFormatted("{0:.4g} Ts\n", state->rise); }
void PSOutputDev::applyWordSpacing(GraphicsState* state) { writeFormatted("{0:.4g} Tw\n", state->wordSpacing); }

void PSOutputDev::applyHorizScaling(GraphicsState* state) {
  double h = state->horizScaling;
  // As with the font size, a scaling of zero would collapse the text matrix; values within 0.01 of
  // zero become 0.01.
  if (std::fabs(h) < 0.01) h = 0.01;
  writeFormatted("{0:.4g} Tz\n", h);
}

void PSOutputDev::applyTextPosition(GraphicsState* state) {
  writeFormatted("{0:.4g} {1:.4g} Td\n", state->lineX, state->lineY);
}

void PSOutputDev::applyTextShift(GraphicsState* state, double shift) {
  // The shift runs along the writing direction, so vertical fonts need a procedure of their own.
  // Without a font the text counts as horizontal.
  const bool vertical = state->font && state->font->writingMode() == 1;
  writeFormatted(vertical ? "{0:.4g} TJmV\n" : "{0:.4g} TJm\n", shift);
}

// ---------------------------------------------------------------------------------------
// Paths

void PSOutputDev::writePath(const GraphicsPath* path) {
  // A lone axis-parallel rectangle is written as one re. The shortcut is limited to a single
  // subpath, where the direction of the outline, which re doesn't keep, can't change a nonzero
  // winding fill.
  if (path->count == 1) {
    const GraphicsSubpath* sp = path->subpaths[0];
    if (sp->count == 5 && sp->x[4] == sp->x[0] && sp->y[4] == sp->y[0]) {
      const double* x = sp->x;
      const double* y = sp->y;
      bool flat = true;
      for (int i = 0; i < 5; ++i) flat = flat && !sp->curve[i];
      // The first alternative starts with a vertical edge, the second with a horizontal one. With
      // the minima and absolute differences below, any starting corner works: (10,20) (10,50)
      // (110,50) (110,20) (10,20) gives "10 20 100 30 re".
      if (flat && ((x[0] == x[1] && y[1] == y[2] && x[2] == x[3] && y[3] == y[0]) ||
                   (y[0] == y[1] && x[1] == x[2] && y[2] == y[3] && x[3] == x[0]))) {
        writeFormatted("{0:.4g} {1:.4g} {2:.4g} {3:.4g} re\n", std::fmin(x[0], x[2]), std::fmin(y[0], y[2]),
                       std::fabs(x[2] - x[0]), std::fabs(y[2] - y[0]));
        return;
      }
    }
  }
  for (int s = 0; s < path->count; ++s) {
    const GraphicsSubpath* sp = path->subpaths[s];
    // A subpath needs at least its starting point, since entry 0 is read without a look at count.
    writeFormatted("{0:.4g} {1:.4g} m\n", sp->x[0], sp->y[0]);
    int i = 1;
    while (i < sp->count) {
      // The curve flag is tested on the first of three points: two controls and the end. With
      // count 4 and the flag at 1, 1 + 2 < 4 holds and points 1 to 3 form one c. If fewer than
      // three points remain, the point is written as a line, which keeps the reads inside the
      // arrays.
      if (sp->curve[i] && i + 2 < sp->count) {
        writeFormatted("{0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} {5:.4g} c\n", sp->x[i], sp->y[i], sp->x[i + 1],
                       sp->y[i + 1], sp->x[i + 2], sp->y[i + 2]);
        i += 3;
      } else {
        writeFormatted("{0:.4g} {1:.4g} l\n", sp->x[i], sp->y[i]);
        ++i;
      }
    }
    if (sp->closed) writeText("h\n");
  }
}

void PSOutputDev::strokePath(GraphicsState* state) {
  writePath(state->path);
  // In a glyph procedure with d1 the glyph's colour is the text's fill colour.
  writeText(inGlyphProc_ && glyphMetricsKind_ == 2 ? "Sf\n" : "S\n");
}

void PSOutputDev::fillPath(GraphicsState* state) {
  writePath(state->path);
  writeText("f\n");
}

void PSOutputDev::fillPathEvenOdd(GraphicsState* state) {
  writePath(state->path);
  writeText("f*\n");
}

void PSOutputDev::clipWithPath(GraphicsState* state) {
  writePath(state->path);
  writeText("W\n");
}

void PSOutputDev::clipWithPathEvenOdd(GraphicsState* state) {
  writePath(state->path);
  writeText("W*\n");
}

void PSOutputDev::clipWithStrokeOutline(GraphicsState* state) {
  writePath(state->path);
  writeText("Ws\n");
}

// ---------------------------------------------------------------------------------------
// Text

void PSOutputDev::paintString(GraphicsState* state, ByteString* text) {
  GfxFont* font = state->font;
  // Mode 3 paints nothing and doesn't clip. Mode 7 also paints nothing but has to pass, because
  // its glyphs belong to the text clip.
  if (state->renderMode == 3 || !font || text->length() == 0 || suppressText_) return;
  const FontRecord* record = findFontRecord(font->id());
  if (!record || !record->usable) return;

  const bool composite = font->isComposite();
  OutputEncodingMap* map = nullptr;
  const uint16_t* glyphMap = nullptr;
  if (composite) {
    const ByteString* encoding = encodingFor(font->id());
    // The map comes with a reference that is given back after the loop, so a return added in
    // between would have to release it too.
    if (encoding && globalEngineSettings) map = globalEngineSettings->unicodeMapFor(encoding->text());
  } else {
    glyphMap = glyphMapFor(font->id());
  }

  ByteString out;
  int chars = 0;
  double dxSum = 0, dySum = 0;
  const char* p = text->text();
  int left = text->length();
  while (left > 0) {
    uint32_t code = 0;
    uint32_t unicode[8];
    int unicodeCount = 0;
    double dx = 0, dy = 0, ox = 0, oy = 0;
    int used = font->decodeNextChar(p, left, &code, unicode, 8, &unicodeCount, &dx, &dy, &ox, &oy);
    // At least one byte is consumed, so the loop ends even if nothing was decoded, and no more
    // than what is left, so p stays inside the string.
    if (used < 1) used = 1;
    if (used > left) used = left;
    if (composite) {
      if (map) {
        // One code can stand for several Unicode values, and each is encoded and counted. A code
        // with none adds nothing to the string, though its advance still enters the sums.
        for (int u = 0; u < unicodeCount; ++u) {
          char buf[8];
          const int n = map->encode(unicode[u], buf, sizeof buf);
          out.appendBytes(buf, n);
          ++chars;
        }
      } else {
        // Without a map the code itself is written as two bytes, high byte first: 0x0141 becomes
        // 0x01 0x41.
        out.appendChar(static_cast<char>((code >> 8) & 0xff));
        out.appendChar(static_cast<char>(code & 0xff));
        ++chars;
      }
    } else if (!glyphMap || glyphMap[code & 0xff] != 0) {
      // Codes that the glyph map sends to glyph 0 are left out of the string, but their width is
      // still added below so that the following text keeps its place.
      out.appendChar(static_cast<char>(code & 0xff));
      ++chars;
    }
    dxSum += dx;
    dySum += dy;
    p += used;
    left -= used;
  }
  if (map) map->release();
  // Widths are per unit of font size: a sum of 2.5 at size 12 and scaling 1 becomes 30. Horizontal
  // scaling doesn't apply to the vertical sum.
  dxSum *= state->horizScaling * state->fontSize;
  dySum *= state->fontSize;
  if (out.length() > 0) {
    writeStringLiteral(out);
    if (composite) {
      if (font->writingMode() == 1) {
        writeFormatted(" {0:d} {1:.4g} Tj16V\n", chars, dySum);
      } else {
        writeFormatted(" {0:d} {1:.4g} Tj16\n", chars, dxSum);
      }
    } else {
      writeFormatted(" {0:.4g} Tj\n", dxSum);
    }
  }
  // Bit 4 marks the modes that add text to the clip. The clip waits for finishTextObject, because
  // the strings of a text object clip as one union; clipping after each string would intersect
  // them.
  if (state->renderMode & 4) textClipPending_ = true;
}

void PSOutputDev::finishTextObject(GraphicsState*) {
  if (textClipPending_) {
    writeText("Tclip\n");
    textClipPending_ = false;
  }
}

// ---------------------------------------------------------------------------------------
// Type 3 glyph metrics: only the first d0 or d1 of a glyph procedure being recorded counts.

void PSOutputDev::setType3Advance(GraphicsState*, double wx, double wy) {
  if (!inGlyphProc_ || glyphMetricsKind_ != 0) return;
  glyphMetricsKind_ = 1;
  t3WX_ = wx;
  t3WY_ = wy;
}

void PSOutputDev::setType3AdvanceAndBounds(GraphicsState*, double wx, double wy, double llx, double lly,
                                           double urx, double ury) {
  if (!inGlyphProc_ || glyphMetricsKind_ != 0) return;
  glyphMetricsKind_ = 2;
  t3WX_ = wx;
  t3WY_ = wy;
  t3LLX_ = llx;
  t3LLY_ = lly;
  t3URX_ = urx;
  t3URY_ = ury;
  // Set after the metrics are accepted, so a stroking render mode later in the procedure can clear
  // it, and a second d1, ignored above, can't set it again.
  t3Cacheable_ = true;
}
