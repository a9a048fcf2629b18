// Code-to-Unicode tables: ToUnicode CMaps (bfchar, bfrange, arrays, usecmap, surrogate
// pairs), the cidToUnicode and unicodeToUnicode files, and their cache.
#include <string>
#include <vector>

#include "reader/CodeToUnicodeTable.h"
#include "reader/OutputEncodingMap.h"
#include "tests/reader/FontTestUtil.h"

using vorn_test::ErrorCapture;
using vorn_test::PublishedSettings;

namespace {

// Builds code-to-Unicode tables from CMap text held in memory, or from files named by test
// settings, and compares look-ups with expected lists of code points. Tests that expect error
// messages, or none, create an ErrorCapture before the table is parsed or loaded, so that what the
// parser reports is collected. Tables are reference counted, so a test ends by releasing each
// reference it was given.
std::vector<uint32_t> values(const CodeToUnicodeTable* t, uint32_t code) {
  uint32_t out[8];
  // The count returned is the number of values written, so an unmapped code gives an empty vector.
  int n = t->toUnicode(code, out, 8);
  return std::vector<uint32_t>(out, out + n);
}

// Gives a braced list a type. EXPECT_EQ can't deduce one from bare braces, and the parentheses
// keep the list's commas from splitting the macro's arguments.
std::vector<uint32_t> v(std::initializer_list<uint32_t> l) { return l; }

// The caller owns the table returned and must release it. The text passes through c_str(), so it
// can't contain a NUL byte.
CodeToUnicodeTable* parse(const std::string& text, int codeBits) {
  return CodeToUnicodeTable::fromCMapText(ByteString(text.c_str()), codeBits);
}

}  // namespace

TEST(CodeToUnicodeTest, BfCharAndBfRange) {
  ErrorCapture errors;
  CodeToUnicodeTable* t = parse(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "2 beginbfchar\n<0003> <0020>\n<0010> <00660069>\nendbfchar\n"
      "3 beginbfrange\n<0020> <0022> <0041>\n<0030> <0031> <00660066>\n"
      "<0040> <0042> [<0061> <0062006C> <0063>]\nendbfrange\n"
      "endcmap\n",
      16);
  EXPECT_EQ(values(t, 3), v({0x20}));
  EXPECT_EQ(values(t, 0x10), v({0x66, 0x69}));
  EXPECT_EQ(values(t, 0x20), v({0x41}));
  // The code's offset in the range is added to the target: 0x22 - 0x20 = 2, and 0x41 + 2 = 0x43.
  EXPECT_EQ(values(t, 0x22), v({0x43}));
  EXPECT_EQ(values(t, 0x30), v({0x66, 0x66}));
  // With a target of several characters the offset goes to the last one only, so 0x66 0x66 becomes
  // 0x66 0x67.
  EXPECT_EQ(values(t, 0x31), v({0x66, 0x67}));
  // An array gives each code its own target, which may be longer than one character; 0x41 is the
  // second code and takes the second element.
  EXPECT_EQ(values(t, 0x41), v({0x62, 0x6C}));
  EXPECT_EQ(values(t, 0x42), v({0x63}));
  EXPECT_EQ(values(t, 0x43), v({}));
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();
  t->release();
}

TEST(CodeToUnicodeTest, SourceDigitsFollowTheCodeSize) {
  ErrorCapture errors;
  // Simple fonts: two digits only.
  CodeToUnicodeTable* simple = parse("1 beginbfrange <0001> <0003> <0041> endbfrange "
                                     "1 beginbfchar <41> <0042> endbfchar", 8);
  EXPECT_EQ(values(simple, 1), v({}));
  // The refused range doesn't end the parse: the block after it is still read.
  EXPECT_EQ(values(simple, 0x41), v({0x42}));
  EXPECT_TRUE(errors.contains("Illegal entry in bfrange block in ToUnicode CMap"));
  simple->release();
  // Composite fonts: four digits, and two for their one-byte codes.
  CodeToUnicodeTable* composite = parse("2 beginbfchar <20> <0020> <8140> <3000> endbfchar", 16);
  EXPECT_EQ(values(composite, 0x20), v({0x20}));
  EXPECT_EQ(values(composite, 0x8140), v({0x3000}));
  composite->release();
}

TEST(CodeToUnicodeTest, SurrogatePairsBecomeOneCodePoint) {
  CodeToUnicodeTable* t = parse("2 beginbfchar <0001> <D835DC00> <0002> <0066D83DDE00> endbfchar\n"
                                "1 beginbfrange <0010> <0012> <D835DC00> endbfrange\n"
                                "1 beginbfchar <0003> <D800> endbfchar",
                                16);
  // The pair is combined as 0x10000 + (0x35 << 10) + 0 = 0x1D400.
  EXPECT_EQ(values(t, 1), v({0x1D400}));
  EXPECT_EQ(values(t, 2), v({0x66, 0x1F600}));
  // The offset is added after the pair is combined: 0x1D400 + 2.
  EXPECT_EQ(values(t, 0x12), v({0x1D402}));
  // A surrogate without its partner stays in the table as it is; only the UTF-8 encoder replaces
  // it.
  EXPECT_EQ(values(t, 3), v({0xD800}));
  t->release();

  // The UTF-8 output writes a lone surrogate as U+FFFD, never as an encoded surrogate.
  char buf[8];
  EXPECT_EQ(std::string(buf, encodeUtf8(0xD800, buf, 8)), "\xEF\xBF\xBD");
  EXPECT_EQ(std::string(buf, encodeUtf8(0xDFFF, buf, 8)), "\xEF\xBF\xBD");
  EXPECT_EQ(std::string(buf, encodeUtf8(0x1D400, buf, 8)), "\xF0\x9D\x90\x80");
}

TEST(CodeToUnicodeTest, MalformedEntries) {
  ErrorCapture errors;
  CodeToUnicodeTable* t = parse("3 beginbfchar <0001> <00ZZ> <0002> 41 <0003> <0043> endbfchar\n"
                                "2 beginbfrange <0010> <0011> /x <0020> <0021> [<0041> q <0043> <0044>]"
                                " endbfrange\n"
                                "1 beginbfchar <0030> endbfchar\n"
                                "1 beginbfrange <FFFE> <FFFF> <FFFE> endbfrange",
                                16);
  // Two bad entries come first, so this holds only if each of them uses up both its tokens and the
  // pairing stays in step.
  EXPECT_EQ(values(t, 3), v({0x43}));
  EXPECT_EQ(values(t, 0x20), v({0x41}));
  // The bad element q still takes up its position, so 0x21 stays unmapped instead of taking
  // <0043>.
  EXPECT_EQ(values(t, 0x21), v({}));
  // The range ends at the highest 16-bit code, which must be mapped without the loop's counter
  // wrapping round.
  EXPECT_EQ(values(t, 0xFFFF), v({0xFFFF}));
  EXPECT_TRUE(errors.contains("Illegal entry in ToUnicode CMap"));
  EXPECT_TRUE(errors.contains("Illegal entry in bfchar block in ToUnicode CMap"));
  EXPECT_TRUE(errors.contains("Illegal entry in bfrange block in ToUnicode CMap"));
  t->release();
}

TEST(CodeToUnicodeTest, RepeatedRangesAreBounded) {
  // Thousands of full ranges would take minutes; the parse stops at its work limit.
  std::string text = "2000 beginbfrange\n";
  for (int i = 0; i < 2000; ++i) text += "<0000> <FFFF> <00410042>\n";
  text += "endbfrange\n";
  ErrorCapture errors;
  CodeToUnicodeTable* t = parse(text, 16);
  // Every range is the same, so the result doesn't depend on how many were applied before the
  // limit, as long as the first one was completed. The sum is 0x10041, which shows that the offset
  // isn't cut to 16 bits.
  EXPECT_EQ(values(t, 0xFFFF), v({0x41, 0x42 + 0xFFFF}));
  EXPECT_TRUE(errors.contains("Illegal entry in ToUnicode CMap"));
  t->release();
}

TEST(CodeToUnicodeTest, UseCMapFilesAndTheirCycles) {
  PublishedSettings s("toUnicodeDir $DIR\n");
  s.file("Base", "1 beginbfchar <0041> <0061> endbfchar");
  s.file("Loop", "/Loop usecmap 1 beginbfchar <0042> <0062> endbfchar");
  ErrorCapture errors;
  CodeToUnicodeTable* t = parse("/Base usecmap /Loop usecmap /Missing usecmap /.. usecmap", 16);
  EXPECT_EQ(values(t, 0x41), v({0x61}));
  // Loop names itself, but only the nested use is refused, with the error expected below; its own
  // entry still counts.
  EXPECT_EQ(values(t, 0x42), v({0x62}));
  EXPECT_TRUE(errors.contains("Couldn't find ToUnicode CMap file for 'Missing'"));
  EXPECT_TRUE(errors.contains("Couldn't find ToUnicode CMap file for 'Loop'"));
  EXPECT_TRUE(errors.contains("Couldn't find ToUnicode CMap file for '..'"));
  t->release();
}

TEST(CodeToUnicodeTest, CidToUnicodeFiles) {
  PublishedSettings s("cidToUnicode Adobe-Test $DIR/test.cidToUnicode\n");
  s.file("test.cidToUnicode", "0000\n0041\nzz\n3000\n");
  ErrorCapture errors;
  CodeToUnicodeTable* t = s.settings->loadCIDToUnicode("Adobe-Test");
  ASSERT_NE(t, nullptr);
  // A line's position is its CID, counted from 0, so the bad third line still occupies CID 2 and
  // the length stays 4.
  EXPECT_EQ(t->length(), 4u);
  EXPECT_EQ(values(t, 1), v({0x41}));
  EXPECT_EQ(values(t, 2), v({}));
  EXPECT_EQ(values(t, 3), v({0x3000}));
  EXPECT_EQ(values(t, 4), v({}));
  // The cache holds a reference besides the caller's.
  EXPECT_TRUE(t->isShared());
  EXPECT_TRUE(errors.contains("Bad line (3) in cidToUnicode file"));
  // A second look-up comes from the cache.
  CodeToUnicodeTable* again = s.settings->loadCIDToUnicode("Adobe-Test");
  EXPECT_EQ(again, t);
  // Each load hands out a reference of its own, even for the same table, so both must be released.
  again->release();
  t->release();
  EXPECT_EQ(s.settings->loadCIDToUnicode("Adobe-Other"), nullptr);
}

TEST(CodeToUnicodeTest, UnicodeToUnicodeFiles) {
  PublishedSettings s("unicodeToUnicode Foo $DIR/foo.u2u\n");
  s.file("foo.u2u",
         "0041 0061\n"
         "0042 0062 0063\n"
         "0043 1 2 3 4 5 6 7 8 9\n"
         "0044 0064 zz 0065\n"
         "qq 0041\n"
         "0045\n");
  ErrorCapture errors;
  EXPECT_EQ(s.settings->loadUnicodeToUnicode("Bar"), nullptr);
  // The setting's name, Foo, needs only to occur somewhere inside the font name.
  CodeToUnicodeTable* t = s.settings->loadUnicodeToUnicode("XFooBold");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(values(t, 0x41), v({0x61}));
  EXPECT_EQ(values(t, 0x42), v({0x62, 0x63}));
  // The line lists nine targets; a code keeps the first eight.
  EXPECT_EQ(values(t, 0x43), v({1, 2, 3, 4, 5, 6, 7, 8}));
  // Reading stops at the bad token: the value before it is kept and the one after it is dropped.
  EXPECT_EQ(values(t, 0x44), v({0x64}));
  // The length is one more than the highest code mapped, 0x44; the line for 0045 has no target and
  // doesn't extend it.
  EXPECT_EQ(t->length(), 0x45u);
  EXPECT_TRUE(errors.contains("Bad line (4) in unicodeToUnicode file"));
  EXPECT_TRUE(errors.contains("Bad line (5) in unicodeToUnicode file"));
  EXPECT_TRUE(errors.contains("Bad line (6) in unicodeToUnicode file"));
  t->release();
}

TEST(CodeToUnicodeTest, SetMappingAndCopy) {
  uint32_t init[256] = {};
  init[65] = 0x41;
  CodeToUnicodeTable* t = CodeToUnicodeTable::fromArray(init);
  EXPECT_FALSE(t->isShared());
  uint32_t two[2] = {0x66, 0x6C};
  t->setMapping(66, two, 2);
  // A single value replaces the earlier pair completely, with nothing of the longer mapping left
  // behind.
  t->setMapping(66, two + 1, 1);
  t->setMapping(300, two, 1);  // beyond the length: ignored
  CodeToUnicodeTable* c = t->copy();
  // Changing the original after the copy shows that the two share no mappings, in the plain
  // entries or the longer ones.
  t->setMapping(65, two, 2);
  EXPECT_EQ(values(c, 65), v({0x41}));
  EXPECT_EQ(values(c, 66), v({0x6C}));
  EXPECT_EQ(values(t, 65), v({0x66, 0x6C}));
  EXPECT_EQ(values(t, 300), v({}));
  t->addRef();
  EXPECT_TRUE(t->isShared());
  // Two releases match the creation and the addRef; the copy has its own count.
  t->release();
  t->release();
  c->release();
}
