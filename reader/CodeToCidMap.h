// CodeToCidMap: a CMap, turning the character codes of a composite font's strings (one to
// four bytes) into CIDs, with a writing mode. CMaps are read from the files that the
// configuration names for a character collection (Identity-H and Identity-V are built in)
// and shared through CodeToCidMapCache; they are reference counted.
#pragma once
#include <cstdint>

#include "foundation/ByteString.h"
#include "foundation/LockedRefCount.h"
#include "foundation/RecentCache.h"

class CodeToCidMapCache;
class PSSyntaxTokenizer;

class CodeToCidMap {
 public:
  // The map of a CMap file found through the settings, or the built-in Identity map; null
  // (reported) when there is neither. depth counts the usecmap nesting.
  static CodeToCidMap* parse(CodeToCidMapCache* cache, const char* collection, const char* cMapName, int depth);
  // A map read from CMap text (the file's contents); usecmap goes through the cache.
  static CodeToCidMap* fromText(CodeToCidMapCache* cache, const char* collection, const char* cMapName,
                                const char* text);

  CodeToCidMap(const CodeToCidMap&) = delete;
  CodeToCidMap& operator=(const CodeToCidMap&) = delete;

  // The CID of the code at the start of the bytes and the number of bytes it used.
  uint32_t lookup(const char* bytes, int count, int* used) const;

  void addRef();
  void release();

  const ByteString& collection() const { return collection_; }
  const ByteString& cMapName() const { return cMapName_; }
  int writingMode() const { return writingMode_; }
  // No code tree: codes are two bytes, big-endian, equal to the CID.
  bool isIdentity() const { return levels_ == nullptr; }

 private:
  // A level of the 256-way code tree: per byte a CID (leaf) or the index of the level of
  // the next byte (sub >= 0).
  struct Node {
    uint32_t cid;
    int32_t sub;
  };
  struct Level {
    Node nodes[256];
  };

  CodeToCidMap(const char* collection, const char* cMapName, bool withTree);
  ~CodeToCidMap();

  void parseTokens(CodeToCidMapCache* cache, PSSyntaxTokenizer* tokens, int depth);
  // A new empty level with no parent yet, or -1 past the size limit (reported once).
  int32_t newLevel();
  // The level under byte b of level, made its own first when other nodes share it; -1 when
  // there is none or no copy can be made.
  int32_t ownSubLevel(int32_t level, int b);
  // These write only into levels that the caller owns alone.
  void addCodeSpace(int32_t level, uint32_t start, uint32_t end, int bytes);
  void addCids(uint32_t start, uint32_t end, int bytes, uint32_t firstCid);
  // Gives codes of the range that map to CID 0 the notdef CID instead.
  void addNotdefs(uint32_t start, uint32_t end, int bytes, uint32_t cid);
  void useCMap(CodeToCidMapCache* cache, const char* name, int depth);
  // copies: per level of from, the level of this map made as its plain copy, or -1.
  void copyTree(int32_t level, const CodeToCidMap* from, int32_t fromLevel, int32_t* copies);

  ByteString collection_;
  ByteString cMapName_;
  int32_t writingMode_ = 0;
  Level* levels_ = nullptr;  // level 0 is the first byte; null for Identity maps
  // Per level, the number of nodes that lead to it. The bytes of a codespace range share
  // one tree below them (a UTF-16 CMap's surrogate range would otherwise make some 5,000
  // levels, 11 MB, nearly all empty); a shared level is copied before it is written.
  int32_t* parents_ = nullptr;
  int32_t levelCount_ = 0;
  int32_t levelCapacity_ = 0;
  bool tooLarge_ = false;
  LockedRefCount refs_;
};

// The four most recently used CMaps, most recent first, each slot holding one reference.
// Used under the settings' CMap cache lock, which a usecmap line takes again.
class CodeToCidMapCache {
 public:
  CodeToCidMapCache() = default;
  CodeToCidMapCache(const CodeToCidMapCache&) = delete;
  CodeToCidMapCache& operator=(const CodeToCidMapCache&) = delete;

  // The map with one more reference for the caller, or null.
  CodeToCidMap* fetch(const char* collection, const char* cMapName, int depth = 0);

 private:
  RecentCache<CodeToCidMap, 4> maps_;
};
