// The standard security handler: reading the encryption dictionary, the passwords, and the
// decryption of strings and streams in documents made by qpdf.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/PtrList.h"
#include "reader/DocumentCatalog.h"
#include "reader/OutlineTree.h"
#include "reader/ReaderTestUtil.h"
#include "reader/SecurityHandler.h"
#include "reader/XrefResolver.h"

using reader_test::DocPtr;
using reader_test::openFixture;

namespace {

// An empty result means the fixture is not there. This one file stands for the whole set, so the
// tests that ask here skip together.
bool haveEncryptedFixtures() { return vorn_test::readFile(vorn_test::fixturePath("reader/rc4-40.pdf")).size() > 0; }

struct UnlockCase {
  const char* file;
  // A null password means that none was given, which the tests keep apart from an empty one.
  const char* owner;
  const char* user;
  bool ownerMatched;
  // Counted in bytes: 5 for a 40-bit key, 16 for 128 bits.
  int keyLength;
  StreamCipher cipher;
  int version;
};

TEST(Security, UnlocksQpdfFiles) {
  if (!haveEncryptedFixtures()) GTEST_SKIP() << "qpdf made no encrypted fixtures";
  // Either password is enough: a wrong owner password beside the right user password still opens
  // the file, and the other way round. With no password at all the file with an empty user
  // password opens, but not as owner. The files with AES and the v4 file are expected to report
  // version 2, so the cipher field, not the version, tells AES from RC4.
  const UnlockCase cases[] = {
      {"rc4-40.pdf", nullptr, "user", false, 5, cipherRC4, 1},
      {"rc4-40.pdf", "owner", nullptr, true, 5, cipherRC4, 1},
      {"rc4-128.pdf", nullptr, "user", false, 16, cipherRC4, 2},
      {"rc4-128.pdf", "owner", "wrong", true, 16, cipherRC4, 2},
      {"rc4-128.pdf", "wrong", "user", false, 16, cipherRC4, 2},
      {"rc4-128-v4.pdf", nullptr, "user", false, 16, cipherRC4, 2},
      {"aes-128.pdf", nullptr, "user", false, 16, cipherAES128, 2},
      {"aes-128.pdf", "owner", nullptr, true, 16, cipherAES128, 2},
      {"aes-128-clearmeta.pdf", nullptr, "user", false, 16, cipherAES128, 2},
      {"rc4-128-empty-user.pdf", nullptr, nullptr, false, 16, cipherRC4, 2},
      {"rc4-128-empty-user.pdf", "owner", nullptr, true, 16, cipherRC4, 2},
      // Owner passwords are cut to 32 bytes before hashing.
      {"rc4-long-owner.pdf", "01234567890123456789012345678901XXXXXXXX", nullptr, true, 16, cipherRC4, 2},
  };
  for (const UnlockCase& c : cases) {
    vorn_test::ErrorCapture errors;
    DocPtr doc = openFixture(c.file, c.owner, c.user);
    ASSERT_TRUE(doc->ok) << c.file << " " << (c.owner ? c.owner : "-") << "\n" << errors.joined();
    XrefResolver* xref = doc->xref;
    EXPECT_TRUE(xref->encrypted);
    EXPECT_EQ(xref->ownerPasswordMatched, c.ownerMatched) << c.file;
    EXPECT_EQ(xref->keyLength, c.keyLength) << c.file;
    EXPECT_EQ(xref->cipher, c.cipher) << c.file;
    EXPECT_EQ(xref->encryptionVersion, c.version) << c.file;
    // As a 32-bit number -4 has all bits set but the lowest two.
    EXPECT_EQ(xref->permissionBits, -4) << c.file;
    // Strings (outline titles) and streams (page contents) decrypt.
    ASSERT_NE(doc->outline->entries, nullptr);
    auto* first = doc->outline->entries->getAs<OutlineEntry>(0);
    // The title holds 32-bit code points. Narrowing them to char is fine here because the expected
    // text is ASCII.
    EXPECT_EQ(std::string(first->title, first->title + first->titleLength), "First chapter") << c.file;
    ScopedValue contents;
    // The page holds its contents as found in the file, so they are resolved through the xref
    // before the stream is read.
    doc->catalog->page(1)->contents.resolve(xref, contents.ptr());
    ASSERT_TRUE(contents->isStream());
    EXPECT_EQ(reader_test::readStream(contents->streamValue()), "BT /F1 24 Tf 72 700 Td (Page one) Tj ET") << c.file;
    // A password that fails while the other one fits must not leave a message behind.
    EXPECT_TRUE(errors.messages().empty()) << errors.joined();
  }
}

TEST(Security, WrongPasswords) {
  if (!haveEncryptedFixtures()) GTEST_SKIP() << "qpdf made no encrypted fixtures";
  for (const char* file : {"rc4-40.pdf", "rc4-128.pdf", "aes-128.pdf"}) {
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not compile. Null and empty are both tried, and "User" shows that case counts.
    for (const char* user : {static_cast<const char*>(nullptr), "", "User", "wrong"}) {
      vorn_test::ErrorCapture errors;
      DocPtr doc = openFixture(file, nullptr, user);
      EXPECT_FALSE(doc->ok) << file;
      EXPECT_EQ(doc->errorCode, docErrorEncrypted) << file;
      EXPECT_EQ(errors.messages(), std::vector<std::string>{"Incorrect password"}) << file;
    }
  }
}

// A document whose streams use AESV2 and strings Identity does not open; the messages say
// which filters were met, then what the version check makes of them.
TEST(Security, MixedCryptFiltersAreNamed) {
  // There is no skip here, so this fixture has to exist even when qpdf made none.
  vorn_test::ErrorCapture errors;
  DocPtr doc = openFixture("crypt-mixed.pdf");
  EXPECT_FALSE(doc->ok);
  EXPECT_EQ(doc->errorCode, docErrorEncrypted);
  // Whole lists are compared, so the order counts: first the filters, then the version, then the
  // password.
  EXPECT_EQ(errors.messages(),
            (std::vector<std::string>{
                "Mixed crypt filters in Standard security handler: streams use StdCF (AESV2), strings use Identity",
                "Unsupported version/revision (4/4) of Standard security handler", "Incorrect password"}));
}

// Metadata that the document leaves in clear, and a stream behind the Identity crypt filter,
// are read as they stand.
TEST(Security, StreamsStoredInClear) {
  if (!haveEncryptedFixtures()) GTEST_SKIP() << "qpdf made no encrypted fixtures";
  DocPtr doc = openFixture("aes-128-clearmeta.pdf", nullptr, "user");
  ASSERT_TRUE(doc->ok);
  EXPECT_FALSE(doc->xref->encryptMetadata);
  ASSERT_TRUE(doc->catalog->metadata.isStream());
  // The expected text is nine characters long, hence the substr(0, 9). The same start is expected
  // below from a file whose metadata is encrypted, so reading has to decrypt in one case and leave
  // the bytes alone in the other.
  EXPECT_EQ(reader_test::readStream(doc->catalog->metadata.streamValue()).substr(0, 9), "<?xpacket");

  DocPtr encrypted = openFixture("aes-128.pdf", nullptr, "user");
  ASSERT_TRUE(encrypted->ok);
  ASSERT_TRUE(encrypted->catalog->metadata.isStream());
  EXPECT_EQ(reader_test::readStream(encrypted->catalog->metadata.streamValue()).substr(0, 9), "<?xpacket");

  // The object number of the stream is kept as text in a file beside the fixture. std::stoi throws
  // if that file is empty.
  std::string num = vorn_test::readFile(vorn_test::fixturePath("reader/crypt-identity.num"));
  DocPtr identity = openFixture("crypt-identity.pdf", nullptr, "user");
  ASSERT_TRUE(identity->ok);
  ScopedValue v;
  identity->xref->fetchObject(std::stoi(num), 0, v.ptr());
  // This stream must skip decryption although the rest of the document needs the user password.
  ASSERT_TRUE(v->isStream());
  EXPECT_EQ(reader_test::readStream(v->streamValue()), "Identity stream data, stored in clear.\n");
}

// A damaged encrypted file with object streams: the packed objects are recovered with the
// file key.
TEST(Security, RepairedObjectStreams) {
  if (!haveEncryptedFixtures()) GTEST_SKIP() << "qpdf made no encrypted fixtures";
  vorn_test::ErrorCapture errors;
  DocPtr doc = openFixture("aes-128-objstm-repair.pdf", nullptr, "user");
  ASSERT_TRUE(doc->ok) << errors.joined();
  // The message proves that the repair path ran. Without this check the test could pass on a file
  // that was read normally.
  EXPECT_TRUE(errors.contains("attempting to reconstruct"));
  EXPECT_EQ(doc->pageCount(), 2);
  ASSERT_NE(doc->outline->entries, nullptr);
  EXPECT_EQ(doc->outline->entries->length(), 2);
}

// The cases below leave dict empty; the text to parse comes from a separate list with the same
// index.
struct DictCase {
  const char* dict;
  bool ok;
  int keyLength;
  StreamCipher cipher;
  int version, revision;
  std::vector<std::string> messages;
};

// The encryption dictionary alone: which versions and key lengths are taken.
TEST(Security, EncryptionDictionaries) {
  // 64 hex digits make 32 bytes, the length that the O string must have here.
  const std::string o = "<" + std::string(64, 'a') + ">", u = "<" + std::string(64, 'b') + ">";
  const std::string keys = " /O " + o + " /U " + u + " /P -4";
  const char* unsupported44 = "Unsupported version/revision (4/4) of Standard security handler";
  const char* cf = " /CF << /StdCF << /CFM /AESV2 /Length 16 >> >>";
  const char* mixed = "Mixed crypt filters in Standard security handler: ";
  const char* unsupported = "Unsupported crypt filter in Standard security handler: streams and strings use ";
  // Entry i here belongs to expected[i], so a case must be added or removed in both lists at the
  // same place.
  const std::string dicts[] = {
      "/V 1 /R 2",
      "/V 2 /R 3 /Length 128",
      "/V 2 /R 3 /Length 40",
      "/V 2 /R 3",
      std::string("/V 4 /R 4 /StmF /StdCF /StrF /StdCF") + cf,
      "/V 4 /R 4 /StmF /StdCF /StrF /StdCF /CF << /StdCF << /CFM /V2 /Length 128 >> >>",
      std::string("/V 4 /R 4 /StmF /Identity /StrF /StdCF") + cf,
      std::string("/V 4 /R 4 /StmF /StdCF /StrF /Other") + cf,
      std::string("/V 4 /R 4 /StmF /StdCF /StrF /Identity") + cf,
      "/V 4 /R 4 /StmF /StdCF /StrF /StdCF /CF << /StdCF << /CFM /AESV3 /Length 32 >> >>",
      "/V 4 /R 4 /StmF /StdCF /StrF /StdCF /CF << /StdCF << /Length 16 >> >>",
      "/V 4 /R 4 /StrF /Identity",
      "/V 2 /R 3 /Length 32",
      "/V 2 /R 4 /Length 128",
      "/V 2 /R 4 /Length 128 /EncryptMetadata false",
      "/V 5 /R 5 /Length 256",
      "/V (x) /R 2",
  };
  // Length is given in bits: 128 / 8 = 16 bytes and 40 / 8 = 5, which is also the key length when
  // Length is missing. A Length of 32 would give 4 bytes and is refused. Accepted dictionaries
  // with V 4 or R 4 are reported as version 2, revision 3, while refused ones with V 4 keep 4/4. A
  // V that is not an integer leaves both numbers at 0.
  const DictCase expected[] = {
      {"", true, 5, cipherRC4, 1, 2, {}},
      {"", true, 16, cipherRC4, 2, 3, {}},
      {"", true, 5, cipherRC4, 2, 3, {}},
      {"", true, 5, cipherRC4, 2, 3, {}},
      {"", true, 16, cipherAES128, 2, 3, {}},
      {"", true, 16, cipherRC4, 2, 3, {}},  // a crypt-filter Length in bytes, above 16, is cut to 16
      // Filters that are not taken are named first, on a line of their own.
      {"", false, 0, cipherRC4, 4, 4,
       {std::string(mixed) + "streams use Identity, strings use StdCF (AESV2)", unsupported44}},
      {"", false, 0, cipherRC4, 4, 4,
       {std::string(mixed) + "streams use StdCF (AESV2), strings use Other (not defined in CF)", unsupported44}},
      {"", false, 0, cipherRC4, 4, 4,
       {std::string(mixed) + "streams use StdCF (AESV2), strings use Identity", unsupported44}},
      {"", false, 0, cipherRC4, 4, 4, {std::string(unsupported) + "StdCF (AESV3)", unsupported44}},
      {"", false, 0, cipherRC4, 4, 4, {std::string(unsupported) + "StdCF (None)", unsupported44}},
      {"", false, 0, cipherRC4, 4, 4, {std::string(unsupported) + "Identity", unsupported44}},
      {"", false, 0, cipherRC4, 2, 3, {"Weird encryption info"}},  // a 4-byte key cannot be right
      // Revision 4 without crypt filters: RC4 with the revision 3 key.
      {"", true, 16, cipherRC4, 2, 3, {}},
      {"", true, 16, cipherRC4, 2, 3, {}},
      {"", false, 0, cipherRC4, 5, 5, {"Unsupported version/revision (5/5) of Standard security handler"}},
      {"", false, 0, cipherRC4, 0, 0, {"Weird encryption info"}},
  };
  DocPtr host = openFixture("classic.pdf");
  // The bound comes from expected, so a dictionary without an expectation would go untested.
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    std::string text = "<< /Filter /Standard " + dicts[i] + keys + " >>";
    auto parser = reader_test::parserOver(text);
    ScopedValue dict;
    parser->readValue(dict.ptr());
    // Capturing starts after the parse, so what is compared comes from the handler alone.
    vorn_test::ErrorCapture errors;
    StandardSecurityHandler handler(host.get(), dict.get());
    const DictCase& e = expected[i];
    EXPECT_EQ(handler.ok, e.ok) << dicts[i];
    EXPECT_EQ(handler.version, e.version) << dicts[i];
    EXPECT_EQ(handler.revision, e.revision) << dicts[i];
    // Key length and cipher are compared for accepted dictionaries alone; the values listed for
    // refused ones are placeholders.
    if (e.ok) {
      EXPECT_EQ(handler.keyLength, e.keyLength) << dicts[i];
      EXPECT_EQ(handler.cipher, e.cipher) << dicts[i];
    }
    EXPECT_EQ(errors.messages(), e.messages) << dicts[i];
    // A handler that is not ok refuses every password.
    if (!e.ok) {
      // Clearing drops the constructor's messages, so the list below holds just what
      // checkPasswords() adds.
      errors.clear();
      EXPECT_FALSE(handler.checkPasswords(nullptr, nullptr));
      EXPECT_EQ(errors.messages(), std::vector<std::string>{"Incorrect password"});
    }
  }
  // The O string must be 32 bytes (revisions 5 and 6 use 48).
  {
    // 96 hex digits make 48 bytes, which does not suit revision 3, so the handler refuses the
    // dictionary though the other entries are as in an accepted case.
    std::string text = "<< /Filter /Standard /V 2 /R 3 /O <" + std::string(96, 'a') + "> /U <" + std::string(96, 'b') +
                       "> /P -4 >>";
    auto parser = reader_test::parserOver(text);
    ScopedValue dict;
    parser->readValue(dict.ptr());
    vorn_test::ErrorCapture errors;
    StandardSecurityHandler handler(host.get(), dict.get());
    EXPECT_FALSE(handler.ok);
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Weird encryption info"});
  }
}

TEST(Security, HandlerSelection) {
  DocPtr host = openFixture("classic.pdf");
  // The Filter name alone decides whether a handler is made. /Standard without any keys still
  // gives an object, which complains about its contents, so a non-null result does not mean that
  // the dictionary was accepted. A string in place of a name counts as a missing Filter.
  struct Case {
    const char* dict;
    bool made;
    std::vector<std::string> messages;
  } cases[] = {
      {"<< /Filter /Standard >>", true, {"Weird encryption info"}},
      {"<< /Filter /Adobe.PubSec >>", false, {"Couldn't find the 'Adobe.PubSec' security handler"}},
      {"<< /Filter (Standard) >>", false, {"Missing or invalid 'Filter' entry in encryption dictionary"}},
      {"<< >>", false, {"Missing or invalid 'Filter' entry in encryption dictionary"}},
  };
  for (const auto& c : cases) {
    auto parser = reader_test::parserOver(c.dict);
    ScopedValue dict;
    parser->readValue(dict.ptr());
    vorn_test::ErrorCapture errors;
    SecurityHandler* h = makeSecurityHandler(host.get(), dict.get());
    EXPECT_EQ(h != nullptr, c.made) << c.dict;
    EXPECT_EQ(errors.messages(), c.messages) << c.dict;
    // The caller owns the handler; deleting null, as in the refused cases, does nothing.
    delete h;
  }
}

}  // namespace
