// The filter chain under hostile data. The first bytes choose the chain: up to three
// decoding filters with their DecodeParms (predictors of every kind and size included), an
// optional DecryptStream below them, and an optional encoder or image sample reader above;
// the rest is the stream data. Every chain is read twice, the first time by every access
// path and the second time in blocks after a rewind: the two passes must agree.
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/ErrorReport.h"
#include "reader/DecryptStream.h"
#include "reader/Encoders.h"
#include "reader/ImageSampleReader.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"

namespace {

// Four MiB is the most that either pass keeps for the comparison; a small Flate input can expand
// far beyond its own size.
constexpr size_t kMaxOutput = size_t(1) << 22;

void quiet(void*, int64_t, const char*) {}

// A cursor over the input. Once the bytes run out byte() gives 0, so a short input still yields a
// complete setup: an empty one gives a single ASCIIHexDecode with null parameters over no data.
struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

// Full names and abbreviations are mixed so that both spellings are looked up; the last is no
// filter at all.
const char* const kNames[] = {"ASCIIHexDecode", "A85", "LZWDecode", "RL", "FlateDecode", "Fl", "DCTDecode", "Nope"};

void addInt(PdfValue* dict, const char* key, int v) {
  PdfValue i;
  i.makeInt(v);
  dict->dictValue()->appendEntryCopyKey(key, i);
}

// One selector byte steers several choices. Below 32 the parameters are null; otherwise 133 (0x85)
// gives predictor 11 (133 % 10 = 3), EarlyChange 1 from the low bit, and 30 extra colours from the
// high bit.
PdfValue makeParams(Input* in) {
  PdfValue d;
  uint8_t sel = in->byte();
  if (sel < 32) return *d.makeNull();
  d.makeDict(nullptr);
  static const int predictors[] = {1, 2, 10, 11, 12, 13, 14, 15, 3, 0};
  static const int bits[] = {1, 2, 4, 8, 16, 8, 3, 17};
  addInt(&d, "Predictor", predictors[sel % 10]);
  uint8_t c = in->byte();
  // 250 gives 2^30 columns, where a row size computed in 32 bits would overflow, and 251 to 255
  // give negative counts.
  addInt(&d, "Columns", c < 250 ? c : (c == 250 ? 1 << 30 : -c));
  addInt(&d, "Colors", 1 + in->byte() % 5 + (sel & 0x80 ? 30 : 0));
  addInt(&d, "BitsPerComponent", bits[in->byte() % 8]);
  addInt(&d, "EarlyChange", sel & 1);
  return d;
}

// Checks that a peek consumes nothing: two peeks and the following read must agree. Every third
// round adds a block of varying size (1 byte in round 0, 4 in round 3), so block reads start at
// changing offsets.
std::string readMixed(Stream* s) {
  std::string out;
  unsigned char buf[613];
  for (int round = 0; out.size() < kMaxOutput; ++round) {
    int p = s->peekByte();
    if (p != s->peekByte()) __builtin_trap();
    int c = s->readByte();
    if (c != p) __builtin_trap();
    if (c < 0) break;
    out.push_back(static_cast<char>(c));
    if (round % 3 == 0) {
      int n = s->readBlock(buf, 1 + round % static_cast<int>(sizeof(buf)));
      out.append(reinterpret_cast<char*>(buf), n);
    }
  }
  // The last block may overshoot the cap by a different amount in each pass, so both cut to the
  // same length before they are compared.
  return out.substr(0, kMaxOutput);
}

std::string readBlocks(Stream* s) {
  std::string out;
  unsigned char buf[4096];
  int n;
  while (out.size() < kMaxOutput && (n = s->readBlock(buf, sizeof(buf))) > 0) out.append(reinterpret_cast<char*>(buf), n);
  return out.substr(0, kMaxOutput);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setErrorHook(&quiet, nullptr);
  Input in{data, size};
  uint8_t head = in.byte();
  int count = 1 + head % 3;
  PdfValue dict;
  dict.makeDict(nullptr);
  PdfValue filters, params;
  filters.makeArray(nullptr);
  params.makeArray(nullptr);
  // Names and parameters are appended in step, because DecodeParms entries match filters by
  // position; null parameters still take their slot.
  for (int i = 0; i < count; ++i) {
    PdfValue name;
    name.makeName(kNames[in.byte() % 8]);
    filters.arrayValue()->append(name);
    params.arrayValue()->append(makeParams(&in));
  }
  dict.dictValue()->appendEntryCopyKey("Filter", filters);
  dict.dictValue()->appendEntryCopyKey("DecodeParms", params);

  unsigned char key[16];
  for (unsigned char& k : key) k = in.byte();
  int keyLength = in.byte() % 18;
  int above = in.byte() % 6;

  // All setup bytes must be taken before this point, as whatever the cursor has left becomes the
  // stream data.
  MemStream* base = new MemStream(reinterpret_cast<const char*>(in.p), 0, static_cast<uint32_t>(in.n), dict);
  Stream* bottom = base;
  // The head byte is used again: 0x30 gives one filter (48 % 3 = 0) over AES decryption, while
  // 0x10 alone selects RC4.
  if (head & 0x10) bottom = new DecryptStream(base, key, head & 0x20 ? cipherAES128 : cipherRC4, keyLength, head, 0);
  Stream* chain = bottom->applyFilters(base->streamDict());

  Stream* top = chain;
  if (above == 1) top = new ASCIIHexEncoder(chain);
  if (above == 2) top = new ASCII85Encoder(new FixedLengthEncoder(chain, 5000));
  if (above == 3) top = new RunLengthEncoder(chain);

  if (above == 4) {
    // The key bytes also set the geometry: 1 to 40 pixels wide, 1 to 4 components, and 1, 2, 4, 8
    // or 16 bits. Even at full width, 200 pixels span five rows.
    ImageSampleReader reader(chain, 1 + key[0] % 40, 1 + key[1] % 4, 1 << (key[2] % 5));
    for (int pass = 0; pass < 2 && reader.isOk(); ++pass) {
      reader.start();
      unsigned char pixel[8];
      for (int i = 0; i < 200; ++i) reader.readPixel(pixel);
      reader.readRow();
    }
  } else {
    top->rewind();
    std::string first = readMixed(top);
    // The first pass may have stopped in mid-stream at the cap, so this rewind must reset every
    // layer; state left over in one would show up as a mismatch.
    top->rewind();
    std::string second = readBlocks(top);
    if (first != second) __builtin_trap();
    top->finish();
  }
  // Without an encoder top is chain itself, and the test prevents a double delete. An encoder goes
  // first, as it was built on chain.
  if (top != chain) delete top;
  delete chain;
  setErrorHook(nullptr, nullptr);
  return 0;
}
