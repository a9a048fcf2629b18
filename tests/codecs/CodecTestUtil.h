// Helpers of the codec tests: decoding a byte string through a codec stream, bit strings
// for hand-made coded data, and the fixture manifests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "reader/MemStream.h"

namespace codec_test {

// A MemStream over the bytes (which must outlive it), with a null dictionary.
inline Stream* memStreamOver(const std::string& data) {
  PdfValue dict;
  dict.makeNull();
  return new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), dict);
}

// Rewinds the stream and reads it to the end in blocks.
inline std::string readAllBlocks(Stream* s) {
  s->rewind();
  std::string out;
  unsigned char buf[4096];
  int n;
  while ((n = s->readBlock(buf, sizeof buf)) > 0) out.append(reinterpret_cast<char*>(buf), n);
  return out;
}

// Rewinds the stream and reads it to the end byte by byte, checking that peekByte always
// announces the next readByte.
inline std::string readAllBytes(Stream* s, bool* peekAgrees) {
  s->rewind();
  std::string out;
  *peekAgrees = true;
  for (;;) {
    int p = s->peekByte();
    if (s->peekByte() != p) *peekAgrees = false;
    int c = s->readByte();
    if (c != p) *peekAgrees = false;
    if (c < 0) break;
    out.push_back(static_cast<char>(c));
  }
  if (s->readByte() != -1 || s->peekByte() != -1) *peekAgrees = false;
  return out;
}

// Bits written most significant first; '0' and '1' characters are bits, anything else
// (blanks, '|') only separates them.
class BitWriter {
 public:
  BitWriter& bits(const std::string& text) {
    for (char c : text)
      if (c == '0' || c == '1') bit(c == '1');
    return *this;
  }
  BitWriter& value(uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) bit((v >> i) & 1);
    return *this;
  }
  BitWriter& bit(bool b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (count_ % 8)));
    ++count_;
    return *this;
  }
  // Zero bits up to the next byte boundary.
  BitWriter& align() {
    while (count_ % 8) bit(false);
    return *this;
  }
  // One bits up to the next byte boundary (JPEG entropy-data padding).
  BitWriter& alignOnes() {
    while (count_ % 8) bit(true);
    return *this;
  }
  int64_t count() const { return count_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int64_t count_ = 0;
};

// The lines of a tab-separated manifest, split into fields.
std::vector<std::vector<std::string>> readManifest(const std::string& path);

std::string hexBytes(const std::string& bytes);

}  // namespace codec_test
