// PageTextCollector: the text model of one page, filled by the text output device. Every
// shown character arrives with its device position (points, y down) and joins the word
// being built; finished words wait in four WordBucketPools, one per text rotation, grouped
// by baseline. At the end of the page the words are grouped into blocks and lines and the
// blocks put in reading order (coalesce, in TextCoalescing.cc); the search
// (TextSearch.cc) and the text output walk the result.
//
// Rotations, in device space with y growing downward: 0 left to right, 1 top to bottom,
// 2 right to left, 3 bottom to top. A word's base is the y of its baseline for rotations 0
// and 2 and the x for 1 and 3; its primary axis is x for 0 and 2 and y for 1 and 3.
//
// Hostile pages: characters that lie off the page, farther than limits::kMaxTextCoordinate
// from the origin, or past limits::kMaxTextPageChars are dropped; the grouping stops
// examining words after limits::kMaxTextCoalescingSteps steps (the rest of the words become
// blocks of their own).
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class GfxFont;
class GraphicsState;

// The page's record of one font object; a graphics state's font has the record whose font
// is the same object.
struct TextFontRecord {
  TextFontRecord(GfxFont* f, double factor) : font(f), sizeFactor(factor) {}
  GfxFont* font;      // not owned
  double sizeFactor;  // applied to the device font size (Type 3 fonts; 1 for others)
};

class ExtractedWord {
 public:
  // A word without characters at device position (x, y); the box across the primary axis
  // comes from the ascent and descent (already scaled by the font size).
  ExtractedWord(int rotation, double x, double y, int32_t charPos, TextFontRecord* font, double fontSize,
                double ascent, double descent);
  ExtractedWord(const ExtractedWord&) = delete;
  ExtractedWord& operator=(const ExtractedWord&) = delete;

  // Appends one character at device (x, y) with device advance (dx, dy).
  void addChar(double x, double y, double dx, double dy, uint32_t u);
  // Appends the characters of a word drawn right after this one (box union, counts added).
  void merge(const ExtractedWord* other);
  // -1, 0 or 1: this word comes before, with or after other in primary order.
  int primaryCompare(const ExtractedWord* other) const;
  // The gap from this word's end to the next word's start along the primary axis.
  double primaryDelta(const ExtractedWord* next) const;
  bool sameText(const ExtractedWord* other) const { return text == other->text; }
  int length() const { return static_cast<int>(text.size()); }

  int rotation;
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  double base = 0;
  std::vector<uint32_t> text;
  // Where each character starts on the primary axis, then where the last one ends.
  std::vector<double> edges;
  int32_t charPos;        // the collector's byte position when the word began
  int32_t charCount = 0;  // string bytes the word covers, the spaces that ended it included
  TextFontRecord* font;
  double fontSize;
  bool spaceAfter = false;  // a space follows the word in its line
  ExtractedWord* next = nullptr;
};

// Words of one rotation by baseline, in buckets 4 points apart (index: base / 4 truncated
// toward zero). Words are added in any order; seal() puts each bucket in primary order
// (words that compare equal: the later added first) and the lists are then read and taken
// apart by the grouping. Frees the words it still holds.
class WordBucketPool {
 public:
  WordBucketPool() = default;
  ~WordBucketPool();
  WordBucketPool(const WordBucketPool&) = delete;
  WordBucketPool& operator=(const WordBucketPool&) = delete;

  void addWord(ExtractedWord* word);
  void seal();
  bool empty() const { return count_ == 0; }
  int minIndex() const { return minIndex_; }
  int maxIndex() const { return maxIndex_; }
  // The bucket index of a base, clamped into the range.
  int indexOf(double base) const;
  ExtractedWord* head(int index) const { return buckets_[index - minIndex_]; }
  // Takes word out of bucket index; prev is the word before it there (null for the head).
  void remove(int index, ExtractedWord* prev, ExtractedWord* word);
  // The bucket holding the start word of the next block or line: the lowest bucket with a
  // word, or one of the three above it whose first word comes earlier in primary order.
  // Asked only while the pool holds words; the lowest bucket only rises, so the search is
  // remembered.
  int startBucket();

  static int rawIndex(double base) { return static_cast<int>(base / 4); }

 private:
  int minIndex_ = 0, maxIndex_ = -1;
  std::vector<ExtractedWord*> buckets_;
  int64_t count_ = 0;
  int lowest_ = 0;  // no word lies in a bucket below it
  bool sealed_ = false;
};

class ExtractedBlock;

class ExtractedLine {
 public:
  ExtractedLine(ExtractedBlock* block, int rotation, double base);
  ~ExtractedLine();
  ExtractedLine(const ExtractedLine&) = delete;
  ExtractedLine& operator=(const ExtractedLine&) = delete;

  void addWord(ExtractedWord* word);
  // Merges the words drawn one after the other, marks the spaces and builds text and edges.
  void coalesce();
  // True when this line comes before other in the line order of a block.
  bool comesBefore(const ExtractedLine* other) const;
  int length() const { return static_cast<int>(text.size()); }
  // The box of the characters [first, first + count): along the line from their edges,
  // across it the line's own extent. An extent of zero along the line (characters without
  // advance) is widened to 0.01 point, so that no box has a side of zero.
  void rangeBox(int first, int count, double* x0, double* y0, double* x1, double* y1) const;

  ExtractedBlock* block;
  int rotation;
  double xMin = 0, xMax = -1, yMin = 0, yMax = -1;
  double base;
  ExtractedWord* words = nullptr;  // owned, in primary order
  ExtractedWord* lastWord = nullptr;
  // The words' characters with U+0020 after each word marked with space after.
  std::vector<uint32_t> text;
  // Where each character starts on the primary axis (a space at the end of the word before
  // it), then where the last one ends.
  std::vector<double> edges;
  ExtractedLine* next = nullptr;
};

class PageTextCollector;

class ExtractedBlock {
 public:
  ExtractedBlock(PageTextCollector* page, int rotation);
  ~ExtractedBlock();
  ExtractedBlock(const ExtractedBlock&) = delete;
  ExtractedBlock& operator=(const ExtractedBlock&) = delete;

  void addWord(ExtractedWord* word);
  // Builds the lines from the words of the pool (duplicates removed first), then frees the
  // pool.
  void buildLines();
  // True when this block comes before other in the reading order of primary rotation p.
  bool comesBefore(const ExtractedBlock* other, int p) const;

  PageTextCollector* page;
  int rotation;
  double xMin = 0, xMax = -1, yMin = 0, yMax = -1;
  std::unique_ptr<WordBucketPool> pool;
  ExtractedLine* lines = nullptr;  // owned, in line order
  ExtractedLine* currentLine = nullptr;
  int lineCount = 0;
  int64_t charCount = 0;

 private:
  void removeDuplicates();
  void insertLine(ExtractedLine* line);
};

class PageTextCollector {
 public:
  // keepTinyChars: keep every character under 3 x 3 device units (else only the first
  // 50000 of a page).
  explicit PageTextCollector(bool keepTinyChars);
  ~PageTextCollector();
  PageTextCollector(const PageTextCollector&) = delete;
  PageTextCollector& operator=(const PageTextCollector&) = delete;

  // A new page: everything of the last one is freed.
  void startPage(double width, double height);
  void updateFont(GraphicsState* state);
  // One shown character (paintGlyph's arguments).
  void addChar(GraphicsState* state, double x, double y, double dx, double dy, uint32_t code, int codeBytes,
               const uint32_t* unicode, int unicodeCount);
  // Ends the open word and groups the words into blocks and lines in reading order.
  void endPage();

  // The finished page: blocks in reading order; -1 for a page without words.
  int blockCount() const { return static_cast<int>(blocks_.size()); }
  const ExtractedBlock* block(int i) const { return blocks_[i].get(); }
  int primaryRotation() const { return primaryRotation_; }
  double pageWidth() const { return pageWidth_; }
  double pageHeight() const { return pageHeight_; }

  // The grouping's step budget: false once it is spent.
  bool takeStep() { return ++steps_ <= budget_; }
  // For tests: set the step budget of the pages that follow.
  void setStepBudget(int64_t steps) { budget_ = steps; }

 private:
  void beginWord(GraphicsState* state, double x, double y);
  void endWord();
  void clear();
  void coalesce();
  void buildBlock(int rotation, WordBucketPool* pool);

  bool keepTinyChars_;
  double pageWidth_ = 0, pageHeight_ = 0;
  ExtractedWord* currentWord_ = nullptr;
  int32_t charPos_ = 0;
  TextFontRecord* currentFont_ = nullptr;
  double currentFontSize_ = 0;
  int nesting_ = 0;
  int tinyChars_ = 0;
  int64_t keptChars_ = 0;
  bool lastCharOverlapped_ = false;
  std::unique_ptr<WordBucketPool> pools_[4];
  std::vector<std::unique_ptr<ExtractedBlock>> blocks_;
  int primaryRotation_ = -1;
  std::vector<std::unique_ptr<TextFontRecord>> fonts_;
  std::unordered_map<const GfxFont*, TextFontRecord*> fontRecords_;
  int64_t steps_ = 0;
  int64_t budget_;
};
