/*
 * Decrypts source_ on demand. The constructor derives the object key and marks the buffers as
 * empty, but rewind() sets up the cipher: it keys RC4, or expands the AES key and reads the
 * initialisation vector, so it has to run before the first read. readByte() is peekByte() plus a
 * step past the byte, and readBlock() first hands out what a peek left behind. Both ciphers keep
 * their state in the union st_, where cipher_ tells which member is in use.
 */
#include "reader/DecryptStream.h"

#include <cstring>

#include "foundation/Memory.h"

int DecryptStream::makeObjectKey(const unsigned char* fileKey, int keyLength, StreamCipher cipher, int objNum,
                                 int objGen, unsigned char objectKey[16]) {
  if (keyLength < 0) keyLength = 0;
  if (keyLength > 16) keyLength = 16;
  unsigned char input[16 + 5 + 4];
  if (keyLength > 0) std::memcpy(input, fileKey, keyLength);
  int n = keyLength;
  input[n++] = static_cast<unsigned char>(objNum);
  input[n++] = static_cast<unsigned char>(objNum >> 8);
  input[n++] = static_cast<unsigned char>(objNum >> 16);
  input[n++] = static_cast<unsigned char>(objGen);
  input[n++] = static_cast<unsigned char>(objGen >> 8);
  if (cipher == cipherAES128) {
    std::memcpy(input + n, "sAlT", 4);
    n += 4;
  }
  md5Digest(input, n, objectKey);
  secureWipe(input, sizeof(input));
  // A 5-byte file key gives a 10-byte object key; from 11 bytes up the length stays at 16.
  return keyLength + 5 < 16 ? keyLength + 5 : 16;
}

DecryptStream::DecryptStream(Stream* source, const unsigned char* fileKey, StreamCipher cipher, int keyLength,
                             int objNum, int objGen)
    : FilterStream(source), cipher_(cipher) {
  objectKeyLength_ = makeObjectKey(fileKey, keyLength, cipher, objNum, objGen, objectKey_);
  std::memset(&st_, 0, sizeof(st_));
  if (cipher_ == cipherRC4)
    st_.rc4.pending = -1;
  else
    st_.aes.bufIndex = 16;
}

DecryptStream::~DecryptStream() {
  secureWipe(objectKey_, sizeof(objectKey_));
  secureWipe(&st_, sizeof(st_));
  delete source_;
}

void DecryptStream::rewind() {
  source_->rewind();
  if (cipher_ == cipherRC4) {
    rc4Setup(objectKey_, objectKeyLength_, &st_.rc4.state);
    st_.rc4.pending = -1;
    return;
  }
  // AES always keys with the full 16 bytes of the digest.
  aesExpandDecryptKey(objectKey_, st_.aes.schedule);
  // A source that ends inside the vector fills the rest with 0xff.
  for (int i = 0; i < 16; ++i) {
    int c = source_->readByte();
    st_.aes.cbc[i] = static_cast<unsigned char>(c < 0 ? 0xff : c);
  }
  st_.aes.bufIndex = 16;
}

// Decrypts the next whole block; false when fewer than 16 bytes remain (an incomplete last
// block is dropped).
bool DecryptStream::nextAesBlock() {
  unsigned char in[16];
  if (source_->readBlock(in, 16) < 16) return false;
  // The look at the next source byte tells the cipher whether this block is the last, the one with
  // padding.
  aesDecryptCbcBlock(&st_.aes, in, source_->peekByte() < 0);
  return true;
}

int DecryptStream::peekByte() {
  if (cipher_ == cipherRC4) {
    // The RC4 state moves on with each byte, so a source byte may pass through it only once; a
    // peeked byte is kept decrypted until it is read.
    if (st_.rc4.pending < 0) {
      int c = source_->readByte();
      if (c < 0) return -1;
      st_.rc4.pending = rc4Crypt(&st_.rc4.state, static_cast<unsigned char>(c));
    }
    return st_.rc4.pending;
  }
  while (st_.aes.bufIndex >= 16) {
    if (!nextAesBlock()) return -1;
    // A whole block of padding delivers nothing; the stream has ended there.
    if (st_.aes.bufIndex >= 16) return -1;
  }
  return st_.aes.buf[st_.aes.bufIndex];
}

int DecryptStream::readByte() {
  int c = peekByte();
  if (c >= 0) {
    if (cipher_ == cipherRC4)
      st_.rc4.pending = -1;
    else
      ++st_.aes.bufIndex;
  }
  return c;
}

int DecryptStream::readBlock(unsigned char* buffer, int n) {
  int done = 0;
  if (cipher_ == cipherRC4) {
    if (n > 0 && st_.rc4.pending >= 0) {
      buffer[done++] = static_cast<unsigned char>(st_.rc4.pending);
      st_.rc4.pending = -1;
    }
    int got = source_->readBlock(buffer + done, n - done);
    if (got > 0) {
      rc4CryptBuffer(&st_.rc4.state, buffer + done, got);
      done += got;
    }
    return done;
  }
  while (done < n) {
    int c = peekByte();
    if (c < 0) break;
    // The unread bytes of a block end at buf[15]: with bufIndex at 4, 12 bytes are left.
    int take = 16 - st_.aes.bufIndex;
    if (take > n - done) take = n - done;
    std::memcpy(buffer + done, st_.aes.buf + st_.aes.bufIndex, take);
    st_.aes.bufIndex += take;
    done += take;
  }
  return done;
}
