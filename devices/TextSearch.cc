// Text search over the page last drawn into the text output device: the blocks in reading
// order, their lines in line order, every position of a line's text (spaces between words
// included, so a match may cross words but never a line's end).
#include <algorithm>

#include "devices/PageTextCollector.h"
#include "devices/TextOutputDev.h"
#include "devices/UnicodeCaseFoldTable.h"

namespace {

// (x1, y1) comes after (x0, y0) in the order of top left corners.
bool after(double x1, double y1, double x0, double y0) { return y1 > y0 || (y1 == y0 && x1 > x0); }

}  // namespace

bool TextOutputDev::locateText(const uint32_t* s, int length, bool startAtTop, bool stopAtBottom, bool startAtLast,
                               bool stopAtLast, bool caseSensitive, bool backward, double* xMin, double* yMin,
                               double* xMax, double* yMax) {
  const PageTextCollector* page = text_.get();
  if (!s || length <= 0 || page->blockCount() == 0) return false;

  const uint32_t* needle = s;
  if (!caseSensitive) {
    foldedNeedle_.resize(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) foldedNeedle_[i] = foldCase(s[i]);
    needle = foldedNeedle_.data();
  }

  bool haveStart = !startAtTop, haveStop = !stopAtBottom;
  double xStart = *xMin, yStart = *yMin, xStop = *xMax, yStop = *yMax;
  if (startAtLast && haveLastMatch_) xStart = lastMatchX_, yStart = lastMatchY_, haveStart = true;
  if (stopAtLast && haveLastMatch_) xStop = lastMatchX_, yStop = lastMatchY_, haveStop = true;

  bool found = false;
  double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
  for (int b = 0; b < page->blockCount(); ++b) {
    const ExtractedBlock* block = page->block(b);
    if (haveStart && block->yMax < yStart) continue;
    if (haveStop && block->yMin > yStop) break;
    for (const ExtractedLine* line = block->lines; line; line = line->next) {
      // A vertical line may begin above the start point and still hold later matches.
      const bool vertical = line->rotation == 1 || line->rotation == 3;
      if (haveStart && (vertical ? line->yMax : line->yMin) < yStart) continue;
      if (haveStop && line->yMin > yStop) continue;
      const int n = line->length();
      if (n < length) continue;
      const uint32_t* text = line->text.data();
      if (!caseSensitive) {
        if (foldedLine_.size() < static_cast<size_t>(n)) foldedLine_.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) foldedLine_[i] = foldCase(text[i]);
        text = foldedLine_.data();
      }
      for (int j = 0; j <= n - length; ++j) {
        if (!std::equal(needle, needle + length, text + j)) continue;
        double x0, y0, x1, y1;
        line->rangeBox(j, length, &x0, &y0, &x1, &y1);
        if (haveStart && !after(x0, y0, xStart, yStart)) continue;
        if (haveStop && !after(xStop, yStop, x0, y0)) continue;
        const bool better = !found || (backward ? after(x0, y0, bx0, by0) : after(bx0, by0, x0, y0));
        if (better) {
          found = true;
          bx0 = x0, by0 = y0, bx1 = x1, by1 = y1;
        }
      }
    }
  }
  if (!found) return false;
  *xMin = bx0;
  *yMin = by0;
  *xMax = bx1;
  *yMax = by1;
  lastMatchX_ = bx0;
  lastMatchY_ = by0;
  haveLastMatch_ = true;
  return true;
}
