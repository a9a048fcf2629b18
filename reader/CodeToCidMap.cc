/*
 * Builds a 256-way tree from CMap text and walks it byte by byte to turn a character code into a
 * CID. parse and fromText hand a tokenizer to parseTokens, which opens levels for the codespace
 * ranges and fills leaves from the CID and notdef blocks. The codespace has to come first, since a
 * CID entry creates no missing levels. A usecmap line fetches another map through the cache and
 * merges its tree into this one. Several nodes may lead to one level, so code about to write below
 * an existing node goes through ownSubLevel, which splits off a shared level.
 */
#include "reader/CodeToCidMap.h"

#include <cstdio>
#include <cstring>

#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/EngineSettings.h"
#include "reader/PSSyntaxTokenizer.h"

namespace {

// atoi's reading: blanks, a sign and digits; saturating at the 32-bit range.
uint32_t readCid(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  int64_t v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s++ - '0');
    // Clamping after each digit keeps the next v * 10 + 9 well inside 64 bits however many digits
    // follow: "99999999999" gives 2147483647.
    if (v > INT32_MAX) v = INT32_MAX;
  }
  // A negative number wraps in the unsigned result, so "-1" becomes 0xFFFFFFFF.
  return static_cast<uint32_t>(static_cast<int32_t>(negative ? -v : v));
}

// A code token: "<" hex digits ">" of an even length of at least 4; its byte count, or 0.
// The character before the end is not looked at (any closing byte is accepted).
int codeBytes(const char* tok, int len) {
  // The length counts both brackets: "<8140>" has 6 characters and gives 2 bytes. Codes of more
  // than 4 bytes pass here, and the callers refuse them.
  if (tok[0] != '<' || len < 4 || (len & 1)) return 0;
  return (len - 2) / 2;
}

bool codeValue(const char* tok, int bytes, uint32_t* value) {
  return PSSyntaxTokenizer::hexValue(tok + 1, 2 * bytes, value);
}

}  // namespace

CodeToCidMap::CodeToCidMap(const char* collection, const char* cMapName, bool withTree)
    : collection_(collection), cMapName_(cMapName) {
  // addCodeSpace and addCids start at level 0, so it must exist before parsing. Without it levels_
  // stays null, which is what marks an Identity map.
  if (withTree) newLevel();
}

CodeToCidMap::~CodeToCidMap() {
  memFree(levels_);
  memFree(parents_);
}

void CodeToCidMap::addRef() { refs_.addRef(); }

void CodeToCidMap::release() {
  if (refs_.releaseIsLast()) delete this;
}

int32_t CodeToCidMap::newLevel() {
  if (levelCount_ >= limits::kMaxCMapLevels) {
    if (!tooLarge_) reportError(-1, "Illegal entry in codespacerange block in CMap");
    tooLarge_ = true;
    return -1;
  }
  // Capacity goes 4, 8, 16 and so on up to the limit. Both arrays grow together because they share
  // one index, and both may move, so references to levels taken before a call must not be used
  // after it.
  if (levelCount_ == levelCapacity_) {
    levelCapacity_ = levelCapacity_ ? 2 * levelCapacity_ : 4;
    if (levelCapacity_ > limits::kMaxCMapLevels) levelCapacity_ = limits::kMaxCMapLevels;
    levels_ = static_cast<Level*>(memRealloc(levels_, static_cast<int64_t>(levelCapacity_) * sizeof(Level)));
    parents_ = static_cast<int32_t*>(memRealloc(parents_, static_cast<int64_t>(levelCapacity_) * sizeof(int32_t)));
  }
  Level& l = levels_[levelCount_];
  // Each byte starts as a leaf with CID 0, the value that lookup gives for an unmapped code and
  // that addNotdefs takes as free to fill.
  for (Node& n : l.nodes) {
    n.cid = 0;
    n.sub = -1;
  }
  parents_[levelCount_] = 0;
  return levelCount_++;
}

int32_t CodeToCidMap::ownSubLevel(int32_t level, int b) {
  const int32_t sub = levels_[level].nodes[b].sub;
  // A level with a single parent already belongs to this node alone and can be written in place.
  if (sub < 0 || parents_[sub] <= 1) return sub;
  const int32_t copy = newLevel();
  if (copy < 0) return -1;
  // levels_ may have moved: index again.
  levels_[copy] = levels_[sub];
  // The copy leads to the same lower levels as the original, so each of them gains a parent. They
  // are split in turn when a descent that writes reaches them.
  for (const Node& n : levels_[copy].nodes) {
    if (n.sub >= 0) ++parents_[n.sub];
  }
  // This node moves from the original to the copy. If the counts did not follow, a later write
  // could change the codes of other nodes or copy a level needlessly.
  --parents_[sub];
  parents_[copy] = 1;
  levels_[level].nodes[b].sub = copy;
  return copy;
}

CodeToCidMap* CodeToCidMap::parse(CodeToCidMapCache* cache, const char* collection, const char* cMapName,
                                  int depth) {
  // A file found through the settings wins over the built-in maps, which serve only when none can
  // be opened.
  FILE* f = globalEngineSettings ? globalEngineSettings->openCMapFile(collection, cMapName) : nullptr;
  if (!f) {
    if (std::strcmp(cMapName, "Identity") == 0 || std::strcmp(cMapName, "Identity-H") == 0) {
      return new CodeToCidMap(collection, cMapName, false);
    }
    if (std::strcmp(cMapName, "Identity-V") == 0) {
      CodeToCidMap* map = new CodeToCidMap(collection, cMapName, false);
      map->writingMode_ = 1;
      return map;
    }
    reportError(-1, "Couldn't find '%s' CMap file for '%s' collection", cMapName, collection);
    return nullptr;
  }
  CodeToCidMap* map = new CodeToCidMap(collection, cMapName, true);
  PSSyntaxTokenizer tokens(&PSSyntaxTokenizer::fileChar, f);
  map->parseTokens(cache, &tokens, depth);
  std::fclose(f);
  return map;
}

CodeToCidMap* CodeToCidMap::fromText(CodeToCidMapCache* cache, const char* collection, const char* cMapName,
                                     const char* text) {
  CodeToCidMap* map = new CodeToCidMap(collection, cMapName, true);
  const char* cursor = text;
  PSSyntaxTokenizer tokens(&PSSyntaxTokenizer::textChar, &cursor);
  map->parseTokens(cache, &tokens, 0);
  return map;
}

// Works on a window of two tokens: tok1 is the operand before the word in tok2, as in "/Name
// usecmap", or the key before its value, as in "/WMode 1". A block reads on to its end word and
// then loads tok1 afresh; other words slide the window by one token.
void CodeToCidMap::parseTokens(CodeToCidMapCache* cache, PSSyntaxTokenizer* tokens, int depth) {
  char tok1[256], tok2[256], tok3[256];
  int n1, n2, n3;
  auto next = [&](char* tok, int* n) { return tokens->nextToken(tok, 256, n); };
  auto is = [](const char* tok, const char* word) { return std::strcmp(tok, word) == 0; };

  // Lines of "<low> <high> cid" up to the end word, then the token after it.
  auto readRanges = [&](const char* endWord, const char* message, auto add) {
    while (next(tok1, &n1) && !is(tok1, endWord)) {
      // An end word in the middle of an entry closes the block, so parsing goes on in step with
      // the token after it.
      if (!next(tok2, &n2) || is(tok2, endWord) || !next(tok3, &n3) || is(tok3, endWord)) {
        reportError(-1, "%s", message);
        break;
      }
      int bytes = codeBytes(tok1, n1);
      uint32_t low, high;
      // Entries whose two codes differ in length are passed over silently, while overlong codes
      // and bad digits are reported. Either way the next entry is still read.
      if (bytes == 0 || n1 != n2 || tok2[0] != '<') continue;
      if (bytes > 4 || !codeValue(tok1, bytes, &low) || !codeValue(tok2, bytes, &high)) {
        reportError(-1, "%s", message);
        continue;
      }
      add(low, high, bytes, readCid(tok3));
    }
    next(tok1, &n1);
  };

  if (!next(tok1, &n1)) return;
  while (next(tok2, &n2)) {
    if (is(tok2, "usecmap")) {
      if (tok1[0] == '/') useCMap(cache, tok1 + 1, depth + 1);
      next(tok1, &n1);
    } else if (is(tok1, "/WMode")) {
      writingMode_ = readCid(tok2) != 0 ? 1 : 0;
      next(tok1, &n1);
    } else if (is(tok2, "begincodespacerange")) {
      while (next(tok1, &n1) && !is(tok1, "endcodespacerange")) {
        if (!next(tok2, &n2) || is(tok2, "endcodespacerange")) {
          reportError(-1, "Illegal entry in codespacerange block in CMap");
          break;
        }
        int bytes = codeBytes(tok1, n1);
        uint32_t start, end;
        if (bytes == 0 || n1 != n2 || tok2[0] != '<') continue;
        // Codes of more than four bytes do not fit the 32-bit code values.
        if (bytes > 4 || !codeValue(tok1, bytes, &start) || !codeValue(tok2, bytes, &end)) {
          reportError(-1, "Illegal entry in codespacerange block in CMap");
          continue;
        }
        addCodeSpace(0, start, end, bytes);
      }
      next(tok1, &n1);
    } else if (is(tok2, "begincidchar")) {
      while (next(tok1, &n1) && !is(tok1, "endcidchar")) {
        if (!next(tok2, &n2) || is(tok2, "endcidchar")) {
          reportError(-1, "Illegal entry in cidchar block in CMap");
          break;
        }
        int bytes = codeBytes(tok1, n1);
        uint32_t code;
        // codeBytes accepts any closing byte, so the ">" is checked here.
        if (bytes == 0 || bytes > 4 || tok1[n1 - 1] != '>' || !codeValue(tok1, bytes, &code)) {
          reportError(-1, "Illegal entry in cidchar block in CMap");
          continue;
        }
        addCids(code, code, bytes, readCid(tok2));
      }
      next(tok1, &n1);
    } else if (is(tok2, "begincidrange")) {
      readRanges("endcidrange", "Illegal entry in cidrange block in CMap",
                 [this](uint32_t low, uint32_t high, int bytes, uint32_t cid) { addCids(low, high, bytes, cid); });
    } else if (is(tok2, "beginnotdefrange")) {
      // Codes of the range that no CID range or character maps show the given CID.
      readRanges("endnotdefrange", "Illegal entry in notdefrange block in CMap",
                 [this](uint32_t low, uint32_t high, int bytes, uint32_t cid) { addNotdefs(low, high, bytes, cid); });
    } else {
      // Copying the whole array takes the terminating NUL along; both arrays have the same size.
      std::memcpy(tok1, tok2, sizeof tok1);
      n1 = n2;
    }
  }
}

// Gives each leading byte from start to end a level, then does the same below it with the
// remaining bytes. For <8140> <9FFC> the 31 bytes 81 to 9F of an empty tree all lead to one new
// level, whose parent count ends at 31.
void CodeToCidMap::addCodeSpace(int32_t level, uint32_t start, uint32_t end, int bytes) {
  // The last byte of a code needs no level below it, as its nodes are the leaves.
  if (bytes < 2) return;
  const int shift = 8 * (bytes - 1);
  const uint32_t first = (start >> shift) & 0xFF, last = (end >> shift) & 0xFF;
  const uint32_t restMask = shift >= 32 ? 0xFFFFFFFFu : (1u << shift) - 1;
  // Every byte of the range that has no level yet leads to the same new one.
  int32_t fresh = -1;
  for (uint32_t b = first; b <= last; ++b) {
    // The recursion for the first byte that got the new level has already filled it, so the bytes
    // that join it need only the link and the count.
    if (levels_[level].nodes[b].sub < 0 && fresh >= 0) {
      levels_[level].nodes[b].sub = fresh;
      levels_[level].nodes[b].cid = 0;
      ++parents_[fresh];
      continue;
    }
    int32_t sub = ownSubLevel(level, static_cast<int>(b));
    if (sub < 0) {
      sub = newLevel();
      if (sub < 0) return;
      // levels_ may have moved: index again.
      levels_[level].nodes[b].sub = sub;
      levels_[level].nodes[b].cid = 0;
      parents_[sub] = 1;
      fresh = sub;
    }
    addCodeSpace(sub, start & restMask, end & restMask, bytes - 1);
  }
}

// Walks down by the leading bytes of start, then numbers the leaves from the last byte of start to
// that of end. With <8140> <817E> 633, byte 81 leads to the level whose nodes 40 to 7E get CIDs
// 633 to 695.
void CodeToCidMap::addCids(uint32_t start, uint32_t end, int bytes, uint32_t firstCid) {
  auto invalid = [&]() {
    reportError(-1, "Invalid CID (%0*x - %0*x) in CMap", 2 * bytes, start, 2 * bytes, end);
  };
  int32_t level = 0;
  for (int i = bytes - 1; i >= 1; --i) {
    const int b = (start >> (8 * i)) & 0xFF;
    // A leaf before the last byte means that no codespace range covers the code. Testing for it
    // here leaves one meaning for a negative result of ownSubLevel below: the size limit, which
    // newLevel has already reported.
    if (levels_[level].nodes[b].sub < 0) {
      invalid();
      return;
    }
    const int32_t sub = ownSubLevel(level, b);
    if (sub < 0) return;
    level = sub;
  }
  const uint32_t first = start & 0xFF, last = end & 0xFF;
  for (uint32_t b = first; b <= last; ++b) {
    Node& n = levels_[level].nodes[b];
    // Longer codes start with this byte, so it cannot be a leaf too. The other codes of the range
    // are still set.
    if (n.sub >= 0) {
      invalid();
    } else {
      n.cid = firstCid + (b - first);
    }
  }
}

void CodeToCidMap::addNotdefs(uint32_t start, uint32_t end, int bytes, uint32_t cid) {
  // Only the codes of a code space take part: a range outside them is passed over.
  // The levels on the way are made the range's own before it writes (others may share them).
  int32_t level = 0;
  for (int i = bytes - 1; i >= 1; --i) {
    level = ownSubLevel(level, (start >> (8 * i)) & 0xFF);
    if (level < 0) return;
  }
  const uint32_t first = start & 0xFF, last = end & 0xFF;
  for (uint32_t b = first; b <= last; ++b) {
    Node& n = levels_[level].nodes[b];
    // The whole range gets one CID, not a rising series as in addCids. A CID range read later
    // still overwrites it.
    if (n.sub < 0 && n.cid == 0) n.cid = cid;
  }
}

void CodeToCidMap::useCMap(CodeToCidMapCache* cache, const char* name, int depth) {
  // A CMap that uses itself, directly or in a cycle, ends at the depth limit.
  if (depth > limits::kMaxUseCMapDepth) {
    reportError(-1, "Couldn't find '%s' CMap file for '%s' collection", name, collection_.text());
    return;
  }
  CodeToCidMap* used = cache->fetch(collection_.text(), name, depth);
  if (!used) return;
  if (used->levels_) {
    int32_t* copies = static_cast<int32_t*>(memAllocN(used->levelCount_, sizeof(int32_t)));
    for (int32_t i = 0; i < used->levelCount_; ++i) copies[i] = -1;
    copyTree(0, used, 0, copies);
    memFree(copies);
  }
  // copyTree leaves nothing in this map that points into the used one, so the reference from fetch
  // can be given back.
  used->release();
}

void CodeToCidMap::copyTree(int32_t level, const CodeToCidMap* from, int32_t fromLevel, int32_t* copies) {
  for (int b = 0; b < 256; ++b) {
    // src stays valid when newLevel moves levels_, because from is a different map: this one can
    // enter the cache only after its parse.
    const Node& src = from->levels_[fromLevel].nodes[b];
    if (src.sub >= 0) {
      if (levels_[level].nodes[b].sub < 0 && copies[src.sub] >= 0) {
        // A level the other map shares, already copied whole: shared here too.
        levels_[level].nodes[b].sub = copies[src.sub];
        levels_[level].nodes[b].cid = 0;
        ++parents_[copies[src.sub]];
        continue;
      }
      // An existing level is merged into. It is not entered in copies, because it may also hold
      // entries that the other map lacks.
      int32_t sub = ownSubLevel(level, b);
      if (sub < 0) {
        sub = newLevel();
        if (sub < 0) return;
        levels_[level].nodes[b].sub = sub;
        levels_[level].nodes[b].cid = 0;
        parents_[sub] = 1;
        copyTree(sub, from, src.sub, copies);
        copies[src.sub] = sub;
      } else {
        copyTree(sub, from, src.sub, copies);
      }
    } else if (levels_[level].nodes[b].sub >= 0) {
      // Longer codes already start with this byte; they stay, and the other map's leaf is left
      // out.
      reportError(-1, "Collision in usecmap");
    } else {
      // Whatever CID stood here is replaced, even by 0, so the file's own entries hold only when
      // they follow the usecmap line.
      levels_[level].nodes[b].cid = src.cid;
    }
  }
}

uint32_t CodeToCidMap::lookup(const char* bytes, int count, int* used) const {
  if (!levels_) {
    *used = 2;
    // The count of used bytes is 2 even when fewer are left, so a caller that advances by it must
    // check its own end.
    if (count < 2) return 0;
    return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 8) | static_cast<unsigned char>(bytes[1]);
  }
  int32_t level = 0;
  for (int i = 0; i < count; ++i) {
    const Node& n = levels_[level].nodes[static_cast<unsigned char>(bytes[i])];
    // The first leaf ends the code, so the tree itself decides the length: bytes 81 40 pass
    // through node 81 to leaf 40 and use 2, while a first byte with no level below it uses 1.
    if (n.sub < 0) {
      *used = i + 1;
      return n.cid;
    }
    level = n.sub;
  }
  *used = count;
  // The bytes ended inside a longer code, or count was 0, and then the number used is 0 as well.
  return 0;
}

// ---------------------------------------------------------------------------------------
// CodeToCidMapCache

CodeToCidMap* CodeToCidMapCache::fetch(const char* collection, const char* cMapName, int depth) {
  CodeToCidMap* m = maps_.find([&](CodeToCidMap* c) {
    return c->collection().equals(collection) && c->cMapName().equals(cMapName);
  });
  if (m) return m;
  // The map is inserted only after its parse, so a CMap that uses itself is not found here and is
  // parsed again one level deeper until useCMap stops at the depth limit. A failed parse is not
  // stored, and a later fetch tries again.
  m = CodeToCidMap::parse(this, collection, cMapName, depth);
  if (m) maps_.insert(m);
  return m;
}
