// Builds small CFF font programs for the tests: a simple font or a CID-keyed one with Font
// DICTs, with the charstrings, subroutines and dict entries a test asks for. Offsets in the
// DICTs are written as 5-byte integers, so every layout is computed in one pass.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cff_build {

// DICT operands and operators.
inline std::string dictInt(int32_t v) {
  std::string s(1, char(29));
  for (int k = 3; k >= 0; --k) s += char((uint32_t(v) >> (8 * k)) & 0xFF);
  return s;
}
inline std::string dictSmall(int v) { return std::string(1, char(v + 139)); }  // -107..107
inline std::string op(int code) {
  if (code >= 0x0C00) return std::string{char(12), char(code - 0x0C00)};
  return std::string(1, char(code));
}

// Type 2 charstring numbers and operators.
inline std::string cs(int v) {
  if (v >= -107 && v <= 107) return std::string(1, char(v + 139));
  if (v >= 108 && v <= 1131) {
    v -= 108;
    return std::string{char((v >> 8) + 247), char(v & 0xFF)};
  }
  if (v <= -108 && v >= -1131) {
    v = -v - 108;
    return std::string{char((v >> 8) + 251), char(v & 0xFF)};
  }
  return std::string{char(28), char((v >> 8) & 0xFF), char(v & 0xFF)};
}
inline std::string csFixed(double v) {
  int32_t x = static_cast<int32_t>(v * 65536);
  std::string s(1, char(255));
  for (int k = 3; k >= 0; --k) s += char((uint32_t(x) >> (8 * k)) & 0xFF);
  return s;
}

inline std::string index(const std::vector<std::string>& entries, int offSize = 4) {
  std::string s{char(entries.size() >> 8), char(entries.size() & 0xFF)};
  if (entries.empty()) return s;
  s += char(offSize);
  uint32_t off = 1;
  auto putOff = [&](uint32_t v) {
    for (int k = offSize - 1; k >= 0; --k) s += char((v >> (8 * k)) & 0xFF);
  };
  putOff(off);
  for (const std::string& e : entries) {
    off += static_cast<uint32_t>(e.size());
    putOff(off);
  }
  for (const std::string& e : entries) s += e;
  return s;
}

struct FontDict {
  std::string privateOps;  // Private DICT entries other than Subrs
  std::vector<std::string> subrs;
  std::string fontDictOps;  // extra Font DICT entries (FontMatrix...)
};

struct Font {
  std::string name = "TestFont";
  std::vector<std::string> strings;  // custom strings, SIDs 391...
  std::vector<std::string> gsubrs;
  std::vector<std::string> charStrings;
  std::string topOps;          // extra Top DICT entries
  int charsetOffset = -1;      // 0, 1, 2: predefined; -1: the charset below
  std::vector<uint16_t> charset;  // ids of glyphs 1... (format 0)
  std::string rawCharset;         // charset bytes used as they are, when not empty
  int encodingOffset = 0;      // 0, 1: predefined; -1: the encoding below
  std::string encodingData;    // format byte and data
  bool cid = false;
  std::vector<FontDict> fds;   // one entry for a simple font's Private
  std::vector<uint8_t> fdSelect;  // format 0, one per glyph (CID fonts)
  bool omitFdArray = false;

  std::string build() const {
    std::string header{1, 0, 4, 4};
    std::string nameIdx = index({name});
    std::string stringIdx = index(strings);
    std::string gsubrIdx = index(gsubrs);
    std::string charsetData;
    if (!rawCharset.empty()) {
      charsetData = rawCharset;
    } else if (charsetOffset < 0) {
      charsetData += char(0);
      for (uint16_t id : charset) charsetData += std::string{char(id >> 8), char(id & 0xFF)};
    }
    std::string csIdx = index(charStrings);
    // Private DICT (+ Subrs) blocks, each laid out after its own dict.
    auto privateBlock = [](const FontDict& fd, int* privSize) {
      std::string priv = fd.privateOps;
      int size = static_cast<int>(priv.size()) + (fd.subrs.empty() ? 0 : 6);
      if (!fd.subrs.empty()) priv += dictInt(size) + op(19);
      *privSize = size;
      return priv + index(fd.subrs);
    };
    auto topDict = [&](int charsetPos, int encodingPos, int csPos, int privSize, int privPos,
                       int fdArrayPos, int fdSelectPos) {
      std::string d;
      if (cid) d += dictSmall(1) + dictSmall(2) + dictSmall(0) + op(0x0C1E);
      d += topOps;
      if (charsetOffset >= 0 && rawCharset.empty()) {
        d += dictSmall(charsetOffset) + op(15);
      } else {
        d += dictInt(charsetPos) + op(15);
      }
      if (!cid) {
        d += (encodingOffset >= 0 ? dictSmall(encodingOffset) : dictInt(encodingPos)) + op(16);
      }
      d += dictInt(csPos) + op(17);
      if (!cid) d += dictInt(privSize) + dictInt(privPos) + op(18);
      if (cid && !omitFdArray) d += dictInt(fdArrayPos) + op(0x0C24) + dictInt(fdSelectPos) + op(0x0C25);
      return d;
    };
    int topSize = static_cast<int>(index({topDict(0, 0, 0, 0, 0, 0, 0)}).size());
    int pos = static_cast<int>(header.size() + nameIdx.size()) + topSize +
              static_cast<int>(stringIdx.size() + gsubrIdx.size());
    int charsetPos = pos;
    pos += static_cast<int>(charsetData.size());
    int encodingPos = pos;
    std::string enc = encodingOffset < 0 ? encodingData : "";
    pos += static_cast<int>(enc.size());
    int csPos = pos;
    pos += static_cast<int>(csIdx.size());
    std::string tail;
    int privSize = 0, privPos = 0, fdArrayPos = 0, fdSelectPos = 0;
    if (!cid) {
      privPos = pos;
      tail = privateBlock(fds.empty() ? FontDict() : fds[0], &privSize);
    } else if (!omitFdArray) {
      // Private blocks first, then the FDArray that points at them, then FDSelect.
      std::vector<std::string> fontDicts;
      int p = pos;
      for (const FontDict& fd : fds) {
        int size;
        std::string block = privateBlock(fd, &size);
        fontDicts.push_back(fd.fontDictOps + dictInt(size) + dictInt(p) + op(18));
        tail += block;
        p += static_cast<int>(block.size());
      }
      fdArrayPos = p;
      std::string fdIdx = index(fontDicts);
      tail += fdIdx;
      fdSelectPos = p + static_cast<int>(fdIdx.size());
      tail += char(0);
      for (uint8_t fd : fdSelect) tail += char(fd);
    }
    std::string top = index({topDict(charsetPos, encodingPos, csPos, privSize, privPos,
                                     fdArrayPos, fdSelectPos)});
    return header + nameIdx + top + stringIdx + gsubrIdx + charsetData + enc + csIdx + tail;
  }
};

}  // namespace cff_build
