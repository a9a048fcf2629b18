// The intake of the page text model: fonts, characters, words and the baseline buckets in
// which finished words wait for the grouping (TextCoalescing.cc).
#include "devices/PageTextCollector.h"

#include <algorithm>
#include <cmath>

#include "foundation/Limits.h"
#include "interp/Gfx8BitFont.h"
#include "interp/GfxCIDFont.h"
#include "interp/GfxFont.h"
#include "interp/GraphicsState.h"
#include "reader/CodeToCidMap.h"

namespace {

// Tiny characters kept on a page unless the settings keep them all.
constexpr int kMaxTinyChars = 50000;

// Word spacing applies to the one-byte code 32 only, as the interpreter adds it.
bool isWordSpace(const GfxFont* font, uint32_t code, int codeBytes) {
  if (codeBytes != 1 || code != 32) return false;
  // A font with an identity CMap is read in two-byte codes, so a single byte 32 there isn't a word
  // space. Text without a font is treated like a simple font.
  return !font || !font->isComposite() || !static_cast<const GfxCIDFont*>(font)->cMap()->isIdentity();
}

// The letters of a Latin ligature code point (U+FB00 to U+FB06), 0-ended, or null: the
// page text holds letters, so that a search for "fl" finds the ligature.
const uint32_t* ligatureLetters(uint32_t u) {
  static const uint32_t letters[7][4] = {{'f', 'f', 0}, {'f', 'i', 0},      {'f', 'l', 0}, {'f', 'f', 'i', 0},
                                         {'f', 'f', 'l', 0}, {0x17F, 't', 0}, {'s', 't', 0}};
  // The index is the distance from U+FB00: U+FB03 picks row 3, "ffi". The fourth column leaves
  // room for the ending 0 of the three-letter rows.
  return u >= 0xFB00 && u <= 0xFB06 ? letters[u - 0xFB00] : nullptr;
}

bool isSingleLetter(const char* name) {
  // The order of the tests matters: name[1] is read only once name[0] is known not to be the end.
  return name && name[0] && !name[1] && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The size of Type 3 text as it reads: scaled by the width of "m" (about 0.6 em in text
// fonts), else of a letter (about 0.5 em), else of any glyph, and by the font matrix's
// aspect.
double type3SizeFactor(const Gfx8BitFont* font) {
  // Three searches run in order of preference, and each is skipped once code is set. If none finds
  // a glyph, the width leaves the factor at 1.
  int code = -1;
  for (int c = 0; c < 256 && code < 0; ++c) {
    const char* name = font->glyphName(c);
    if (name && name[0] == 'm' && !name[1]) code = c;
  }
  // Taken before the next searches fill code, so that the 0.6 em reference applies to a real "m"
  // only.
  bool isM = code >= 0;
  for (int c = 0; c < 256 && code < 0; ++c) {
    if (isSingleLetter(font->glyphName(c))) code = c;
  }
  for (int c = 0; c < 256 && code < 0; ++c) {
    if (font->glyphName(c) && font->width(c) > 0) code = c;
  }
  double factor = 1;
  if (code >= 0) {
    const double w = font->width(code);
    // An "m" of width 0.9 gives 0.9 / 0.6 = 1.5, and another letter of width 0.25 gives 0.5.
    if (w > 0) factor *= w / (isM ? 0.6 : 0.5);
  }
  const double* fm = font->fontMatrix();
  // Widths measure the horizontal scale, while a font size is a height; the ratio converts one to
  // the other. It is left out when fm[0] is 0, which would divide by zero.
  if (fm[0] != 0) factor *= std::fabs(fm[3] / fm[0]);
  return factor;
}

}  // namespace

// ---- ExtractedWord ---------------------------------------------------------------------

ExtractedWord::ExtractedWord(int rot, double x, double y, int32_t pos, TextFontRecord* f, double size,
                             double ascent, double descent)
    : rotation(rot), charPos(pos), font(f), fontSize(size) {
  // Only the extent across the text is set here; addChar sets the extent along it. Device y grows
  // downward and descent is normally negative: with y 100, ascent 9 and descent -3, rotation 0
  // gives yMin 91 and yMax 103. An extent of zero is widened to 1. Text runs to greater x in
  // rotation 0, greater y in 1, smaller x in 2 and smaller y in 3.
  switch (rotation) {
    case 0:
      yMin = y - ascent;
      yMax = y - descent;
      if (yMin == yMax) yMax = y + 1, yMin = y;
      base = y;
      break;
    case 1:
      xMin = x + descent;
      xMax = x + ascent;
      if (xMin == xMax) xMax = x + 1, xMin = x;
      base = x;
      break;
    case 2:
      yMin = y + descent;
      yMax = y + ascent;
      if (yMin == yMax) yMax = y + 1, yMin = y;
      base = y;
      break;
    default:
      xMin = x - ascent;
      xMax = x - descent;
      if (xMin == xMax) xMax = x + 1, xMin = x;
      base = x;
      break;
  }
}

// Keeps edges one entry longer than text: edges[i] is where character i starts and edges[i + 1]
// where it ends. In rotations 2 and 3 the values fall along the word, so the first character sets
// the maximum and later ones lower the minimum.
void ExtractedWord::addChar(double x, double y, double dx, double dy, uint32_t u) {
  const bool first = text.empty();
  text.push_back(u);
  double from, to;
  switch (rotation) {
    case 0:
      from = x, to = x + dx;
      if (first) xMin = from;
      xMax = to;
      break;
    case 1:
      from = y, to = y + dy;
      if (first) yMin = from;
      yMax = to;
      break;
    case 2:
      from = x, to = x + dx;
      if (first) xMax = from;
      xMin = to;
      break;
    default:
      from = y, to = y + dy;
      if (first) yMax = from;
      yMin = to;
      break;
  }
  // The end of the last character becomes the start of this one.
  if (first) {
    edges.assign(1, from);
  } else {
    // A character at 10 of width 5 leaves edges {10, 15}; a next one at 15.2 of width 5 makes them
    // {10, 15.2, 20.2}. Small gaps are thus absorbed into the character before.
    edges.back() = from;
  }
  edges.push_back(to);
}

// Appends a word that follows this one in reading order. The other word is only read, so its owner
// still has to delete it. Font, base and charPos stay those of this word.
void ExtractedWord::merge(const ExtractedWord* other) {
  xMin = std::min(xMin, other->xMin);
  yMin = std::min(yMin, other->yMin);
  xMax = std::max(xMax, other->xMax);
  yMax = std::max(yMax, other->yMax);
  // The first edge of the other word replaces the last of this one: words of 3 and 2 characters
  // have 4 and 3 edges, and 3 + 3 = 6 is right for 5 characters. This word must not be empty, or
  // there is no edge to drop.
  edges.pop_back();
  text.insert(text.end(), other->text.begin(), other->text.end());
  edges.insert(edges.end(), other->edges.begin(), other->edges.end());
  charCount += other->charCount;
}

// Orders words by where they start in reading direction. Rotations 2 and 3 start at their maximum,
// so the operands are swapped there. Both words need the same rotation.
int ExtractedWord::primaryCompare(const ExtractedWord* other) const {
  double d;
  switch (rotation) {
    case 0: d = xMin - other->xMin; break;
    case 1: d = yMin - other->yMin; break;
    case 2: d = other->xMax - xMax; break;
    default: d = other->yMax - yMax; break;
  }
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// The gap from the end of this word to the start of the next, negative when they overlap: xMax 50
// and a next xMin of 53 give 3 in rotation 0.
double ExtractedWord::primaryDelta(const ExtractedWord* next) const {
  switch (rotation) {
    case 0: return next->xMin - xMax;
    case 1: return next->yMin - yMax;
    case 2: return xMin - next->xMax;
    default: return yMin - next->yMax;
  }
}

// ---- WordBucketPool --------------------------------------------------------------------

WordBucketPool::~WordBucketPool() {
  // The pool owns the words still linked in it; those taken out by remove() belong to whoever took
  // them.
  for (ExtractedWord* w : buckets_) {
    while (w) {
      ExtractedWord* next = w->next;
      delete w;
      w = next;
    }
  }
}

// Takes ownership of the word. buckets_[i] stands for raw index minIndex_ + i, and the range grows
// with 128 spare buckets so that nearby baselines don't cause a reallocation each time.
void WordBucketPool::addWord(ExtractedWord* word) {
  const int index = rawIndex(word->base);
  // An inverted range marks a pool that has no buckets yet.
  if (maxIndex_ < minIndex_) {
    minIndex_ = index - 128;
    maxIndex_ = index + 128;
    buckets_.assign(static_cast<size_t>(maxIndex_ - minIndex_ + 1), nullptr);
    lowest_ = minIndex_;
  } else if (index < minIndex_) {
    // With minIndex_ 100 and index 90 the new minimum is -38, so 138 empty buckets go in front and
    // the old ones keep their raw indexes.
    const int grow = minIndex_ - (index - 128);
    buckets_.insert(buckets_.begin(), static_cast<size_t>(grow), nullptr);
    minIndex_ -= grow;
    lowest_ = minIndex_;
  } else if (index > maxIndex_) {
    maxIndex_ = index + 128;
    buckets_.resize(static_cast<size_t>(maxIndex_ - minIndex_ + 1), nullptr);
  }
  // Unsorted until seal(): newest first, which the stable sort keeps for equal words.
  ExtractedWord*& head = buckets_[index - minIndex_];
  word->next = head;
  head = word;
  // No bucket below lowest_ may hold a word, as startBucket searches upward from there.
  if (index < lowest_) lowest_ = index;
  ++count_;
  sealed_ = false;
}

// Puts each bucket's list into reading order. An added word undoes the seal; a removal doesn't,
// since it keeps the order.
void WordBucketPool::seal() {
  if (sealed_) return;
  sealed_ = true;
  std::vector<ExtractedWord*> words;
  for (ExtractedWord*& head : buckets_) {
    if (!head || !head->next) continue;
    words.clear();
    for (ExtractedWord* w = head; w; w = w->next) words.push_back(w);
    std::stable_sort(words.begin(), words.end(),
                     [](const ExtractedWord* a, const ExtractedWord* b) { return a->primaryCompare(b) < 0; });
    for (size_t i = 0; i + 1 < words.size(); ++i) words[i]->next = words[i + 1];
    words.back()->next = nullptr;
    head = words.front();
  }
}

// A baseline outside the stored range is moved to its nearest end, so that a search around it
// stays within the buckets.
int WordBucketPool::indexOf(double base) const {
  const int index = rawIndex(base);
  return index < minIndex_ ? minIndex_ : index > maxIndex_ ? maxIndex_ : index;
}

// prev must be the word just before in the same bucket, or null when word is the head. The word is
// unlinked, not deleted. lowest_ may now point at an empty bucket, which startBucket skips.
void WordBucketPool::remove(int index, ExtractedWord* prev, ExtractedWord* word) {
  if (prev) {
    prev->next = word->next;
  } else {
    buckets_[index - minIndex_] = word->next;
  }
  word->next = nullptr;
  --count_;
}

int WordBucketPool::startBucket() {
  // Without this test the search for a filled bucket would run past the end.
  if (count_ == 0) return minIndex_;
  while (!buckets_[lowest_ - minIndex_]) ++lowest_;
  int best = lowest_;
  // A baseline slightly further on may start earlier in reading direction, so the next three
  // buckets compete with the lowest. If bucket 40 begins at x 200 and bucket 42 at x 50, 42 wins;
  // a tie keeps the lower one. Comparing heads alone is enough only after seal().
  for (int i = lowest_ + 1; i <= lowest_ + 3 && i <= maxIndex_; ++i) {
    ExtractedWord* w = buckets_[i - minIndex_];
    if (w && w->primaryCompare(buckets_[best - minIndex_]) < 0) best = i;
  }
  return best;
}

// ---- PageTextCollector: intake ---------------------------------------------------------

PageTextCollector::PageTextCollector(bool keepTinyChars)
    : keepTinyChars_(keepTinyChars), budget_(limits::kMaxTextCoalescingSteps) {
  for (auto& pool : pools_) pool = std::make_unique<WordBucketPool>();
}

PageTextCollector::~PageTextCollector() { clear(); }

void PageTextCollector::clear() {
  // The open word isn't in a pool yet, so it has to be deleted here. Words point to font records
  // without owning them, which is why the pools are emptied before fonts_.
  delete currentWord_;
  currentWord_ = nullptr;
  for (auto& pool : pools_) pool = std::make_unique<WordBucketPool>();
  blocks_.clear();
  fonts_.clear();
  fontRecords_.clear();
  primaryRotation_ = -1;
  charPos_ = 0;
  nesting_ = 0;
  tinyChars_ = 0;
  keptChars_ = 0;
  lastCharOverlapped_ = false;
  currentFont_ = nullptr;
  currentFontSize_ = 0;
  steps_ = 0;
}

void PageTextCollector::startPage(double width, double height) {
  clear();
  pageWidth_ = width;
  pageHeight_ = height;
}

// Gives each font one record per page, found by its pointer, with null as a key like any other.
// addChar calls this on a change of font only, so a new size of the same font needs a call of its
// own.
void PageTextCollector::updateFont(GraphicsState* state) {
  GfxFont* font = state->font;
  auto known = fontRecords_.find(font);
  if (known != fontRecords_.end()) {
    currentFont_ = known->second;
  } else {
    const bool type3 = font && font->kind() == fontType3;
    // Records are held by pointer, so the addresses stored in words stay valid when fonts_ grows.
    fonts_.push_back(std::make_unique<TextFontRecord>(
        font, type3 ? type3SizeFactor(static_cast<const Gfx8BitFont*>(font)) : 1.0));
    currentFont_ = fonts_.back().get();
    fontRecords_.emplace(font, currentFont_);
  }
  currentFontSize_ = state->deviceFontSize() * currentFont_->sizeFactor;
}

void PageTextCollector::beginWord(GraphicsState* state, double x, double y) {
  // A begin inside an open word is only counted, and endWord takes the count back before it closes
  // anything.
  if (currentWord_) {
    ++nesting_;
    return;
  }
  double m[4];
  state->fontToDeviceMatrix(&m[0], &m[1], &m[2], &m[3]);
  GfxFont* font = currentFont_ ? currentFont_->font : nullptr;
  if (font && font->kind() == fontType3) {
    const double* fm = font->fontMatrix();
    // The glyph axes of a Type 3 font depend on its own matrix, which may flip or turn them, so it
    // is multiplied in before the rotation is chosen. The products go to t because m is still
    // being read.
    const double t[4] = {fm[0] * m[0] + fm[1] * m[2], fm[0] * m[1] + fm[1] * m[3], fm[2] * m[0] + fm[3] * m[2],
                         fm[2] * m[1] + fm[3] * m[3]};
    for (int i = 0; i < 4; ++i) m[i] = t[i];
  }
  int rotation;
  // The larger product tells whether text runs along x or y, and the sign of the up vector (m[2],
  // m[3]) picks the direction. [12 0 0 -12] is upright, rotation 0; [0 12 12 0] gives rotation 1.
  if (std::fabs(m[0] * m[3]) > std::fabs(m[1] * m[2])) {
    rotation = m[3] < 0 ? 0 : 2;
  } else {
    rotation = m[2] > 0 ? 1 : 3;
  }
  double dx, dy;
  state->transformPoint(x, y, &dx, &dy);
  const double ascent = (font ? font->ascent() : 0.95) * currentFontSize_;
  const double descent = (font ? font->descent() : -0.35) * currentFontSize_;
  currentWord_ = new ExtractedWord(rotation, dx, dy, charPos_, currentFont_, currentFontSize_, ascent, descent);
}

void PageTextCollector::endWord() {
  if (nesting_ > 0) {
    --nesting_;
    return;
  }
  if (!currentWord_) return;
  if (currentWord_->length() > 0) {
    // The pool for the word's rotation becomes its owner. Empty words are deleted instead, as
    // merge and sorting need words with characters.
    pools_[currentWord_->rotation]->addWord(currentWord_);
  } else {
    delete currentWord_;
  }
  currentWord_ = nullptr;
}

void PageTextCollector::addChar(GraphicsState* state, double x, double y, double dx, double dy, uint32_t code,
                                int codeBytes, const uint32_t* unicode, int unicodeCount) {
  if (!currentFont_ || currentFont_->font != state->font) updateFont(state);
  // The advance without the spacing the interpreter added to it.
  double spacing = state->charSpacing;
  if (isWordSpace(state->font, code, codeBytes)) spacing += state->wordSpacing;
  double sx, sy;
  // Spacing follows the writing direction, and horizontal scaling applies to horizontal text only.
  if (state->font && state->font->writingMode() == 1) {
    state->textTransformDelta(0, spacing, &sx, &sy);
  } else {
    state->textTransformDelta(spacing * state->horizScaling, 0, &sx, &sy);
  }
  dx -= sx;
  dy -= sy;
  double w, h, x1, y1;
  state->transformDelta(dx, dy, &w, &h);
  state->transformPoint(x, y, &x1, &y1);

  // Off the page, too far out to bucket, or past the page's budget of characters.
  const double far = limits::kMaxTextCoordinate;
  // The limits are written as negated "<=" tests because a comparison with NaN is false, so NaN is
  // rejected too. charPos_ still moves on for dropped characters, which keeps later positions in
  // step with the text.
  if (!(std::fabs(x1) <= far && std::fabs(y1) <= far && std::fabs(w) <= far && std::fabs(h) <= far) ||
      !(std::fabs(currentFontSize_) <= far) || x1 + w < 0 || x1 > pageWidth_ || y1 + h < 0 || y1 > pageHeight_ ||
      w > pageWidth_ || h > pageHeight_ || keptChars_ >= limits::kMaxTextPageChars) {
    charPos_ += codeBytes;
    return;
  }
  // The counter rises only for characters that pass both size tests, so normal text doesn't use up
  // the allowance.
  if (!keepTinyChars_ && std::fabs(w) < 3 && std::fabs(h) < 3 && ++tinyChars_ > kMaxTinyChars) {
    charPos_ += codeBytes;
    return;
  }

  // A space only ends the word.
  if (unicodeCount == 1 && unicode[0] == 32) {
    // Counted before endWord, which hands the word over and clears currentWord_.
    if (currentWord_) ++currentWord_->charCount;
    charPos_ += codeBytes;
    endWord();
    return;
  }

  ExtractedWord* word = currentWord_;
  if (word && word->length() > 0) {
    const double fs = word->fontSize;
    // The start of the last character, not its end: edges has one entry more than the word has
    // characters.
    const double last = word->edges[word->length() - 1];
    double base, gap, delta;
    switch (word->rotation) {
      case 0: base = y1; gap = x1 - word->xMax; delta = x1 - last; break;
      case 1: base = x1; gap = y1 - word->yMax; delta = y1 - last; break;
      case 2: base = y1; gap = word->xMin - x1; delta = last - x1; break;
      default: base = x1; gap = word->yMin - y1; delta = last - y1; break;
    }
    // The same spot drawn again, as for imitation bold or a shadow. At size 10 that is less than 1
    // from the last character's start and less than 2 off the baseline.
    const bool overlap = std::fabs(delta) < 0.1 * fs && std::fabs(base - word->base) < 0.2 * fs;
    // lastCharOverlapped_ still describes the character before, so a break comes both before and
    // after a repeated one, setting it apart from its neighbours. At size 10 a gap above 1 or
    // below -2 also breaks, as does a baseline shift above 0.5 or a change of size.
    if (overlap || lastCharOverlapped_ || gap < -0.2 * fs || gap > 0.1 * fs || std::fabs(base - word->base) > 0.5 ||
        currentFontSize_ != fs) {
      endWord();
    }
    lastCharOverlapped_ = overlap;
  } else {
    lastCharOverlapped_ = false;
  }

  // Ligatures as their letters, which share the glyph's advance.
  uint32_t expanded[3 * 8];
  int expandedCount = 0;
  // At most 8 values of up to 3 letters each, which is what expanded has room for.
  for (int i = 0; i < unicodeCount && i < 8; ++i) {
    if (const uint32_t* letters = ligatureLetters(unicode[i])) {
      for (const uint32_t* p = letters; *p; ++p) expanded[expandedCount++] = *p;
    } else {
      expanded[expandedCount++] = unicode[i];
    }
  }
  if (expandedCount != unicodeCount) {
    unicode = expanded;
    unicodeCount = expandedCount;
  }

  if (unicodeCount > 0) {
    if (!currentWord_) beginWord(state, x, y);
    // An advance against the word's direction starts a word of its own, drawn from the far
    // end of the character.
    const int rot = currentWord_->rotation;
    // In rotation 0, x1 100 with w -5 becomes a word starting at 95 with w 5. The start and the
    // sign have to change together, or the edges would run against the word's direction.
    if ((rot == 0 && w < 0) || (rot == 1 && h < 0) || (rot == 2 && w > 0) || (rot == 3 && h > 0)) {
      endWord();
      beginWord(state, x + dx, y + dy);
      x1 += w;
      y1 += h;
      w = -w;
      h = -h;
    }
    const double k = unicodeCount;
    for (int i = 0; i < unicodeCount; ++i) {
      // The advance is split evenly: "ffi" over a width of 9 gives three letters of 3, each
      // starting where the one before ends.
      currentWord_->addChar(x1 + i * w / k, y1 + i * h / k, w / k, h / k, unicode[i]);
    }
    keptChars_ += unicodeCount;
  }
  if (currentWord_) currentWord_->charCount += codeBytes;
  charPos_ += codeBytes;
}

void PageTextCollector::endPage() {
  // Open nesting would make endWord only count down, and the last word would be missing when
  // coalesce runs.
  nesting_ = 0;
  endWord();
  coalesce();
}
