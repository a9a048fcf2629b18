// Grouping a page's words into blocks and lines. Every search range is first turned into a
// range of baseline buckets, so words are only compared with words of neighbouring buckets;
// inside a bucket the words lie in primary order, so a scan stops at the first word past
// which no word of the bucket can meet the test (the tests below say which). All distances
// are fractions of a word's font size unless said otherwise.
#include <algorithm>
#include <cmath>

#include "devices/PageTextCollector.h"

namespace {

bool horizontal(int rotation) { return rotation == 0 || rotation == 2; }

// The word overlaps the block across the line direction's primary axis, the block widened
// by pad on both sides.
bool overlapsBlock(const ExtractedWord* w, const ExtractedBlock* b, double pad) {
  if (horizontal(b->rotation)) return w->xMin < b->xMax + pad && w->xMax > b->xMin - pad;
  return w->yMin < b->yMax + pad && w->yMax > b->yMin - pad;
}

// No word after w in its bucket (primary order) can overlap the block widened by pad.
bool pastBlock(const ExtractedWord* w, const ExtractedBlock* b, double pad) {
  switch (b->rotation) {
    case 0: return w->xMin >= b->xMax + pad;
    case 1: return w->yMin >= b->yMax + pad;
    case 2: return w->xMax <= b->xMin - pad;
    default: return w->yMax <= b->yMin - pad;
  }
}

// The word lies left of the block (before it on the primary axis), closer than space.
bool leftOfBlock(const ExtractedWord* w, const ExtractedBlock* b, double space) {
  if (horizontal(b->rotation)) return w->xMax <= b->xMin && w->xMax > b->xMin - space;
  return w->yMax <= b->yMin && w->yMax > b->yMin - space;
}

bool pastLeftOfBlock(const ExtractedWord* w, const ExtractedBlock* b, double space) {
  switch (b->rotation) {
    case 0: return w->xMin > b->xMin;
    case 1: return w->yMin > b->yMin;
    case 2: return w->xMax <= b->xMin - space;
    default: return w->yMax <= b->yMin - space;
  }
}

bool rightOfBlock(const ExtractedWord* w, const ExtractedBlock* b, double space) {
  if (horizontal(b->rotation)) return w->xMin >= b->xMax && w->xMin < b->xMax + space;
  return w->yMin >= b->yMax && w->yMin < b->yMax + space;
}

bool pastRightOfBlock(const ExtractedWord* w, const ExtractedBlock* b, double space) {
  switch (b->rotation) {
    case 0: return w->xMin >= b->xMax + space;
    case 1: return w->yMin >= b->yMax + space;
    case 2: return w->xMax < b->xMax;
    default: return w->yMax < b->yMax;
  }
}

// A copy of w within the duplicate tolerances: pri along the primary axis, sec across it.
bool duplicateBox(const ExtractedWord* w, const ExtractedWord* c, double pri, double sec) {
  const double dx = horizontal(w->rotation) ? pri : sec, dy = horizontal(w->rotation) ? sec : pri;
  return std::fabs(w->xMin - c->xMin) < dx && std::fabs(w->xMax - c->xMax) < dx && std::fabs(w->yMin - c->yMin) < dy &&
         std::fabs(w->yMax - c->yMax) < dy;
}

// No word after c in its bucket can be a copy of w.
bool pastDuplicates(const ExtractedWord* w, const ExtractedWord* c, double pri) {
  switch (w->rotation) {
    case 0: return c->xMin >= w->xMin + pri;
    case 1: return c->yMin >= w->yMin + pri;
    case 2: return c->xMax <= w->xMax - pri;
    default: return c->yMax <= w->yMax - pri;
  }
}

void growBox(double* xMin, double* xMax, double* yMin, double* yMax, const ExtractedWord* w) {
  if (*xMin > *xMax) {
    *xMin = w->xMin, *xMax = w->xMax, *yMin = w->yMin, *yMax = w->yMax;
    return;
  }
  *xMin = std::min(*xMin, w->xMin);
  *xMax = std::max(*xMax, w->xMax);
  *yMin = std::min(*yMin, w->yMin);
  *yMax = std::max(*yMax, w->yMax);
}

}  // namespace

// ---- ExtractedLine ---------------------------------------------------------------------

ExtractedLine::ExtractedLine(ExtractedBlock* b, int rot, double baseA) : block(b), rotation(rot), base(baseA) {}

ExtractedLine::~ExtractedLine() {
  while (words) {
    ExtractedWord* next = words->next;
    delete words;
    words = next;
  }
}

void ExtractedLine::addWord(ExtractedWord* word) {
  growBox(&xMin, &xMax, &yMin, &yMax, word);
  word->next = nullptr;
  if (lastWord) {
    lastWord->next = word;
  } else {
    words = word;
  }
  lastWord = word;
}

bool ExtractedLine::comesBefore(const ExtractedLine* other) const {
  const bool ascending = rotation == 0 || rotation == 3;
  if (base != other->base) return ascending ? base < other->base : base > other->base;
  switch (rotation) {
    case 0: return xMin < other->xMin;
    case 1: return yMin < other->yMin;
    case 2: return xMax > other->xMax;
    default: return yMax > other->yMax;
  }
}

void ExtractedLine::rangeBox(int first, int count, double* x0, double* y0, double* x1, double* y1) const {
  constexpr double kMinExtent = 0.01;
  const double* e = edges.data();
  switch (rotation) {
    case 0:
      *x0 = e[first], *x1 = e[first + count], *y0 = yMin, *y1 = yMax;
      break;
    case 1:
      *x0 = xMin, *x1 = xMax, *y0 = e[first], *y1 = e[first + count];
      break;
    case 2:
      *x0 = e[first + count], *x1 = e[first], *y0 = yMin, *y1 = yMax;
      break;
    default:
      *x0 = xMin, *x1 = xMax, *y0 = e[first + count], *y1 = e[first];
      break;
  }
  if (horizontal(rotation) && *x1 == *x0) *x1 = *x0 + kMinExtent;
  if (!horizontal(rotation) && *y1 == *y0) *y1 = *y0 + kMinExtent;
}

void ExtractedLine::coalesce() {
  if (words->next) {
    const double fs = words->fontSize;
    // The space threshold: the smallest gap between words of one character each (a word
    // of more characters makes it 0).
    double minSpace;
    if (words->length() > 1 || words->next->length() > 1) {
      minSpace = 0;
    } else {
      minSpace = words->primaryDelta(words->next);
      for (ExtractedWord *w0 = words->next, *w1 = w0->next; minSpace > 0 && w1; w0 = w1, w1 = w1->next) {
        if (w1->length() > 1) minSpace = 0;
        const double d = w0->primaryDelta(w1);
        if (d < minSpace) minSpace = d;
      }
    }
    const double space = minSpace <= 0 ? 0.03 * fs : std::min(1.3 * minSpace, 0.4 * fs);

    // Words closer than the threshold that were drawn one after the other are one word.
    ExtractedWord* w0 = words;
    ExtractedWord* w1 = words->next;
    while (w1) {
      if (w0->primaryDelta(w1) >= space) {
        w0->spaceAfter = true;
        w0 = w1;
        w1 = w1->next;
      } else if (w0->font == w1->font && std::fabs(w0->fontSize - w1->fontSize) < 0.05 * fs &&
                 w1->charPos == w0->charPos + w0->charCount) {
        w0->merge(w1);
        w0->next = w1->next;
        delete w1;
        w1 = w0->next;
      } else {
        w0 = w1;
        w1 = w1->next;
      }
    }
    lastWord = w0;
    while (lastWord->next) lastWord = lastWord->next;
  }

  size_t length = 0;
  for (const ExtractedWord* w = words; w; w = w->next) length += w->text.size() + (w->spaceAfter ? 1 : 0);
  text.clear();
  edges.clear();
  text.reserve(length);
  edges.reserve(length + 1);
  for (const ExtractedWord* w = words; w; w = w->next) {
    text.insert(text.end(), w->text.begin(), w->text.end());
    edges.insert(edges.end(), w->edges.begin(), w->edges.end() - 1);
    if (w->spaceAfter) {
      text.push_back(0x20);
      edges.push_back(w->edges.back());
    }
  }
  edges.push_back(lastWord->edges.back());
}

// ---- ExtractedBlock --------------------------------------------------------------------

ExtractedBlock::ExtractedBlock(PageTextCollector* p, int rot)
    : page(p), rotation(rot), pool(std::make_unique<WordBucketPool>()) {}

ExtractedBlock::~ExtractedBlock() {
  while (lines) {
    ExtractedLine* next = lines->next;
    delete lines;
    lines = next;
  }
}

void ExtractedBlock::addWord(ExtractedWord* word) {
  growBox(&xMin, &xMax, &yMin, &yMax, word);
  pool->addWord(word);
}

bool ExtractedBlock::comesBefore(const ExtractedBlock* other, int p) const {
  switch (p) {
    case 0:
      if (yMin != other->yMin) return yMin < other->yMin;
      return xMin < other->xMin;
    case 1:
      if (xMax != other->xMax) return xMax > other->xMax;
      return yMin < other->yMin;
    case 2:
      if (yMin != other->yMin) return yMin > other->yMin;
      return xMax > other->xMax;
    default:
      if (xMax != other->xMax) return xMax < other->xMax;
      return yMax > other->yMax;
  }
}

void ExtractedBlock::removeDuplicates() {
  for (int idx = pool->minIndex(); idx <= pool->maxIndex(); ++idx) {
    for (ExtractedWord* w = pool->head(idx); w; w = w->next) {
      const double pri = 0.1 * w->fontSize, sec = 0.2 * w->fontSize;
      const int last = pool->indexOf(w->base + sec);
      int ci = idx;
      ExtractedWord* prev = w;
      ExtractedWord* c = w->next;
      for (;;) {
        if (!c) {
          if (++ci > last) break;
          prev = nullptr;
          c = pool->head(ci);
          continue;
        }
        if (!page->takeStep()) return;
        if (pastDuplicates(w, c, pri)) {
          c = nullptr;
          continue;
        }
        if (c->sameText(w) && duplicateBox(w, c, pri, sec)) {
          pool->remove(ci, prev, c);
          delete c;
          c = prev ? prev->next : pool->head(ci);
          continue;
        }
        prev = c;
        c = c->next;
      }
    }
  }
}

void ExtractedBlock::insertLine(ExtractedLine* line) {
  ExtractedLine* prev = nullptr;
  ExtractedLine* cur = lines;
  if (currentLine && currentLine->comesBefore(line)) {
    prev = currentLine;
    cur = currentLine->next;
  }
  while (cur && cur->comesBefore(line)) {
    prev = cur;
    cur = cur->next;
  }
  line->next = cur;
  if (prev) {
    prev->next = line;
  } else {
    lines = line;
  }
  currentLine = line;
}

void ExtractedBlock::buildLines() {
  pool->seal();
  removeDuplicates();
  while (!pool->empty()) {
    const int startIdx = pool->startBucket();
    ExtractedWord* word0 = pool->head(startIdx);
    pool->remove(startIdx, nullptr, word0);
    ExtractedLine* line = new ExtractedLine(this, rotation, word0->base);
    line->addWord(word0);
    const double fs = word0->fontSize;
    const double minBase = word0->base - 0.5 * fs, maxBase = word0->base + 0.5 * fs;
    const double wordSpace = 1.5 * fs;
    const int from = pool->indexOf(minBase), to = pool->indexOf(maxBase);
    // Each step looks at one word per bucket, the first in primary order whose base lies in
    // the line's range (lines closer than a bucket share one), and takes the earliest that
    // follows the line's last word closely enough; a word that overlaps it ends the line.
    bool done = pool->empty();
    while (!done) {
      ExtractedWord* best = nullptr;
      ExtractedWord* bestPrev = nullptr;
      int bestIdx = 0;
      for (int idx = from; idx <= to && !done; ++idx) {
        ExtractedWord* prev = nullptr;
        ExtractedWord* w = pool->head(idx);
        for (; w; prev = w, w = w->next) {
          if (!page->takeStep()) {
            done = true;
            break;
          }
          if (w->base >= minBase && w->base <= maxBase) break;
        }
        if (!w || done) continue;
        const double d = line->lastWord->primaryDelta(w);
        if (d < -0.2 * fs) {
          done = true;
        } else if (d < wordSpace && (!best || w->primaryCompare(best) < 0)) {
          best = w;
          bestPrev = prev;
          bestIdx = idx;
        }
      }
      if (done || !best) break;
      pool->remove(bestIdx, bestPrev, best);
      line->addWord(best);
    }
    insertLine(line);
    line->coalesce();
    charCount += line->length();
    ++lineCount;
  }
  pool.reset();
}

// ---- PageTextCollector: blocks ---------------------------------------------------------

void PageTextCollector::buildBlock(int rotation, WordBucketPool* pool) {
  const int startIdx = pool->startBucket();
  ExtractedWord* word0 = pool->head(startIdx);
  pool->remove(startIdx, nullptr, word0);
  auto block = std::make_unique<ExtractedBlock>(this, rotation);
  ExtractedBlock* blk = block.get();
  blk->addWord(word0);

  const double fs = word0->fontSize;
  double minBase = word0->base, maxBase = word0->base;
  const double colSpace1 = 0.3 * fs, colSpace2 = 1.0 * fs, lineSpace = 1.5 * fs, intraLineSpace = 0.5 * fs;
  bool stop = false;

  // Moves every word of buckets from..to that passes the test into the block; returns the
  // base of the last one moved through lastBase. A scan of a bucket ends at the first word
  // for which past says no later word there can pass.
  auto collect = [&](int from, int to, int dir, auto test, auto past, double* lastBase) {
    bool found = false;
    for (int idx = from; dir > 0 ? idx <= to : idx >= to; idx += dir) {
      ExtractedWord* prev = nullptr;
      ExtractedWord* w = pool->head(idx);
      while (w) {
        if (!takeStep()) {
          stop = true;
          return found;
        }
        if (test(w)) {
          ExtractedWord* next = w->next;
          pool->remove(idx, prev, w);
          blk->addWord(w);
          if (lastBase) *lastBase = w->base;
          found = true;
          w = next;
        } else if (past(w)) {
          break;
        } else {
          prev = w;
          w = w->next;
        }
      }
    }
    return found;
  };
  auto sizeWithin = [fs](const ExtractedWord* w, double share) { return std::fabs(w->fontSize - fs) < share * fs; };

  bool found;
  do {
    do {
      found = false;
      if (pool->empty() || stop) break;
      // Lines above the block, then below it, then words on the block's own lines.
      double newMin = minBase;
      if (collect(
              pool->indexOf(minBase), pool->indexOf(minBase - lineSpace), -1,
              [&](const ExtractedWord* w) {
                return w->base < minBase && w->base >= minBase - lineSpace && overlapsBlock(w, blk, 0) &&
                       sizeWithin(w, 0.05);
              },
              [&](const ExtractedWord* w) { return pastBlock(w, blk, 0); }, &newMin)) {
        minBase = newMin;
        found = true;
      }
      double newMax = maxBase;
      if (collect(
              pool->indexOf(maxBase), pool->indexOf(maxBase + lineSpace), 1,
              [&](const ExtractedWord* w) {
                return w->base > maxBase && w->base <= maxBase + lineSpace && overlapsBlock(w, blk, 0) &&
                       sizeWithin(w, 0.05);
              },
              [&](const ExtractedWord* w) { return pastBlock(w, blk, 0); }, &newMax)) {
        maxBase = newMax;
        found = true;
      }
      const double lo = minBase - intraLineSpace, hi = maxBase + intraLineSpace;
      if (collect(
              pool->indexOf(lo), pool->indexOf(hi), 1,
              [&](const ExtractedWord* w) {
                return w->base >= lo && w->base <= hi && overlapsBlock(w, blk, colSpace1) && sizeWithin(w, 0.6);
              },
              [&](const ExtractedWord* w) { return pastBlock(w, blk, colSpace1); }, nullptr)) {
        found = true;
      }
    } while (found);

    // Words just left and just right of the block join it when one to three baseline
    // buckets hold such a word (more would be a column of text beside it).
    found = false;
    for (int side = 0; side < 2 && !stop && !pool->empty(); ++side) {
      const double lo = minBase - intraLineSpace, hi = maxBase + intraLineSpace;
      const int from = pool->indexOf(lo), to = pool->indexOf(hi);
      auto test = [&](const ExtractedWord* w) {
        return w->base >= lo && w->base <= hi && sizeWithin(w, 0.2) &&
               (side == 0 ? leftOfBlock(w, blk, colSpace2) : rightOfBlock(w, blk, colSpace2));
      };
      auto past = [&](const ExtractedWord* w) {
        return side == 0 ? pastLeftOfBlock(w, blk, colSpace2) : pastRightOfBlock(w, blk, colSpace2);
      };
      int buckets = 0;
      for (int idx = from; idx <= to && !stop; ++idx) {
        for (ExtractedWord* w = pool->head(idx); w; w = w->next) {
          if (!takeStep()) {
            stop = true;
            break;
          }
          if (test(w)) {
            ++buckets;
            break;
          }
          if (past(w)) break;
        }
      }
      if (stop || buckets == 0 || buckets > 3) continue;
      for (int idx = from; idx <= to && !stop; ++idx) {
        ExtractedWord* prev = nullptr;
        for (ExtractedWord* w = pool->head(idx); w; prev = w, w = w->next) {
          if (!takeStep()) {
            stop = true;
            break;
          }
          if (test(w)) {
            pool->remove(idx, prev, w);
            blk->addWord(w);
            minBase = std::min(minBase, w->base);
            maxBase = std::max(maxBase, w->base);
            found = true;
            break;
          }
          if (past(w)) break;
        }
      }
    }
  } while (found && !stop);

  blk->buildLines();
  blocks_.push_back(std::move(block));
}

void PageTextCollector::coalesce() {
  int64_t counts[4] = {0, 0, 0, 0};
  for (int rotation = 0; rotation < 4; ++rotation) {
    WordBucketPool* pool = pools_[rotation].get();
    pool->seal();
    const size_t before = blocks_.size();
    while (!pool->empty()) buildBlock(rotation, pool);
    for (size_t i = before; i < blocks_.size(); ++i) counts[rotation] += blocks_[i]->charCount;
  }
  // The rotation with the most characters, the earliest winning ties; none without blocks.
  primaryRotation_ = -1;
  if (!blocks_.empty()) {
    primaryRotation_ = 0;
    for (int r = 1; r < 4; ++r) {
      if (counts[r] > counts[primaryRotation_]) primaryRotation_ = r;
    }
  }
  const int p = primaryRotation_ < 0 ? 0 : primaryRotation_;
  std::stable_sort(blocks_.begin(), blocks_.end(),
                   [p](const std::unique_ptr<ExtractedBlock>& a, const std::unique_ptr<ExtractedBlock>& b) {
                     return a->comesBefore(b.get(), p);
                   });
}
