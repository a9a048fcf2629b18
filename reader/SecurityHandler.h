// Security handlers: from an encrypted document's encryption dictionary, its file
// identifier and the passwords given at opening, derive the file key that decrypts every
// string and stream. The one handler is the PDF standard (password) security handler,
// revisions 2 and 3 (RC4 40 to 128 bits) and revision 4 with one V2 or AESV2 crypt filter.
#pragma once
#include <cstdint>

#include "reader/DecryptStream.h"
#include "reader/PdfValue.h"

class ByteString;
class EngineDocument;

class SecurityHandler {
 public:
  explicit SecurityHandler(EngineDocument* doc) : document(doc) {}
  virtual ~SecurityHandler();

  // Authorisation data from the passwords given (each may be null).
  virtual void* buildCredentials(const ByteString* ownerPassword, const ByteString* userPassword) = 0;
  // Authorisation data asked of the user, or null (the engine never asks).
  virtual void* requestCredentials() = 0;
  virtual void releaseCredentials(void* credentials) = 0;
  // True when the data unlocks the document.
  virtual bool tryCredentials(void* credentials) = 0;
  virtual int32_t permissionBits() = 0;
  virtual bool ownerPasswordMatched() = 0;
  virtual const unsigned char* fileKeyBytes() = 0;
  virtual int32_t keyByteCount() = 0;
  virtual int32_t cipherVersion() = 0;
  virtual StreamCipher cipherAlgorithm() = 0;
  // False when metadata streams are stored in clear.
  virtual bool encryptsMetadata() { return true; }

  // Tries the passwords (owner first); reports "Incorrect password" when none unlocks.
  bool checkPasswords(const ByteString* ownerPassword, const ByteString* userPassword);

  EngineDocument* document;
};

// The handler named by the dictionary's Filter, or null (with a message).
SecurityHandler* makeSecurityHandler(EngineDocument* doc, const PdfValue& encryptDict);

class StandardSecurityHandler : public SecurityHandler {
 public:
  StandardSecurityHandler(EngineDocument* doc, const PdfValue& encryptDict);
  ~StandardSecurityHandler() override;

  void* buildCredentials(const ByteString* ownerPassword, const ByteString* userPassword) override;
  void* requestCredentials() override { return nullptr; }
  void releaseCredentials(void* credentials) override;
  bool tryCredentials(void* credentials) override;
  int32_t permissionBits() override { return permissions; }
  bool ownerPasswordMatched() override { return ownerMatched; }
  const unsigned char* fileKeyBytes() override { return fileKey; }
  int32_t keyByteCount() override { return keyLength; }
  int32_t cipherVersion() override { return version; }
  StreamCipher cipherAlgorithm() override { return cipher; }
  bool encryptsMetadata() override { return encryptMetadata; }

  int32_t permissions;
  bool ownerMatched;
  unsigned char fileKey[16];
  int32_t keyLength;
  int32_t version;
  int32_t revision;
  StreamCipher cipher;
  bool encryptMetadata;
  ByteString* ownerKey;
  ByteString* userKey;
  ByteString* fileID;
  bool ok;
};

// The passwords of one try of the standard handler (copies, or null).
struct PasswordPair {
  ByteString* ownerPassword;
  ByteString* userPassword;
};

// The standard key derivation and password tests; fileKey receives the file key.
bool deriveFileKey(int version, int revision, int keyLength, const ByteString* ownerKey, const ByteString* userKey,
                   int32_t permissions, const ByteString* fileID, const ByteString* ownerPassword,
                   const ByteString* userPassword, unsigned char* fileKey, bool encryptMetadata, bool* ownerMatched);
bool testUserPassword(int version, int revision, int keyLength, const ByteString* ownerKey,
                      const ByteString* userKey, int32_t permissions, const ByteString* fileID,
                      const ByteString* userPassword, unsigned char* fileKey, bool encryptMetadata);
