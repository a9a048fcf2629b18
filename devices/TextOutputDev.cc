/*
 * Passes page, font and glyph events straight on to one PageTextCollector, which the device owns
 * for its whole life and which does all the work.
 */
#include "devices/TextOutputDev.h"

#include "devices/PageTextCollector.h"
#include "interp/GraphicsState.h"
#include "reader/EngineSettings.h"

// The setting is read once, here; without engine settings the collector gets false.
TextOutputDev::TextOutputDev()
    : text_(std::make_unique<PageTextCollector>(globalEngineSettings && globalEngineSettings->textKeepTinyChars())) {}

TextOutputDev::~TextOutputDev() {}

void TextOutputDev::beginPage(int, GraphicsState* state) {
  // Without a state the page starts with size 0 by 0.
  text_->startPage(state ? state->pageWidth : 0, state ? state->pageHeight : 0);
}

void TextOutputDev::finishPage() { text_->endPage(); }

void TextOutputDev::popState(GraphicsState* state) { text_->updateFont(state); }

void TextOutputDev::applyFont(GraphicsState* state) { text_->updateFont(state); }

void TextOutputDev::paintGlyph(GraphicsState* state, double x, double y, double dx, double dy, double, double,
                               uint32_t code, int codeBytes, const uint32_t* unicode, int unicodeCount) {
  text_->addChar(state, x, y, dx, dy, code, codeBytes, unicode, unicodeCount);
}
