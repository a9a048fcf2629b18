/*
 * Opens password-protected documents by deriving the file key and testing it against the
 * encryption dictionary. makeSecurityHandler builds the handler, whose constructor reduces the
 * dictionary to a version, revision, key length and cipher and sets ok if they are supported.
 * checkPasswords then goes through tryCredentials to deriveFileKey, which tries the owner password
 * before the user password, both by way of testUserPassword. A failed test also writes fileKey, so
 * its contents count only after a try has succeeded.
 */
#include "reader/SecurityHandler.h"

#include <cstring>
#include <initializer_list>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "reader/Ciphers.h"
#include "reader/EngineDocument.h"
#include "reader/XrefResolver.h"

namespace {

// The password padding string of the standard security handler.
const unsigned char kPasswordPad[32] = {
    0x28, 0xbf, 0x4e, 0x5e, 0x4e, 0x75, 0x8a, 0x41, 0x64, 0x00, 0x4e, 0x56, 0xff, 0xfa, 0x01, 0x08,
    0x2e, 0x2e, 0x00, 0xb6, 0xd0, 0x68, 0x3e, 0x80, 0x2f, 0x0c, 0xa9, 0xfe, 0x64, 0x53, 0x69, 0x7a,
};

// A password cut or padded to 32 bytes.
void padPassword(const ByteString* password, unsigned char* out) {
  // A null password gives the pad alone; a 5-byte one is followed by the first 27 pad bytes. The
  // output needs room for 32 bytes.
  int n = password ? password->length() : 0;
  if (n > 32) n = 32;
  if (n > 0) std::memcpy(out, password->text(), n);
  std::memcpy(out + n, kPasswordPad, 32 - n);
}

// RC4 over a 32-byte block with a fresh state for the key.
void rc4Block(const unsigned char* key, int keyLength, unsigned char* block, int length) {
  Rc4State state;
  rc4Setup(key, keyLength, &state);
  rc4CryptBuffer(&state, block, length);
  secureWipe(&state, sizeof state);
}

// Revision 3 runs RC4 twenty times with the key XORed with 19 down to 0.
void rc4Rounds(const unsigned char* key, int keyLength, unsigned char* block, int length) {
  unsigned char roundKey[16];
  for (int round = 19; round >= 0; --round) {
    // The last round, 0, uses the key unchanged. RC4 is its own inverse, so running the same
    // twenty keys again undoes the encryption. keyLength must not exceed the 16 bytes of roundKey.
    for (int k = 0; k < keyLength; ++k) roundKey[k] = key[k] ^ static_cast<unsigned char>(round);
    rc4Block(roundKey, keyLength, block, length);
  }
  secureWipe(roundKey, sizeof roundKey);
}

bool isStringOfLength(const PdfValue& v, int length) { return v.isString() && v.stringValue()->length() == length; }

// A crypt filter named by StmF or StrF, for messages: "Identity" (also for an absent entry,
// the default), or the name with its method, "StdCF (AESV2)".
void describeCryptFilter(const PdfValue& name, const PdfValue& filters, ByteString* out) {
  if (name.isNull() || name.isNameEqual("Identity")) {
    out->appendCString("Identity");
    return;
  }
  if (!name.isName()) {
    out->appendCString("an entry that is no name");
    return;
  }
  out->appendCString(name.nameText());
  PdfValue filter, method;
  // lookupValue returns the value it filled in, which allows the type test in the same expression.
  // The test of filters has to come first, as dictValue is meant for a dictionary.
  if (!filters.isDict() || !filters.dictValue()->lookupValue(name.nameText(), &filter)->isDict()) {
    out->appendCString(" (not defined in CF)");
  } else if (filter.dictValue()->lookupValue("CFM", &method)->isName()) {
    out->appendFormat(" ({0:s})", method.nameText());
  } else {
    // CFM defaults to None: the application decrypts the data itself.
    out->appendCString(method.isNull() ? " (None)" : " (a CFM that is no name)");
  }
  filter.release();
  method.release();
}

// Why the crypt filters of a version 4 dictionary were not taken: the stream and string
// filters differ, or the one filter they share is not V2 or AESV2.
void reportRefusedCryptFilters(const PdfValue& stmF, const PdfValue& strF, const PdfValue& filters) {
  ByteString streams, strings;
  describeCryptFilter(stmF, filters, &streams);
  describeCryptFilter(strF, filters, &strings);
  // Compares the descriptions, not the raw entries, so an absent StmF and a StrF of Identity count
  // as the same filter.
  if (streams.compareTo(&strings) != 0) {
    reportError(-1, "Mixed crypt filters in Standard security handler: streams use %s, strings use %s",
                streams.text(), strings.text());
  } else {
    reportError(-1, "Unsupported crypt filter in Standard security handler: streams and strings use %s",
                streams.text());
  }
}

}  // namespace

SecurityHandler::~SecurityHandler() {}

bool SecurityHandler::checkPasswords(const ByteString* ownerPassword, const ByteString* userPassword) {
  // With no password given, the credentials stay null and are still tried: this opens documents
  // whose user password is empty.
  void* credentials = (ownerPassword || userPassword) ? buildCredentials(ownerPassword, userPassword) : nullptr;
  bool unlocked = tryCredentials(credentials);
  if (credentials) releaseCredentials(credentials);
  // Up to three more tries with credentials asked for. The standard handler's requestCredentials
  // returns null, which ends the loop at once.
  for (int tries = 0; !unlocked && tries < 3; ++tries) {
    credentials = requestCredentials();
    if (!credentials) break;
    unlocked = tryCredentials(credentials);
    releaseCredentials(credentials);
  }
  if (!unlocked) reportError(-1, "Incorrect password");
  return unlocked;
}

// The caller owns the returned handler and must pass a dictionary. A handler whose entries were
// refused is still returned, with ok false, and then fails each try.
SecurityHandler* makeSecurityHandler(EngineDocument* doc, const PdfValue& encryptDict) {
  PdfValue filter;
  encryptDict.dictValue()->lookupValue("Filter", &filter);
  SecurityHandler* handler = nullptr;
  if (!filter.isName()) {
    reportError(-1, "Missing or invalid 'Filter' entry in encryption dictionary");
  } else if (std::strcmp(filter.nameText(), "Standard") != 0) {
    reportError(-1, "Couldn't find the '%s' security handler", filter.nameText());
  } else {
    handler = new StandardSecurityHandler(doc, encryptDict);
  }
  filter.release();
  return handler;
}

// ---------------------------------------------------------------------------------------

StandardSecurityHandler::StandardSecurityHandler(EngineDocument* doc, const PdfValue& encryptDict)
    : SecurityHandler(doc),
      permissions(0),
      ownerMatched(false),
      keyLength(5),
      version(0),
      revision(0),
      cipher(cipherRC4),
      encryptMetadata(true),
      ownerKey(nullptr),
      userKey(nullptr),
      fileID(nullptr),
      ok(false) {
  std::memset(fileKey, 0, sizeof fileKey);
  PdfDict* dict = encryptDict.dictValue();
  PdfValue v, r, length, o, u, p, id;
  dict->lookupValue("V", &v);
  dict->lookupValue("R", &r);
  dict->lookupValue("Length", &length);
  dict->lookupValue("O", &o);
  dict->lookupValue("U", &u);
  dict->lookupValue("P", &p);
  XrefResolver* xref = doc->xref;
  if (xref && xref->trailer.isDict()) {
    xref->trailer.dictValue()->lookupValue("ID", &id);
  } else {
    id.makeNull();
  }

  if (!v.isInt() || !r.isInt() || !isStringOfLength(o, 32) || !isStringOfLength(u, 32) || !p.isInt()) {
    reportError(-1, "Weird encryption info");
  } else {
    version = v.intValue();
    revision = r.intValue();
    // Length counts bits here, so 128 becomes 16 bytes. Revision 2, or a missing Length, means 5
    // bytes (40 bits).
    keyLength = (revision != 2 && length.isInt()) ? length.intValue() / 8 : 5;
    if (revision == 4) {
      PdfValue metadata;
      if (dict->lookupValue("EncryptMetadata", &metadata)->isBool()) encryptMetadata = metadata.boolValue();
      metadata.release();
    }
    if (version == 4 && revision == 4) {
      PdfValue cf, stmF, strF, filterDict, cfm, filterLength;
      dict->lookupValue("CF", &cf);
      dict->lookupValue("StmF", &stmF);
      dict->lookupValue("StrF", &strF);
      // Both entries must name the same filter, because the handler holds one cipher and one key
      // length for strings and streams alike.
      if (cf.isDict() && stmF.isName() && strF.isName() && std::strcmp(stmF.nameText(), strF.nameText()) == 0 &&
          cf.dictValue()->lookupValue(stmF.nameText(), &filterDict)->isDict()) {
        filterDict.dictValue()->lookupValue("CFM", &cfm);
        if (cfm.isNameEqual("V2") || cfm.isNameEqual("AESV2")) {
          // An accepted filter is recorded as version 2, revision 3, whose key derivation it
          // shares. Moving version away from 4 also marks it as accepted for the check below.
          version = 2;
          revision = 3;
          if (cfm.isNameEqual("AESV2")) cipher = cipherAES128;
          if (filterDict.dictValue()->lookupValue("Length", &filterLength)->isInt()) {
            // Taken as bytes, without the division by 8 used above, and it replaces the
            // dictionary's own Length. A value of 128 is brought down to 16 by the cap further on.
            keyLength = filterLength.intValue();
          }
        }
      }
      // The version message that follows names no cause: say first which filters were met.
      if (version == 4) reportRefusedCryptFilters(stmF, strF, cf);
      cf.release();
      stmF.release();
      strF.release();
      filterDict.release();
      cfm.release();
      filterLength.release();
    }
    // Revision 4 without crypt filters (version 1 or 2) is RC4 over the whole file, and
    // revision 4 derives its key as revision 3 does, so it is read as that.
    if ((version == 1 || version == 2) && revision == 4) revision = 3;
    permissions = p.intValue();
    // The handler needs its own copies, since o and u are released at the end of the constructor.
    ownerKey = ByteString::duplicate(o.stringValue());
    userKey = ByteString::duplicate(u.stringValue());
    // fileKey and the round keys hold 16 bytes, so a longer key would run past them.
    if (keyLength > 16) keyLength = 16;
    if ((version != 1 && version != 2) || (revision != 2 && revision != 3)) {
      reportError(-1, "Unsupported version/revision (%d/%d) of Standard security handler", version, revision);
    } else if (keyLength < 5) {
      // RC4 needs a key, and no key shorter than 40 bits is valid.
      reportError(-1, "Weird encryption info");
    } else {
      PdfValue first;
      // Only the first string of the ID array enters the key. Without one, an empty string stands
      // in, so fileID is not null once ok is set.
      if (id.isArray() && id.arrayValue()->itemAt(0, &first)->isString()) {
        fileID = ByteString::duplicate(first.stringValue());
      } else {
        fileID = new ByteString();
      }
      first.release();
      ok = true;
    }
  }
  v.release();
  r.release();
  length.release();
  o.release();
  u.release();
  p.release();
  id.release();
}

StandardSecurityHandler::~StandardSecurityHandler() {
  secureWipe(fileKey, sizeof fileKey);
  delete ownerKey;
  delete userKey;
  delete fileID;
}

// The passwords are copied because releaseCredentials overwrites them before deleting; the
// caller's strings stay intact.
void* StandardSecurityHandler::buildCredentials(const ByteString* ownerPassword, const ByteString* userPassword) {
  PasswordPair* pair = new PasswordPair;
  pair->ownerPassword = ownerPassword ? ByteString::duplicate(ownerPassword) : nullptr;
  pair->userPassword = userPassword ? ByteString::duplicate(userPassword) : nullptr;
  return pair;
}

void StandardSecurityHandler::releaseCredentials(void* credentials) {
  PasswordPair* pair = static_cast<PasswordPair*>(credentials);
  for (ByteString* s : {pair->ownerPassword, pair->userPassword}) {
    if (s) secureWipe(s->data(), s->length());
    delete s;
  }
  delete pair;
}

bool StandardSecurityHandler::tryCredentials(void* credentials) {
  if (!ok) return false;
  PasswordPair* pair = static_cast<PasswordPair*>(credentials);
  // Null credentials are passed on as two null passwords. ownerMatched is set afresh by each call.
  return deriveFileKey(version, revision, keyLength, ownerKey, userKey, permissions, fileID,
                       pair ? pair->ownerPassword : nullptr, pair ? pair->userPassword : nullptr, fileKey,
                       encryptMetadata, &ownerMatched);
}

// ---------------------------------------------------------------------------------------

bool deriveFileKey(int version, int revision, int keyLength, const ByteString* ownerKey, const ByteString* userKey,
                   int32_t permissions, const ByteString* fileID, const ByteString* ownerPassword,
                   const ByteString* userPassword, unsigned char* fileKey, bool encryptMetadata, bool* ownerMatched) {
  *ownerMatched = false;
  if (keyLength < 1 || keyLength > 16) return false;
  if (ownerPassword) {
    // Holds the padded password first, then the 16-byte MD5 result in its first half. Hashing in
    // place relies on md5Digest reading its input before it writes the result.
    unsigned char digest[32];
    padPassword(ownerPassword, digest);
    md5Digest(digest, 32, digest);
    if (revision == 3) {
      // These rounds hash 16 bytes whatever the key length, unlike those in testUserPassword,
      // which hash keyLength bytes.
      for (int i = 0; i < 50; ++i) md5Digest(digest, 16, digest);
    }
    unsigned char candidate[32];
    // Works on a copy because RC4 changes the block in place. ownerKey must hold at least 32
    // bytes, which the constructor has checked.
    std::memcpy(candidate, ownerKey->text(), 32);
    if (revision == 2) {
      rc4Block(digest, keyLength, candidate, 32);
    } else {
      rc4Rounds(digest, keyLength, candidate, 32);
    }
    // The owner entry is the padded user password encrypted under a key made from the owner
    // password. Decrypting it gives 32 bytes that padPassword later takes as they are. A wrong
    // owner password gives other bytes, which then fail the user test.
    ByteString candidatePassword(reinterpret_cast<const char*>(candidate), 32);
    bool matched = testUserPassword(version, revision, keyLength, ownerKey, userKey, permissions, fileID,
                                    &candidatePassword, fileKey, encryptMetadata);
    // Wiped before the result is looked at, so that success and failure both clear the password
    // data.
    secureWipe(digest, sizeof digest);
    secureWipe(candidate, sizeof candidate);
    secureWipe(candidatePassword.data(), candidatePassword.length());
    if (matched) {
      *ownerMatched = true;
      return true;
    }
  }
  // Reached when there is no owner password or it did not match. The key from the owner attempt is
  // overwritten, and *ownerMatched stays false.
  return testUserPassword(version, revision, keyLength, ownerKey, userKey, permissions, fileID, userPassword,
                          fileKey, encryptMetadata);
}

bool testUserPassword(int, int revision, int keyLength, const ByteString* ownerKey, const ByteString* userKey,
                      int32_t permissions, const ByteString* fileID, const ByteString* userPassword,
                      unsigned char* fileKey, bool encryptMetadata) {
  // Revision 4 is refused here, so callers must first turn it into 3, as the constructor does.
  if ((revision != 2 && revision != 3) || keyLength < 1 || keyLength > 16) return false;
  int idLength = fileID ? fileID->length() : 0;
  // The parts are the padded password, the owner entry, the permissions, the file identifier and,
  // if metadata is in clear, four 0xff bytes. A 16-byte identifier gives 84 bytes, or 88 with that
  // marker.
  int64_t inputLength = 32 + 32 + 4 + int64_t(idLength) + (encryptMetadata ? 0 : 4);
  unsigned char* input = static_cast<unsigned char*>(tryMemAlloc(inputLength));
  if (!input) return false;
  padPassword(userPassword, input);
  std::memcpy(input + 32, ownerKey->text(), 32);
  // Low byte first: permissions of -4 are stored as fc ff ff ff. The unsigned cast makes the
  // shifts well defined for negative values.
  for (int i = 0; i < 4; ++i) input[64 + i] = static_cast<unsigned char>(static_cast<uint32_t>(permissions) >> (8 * i));
  if (idLength) std::memcpy(input + 68, fileID->text(), idLength);
  if (!encryptMetadata) std::memset(input + 68 + idLength, 0xff, 4);
  unsigned char digest[16];
  md5Digest(input, static_cast<size_t>(inputLength), digest);
  secureWipe(input, inputLength);
  memFree(input);
  if (revision == 3) {
    // Only the first keyLength bytes are hashed again, so a wrong key length gives a different
    // key, not just a shorter one.
    for (int i = 0; i < 50; ++i) md5Digest(digest, keyLength, digest);
  }
  // Copies the full digest, though the cipher calls below use just its first keyLength bytes.
  std::memcpy(fileKey, digest, 16);

  unsigned char check[32];
  std::memcpy(check, userKey->text(), 32);
  bool matched;
  if (revision == 2) {
    rc4Block(fileKey, keyLength, check, 32);
    // For revision 2 the user entry is the pad encrypted with the file key, so the right key turns
    // it back into the pad.
    matched = std::memcmp(check, kPasswordPad, 32) == 0;
  } else {
    // For revision 3 the user entry starts with the encrypted MD5 of the pad and file identifier.
    // Its last 16 bytes are arbitrary filler, so only the first 16 are compared.
    rc4Rounds(fileKey, keyLength, check, 32);
    int64_t n = 32 + int64_t(idLength);
    unsigned char* seed = static_cast<unsigned char*>(tryMemAlloc(n));
    // If the seed cannot be allocated, the password counts as not matching.
    matched = false;
    if (seed) {
      std::memcpy(seed, kPasswordPad, 32);
      if (idLength) std::memcpy(seed + 32, fileID->text(), idLength);
      unsigned char expected[16];
      md5Digest(seed, static_cast<size_t>(n), expected);
      memFree(seed);
      matched = std::memcmp(check, expected, 16) == 0;
    }
  }
  secureWipe(digest, sizeof digest);
  secureWipe(check, sizeof check);
  return matched;
}
