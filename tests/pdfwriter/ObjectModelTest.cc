// The object kinds: their written bytes, construction, copies and stream bodies.
#include <zlib.h>

#include <gtest/gtest.h>

#include "tests/pdfwriter/PdfWriterTestUtil.h"

using namespace PdfParser;
using pdfwriter_test::parse;
using pdfwriter_test::written;
using pdfwriter_test::writtenTopLevel;

namespace {

// FromStored takes the name as it is held in memory, so a '#' in the argument is an ordinary
// character and gets escaped on writing. The test owns the returned object, and the unique_ptr
// frees it once its bytes are taken.
std::string nameWritten(const std::string& stored) {
  std::unique_ptr<Name> n(Name::FromStored(stored));
  return written(*n);
}

TEST(ObjectModel, NamesEscapeWhatANameCannotHold) {
  // The leading slash marks the name and stays plain, while a later one becomes #2F. Bytes outside
  // printable ASCII are escaped too: 0xE9 gives #e9 and a line feed gives #0a, with hex digits in
  // lower case.
  struct Case {
    std::string stored, bytes;
  } cases[] = {
      {"/A B", "/A#20B"},
      {"/text/xml", "/text#2Fxml"},
      {std::string("/caf\xE9"), "/caf#e9"},
      {"/a#%()<>[]{}", "/a#23#25#28#29#3c#3e#5b#5d#7b#7d"},
      {std::string("/t\n\x7f", 4), "/t#0a#7f"},
      {"/Plain-Name_1.0", "/Plain-Name_1.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(nameWritten(c.stored), c.bytes) << c.stored;
  // A name built from text reads its escapes: "/text#2Fxml" holds a plain slash and writes
  // it back escaped.
  Name xml("/text#2Fxml");
  EXPECT_EQ(xml.text, "/text/xml");
  EXPECT_EQ(written(xml), "/text#2Fxml");
  // The constructor reports failure by throwing a std::string, so the catch has to name that type.
  try {
    Name bad("Type");
    FAIL() << "a name without a slash was made";
  } catch (const std::string& m) {
    EXPECT_EQ(m, "Name object does not start with [/].");
  }
}

TEST(ObjectModel, DictionaryKeysAreEscapedAndSorted) {
  Dictionary d;
  // Keys go in as /Z, /A B, /A, so the sorted output below cannot come from insertion order.
  d.Set("/Z", new Number(1));
  d.Set("/A B", new Boolean(true));
  d.Set("/A", Name::FromStored("/X Y"));
  // Written in byte order of the stored keys, each escaped as a name.
  EXPECT_EQ(written(d), "<<\r\n/A /X#20Y\r\n/A#20B true\r\n/Z 1\r\n>>");
  Dictionary empty;
  EXPECT_EQ(written(empty), "<<\r\n>>");
  // The key read back is the key written.
  std::unique_ptr<Object> back = parse(written(d));
  ASSERT_TRUE(AsDictionary(back.get()));
  // The lookup uses the stored form "/A B" although the parsed text held /A#20B, so the parser
  // must have undone the escape.
  EXPECT_TRUE(AsDictionary(back.get())->Get("/A B"));
  // A present key keeps its value on insert.
  EXPECT_FALSE(d.Insert("/Z", new Number(2)));
  EXPECT_EQ(AsNumber(d.Get("/Z"))->IntValue(), 1);
}

TEST(ObjectModel, NumbersAndStrings) {
  // The second argument is the number of decimals written, so 0.5 with 2 gives "0.50". The last
  // two values lie outside the 32-bit range: 4294967296 is 2^32, and -2147483649 is one below
  // INT32_MIN. They are still written in full.
  Number half(0.5, 2), minus(-3), wide(4294967296.0, 0), neg(-2147483649.0, 0);
  EXPECT_EQ(written(half), "0.50");
  EXPECT_EQ(written(minus), "-3");
  EXPECT_EQ(written(wide), "4294967296");
  EXPECT_EQ(written(neg), "-2147483649");
  // IntValue clamps a value that is too large; keeping the low 32 bits of 2^32 would give 0.
  EXPECT_EQ(wide.IntValue(), INT32_MAX);
  // The fraction is cut toward zero: -7.9 gives -7, where rounding down would give -8.
  EXPECT_EQ(Number(-7.9, 1).IntValue(), -7);

  String s(std::string("a(b)\\c\x01", 7).c_str(), 7);
  EXPECT_EQ(written(s), "(a\\(b\\)\\\\c\\001)");
  // Five of these bytes have a short escape. 0x0b and 0xff have none and are written as three
  // octal digits, \013 and \377.
  String controls("\x08\t\n\x0c\r\x0b\xff", 7);
  EXPECT_EQ(written(controls), "(\\b\\t\\n\\f\\r\\013\\377)");
  // UTF-16 text keeps its mark and its zero bytes.
  String utf16("\xFE\xFF\x00\x41\x00\x42", 6);
  EXPECT_EQ(utf16.bytes, std::string("\xFE\xFF\x00\x41\x00\x42", 6));
  // Using three octal digits even for a zero byte keeps a digit that follows from being read as
  // part of the escape.
  EXPECT_EQ(written(utf16), "(\\376\\377\\000A\\000B)");
  // A length of -1 means the text ends at its NUL. The strings above pass their length because
  // zero bytes may be part of the data.
  String toNul("up to the NUL", -1);
  EXPECT_EQ(toNul.bytes, "up to the NUL");
}

TEST(ObjectModel, ArraysReferToIndirectMembers) {
  Array a;
  Dictionary* loaded = new Dictionary;
  // A nonzero object number makes the dictionary indirect, so the array writes "5 0 R" in place of
  // its body. The plain Object(9, 2) below is itself a reference and is written with its own
  // generation.
  loaded->objectNumber = 5;
  a.items.push_back(loaded);
  a.items.push_back(Name::FromStored("/X"));
  a.items.push_back(new Object(9, 2));
  a.items.push_back(new Null);
  EXPECT_EQ(written(a), "[5 0 R /X 9 2 R null]");
  Array empty;
  EXPECT_EQ(written(empty), "[]");
}

TEST(ObjectModel, TopLevelForms) {
  Dictionary d;
  d.objectNumber = 12;
  d.generation = 3;
  d.Set("/Type", Name::FromStored("/Catalog"));
  EXPECT_EQ(writtenTopLevel(d), "12 3 obj\r\n<<\r\n/Type /Catalog\r\n>>\r\nendobj");
  // Without an object number there is no "obj" and "endobj" wrapper, only the body.
  Boolean direct(false);
  EXPECT_EQ(writtenTopLevel(direct), "false");
}

TEST(ObjectModel, CopiesReferToIndirectMembers) {
  Dictionary page;
  page.objectNumber = 4;
  Dictionary* resources = new Dictionary;
  resources->objectNumber = 7;
  resources->Set("/Font", new Dictionary);
  page.Set("/Resources", resources);
  Array* box = new Array;
  box->items.push_back(new Number(612));
  page.Set("/MediaBox", box);
  Dictionary copy(page);
  // The copy is a new direct object. Keeping number 4 would give two objects the same identity.
  EXPECT_EQ(copy.objectNumber, 0);
  Object* ref = copy.Get("/Resources");
  // Resources has a number, so the copy refers to object 7 instead of duplicating it and its
  // fonts. The assertion also guards the dereference below.
  ASSERT_TRUE(ref && ref->IsReference());
  EXPECT_EQ(ref->objectNumber, 7);
  ASSERT_TRUE(AsArray(copy.Get("/MediaBox")));
  EXPECT_NE(copy.Get("/MediaBox"), page.Get("/MediaBox"));  // a deep copy, not shared
  // The page also writes its numbered member as "7 0 R", so both texts agree although one holds
  // the dictionary and the other a reference.
  EXPECT_EQ(written(copy), written(page));

  String title("T", 1);
  title.objectNumber = 3;
  String titleCopy(title);
  EXPECT_EQ(titleCopy.objectNumber, 3);  // names and strings keep their number
}

// Works for test data up to 4096 bytes; anything that inflates to more makes uncompress fail and
// returns "(bad)", which stays distinct from an empty result.
std::string inflate(const std::string& packed) {
  std::string out(4096, '\0');
  // Holds the buffer's capacity going in and the inflated size coming out.
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(packed.data()), packed.size()) !=
      Z_OK) {
    return "(bad)";
  }
  out.resize(n);
  return out;
}

// The data between "stream\r\n" and "\r\nendstream" of a written stream.
std::string streamData(const std::string& body) {
  // The 8 skips "stream\r\n" itself. The end is searched from the back, so data that happens to
  // contain the end marker is not cut short. Both markers must be present.
  const size_t from = body.find("stream\r\n") + 8;
  return body.substr(from, body.rfind("\r\nendstream") - from);
}

TEST(ObjectModel, DecodedStreamsAreWrittenCompressed) {
  Stream empty;
  const std::string body = written(empty);
  const std::string packed = streamData(body);
  EXPECT_EQ(inflate(packed), "");
  // Even empty data packs to a few zlib bytes, so /Length is taken from the packed size and not
  // expected to be 0.
  EXPECT_EQ(body, "<<\r\n/Filter /FlateDecode\r\n/Length " + std::to_string(packed.size()) + "\r\n>>\r\nstream\r\n" +
                      packed + "\r\nendstream");

  // An indirect /Length becomes the direct compressed length; new data drops DecodeParms.
  Stream s;
  s.Set("/Length", new Object(9, 0));
  Dictionary* parms = new Dictionary;
  // A predictor describes how the old data was encoded. Kept beside the new data, it would make a
  // reader undo a step that was never applied.
  parms->Set("/Predictor", new Number(12));
  s.Set("/DecodeParms", parms);
  s.SetData("hello hello hello", 17);
  const std::string b = written(s);
  EXPECT_EQ(inflate(streamData(b)), "hello hello hello");
  EXPECT_NE(b.find("/Length " + std::to_string(streamData(b).size()) + "\r\n"), std::string::npos) << b;
  EXPECT_EQ(b.find("/DecodeParms"), std::string::npos);
  // A null buffer with size 0 asks for the length, 17 here, which is the decoded size even after
  // the stream was written compressed.
  EXPECT_EQ(s.GetData(nullptr, 0), 17);
  char buf[8];
  EXPECT_EQ(s.GetData(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(ObjectModel, StoredStreamsKeepTheirBytesAndFilters) {
  Stream s;
  s.Set("/Filter", Name::FromStored("/DCTDecode"));
  s.Set("/Length", new Number(999));
  // Writing to data directly and setting the state by hand imitates a stream loaded without
  // decoding. Its 6 bytes go out unchanged under their own filter, and the /Length of 999 is
  // replaced by 6.
  s.data.Write("\xFF\xD8 raw", 6);
  s.state = StreamData::Stored;
  EXPECT_EQ(written(s), "<<\r\n/Filter /DCTDecode\r\n/Length 6\r\n>>\r\nstream\r\n\xFF\xD8 raw\r\nendstream");
  // A stream whose data was never loaded cannot be written at all.
  Stream unread;
  unread.state = StreamData::NotLoaded;
  try {
    written(unread);
    FAIL() << "an unread stream was written";
  } catch (const std::string& m) {
    EXPECT_EQ(m, "Stream data has not been loaded.");
  }
}

}  // namespace
