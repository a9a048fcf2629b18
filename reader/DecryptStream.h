// DecryptStream: decrypts the data of one string or stream of an encrypted document with the
// key of its object (the file key, the object number and the generation through MD5; AES
// adds "sAlT"). It sits right above the base stream, below the decoding filters. RC4 runs
// byte by byte; AES-128 in CBC mode block by block, the first 16 bytes being the
// initialisation vector and the padding of the last block taken off.
#pragma once
#include <cstdint>

#include "reader/Ciphers.h"
#include "reader/Stream.h"

enum StreamCipher {
  cipherRC4 = 0,
  cipherAES128 = 1,
};

class DecryptStream : public FilterStream {
 public:
  // The file key length is taken as 0 .. 16 bytes. The stream must be rewound before reading.
  DecryptStream(Stream* source, const unsigned char* fileKey, StreamCipher cipher, int keyLength, int objNum, int objGen);
  ~DecryptStream() override;

  StreamKindCode streamKind() override { return streamOther; }
  void rewind() override;
  int readByte() override;
  int peekByte() override;
  int readBlock(unsigned char* buffer, int n) override;
  // Consumers that copy the stored data (PostScript output) get decrypted data with the
  // decoding filters still to apply.
  Stream* unfilteredStream() override { return this; }
  bool producesBinary(bool last) override { return source_->producesBinary(last); }

  // The object key: MD5 of the file key, the low three bytes of the object number and the
  // low two of the generation (and "sAlT" for AES). Returns its length, min(key + 5, 16).
  static int makeObjectKey(const unsigned char* fileKey, int keyLength, StreamCipher cipher, int objNum, int objGen,
                           unsigned char objectKey[16]);

 private:
  bool nextAesBlock();

  StreamCipher cipher_;
  unsigned char objectKey_[16];
  int objectKeyLength_;
  struct Rc4Cipher {
    Rc4State state;
    int pending;  // a byte decrypted by a peek, or -1
  };
  union {
    Rc4Cipher rc4;
    AesState aes;
  } st_;
};
