// TextOutputDev: the output device through which the text of a page is read. The content
// interpreter draws a page into it like into any device; instead of painting, it collects
// every shown character with its position into the page text model (PageTextCollector),
// which at the end of the page groups the characters into words, lines and blocks in
// reading order. locateText then finds strings in the lines. Coordinates are the device
// space of the drawing (points at 72 dpi), y growing downward.
//
// Text arrives glyph by glyph; Type 3 glyph procedures, images and other non-text content
// are not run for this device. The model of the page last drawn stays until the next page
// starts.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "interp/OutputDev.h"

class PageTextCollector;

class TextOutputDev : public OutputDev {
 public:
  TextOutputDev();
  ~TextOutputDev() override;

  bool isTopDown() override { return true; }
  bool wantsGlyphCalls() override { return true; }
  bool runsType3Glyphs() override { return false; }
  bool wantsNonText() override { return false; }
  void beginPage(int pageNumber, GraphicsState* state) override;
  void finishPage() override;
  // A restored state may bring another font or matrix back: the font is read again.
  void popState(GraphicsState* state) override;
  void applyFont(GraphicsState* state) override;
  void paintGlyph(GraphicsState* state, double x, double y, double dx, double dy, double originX, double originY,
                  uint32_t code, int codeBytes, const uint32_t* unicode, int unicodeCount) override;

  bool isReady() const { return ok_; }

  // Finds the code points s[0..length) in the lines of the page last drawn and returns the
  // box of the first occurrence in reading order (by the top left corners: smallest y,
  // then smallest x) after the start point (xMin, yMin) and before the stop point
  // (xMax, yMax); on success the four values are the match's box. startAtTop and
  // stopAtBottom drop the start and the stop point, startAtLast and stopAtLast put the last
  // match there, backward takes the last occurrence before the stop point instead. Without
  // caseSensitive both sides are compared after simple case folding. A match lies within
  // one line; a match whose extent along the line is zero is widened to 0.01 point, so
  // that a walk feeding each box back as the next start point moves on.
  bool locateText(const uint32_t* s, int length, bool startAtTop, bool stopAtBottom, bool startAtLast,
                  bool stopAtLast, bool caseSensitive, bool backward, double* xMin, double* yMin, double* xMax,
                  double* yMax);

  // The model of the page last drawn.
  const PageTextCollector* pageText() const { return text_.get(); }
  PageTextCollector* pageText() { return text_.get(); }

 private:
  std::unique_ptr<PageTextCollector> text_;
  bool ok_ = true;
  // The top left corner of the last match (kept across pages).
  double lastMatchX_ = 0, lastMatchY_ = 0;
  bool haveLastMatch_ = false;
  std::vector<uint32_t> foldedNeedle_;
  std::vector<uint32_t> foldedLine_;
};
