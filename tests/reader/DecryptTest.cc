// MD5, RC4 and AES-128 against published known answers, and DecryptStream against
// encryptions made by python3-cryptography.
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "reader/Ciphers.h"
#include "reader/DecryptStream.h"
#include "reader/FilterTestUtil.h"
#include "support/TestSupport.h"

using namespace filter_test;

namespace {

std::string hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

std::string unhex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return s;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

PdfValue null() {
  PdfValue v;
  return *v.makeNull();
}

// A DecryptStream over a memory block (the block must outlive the stream).
DecryptStream* decrypter(const std::string& data, const std::string& fileKey, StreamCipher cipher, int num, int gen) {
  Stream* base = new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), null());
  return new DecryptStream(base, bytes(fileKey), cipher, static_cast<int>(fileKey.size()), num, gen);
}

TEST(Ciphers, Md5KnownAnswers) {
  const char* const cases[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    unsigned char digest[16];
    md5Digest(reinterpret_cast<const unsigned char*>(c[0]), std::strlen(c[0]), digest);
    EXPECT_EQ(hex(digest, 16), c[1]) << '"' << c[0] << '"';
    // In pieces of every size the digest is the same.
    for (size_t piece = 1; piece < 70; piece += 13) {
      Md5 md5;
      for (size_t at = 0; at < std::strlen(c[0]); at += piece)
        md5.update(reinterpret_cast<const unsigned char*>(c[0]) + at, std::min(piece, std::strlen(c[0]) - at));
      md5.finish(digest);
      EXPECT_EQ(hex(digest, 16), c[1]) << "pieces of " << piece;
    }
  }
  // Input and output in one buffer (the 50 rounds of the key derivation).
  unsigned char buf[16] = {'a', 'b', 'c'};
  md5Digest(buf, 3, buf);
  EXPECT_EQ(hex(buf, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Ciphers, Rc4KnownAnswers) {
  const char* const cases[][3] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
  };
  for (const auto& c : cases) {
    Rc4State st;
    rc4Setup(reinterpret_cast<const unsigned char*>(c[0]), static_cast<int>(std::strlen(c[0])), &st);
    std::string data = c[1];
    rc4CryptBuffer(&st, reinterpret_cast<unsigned char*>(&data[0]), data.size());
    EXPECT_EQ(hex(bytes(data), data.size()), c[2]);
  }
  // A key of no bytes leaves the identity permutation instead of dividing by zero.
  Rc4State st;
  rc4Setup(nullptr, 0, &st);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(st.perm[i], i);
}

TEST(Ciphers, Aes128KnownAnswer) {
  // FIPS-197 appendix C.1.
  std::string key = unhex("000102030405060708090a0b0c0d0e0f");
  std::string cipher = unhex("69c4e0d86a7b0430d8cdb78070b4c55a");
  AesState s;
  std::memset(&s, 0, sizeof(s));
  aesExpandDecryptKey(bytes(key), s.schedule);
  aesDecryptCbcBlock(&s, bytes(cipher), false);
  EXPECT_EQ(hex(s.buf, 16), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(s.bufIndex, 0);
  EXPECT_EQ(hex(s.cbc, 16), hex(bytes(cipher), 16));
}

TEST(DecryptStream, ObjectKeys) {
  std::string fileKey = unhex("0102030405");
  unsigned char key[16], expect[16];
  EXPECT_EQ(DecryptStream::makeObjectKey(bytes(fileKey), 5, cipherRC4, 5, 0, key), 10);
  std::string input = fileKey + unhex("0500000000");
  md5Digest(bytes(input), input.size(), expect);
  EXPECT_EQ(hex(key, 10), hex(expect, 10));
  EXPECT_EQ(DecryptStream::makeObjectKey(bytes(fileKey), 5, cipherAES128, 5, 0, key), 10);
  input += "sAlT";
  md5Digest(bytes(input), input.size(), expect);
  EXPECT_EQ(hex(key, 16), hex(expect, 16));
  // Three bytes of the number, two of the generation, low byte first.
  EXPECT_EQ(DecryptStream::makeObjectKey(bytes(fileKey), 5, cipherRC4, 0x12345678, 0x9abc, key), 10);
  input = fileKey + unhex("785634bc9a");
  md5Digest(bytes(input), input.size(), expect);
  EXPECT_EQ(hex(key, 10), hex(expect, 10));
  // Key lengths are clamped: 16 bytes give a 16-byte object key, a negative length 5.
  std::string longKey(20, 'k');
  EXPECT_EQ(DecryptStream::makeObjectKey(bytes(longKey), 20, cipherRC4, 1, 0, key), 16);
  EXPECT_EQ(DecryptStream::makeObjectKey(bytes(longKey), -3, cipherRC4, 1, 0, key), 5);
}

// The padding of the last block: its last byte n of 1..16 leaves 16 - n bytes; 0 and values
// above 16 (not valid padding) keep the whole block.
TEST(DecryptStream, AesPaddingAndShortData) {
  std::string fileKey(16, '\x11');
  unsigned char key[16];
  DecryptStream::makeObjectKey(bytes(fileKey), 16, cipherAES128, 7, 0, key);
  AesState s;
  std::memset(&s, 0, sizeof(s));
  aesExpandDecryptKey(key, s.schedule);
  // One ciphertext block; its plain text is the raw decryption XOR the initialisation
  // vector, so the vector chooses the last plain byte.
  auto blockEndingIn = [&](int last) {
    std::string c(16, '\x5a');
    AesState t = s;
    aesDecryptCbcBlock(&t, bytes(c), false);
    std::string iv(16, '\0');
    iv[15] = static_cast<char>(t.buf[15] ^ last);
    return iv + c;
  };
  struct {
    int last;
    size_t length;
  } const cases[] = {{16, 0}, {1, 15}, {0, 16}, {5, 11}, {200, 16}};
  for (const auto& c : cases) {
    std::string data = blockEndingIn(c.last);
    DecryptStream* d = decrypter(data, fileKey, cipherAES128, 7, 0);
    d->rewind();
    std::string plain = readAllMixed(d);
    EXPECT_EQ(plain.size(), c.length) << "last byte " << c.last;
    delete d;
  }
  // An initialisation vector and 4 more bytes: no data.
  std::string shortData(20, 'x');
  DecryptStream* d = decrypter(shortData, fileKey, cipherAES128, 7, 0);
  d->rewind();
  EXPECT_EQ(d->readByte(), -1);
  delete d;
}

TEST(DecryptStream, Rc4PeekAndRewind) {
  std::string fileKey = unhex("a1b2c3d4e5");
  std::string data = "some encrypted bytes";
  DecryptStream* d = decrypter(data, fileKey, cipherRC4, 3, 0);
  d->rewind();
  int p = d->peekByte();
  EXPECT_EQ(d->peekByte(), p);
  EXPECT_EQ(d->readByte(), p);
  std::string first = std::string(1, static_cast<char>(p)) + readAllMixed(d);
  EXPECT_EQ(first.size(), data.size());
  d->rewind();
  EXPECT_EQ(readAllBlocks(d, 7), first);
  delete d;
}

TEST(DecryptStream, MatchesPythonCryptography) {
  std::string out = vorn_test::makeTempDir("decrypt_reference") + "/cases.tsv";
  vorn_test::CommandResult r =
      vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tests/reader/crypt_reference.py"), out});
  if (r.status != 0 && r.err.find("No module named 'cryptography'") != std::string::npos)
    GTEST_SKIP() << "python3-cryptography is not installed";
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(out);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f = split(line, '\t');
    ASSERT_EQ(f.size(), 6u);
    std::string fileKey = unhex(f[1]), plain = unhex(f[4]), data = unhex(f[5]);
    StreamCipher cipher = f[0] == "aes" ? cipherAES128 : cipherRC4;
    DecryptStream* d = decrypter(data, fileKey, cipher, std::stoi(f[2]), std::stoi(f[3]));
    d->rewind();
    EXPECT_TRUE(readAllMixed(d) == plain) << line.substr(0, 80);
    d->rewind();
    EXPECT_TRUE(readAllBlocks(d, 5) == plain);
    delete d;
    ++count;
  }
  EXPECT_EQ(count, 24);
}

}  // namespace
