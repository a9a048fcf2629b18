// The published primitives of the standard security handler and of decryption: MD5
// (RFC 1321), RC4 and AES-128 decryption (FIPS-197) in CBC mode. Callers wipe states and
// keys with secureWipe (foundation/Memory.h) when they are done with them.
#pragma once
#include <cstddef>
#include <cstdint>

// MD5 over a run of inputs.
class Md5 {
 public:
  Md5();
  ~Md5();
  void update(const unsigned char* data, size_t length);
  // Writes the 16-byte digest; the object is wiped afterwards.
  void finish(unsigned char digest[16]);

 private:
  void block(const unsigned char* p);
  uint32_t state_[4];
  uint64_t length_ = 0;
  unsigned char buffer_[64];
};

// The MD5 digest of length bytes; input and output may be the same buffer.
void md5Digest(const unsigned char* data, size_t length, unsigned char digest[16]);

struct Rc4State {
  unsigned char perm[256];
  unsigned char i;
  unsigned char j;
};
// Keys the permutation (i = j = 0). A key length of 0 or less leaves the identity.
void rc4Setup(const unsigned char* key, int keyLength, Rc4State* state);
// The byte XORed with the next keystream byte.
inline unsigned char rc4Crypt(Rc4State* s, unsigned char c) {
  s->i = static_cast<unsigned char>(s->i + 1);
  unsigned char a = s->perm[s->i];
  s->j = static_cast<unsigned char>(s->j + a);
  unsigned char b = s->perm[s->j];
  s->perm[s->i] = b;
  s->perm[s->j] = a;
  return c ^ s->perm[static_cast<unsigned char>(a + b)];
}
// Encrypts or decrypts a buffer in place.
void rc4CryptBuffer(Rc4State* state, unsigned char* data, size_t length);

struct AesState {
  uint32_t schedule[44];      // the decryption key schedule
  unsigned char state[16];    // working block
  unsigned char cbc[16];      // the previous ciphertext block
  unsigned char buf[16];      // decrypted output block
  int bufIndex;               // next output byte of buf (16: used up)
};
// The decryption key schedule of the equivalent inverse cipher (FIPS-197 5.3.5).
void aesExpandDecryptKey(const unsigned char key[16], uint32_t schedule[44]);
// Decrypts one ciphertext block into buf, XORs it with the CBC vector and makes the block
// the new vector. For the last block the padding is taken off: a last byte n of 1..16
// leaves 16 - n bytes, moved to the end of buf (bufIndex n); other values keep all 16.
void aesDecryptCbcBlock(AesState* s, const unsigned char in[16], bool last);
