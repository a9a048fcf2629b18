// OutputEncodingMap: Unicode values to the bytes of an output encoding, for extracted text
// and for re-encoding text to resident PostScript fonts. Six maps are resident (range
// tables and two conversion functions); others are read from unicodeMap files named by
// the configuration and shared through a cache of four. Maps are reference counted.
#pragma once
#include <cstdint>

#include "foundation/ByteString.h"
#include "foundation/LockedRefCount.h"
#include "foundation/RecentCache.h"

struct OutputEncodingRange {
  uint32_t firstUnicode;
  uint32_t lastUnicode;
  uint32_t firstCode;
  int32_t byteCount;
};

struct OutputEncodingExact {
  uint32_t unicode;
  uint8_t bytes[16];
  int32_t byteCount;
};

// Writes the code of a Unicode value into buffer; the number of bytes, 0 when none fit.
typedef int (*OutputEncodingFunction)(uint32_t unicode, char* buffer, int bufferSize);

enum OutputEncodingKind : int32_t {
  encodingFromFile = 0,
  encodingRangeTable = 1,
  encodingFunction = 2,
};

class OutputEncodingMap {
 public:
  // A map over a static range table.
  OutputEncodingMap(const char* name, bool unicodeOutput, const OutputEncodingRange* ranges, int rangeCount);
  // A map over a conversion function.
  OutputEncodingMap(const char* name, bool unicodeOutput, OutputEncodingFunction function);
  OutputEncodingMap(const OutputEncodingMap&) = delete;
  OutputEncodingMap& operator=(const OutputEncodingMap&) = delete;

  // The map read from the unicodeMap file that the settings configure for the name, or
  // null after a report.
  static OutputEncodingMap* parseFile(const char* name);

  int encode(uint32_t unicode, char* buffer, int bufferSize) const;

  void addRef();
  void release();

  const ByteString& name() const { return name_; }
  OutputEncodingKind kind() const { return kind_; }
  bool isUnicodeOutput() const { return unicodeOutput_; }

 private:
  explicit OutputEncodingMap(const char* name);
  ~OutputEncodingMap();

  ByteString name_;
  OutputEncodingKind kind_;
  bool unicodeOutput_;
  const OutputEncodingRange* ranges_ = nullptr;
  OutputEncodingRange* ownedRanges_ = nullptr;  // kind 0 only
  OutputEncodingFunction function_ = nullptr;
  int32_t rangeCount_ = 0;
  OutputEncodingExact* exact_ = nullptr;
  int32_t exactCount_ = 0;
  LockedRefCount refs_;
};

// The four most recently used maps read from files, most recent first, each holding one
// reference. Used under the settings' Unicode-map cache lock.
class OutputEncodingMapCache {
 public:
  OutputEncodingMapCache() = default;
  OutputEncodingMapCache(const OutputEncodingMapCache&) = delete;
  OutputEncodingMapCache& operator=(const OutputEncodingMapCache&) = delete;

  // The map with one more reference for the caller, or null.
  OutputEncodingMap* fetch(const char* name);

 private:
  RecentCache<OutputEncodingMap, 4> maps_;
};

// The resident range tables and conversion functions (Latin1, ASCII7, Symbol, ZapfDingbats,
// UTF-8, UCS-2).
extern const OutputEncodingRange latin1Ranges[58];
extern const OutputEncodingRange ascii7Ranges[129];
extern const OutputEncodingRange symbolRanges[121];
extern const OutputEncodingRange zapfDingbatsRanges[30];
int encodeUtf8(uint32_t unicode, char* buffer, int bufferSize);
int encodeUcs2(uint32_t unicode, char* buffer, int bufferSize);
