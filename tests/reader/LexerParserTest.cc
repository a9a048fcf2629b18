/*
 * Checks how PDF text is split into tokens and how tokens are put together into values, streams
 * and inline image data. Most tests are tables: an input goes through the lexer or the parser, the
 * result is dumped as text, and both the dump and the exact list of error messages are compared.
 * Damaged input is expected to give a defined value plus its messages, so a change in recovery
 * shows up even when the value stays the same. The remaining tests call the lexer or parser step
 * by step, where the order of the reads matters.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/PdfLexer.h"
#include "reader/ReaderTestUtil.h"
#include "reader/ValueParser.h"

using reader_test::dumpValue;
using reader_test::nullValue;
using reader_test::parseDump;
using reader_test::parserOver;

namespace {

// The tokens of a text as "tag:dump" joined by " | ", up to the end of input.
std::string tokens(const std::string& text) {
  // The stream reads straight from the caller's text, which has to stay alive until the lexer is
  // done. Nothing here deletes the stream, as it is handed over to the lexer.
  Stream* s = new MemStream(text.data(), 0, static_cast<uint32_t>(text.size()), nullValue());
  PdfLexer lexer(nullptr, s);
  std::string out;
  // The limit keeps a lexer that stops making progress from hanging the test; the inputs used here
  // have far fewer tokens.
  for (int i = 0; i < 100; ++i) {
    ScopedValue t;
    lexer.nextToken(t.ptr());
    if (t->isEOF()) break;
    if (!out.empty()) out += " | ";
    // The tag is part of the text because the dump alone would not separate, say, a command from
    // another token that prints the same.
    out += std::string(t->tagName()) + ":" + dumpValue(t.get());
  }
  return out;
}

// One row for the lexer and parser tables: expected holds the text made by tokens() or by
// parseDump(), and messages must match in number and order.
struct TokenCase {
  std::string input;
  std::string expected;
  std::vector<std::string> messages;
};

// Some results need working out. In "\0615" the octal escape stops after three digits, leaving '1'
// and a plain '5'. An odd last hex digit is filled up with 0, so "4" gives 0x40, '@'. In "/A#2 x"
// the bad second digit counts as 0 and is consumed, so the name runs on to the x. Of 130 name
// characters 127 are kept, the next is dropped, and the last two form a command.
TEST(PdfLexer, Tokens) {
  const std::string longName = "/" + std::string(130, 'n');
  const TokenCase cases[] = {
      {"% comment\n12", "integer:12", {}},
      {"12 % comment at the end", "integer:12", {}},
      {"-", "integer:0", {}},
      {".", "real:0.000000", {}},
      {"-.5", "real:-0.500000", {}},
      {"+5", "cmd:+5", {}},
      {"1.5-3", "real:1.530000", {"Badly formatted number"}},
      {"2147483647 -2147483648", "integer:2147483647 | integer:-2147483648", {}},
      {"2147483648", "real:2147483648.000000", {}},
      {"(a(b)c)", "string:(a\\(b\\)c)", {}},
      {"(a\\)b)", "string:(a\\)b)", {}},
      {"(\\101\\0615)", "string:(A15)", {}},
      {"(a\\\nb\\\r\nc)", "string:(abc)", {}},
      {"(\\n\\q\\\\)", "string:(\n" "q\\\\)", {}},
      {"(abc", "string:(abc)", {"Unterminated string"}},
      {"<41 42 4>", "string:(AB@)", {}},
      {"<4G>", "string:(@)", {"Illegal character <47> in hex string"}},
      {"<4G4\x80" "41>", "string:(@@A)", {"Illegal character <47> in hex string"}},
      {"<>", "string:()", {}},
      {"<4142", "string:(AB)", {"Unterminated hex string"}},
      {"/A#20B", "name:/A#20B", {}},
      {"/A#2 ", "name:/A#20", {"Illegal digit in hex char in name"}},
      {"/A#2 x", "name:/A#20x", {"Illegal digit in hex char in name"}},
      {"/A#G", "name:/A#23G", {}},
      {longName, "name:/" + std::string(127, 'n') + " | cmd:nn", {"Name token too long"}},
      {std::string(130, 'c'), "cmd:" + std::string(127, 'c') + " | cmd:cc", {"Command token too long"}},
      {")", "error:<error>", {"Illegal character ')'"}},
      {"{ }", "error:<error> | error:<error>", {"Illegal character '{'", "Illegal character '}'"}},
      {"> ", "error:<error>", {"Illegal character '>'"}},
      {"<< >> [ ]", "cmd:<< | cmd:>> | cmd:[ | cmd:]", {}},
      {"true false null True", "boolean:true | boolean:false | null:null | cmd:True", {}},
  };
  for (const TokenCase& c : cases) {
    vorn_test::ErrorCapture errors;
    EXPECT_EQ(tokens(c.input), c.expected) << "input: " << c.input;
    EXPECT_EQ(errors.messages(), c.messages) << "input: " << c.input;
  }
}

TEST(PdfLexer, RealsConvertExactly) {
  for (const char* text : {"0.1", "612.3", "-0.0001", "123456.789"}) {
    Stream* s = new MemStream(text, 0, static_cast<uint32_t>(std::strlen(text)), nullValue());
    PdfLexer lexer(nullptr, s);
    ScopedValue t;
    lexer.nextToken(t.ptr());
    ASSERT_TRUE(t->isReal()) << text;
    // The comparison is exact on purpose: adding up digits times powers of ten can be off in the
    // last bit, which a tolerance would hide.
    EXPECT_EQ(t->realValue(), std::strtod(text, nullptr)) << text;
  }
}

// Names, numbers and commands end with their stream; strings run on into the next one.
TEST(PdfLexer, ContentStreamArrays) {
  // The breaks fall between two numbers, inside a string and inside a name. The 2 and the 3 must
  // not join to 23, "ab" and "cd" must join to one string, and "/N" and "ame" must stay a name and
  // a command.
  const char* parts[] = {"1 2", "3 (ab", "cd) /N", "ame"};
  PdfArray* array = new PdfArray(nullptr);
  for (const char* p : parts) {
    PdfValue v;
    v.makeStream(new MemStream(p, 0, static_cast<uint32_t>(std::strlen(p)), nullValue()));
    array->append(v);
  }
  PdfValue arrayValue;
  // The value is put together by hand around the existing array, so the release below is what
  // gives the array up.
  arrayValue.tag = pvArray;
  arrayValue.arrayVal = array;
  PdfLexer* lexer = PdfLexer::fromObject(nullptr, arrayValue);
  std::string out;
  for (;;) {
    ScopedValue t;
    lexer->nextToken(t.ptr());
    if (t->isEOF()) break;
    out += dumpValue(t.get()) + " ";
  }
  // The lexer goes first, while the array still holds the streams it was reading.
  delete lexer;
  arrayValue.release();
  EXPECT_EQ(out, "1 2 3 (abcd) /N ame ");
}

// "1 0 R" needs two tokens of look-ahead, and "[1 2]" shows that integers not followed by R stay
// separate. In "<< /A 1 /B >>" the closing bracket is taken as the value of /B, so the dictionary
// then runs into the end of the file. Each token that cannot be a key gives its own message, hence
// two for "<< 1 2 >>".
TEST(ValueParser, Values) {
  const TokenCase cases[] = {
      {"1 0 R", "1 0 R", {}},
      {"[1 0 R]", "[1 0 R]", {}},
      {"[1 2]", "[1 2]", {}},
      {"[1 2", "[1 2]", {"End of file inside array"}},
      {"<< /A 1 /B >>", "<< /A 1 /B >> >>", {"End of file inside dictionary"}},
      {"<< 1 2 >>", "<< >>", {"Dictionary key must be a name object", "Dictionary key must be a name object"}},
      {"<< /A [/B << /C (x) >>] /D 3 0 R >>", "<< /A [/B << /C (x) >>] /D 3 0 R >>", {}},
      {"<< /Length 3 >> stream\nabc\nendstream", "<< /Length 3 >>", {}},
      // A container left open ends at the next object's keywords.
      {"<< /A [1 2 endobj 6 0 obj", "<< /A [1 2] >>", {"End of object inside array", "End of object inside dictionary"}},
      {"<< /A 1 6 0 obj << /B 2 >>", "<< /A 1 >>",
       {"Dictionary key must be a name object", "Dictionary key must be a name object", "End of object inside dictionary"}},
  };
  for (const TokenCase& c : cases) {
    vorn_test::ErrorCapture errors;
    EXPECT_EQ(parseDump(c.input), c.expected) << "input: " << c.input;
    EXPECT_EQ(errors.messages(), c.messages) << "input: " << c.input;
  }
}

TEST(ValueParser, SimpleValuesReadObjectHeaders) {
  auto parser = parserOver("1 0 obj << /A 1 >>");
  std::string out;
  for (int i = 0; i < 4; ++i) {
    ScopedValue v;
    // With the second argument set, brackets are not assembled into containers: "<<" comes back as
    // a plain command, and the dictionary after the object header stays unread.
    parser->readValue(v.ptr(), true);
    out += std::string(v->tagName()) + ":" + dumpValue(v.get()) + " ";
  }
  EXPECT_EQ(out, "integer:1 integer:0 cmd:obj cmd:<< ");
}

// Beyond the nesting limit the container becomes an error token and is consumed whole,
// so parsing goes on after it.
TEST(ValueParser, NestingLimit) {
  // The trailing 7 shows whether the excess was skipped with its brackets balanced: stopping too
  // early would return a leftover bracket, and going too far would lose the 7.
  std::string deep = std::string(5000, '[') + "1" + std::string(5000, ']') + " 7";
  vorn_test::ErrorCapture errors;
  auto parser = parserOver(deep);
  ScopedValue v, next;
  parser->readValue(v.ptr());
  parser->readValue(next.ptr());
  EXPECT_TRUE(v->isArray());
  ASSERT_TRUE(next->isInt());
  EXPECT_EQ(next->intValue(), 7);
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Arrays and dictionaries nested too deeply (limit 200)"});
  // The innermost value kept is the error token at the limit.
  const PdfValue* p = &v.get();
  int depth = 0;
  // Walks down through arrays of exactly one element. The 200 levels allowed are real arrays, and
  // the last of them holds the error token in place of the 4800 levels below it.
  while (p->isArray() && p->arrayValue()->length() == 1) {
    p = &p->arrayValue()->rawRef(0);
    ++depth;
  }
  EXPECT_EQ(depth, 200);
  EXPECT_TRUE(p->isError());
}

struct StreamCase {
  std::string input;
  bool isStream;
  std::string data;  // prefix of the stream's bytes
  int64_t length;    // bytes the stream delivers
  std::vector<std::string> messages;
};

// The data start right after the line end that follows the keyword, whether it is "\n" or "\r\n".
// In the case of the short Length, 17 bytes of the first part and 6000 of the tail remain after
// the 4 declared ones, so the extension by 5000 fits and 5004 bytes are delivered.
TEST(ValueParser, Streams) {
  const std::string tail(6000, 'z');
  const StreamCase cases[] = {
      {"<< /Length 10 >>\nstream\n0123456789\nendstream\n", true, "0123456789", 10, {}},
      {"<< /Length 10 >>\nstream\r\n0123456789endstream", true, "0123456789", 10, {}},
      // A short Length: "Missing 'endstream'" and 5000 bytes more (here up to the end of the data).
      {"<< /Length 4 >>\nstream\n0123456789\nendstream\n" + tail, true, "0123456789", 4 + 5000, {"Missing 'endstream'"}},
      {"<< /Length -5 >>\nstream\n0123456789\nendstream", false, "", 0, {"Bad 'Length' attribute in stream"}},
      {"<< /Length (x) >>\nstream\n0123456789\nendstream", false, "", 0, {"Bad 'Length' attribute in stream"}},
      {"<< >>\nstream\n0123456789\nendstream", false, "", 0, {"Bad 'Length' attribute in stream"}},
  };
  for (const StreamCase& c : cases) {
    vorn_test::ErrorCapture errors;
    auto parser = parserOver(c.input, true);
    ScopedValue v;
    parser->readValue(v.ptr());
    // This stops the test on a mismatch, because the code below may only ask for the stream of a
    // value that is one.
    ASSERT_EQ(v->isStream(), c.isStream) << c.input.substr(0, 40);
    if (c.isStream) {
      std::string data = reader_test::readStream(v->streamValue());
      EXPECT_EQ(data.substr(0, c.data.size()), c.data);
      EXPECT_EQ(static_cast<int64_t>(data.size()), c.length);
    } else {
      EXPECT_TRUE(v->isError());
    }
    EXPECT_EQ(errors.messages(), c.messages) << c.input.substr(0, 40);
  }
}

// Streams begin only at the top level: inside an array a dictionary stays a dictionary.
TEST(ValueParser, NoStreamsInsideOtherValues) {
  // Streams are switched on here just as in the test above, so the nesting alone is what keeps the
  // keyword an ordinary command in the array.
  auto parser = parserOver("[<< /Length 3 >> stream\nabc\nendstream]", true);
  ScopedValue v;
  parser->readValue(v.ptr());
  ASSERT_TRUE(v->isArray());
  EXPECT_TRUE(v->arrayValue()->rawRef(0).isDict());
  EXPECT_TRUE(v->arrayValue()->rawRef(1).isCommandEqual("stream"));
}

// After "ID" the look-ahead stops, the caller reads the image bytes from the lexer, and
// parsing resumes after them.
TEST(ValueParser, InlineImageData) {
  auto parser = parserOver("1 ID XY EI 2");
  ScopedValue a, id, ei, two;
  parser->readValue(a.ptr());
  parser->readValue(id.ptr());
  EXPECT_TRUE(id->isCommandEqual("ID"));
  // The first character read is already 'X', so the single space after ID has been consumed by
  // then. Had the parser looked ahead past ID, "XY" would be lost as a token.
  EXPECT_EQ(parser->lexer()->readChar(), 'X');
  EXPECT_EQ(parser->lexer()->readChar(), 'Y');
  // The next value must come from where the direct reads stopped, so the parser has to fill its
  // look-ahead anew after ID and not return something buffered earlier.
  parser->readValue(ei.ptr());
  parser->readValue(two.ptr());
  EXPECT_TRUE(ei->isCommandEqual("EI"));
  ASSERT_TRUE(two->isInt());
  EXPECT_EQ(two->intValue(), 2);
}

}  // namespace
