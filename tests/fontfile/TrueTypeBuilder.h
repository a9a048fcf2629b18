// Builds small TrueType fonts for the tests: square glyphs, a loca of either format, and
// the tables a test asks for, laid out with a correct directory and checksums.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ttf_build {

// Only the low 16 bits are kept, high byte first, so a negative value goes out as two's
// complement: -100 becomes FF 9C.
inline void put16(std::string* s, int v) {
  *s += char((v >> 8) & 0xFF);
  *s += char(v & 0xFF);
}
inline void put32(std::string* s, uint32_t v) {
  for (int k = 3; k >= 0; --k) *s += char((v >> (8 * k)) & 0xFF);
}
// Sums the bytes as big-endian 32-bit words modulo 2^32. A short last word counts as if padded
// with zeros, so the sum of an unpadded table equals that of its padded form in the file.
inline uint32_t checksum(const std::string& t) {
  uint32_t sum = 0;
  for (size_t i = 0; i < t.size(); ++i) sum += uint32_t(uint8_t(t[i])) << (24 - 8 * (i & 3));
  return sum;
}

// A glyph of one square contour of the given size.
inline std::string squareGlyph(int size) {
  std::string g;
  put16(&g, 1);
  put16(&g, 0);
  put16(&g, 0);
  put16(&g, size);
  put16(&g, size);
  put16(&g, 3);  // endPtsOfContours
  put16(&g, 0);  // instructionLength
  // With no short-vector or repeat bits set, each of the four points takes a full 16-bit delta in
  // x and in y.
  g += std::string(4, char(0x01));  // on-curve, long coordinates
  // The deltas trace (0,0), (size,0), (size,size), (0,size).
  for (int v : {0, size, 0, -size}) put16(&g, v);  // x deltas
  for (int v : {0, 0, size, 0}) put16(&g, v);      // y deltas
  return g;
}

// A format 4 cmap (3, 1) mapping codes first..first+count-1 to glyphs 1..count.
inline std::string cmapRange(int first, int count) {
  std::string sub;
  put16(&sub, 4);
  // 14 header bytes, then two segments at 8 bytes each plus the 2-byte pad make 32.
  put16(&sub, 32);
  put16(&sub, 0);
  put16(&sub, 4);  // segCountX2
  put16(&sub, 4);
  put16(&sub, 1);
  put16(&sub, 0);
  put16(&sub, first + count - 1);
  // Format 4 requires a last segment ending at 0xFFFF; its delta of 1 wraps that code to glyph 0.
  put16(&sub, 0xFFFF);
  put16(&sub, 0);
  put16(&sub, first);
  put16(&sub, 0xFFFF);
  // The delta is added modulo 65536: for first = 65 it is 0xFFC0, and 65 + 0xFFC0 wraps to glyph
  // 1.
  put16(&sub, (1 - first) & 0xFFFF);
  put16(&sub, 1);
  put16(&sub, 0);
  put16(&sub, 0);
  std::string t;
  put16(&t, 0);
  put16(&t, 1);
  put16(&t, 3);
  put16(&t, 1);
  put32(&t, 12);
  return t + sub;
}

struct Font {
  std::vector<std::string> glyphs;  // glyph 0 first
  bool longLoca = true;
  int numberOfHMetrics = -1;        // -1: one per glyph
  int unitsPerEm = 1000;
  bool zeroBox = false;  // head bbox all zeros
  std::map<std::string, std::string> tables;  // extra or replaced tables, by tag
  std::vector<std::string> omit;             // tables left out

  std::string head() const {
    std::string h;
    put32(&h, 0x00010000);
    put32(&h, 0x00010000);
    // Stays zero while the checksums are taken; assemble() fills it in last.
    put32(&h, 0);  // checkSumAdjustment
    put32(&h, 0x5F0F3CF5);
    put16(&h, 0);
    put16(&h, unitsPerEm);
    h += std::string(16, '\0');
    put16(&h, 0);
    put16(&h, 0);
    put16(&h, zeroBox ? 0 : 1000);
    put16(&h, zeroBox ? 0 : 1000);
    put16(&h, 0);
    put16(&h, 8);
    put16(&h, 2);
    put16(&h, longLoca ? 1 : 0);
    put16(&h, 0);
    return h;
  }

  std::string build() const {
    std::map<std::string, std::string> t;
    std::string glyf, loca;
    uint32_t off = 0;
    for (const std::string& g : glyphs) {
      // The short form stores half the offset, which is exact because glyphs are padded to
      // multiples of 4. The padding counts in the next offset, so a 34-byte square spans 36 bytes.
      if (longLoca) put32(&loca, off); else put16(&loca, off / 2);
      glyf += g;
      off += static_cast<uint32_t>(g.size());
      while (glyf.size() % 4) glyf += '\0', ++off;
    }
    // The closing entry gives the last glyph its end, making n + 1 entries.
    if (longLoca) put32(&loca, off); else put16(&loca, off / 2);
    int n = static_cast<int>(glyphs.size());
    int nh = numberOfHMetrics < 0 ? n : numberOfHMetrics;
    std::string hhea;
    put32(&hhea, 0x00010000);
    hhea += std::string(30, '\0');
    put16(&hhea, nh);
    std::string hmtx;
    for (int i = 0; i < nh; ++i) put16(&hmtx, 500 + i), put16(&hmtx, i);
    // Glyphs past the long metrics store only a side bearing: 5 glyphs with 2 long metrics take 2
    // * 4 + 3 * 2 = 14 bytes.
    for (int i = nh; i < n; ++i) put16(&hmtx, i);
    std::string maxp;
    put32(&maxp, 0x00005000);
    put16(&maxp, n);
    t["head"] = head();
    t["hhea"] = hhea;
    t["hmtx"] = hmtx;
    t["maxp"] = maxp;
    t["loca"] = loca;
    t["glyf"] = glyf;
    t["cmap"] = cmapRange(65, n > 1 ? n - 1 : 1);
    std::string post;
    put32(&post, 0x00030000);
    post += std::string(28, '\0');
    t["post"] = post;
    std::string name;
    put16(&name, 0), put16(&name, 0), put16(&name, 6);
    t["name"] = name;
    std::string os2(86, '\0');
    os2[1] = 1;
    t["OS/2"] = os2;
    // Replacements go in before omissions, so a tag in both ends up left out.
    for (const auto& kv : tables) t[kv.first] = kv.second;
    for (const std::string& tag : omit) t.erase(tag);
    return assemble(t);
  }

  // An sfnt of the tables, sorted by tag, with checksums and the head adjustment.
  static std::string assemble(const std::map<std::string, std::string>& t) {
    int count = static_cast<int>(t.size());
    std::string dir;
    put32(&dir, 0x00010000);
    put16(&dir, count);
    int es = 0;
    while ((2 << es) <= count) ++es;
    // es is the floor of log2(count). Ten tables give es 3, a search range of 128 and a range
    // shift of 160 - 128 = 32.
    put16(&dir, 16 << es);
    put16(&dir, es);
    put16(&dir, 16 * count - (16 << es));
    std::string body;
    uint32_t offset = 12 + 16 * count;
    for (const auto& kv : t) {
      // The map iterates in byte order of the tags, as the directory requires. Tags must be
      // exactly four characters to keep the entries 16 bytes long.
      dir += kv.first;
      put32(&dir, checksum(kv.second));
      put32(&dir, offset + static_cast<uint32_t>(body.size()));
      // The length excludes the padding added to the body afterwards.
      put32(&dir, static_cast<uint32_t>(kv.second.size()));
      body += kv.second;
      while (body.size() % 4) body += '\0';
    }
    std::string font = dir + body;
    size_t headPos = font.find("head");
    // The bound rejects a match inside table data when there is no head table.
    if (headPos != std::string::npos && headPos < dir.size()) {
      uint32_t headOff = 0;
      for (int k = 0; k < 4; ++k) headOff = (headOff << 8) | uint8_t(font[headPos + 8 + k]);
      // With the field still zero, adding this difference brings the whole file's sum to
      // 0xB1B0AFBA. The directory keeps the head checksum taken before the field was filled.
      uint32_t adj = 0xB1B0AFBA - checksum(font);
      for (int k = 0; k < 4; ++k) font[headOff + 8 + k] = char((adj >> (24 - 8 * k)) & 0xFF);
    }
    return font;
  }
};

}  // namespace ttf_build
