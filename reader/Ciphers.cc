/*
 * Implements the MD5 digest, the RC4 stream cipher and AES-128 decryption in CBC mode. Md5
 * collects input into 64-byte blocks through update, and finish pads and emits the digest. RC4
 * needs rc4Setup before any data is processed, and its state then advances byte by byte. AES
 * blocks need a schedule from aesExpandDecryptKey and are decrypted in order, since each one
 * leaves its ciphertext behind for the next. The MD5 and AES tables are computed on first use.
 */
#include "reader/Ciphers.h"

#include <cmath>
#include <cstring>

#include "foundation/Memory.h"

// ---- MD5 ---------------------------------------------------------------------------------

namespace {

struct Md5Constants {
  uint32_t k[64];
  Md5Constants() {
    for (int i = 0; i < 64; ++i) k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  }
};
const Md5Constants& md5Constants() {
  static const Md5Constants c;
  return c;
}
const int kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                           14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must be 1 to 31, as a shift by 32 is undefined; the shift table holds 4 to 23.
inline uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

Md5::Md5() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
}

Md5::~Md5() { secureWipe(this, sizeof(*this)); }

void Md5::block(const unsigned char* p) {
  const uint32_t* k = md5Constants().k;
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = p[4 * i] | (p[4 * i + 1] << 8) | (p[4 * i + 2] << 16) | (static_cast<uint32_t>(p[4 * i + 3]) << 24);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // Each group of 16 steps has its own mixing function f and visits the 16 message words in its
  // own order g. Step 16 reads word (5 * 16 + 1) & 15 = 1, step 17 word 6.
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl32(a + f + k[i] + m[g], kMd5Shift[i]);
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  secureWipe(m, sizeof(m));
}

void Md5::update(const unsigned char* data, size_t length) {
  // The low six bits of length_ are the fill of buffer_, so no separate counter is kept. With 60
  // bytes held and 10 arriving, 4 complete the block and 6 are stored for later.
  size_t have = static_cast<size_t>(length_ & 63);
  length_ += length;
  if (have) {
    size_t take = 64 - have < length ? 64 - have : length;
    std::memcpy(buffer_ + have, data, take);
    data += take;
    length -= take;
    if (have + take < 64) return;
    block(buffer_);
  }
  for (; length >= 64; data += 64, length -= 64) block(data);
  if (length) std::memcpy(buffer_, data, length);
}

void Md5::finish(unsigned char digest[16]) {
  // Saved before padding, because update also counts the padding bytes in length_.
  uint64_t bits = length_ * 8;
  unsigned char pad[72] = {0x80};
  size_t have = static_cast<size_t>(length_ & 63);
  // Fills up to 56 modulo 64, leaving 8 bytes for the bit count: 55 held bytes take 1 byte of
  // padding, 56 take 64. At least the 0x80 byte is added.
  size_t padLen = (have < 56 ? 56 : 120) - have;
  update(pad, padLen);
  unsigned char len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (8 * i));
  update(len, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
  // The state is gone after this, so another digest needs a new Md5.
  secureWipe(this, sizeof(*this));
}

void md5Digest(const unsigned char* data, size_t length, unsigned char digest[16]) {
  Md5 md5;
  md5.update(data, length);
  md5.finish(digest);
}

// ---- RC4 ---------------------------------------------------------------------------------

void rc4Setup(const unsigned char* key, int keyLength, Rc4State* state) {
  for (int i = 0; i < 256; ++i) state->perm[i] = static_cast<unsigned char>(i);
  state->i = state->j = 0;
  // Without a key the permutation stays the identity, and key[k] is not read.
  if (keyLength <= 0) return;
  unsigned char j = 0;
  for (int i = 0, k = 0; i < 256; ++i) {
    j = static_cast<unsigned char>(j + state->perm[i] + key[k]);
    if (++k == keyLength) k = 0;
    unsigned char t = state->perm[i];
    state->perm[i] = state->perm[j];
    state->perm[j] = t;
  }
}

// Works in place. Since the state carries over, data may be passed in consecutive pieces; the same
// operation encrypts and decrypts.
void rc4CryptBuffer(Rc4State* state, unsigned char* data, size_t length) {
  for (size_t n = 0; n < length; ++n) data[n] = rc4Crypt(state, data[n]);
}

// ---- AES-128 decryption --------------------------------------------------------------------

namespace {

// Doubles x in GF(2^8); a bit shifted out is folded back with 0x1b, so 0x80 becomes 0x1b.
inline uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }
// Adds (by XOR) the doublings of a picked by the bits of b: 0x57 times 3 is 0x57 ^ 0xae = 0xf9.
uint8_t gfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}
inline uint32_t ror32(uint32_t v, int n) { return n ? (v >> n) | (v << (32 - n)) : v; }

// The S-box, its inverse, and the four tables that combine InvSubBytes with InvMixColumns.
struct AesTables {
  uint8_t sbox[256];
  uint8_t inv[256];
  uint32_t td[4][256];
  AesTables() {
    // S-box from the multiplicative inverse in GF(2^8) and the affine map.
    uint8_t p = 1, q = 1;
    // p steps through the powers of 3, which reach all 255 non-zero values, while q stays its
    // inverse. The first step gives p = 3, q = 0xf6 and sbox[3] = 0x7b. Zero has no inverse and is
    // set after the loop.
    do {
      p = static_cast<uint8_t>(p ^ xtime(p));  // p * 3
      q ^= static_cast<uint8_t>(q << 1);        // q / 3
      q ^= static_cast<uint8_t>(q << 2);
      q ^= static_cast<uint8_t>(q << 4);
      if (q & 0x80) q ^= 0x09;
      uint8_t x = static_cast<uint8_t>(q ^ (q << 1 | q >> 7) ^ (q << 2 | q >> 6) ^ (q << 3 | q >> 5) ^ (q << 4 | q >> 4));
      sbox[p] = static_cast<uint8_t>(x ^ 0x63);
    } while (p != 1);
    sbox[0] = 0x63;
    for (int i = 0; i < 256; ++i) inv[sbox[i]] = static_cast<uint8_t>(i);
    for (int i = 0; i < 256; ++i) {
      uint8_t s = inv[i];
      uint32_t w = (static_cast<uint32_t>(gfMul(s, 0x0e)) << 24) | (gfMul(s, 0x09) << 16) | (gfMul(s, 0x0d) << 8) | gfMul(s, 0x0b);
      // The four tables hold the same word rotated by 0, 8, 16 and 24 bits, one for each byte
      // position in a column.
      for (int t = 0; t < 4; ++t) td[t][i] = ror32(w, 8 * t);
    }
  }
};
const AesTables& aesTables() {
  static const AesTables t;
  return t;
}

inline uint32_t load32be(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline void store32be(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace

void aesExpandDecryptKey(const unsigned char key[16], uint32_t schedule[44]) {
  const AesTables& t = aesTables();
  uint32_t w[44];
  for (int i = 0; i < 4; ++i) w[i] = load32be(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = w[i - 1];
    if (i % 4 == 0) {
      // Rotates the word left by one byte while substituting, which is why the top byte comes from
      // bits 16 to 23.
      temp = (static_cast<uint32_t>(t.sbox[(temp >> 16) & 0xff]) << 24) | (t.sbox[(temp >> 8) & 0xff] << 16) |
             (t.sbox[temp & 0xff] << 8) | t.sbox[temp >> 24];
      temp ^= static_cast<uint32_t>(rcon) << 24;
      rcon = xtime(rcon);
    }
    w[i] = w[i - 4] ^ temp;
  }
  // Round keys in the order of use, the middle ones through InvMixColumns.
  for (int round = 0; round <= 10; ++round) {
    for (int c = 0; c < 4; ++c) {
      uint32_t k = w[4 * (10 - round) + c];
      // The td tables mix columns before the round key is added, so the middle keys must be mixed
      // too. The sbox lookup cancels the inverse S-box built into td. The first and last keys are
      // used without mixing and stay plain.
      if (round > 0 && round < 10)
        k = t.td[0][t.sbox[k >> 24]] ^ t.td[1][t.sbox[(k >> 16) & 0xff]] ^ t.td[2][t.sbox[(k >> 8) & 0xff]] ^
            t.td[3][t.sbox[k & 0xff]];
      schedule[4 * round + c] = k;
    }
  }
  secureWipe(w, sizeof(w));
}

void aesDecryptCbcBlock(AesState* s, const unsigned char in[16], bool last) {
  const AesTables& t = aesTables();
  const uint32_t* rk = s->schedule;
  uint32_t s0 = load32be(in) ^ rk[0], s1 = load32be(in + 4) ^ rk[1];
  uint32_t s2 = load32be(in + 8) ^ rk[2], s3 = load32be(in + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    // Taking bytes from s0, s3, s2, s1 undoes the row shift. The results go to t0..t3 because the
    // later columns still need the old words.
    uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][(s3 >> 16) & 0xff] ^ t.td[2][(s2 >> 8) & 0xff] ^ t.td[3][s1 & 0xff] ^ rk[0];
    uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][(s0 >> 16) & 0xff] ^ t.td[2][(s3 >> 8) & 0xff] ^ t.td[3][s2 & 0xff] ^ rk[1];
    uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][(s1 >> 16) & 0xff] ^ t.td[2][(s0 >> 8) & 0xff] ^ t.td[3][s3 & 0xff] ^ rk[2];
    uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][(s2 >> 16) & 0xff] ^ t.td[2][(s1 >> 8) & 0xff] ^ t.td[3][s0 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // The last round has no column mixing, so it uses the plain inverse S-box instead of td.
  const uint8_t* si = t.inv;
  uint32_t o[4];
  o[0] = ((static_cast<uint32_t>(si[s0 >> 24]) << 24) | (si[(s3 >> 16) & 0xff] << 16) | (si[(s2 >> 8) & 0xff] << 8) | si[s1 & 0xff]) ^ rk[0];
  o[1] = ((static_cast<uint32_t>(si[s1 >> 24]) << 24) | (si[(s0 >> 16) & 0xff] << 16) | (si[(s3 >> 8) & 0xff] << 8) | si[s2 & 0xff]) ^ rk[1];
  o[2] = ((static_cast<uint32_t>(si[s2 >> 24]) << 24) | (si[(s1 >> 16) & 0xff] << 16) | (si[(s0 >> 8) & 0xff] << 8) | si[s3 & 0xff]) ^ rk[2];
  o[3] = ((static_cast<uint32_t>(si[s3 >> 24]) << 24) | (si[(s2 >> 16) & 0xff] << 16) | (si[(s1 >> 8) & 0xff] << 8) | si[s0 & 0xff]) ^ rk[3];
  for (int c = 0; c < 4; ++c) store32be(s->state + 4 * c, o[c]);
  for (int i = 0; i < 16; ++i) {
    s->buf[i] = s->state[i] ^ s->cbc[i];
    // The ciphertext becomes the chaining value of the next block, so cbc must hold the
    // initialization vector before the first call. in must not overlap buf, which is written
    // before in[i] is read.
    s->cbc[i] = in[i];
  }
  s->bufIndex = 0;
  if (last) {
    int n = s->buf[15];
    // The last byte gives the padding length. With n = 5 the 11 data bytes move to buf[5..15] and
    // reading starts at 5; n = 16 leaves nothing to read. A value outside 1 to 16 keeps the whole
    // block.
    if (n >= 1 && n <= 16) {
      std::memmove(s->buf + n, s->buf, 16 - n);
      s->bufIndex = n;
    }
  }
}
