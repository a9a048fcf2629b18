// Text objects and the text parameters of the graphics state. The four text-showing
// operators check for a font and then hand their operands to showTextOperands.
#include <cmath>
#include <cstdio>

#include "foundation/ErrorReport.h"
#include "interp/ContentInterpreter.h"
#include "interp/GfxFont.h"
#include "interp/OutputDev.h"
#include "interp/ResourceScope.h"

void ContentInterpreter::opBeginText(PdfValue*, int) {
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  for (int i = 0; i < 6; ++i) state_->textMatrix[i] = identity[i];
  state_->lineX = state_->lineY = 0;
  state_->curX = state_->curY = 0;
  out_->applyTextMatrix(state_);
  out_->applyTextPosition(state_);
  fontChanged_ = true;
  textClipBoxEmpty_ = true;
}

void ContentInterpreter::opEndText(PdfValue*, int) {
  out_->finishTextObject(state_);
  // Clip to the text shown in clipping modes; with none shown since BT the box holds
  // nothing of this text object and the clip stays as it is.
  if ((state_->renderMode & 4) && !textClipBoxEmpty_) clipBoxToTextBox(textClipBox_);
}

void ContentInterpreter::opSetCharSpacing(PdfValue* args, int) {
  state_->charSpacing = args[0].numberValue();
  out_->applyCharSpacing(state_);
}

void ContentInterpreter::opSetWordSpacing(PdfValue* args, int) {
  state_->wordSpacing = args[0].numberValue();
  out_->applyWordSpacing(state_);
}

void ContentInterpreter::opSetHorizScaling(PdfValue* args, int) {
  state_->horizScaling = args[0].numberValue() * 0.01;
  out_->applyHorizScaling(state_);
  fontChanged_ = true;
}

void ContentInterpreter::opSetTextLeading(PdfValue* args, int) { state_->leading = args[0].numberValue(); }

void ContentInterpreter::opSetTextRise(PdfValue* args, int) {
  state_->rise = args[0].numberValue();
  out_->applyTextRise(state_);
}

void ContentInterpreter::opSetTextRender(PdfValue* args, int) {
  // Eight render modes exist; devices take the mode apart by its bits.
  const int32_t mode = args[0].intValue();
  state_->renderMode = mode < 0 ? 0 : (mode > 7 ? 7 : mode);
  out_->applyRenderMode(state_);
}

void ContentInterpreter::opSetFont(PdfValue* args, int) {
  GfxFont* font = resources_->lookupFont(args[0].nameText());
  if (!font) {
    reportError(-1, "Unknown font tag '%s'", args[0].nameText());
    return;
  }
  if (printCommands_) {
    std::printf("  font: tag=%s name='%s' %g\n", font->tag().text(),
                font->baseFontName() ? font->baseFontName()->text() : "???", args[1].numberValue());
    std::fflush(stdout);
  }
  state_->font = font;
  state_->fontSize = args[1].numberValue();
  fontChanged_ = true;
}

void ContentInterpreter::opTextMove(PdfValue* args, int) {
  state_->lineX += args[0].numberValue();
  state_->lineY += args[1].numberValue();
  state_->textTransformPoint(state_->lineX, state_->lineY, &state_->curX, &state_->curY);
  out_->applyTextPosition(state_);
}

void ContentInterpreter::opTextMoveSet(PdfValue* args, int numArgs) {
  state_->leading = -args[1].numberValue();
  opTextMove(args, numArgs);
}

void ContentInterpreter::opSetTextMatrix(PdfValue* args, int) {
  for (int i = 0; i < 6; ++i) state_->textMatrix[i] = args[i].numberValue();
  state_->lineX = state_->lineY = 0;
  state_->curX = state_->textMatrix[4];
  state_->curY = state_->textMatrix[5];
  out_->applyTextMatrix(state_);
  out_->applyTextPosition(state_);
  fontChanged_ = true;
}

void ContentInterpreter::moveToNextLine() {
  state_->lineY -= state_->leading;
  state_->textTransformPoint(state_->lineX, state_->lineY, &state_->curX, &state_->curY);
}

void ContentInterpreter::opTextNextLine(PdfValue*, int) {
  moveToNextLine();
  out_->applyTextPosition(state_);
}

// d0 and d1 count only as the first of them in a glyph procedure itself (not in a form it
// draws): anywhere else a device would take page content for a glyph.
void ContentInterpreter::opSetCharWidth(PdfValue* args, int) {
  if (glyphMetricsDepth_ < 0 || contentDepth_ != glyphMetricsDepth_) return;
  glyphMetricsDepth_ = -1;
  out_->setType3Advance(state_, args[0].numberValue(), args[1].numberValue());
}

void ContentInterpreter::opSetCacheDevice(PdfValue* args, int) {
  if (glyphMetricsDepth_ < 0 || contentDepth_ != glyphMetricsDepth_) return;
  glyphMetricsDepth_ = -1;
  out_->setType3AdvanceAndBounds(state_, args[0].numberValue(), args[1].numberValue(), args[2].numberValue(),
                                 args[3].numberValue(), args[4].numberValue(), args[5].numberValue());
}

void ContentInterpreter::runGlyphContent(const PdfValue& procedure) {
  const int32_t saved = glyphMetricsDepth_;
  glyphMetricsDepth_ = contentDepth_ + 1;
  ++type3Depth_;
  executeContent(procedure, false);
  --type3Depth_;
  glyphMetricsDepth_ = saved;
}

void ContentInterpreter::runType3GlyphProcedure(const PdfValue& procedure) {
  if (aborted_) return;
  if (!procedure.isStream()) {
    reportError(-1, "Missing or bad Type3 CharProc entry");
    return;
  }
  runGlyphContent(procedure);
  while (state_->saved) {
    state_ = state_->popSaved();
    out_->popState(state_);
  }
}

// ---------------------------------------------------------------------------------------
// Text showing: without a font the whole operator does nothing.

void ContentInterpreter::opShowText(PdfValue* args, int numArgs) {
  if (!state_->font) {
    reportError(errorPosition(), "No font in show");
    return;
  }
  showTextOperands("Tj", args, numArgs);
}

void ContentInterpreter::opMoveShowText(PdfValue* args, int numArgs) {
  if (!state_->font) {
    reportError(errorPosition(), "No font in move/show");
    return;
  }
  showTextOperands("'", args, numArgs);
}

void ContentInterpreter::opMoveSetShowText(PdfValue* args, int numArgs) {
  if (!state_->font) {
    reportError(errorPosition(), "No font in move/set/show");
    return;
  }
  showTextOperands("\"", args, numArgs);
}

void ContentInterpreter::opShowSpaceText(PdfValue* args, int numArgs) {
  if (!state_->font) {
    reportError(errorPosition(), "No font in show/space");
    return;
  }
  showTextOperands("TJ", args, numArgs);
}
