// The object parser: what each reader takes from a text, what it leaves, and its messages;
// loading objects and stream data through a document's table.
#include <zlib.h>

#include <gtest/gtest.h>

#include "tests/pdfwriter/PdfWriterTestUtil.h"

using namespace PdfParser;
using pdfwriter_test::parse;
using pdfwriter_test::written;

namespace {

// Parses text; returns the object's written body (or "!" + the message) and what is left.
std::pair<std::string, std::string> read(const std::string& text) {
  std::string error, rest;
  std::unique_ptr<Object> o = parse(text, &error, &rest);
  if (!o) return {"!" + error, rest};
  std::string body = written(*o);
  if (o->objectNumber && !o->IsReference()) body = std::to_string(o->objectNumber) + "/" + std::to_string(o->generation) + ":" + body;
  return {body, rest};
}

TEST(ObjectParser, ReadsEachKind) {
  struct Case {
    std::string text, body, rest;
  } cases[] = {
      // References, indirect objects and numbers that look alike.
      {"12 0 R]", "12 0 R", "]"},
      {"12 0 RG", "12", " 0 RG"},
      {"12  0 R", "12", "  0 R"},
      {"12\n0 R", "12", "\n0 R"},
      {"7 0 obj << /A 1 >> endobj", "7/0:<<\r\n/A 1\r\n>>", ""},
      {"7 0 obj 5 endobjx", "7/0:5", "x"},
      // Numbers: the whole run is read, decimals are kept as written.
      {"0.50]", "0.50", "]"},
      {"1.0 ", "1", " "},
      {"-0.1234567890123 x", "-0.1234567890123", " x"},
      {"595.2755905511812]", "595.2755905511812", "]"},
      {"4294967296 ", "4294967296", " "},
      {"-.5", "-0.5", ""},
      {"--5", "0", ""},
      {"+7", "7", ""},
      // Names.
      {"/A#20B", "/A#20B", ""},
      {"/A#00B", "/A00B", ""},
      {"/Name(x)", "/Name", "(x)"},
      {"/a#4", "/a", ""},
      // Literal strings: breaks kept (CR and CR LF as LF), continuation lines joined, an
      // unknown escape keeps its byte.
      {"(a (b) c) rest", "(a \\(b\\) c)", " rest"},
      {"(one\r\ntwo\rthree\nfour)", "(one\\ntwo\\nthree\\nfour)", ""},
      {"(joined \\\r\nlines \\\nhere)", "(joined lines here)", ""},
      {"(a\\qb)", "(aqb)", ""},
      {"(\\101\\60x\\0)", "(A0x\\000)", ""},
      {"(\\376\\377\\000A)", "(\\376\\377\\000A)", ""},
      // Hexadecimal strings: every byte kept, white space anywhere.
      {"<48656C6C6F>", "(Hello)", ""},
      {"<4>", "(@)", ""},
      {"<FEFF00410042>", "(\\376\\377\\000A\\000B)", ""},
      {"<48 65\n6C 6 C 6F>0", "(Hello)", "0"},
      // Booleans, null, arrays, dictionaries.
      {"true]", "true", "]"},
      {"false", "false", ""},
      {"null", "null", ""},
      {"[1 /A (b) [2]]", "[1 /A (b) [2]]", ""},
      {"<< /Type /A /Type /B >>", "<<\r\n/Type /A\r\n>>", ""},
      {"<< /A >>", "<<\r\n>>", ""},
  };
  for (const Case& c : cases) {
    auto r = read(c.text);
    EXPECT_EQ(r.first, c.body) << c.text;
    EXPECT_EQ(r.second, c.rest) << c.text;
  }
}

TEST(ObjectParser, FailuresGiveTheirMessageAndLeaveThePosition) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"}", "Cannot determine object type from data."},
      {"", "Cannot determine object type from data."},
      {"7 0 obj 5", "Indirect object does not end with \"endobj\"."},
      {"7 0 obj }", "Cannot determine object type from data."},
      {"(unended", "String object does not end with [)]."},
      {"<48656", "String object does not end with [>]."},
      {"<48zz>", "String object holds a character that is not a hexadecimal digit."},
      {"trux", "Boolean object creation failure."},
      {"nul", "Null object corrupt."},
      {"[1 2", "Array object does not end with square bracket."},
      {"[1 }]", "Array object does not end with square bracket."},
      {"<< /A 1 ", "Dictionary object does not end with [>>]."},
      {"<< /A 1 >> stream\nabcd", "Stream object has no /Length key."},
      {"<< /Length 3 >> stream\nabcd\nendstream", "Stream object does not end with [endstream]."},
      {"<< /Length -3 >> stream\nabcd\nendstream", "Stream object does not end with [endstream]."},
      {"<< /Length 99 >> stream\nabcd\nendstream", "Stream object does not end with [endstream]."},
      {"<< /Length 9 0 R >> stream\nabcd", "Unable to find the 'endstream' token."},
      {std::string(65, '1'), "Number object is longer than 64 characters."},
      {"7 0 obj 3 0 R endobj", "Indirect object holds only a reference."},
  };
  for (const Case& c : cases) {
    std::string error, rest;
    EXPECT_FALSE(parse(c.text, &error, &rest)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
    EXPECT_EQ(rest, c.text) << c.text;  // nothing consumed
  }
  // The readers of one kind have their own messages.
  pdfwriter_test::TextIO t("x");
  try {
    Number n(t.io);
    FAIL();
  } catch (const std::string& m) {
    EXPECT_EQ(m, "Number object does not start with a [0-9] or [+-.].");
  }
  try {
    String s(t.io);
    FAIL();
  } catch (const std::string& m) {
    EXPECT_EQ(m, "String object does not start with [(] or [<].");
  }
  EXPECT_EQ(t.position(), 0);
}

TEST(ObjectParser, NestingIsBounded) {
  for (const std::string open : {"[", "<< /A "}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    std::string error;
    EXPECT_FALSE(parse(text, &error));
    EXPECT_EQ(error, "Objects are nested more than 200 levels deep.");
  }
  std::string ok(200, '[');
  ok += std::string(200, ']');
  EXPECT_TRUE(parse(ok));
  EXPECT_FALSE(parse("[" + ok + "]"));
}

TEST(ObjectParser, StreamDataStartsAfterOneLineEnd) {
  struct Case {
    std::string text;
    int64_t offset, length;
  } cases[] = {
      {"<< /Length 3 >> stream\r\n\nab\nendstream", 24, 3},  // the data's own line feed stays
      {"<< /Length 3 >> stream\n\nab\r\nendstream", 23, 3},
      {"<< /Length 3 >> stream\r\rab\nendstream", 23, 3},    // a lone CR ends the line too
      {"<< /Length 8 0 R >> stream\n\nab\nendstream", 27, 4},  // measured up to the keyword
  };
  for (const Case& c : cases) {
    std::string error;
    std::unique_ptr<Object> o = parse(c.text, &error);
    Stream* s = AsStream(o.get());
    ASSERT_TRUE(s) << c.text << ": " << error;
    EXPECT_EQ(s->dataOffset, c.offset) << c.text;
    EXPECT_EQ(s->dataLength, c.length) << c.text;
    EXPECT_EQ(s->state, StreamData::NotLoaded);
  }
}

// A document over a fixture's bytes, to load objects through its table.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = vorn_test::readFile(pdfwriter_test::fixture("streams.pdf"));
    doc_.reset(new pdfwriter_test::MemoryDocument(bytes_));
  }
  // The loaded object whose dictionary holds the text.
  Stream* streamWith(const std::string& key, const std::string& text) {
    for (size_t n = 1; n < table().entries.size(); ++n) {
      Object* o = LoadObject(io(), table(), static_cast<int>(n), nullptr);
      if (Stream* s = AsStream(o)) {
        Object* v = s->Get(key);
        if (v && written(*v).find(text) != std::string::npos) {
          loaded_.emplace_back(o);
          return s;
        }
      }
      delete o;
    }
    return nullptr;
  }
  BaseIO& io() { return doc_->io; }
  const XrefTable& table() { return *doc_->doc->xref; }
  std::string data(Stream* s) {
    std::string out(static_cast<size_t>(s->GetData(nullptr, 0)), '\0');
    if (!out.empty()) s->GetData(&out[0], static_cast<int64_t>(out.size()));
    return out;
  }
  std::string bytes_;
  std::unique_ptr<pdfwriter_test::MemoryDocument> doc_;
  std::vector<std::unique_ptr<Object>> loaded_;
};

TEST_F(LoadTest, StreamDataIsDecodedOnlyWhenWhole) {
  Stream* plain = streamWith("/Length", "25");
  ASSERT_TRUE(plain);
  EXPECT_EQ(data(plain), "\nstarts with a line feed\n");
  EXPECT_EQ(plain->state, StreamData::Decoded);
  EXPECT_EQ(LoadStreamData(*plain, io(), table()), 25);  // loaded once

  Stream* indirect = nullptr;
  for (size_t n = 1; n < table().entries.size() && !indirect; ++n) {
    Object* o = LoadObject(io(), table(), static_cast<int>(n), nullptr);
    Stream* s = AsStream(o);
    if (s && AsNumber(s->Get("/Length")) && AsNumber(s->Get("/Length"))->objectNumber) {
      indirect = s;
      loaded_.emplace_back(o);
    } else {
      delete o;
    }
  }
  ASSERT_TRUE(indirect);  // the reference was loaded in place
  EXPECT_EQ(data(indirect), "indirect length data");

  Stream* predictor = streamWith("/DecodeParms", "/Predictor");
  ASSERT_TRUE(predictor);
  // Inflated, predictor bytes kept: DecodeParms still applies when written back.
  EXPECT_EQ(predictor->state, StreamData::Decoded);
  EXPECT_EQ(data(predictor).size(), 40u);
  EXPECT_EQ(data(predictor)[0], '\x02');

  for (const char* filter : {"ASCIIHexDecode", "DCTDecode"}) {
    Stream* s = streamWith("/Filter", filter);
    ASSERT_TRUE(s) << filter;
    EXPECT_EQ(s->state, StreamData::Stored) << filter;
    EXPECT_EQ(static_cast<int64_t>(data(s).size()), s->dataLength) << filter;
  }
}

TEST_F(LoadTest, DamagedFlateKeepsTheStoredBytes) {
  // The damaged stream is the one whose data does not inflate to its end.
  int stored = 0;
  for (size_t n = 1; n < table().entries.size(); ++n) {
    std::unique_ptr<Object> o(LoadObject(io(), table(), static_cast<int>(n), nullptr));
    Stream* s = AsStream(o.get());
    Name* f = s ? AsName(s->Get("/Filter")) : nullptr;
    if (f && f->text == "/FlateDecode" && s->state == StreamData::Stored) {
      ++stored;
      // Written back unchanged, with its filter.
      const int64_t offset = s->dataOffset, length = s->dataLength;
      const std::string body = written(*s);
      EXPECT_NE(body.find(bytes_.substr(static_cast<size_t>(offset), static_cast<size_t>(length))), std::string::npos);
      EXPECT_NE(body.find("/Filter /FlateDecode\r\n/Length " + std::to_string(length) + "\r\n"), std::string::npos);
    }
  }
  EXPECT_EQ(stored, 1);
}

TEST_F(LoadTest, LoadingChecksTheHeaderAndTheTable) {
  std::string error;
  EXPECT_THROW(LoadObject(io(), table(), static_cast<int>(table().entries.size()), &error), std::out_of_range);
  EXPECT_THROW(LoadObject(io(), table(), -1, &error), ObjectRangeError);
  EXPECT_EQ(LoadObject(io(), table(), 0, &error), nullptr);  // the free head of the list
  EXPECT_EQ(error, "Object 0 is free.");

  // An entry that leads to another object's header is refused.
  const std::string wrong = vorn_test::readFile(pdfwriter_test::fixture("wrong-number.pdf"));
  pdfwriter_test::MemoryDocument doc(wrong);
  EXPECT_EQ(LoadObject(doc.io, *doc.doc->xref, 4, &error), nullptr);
  EXPECT_EQ(error, "Object 4 0 is not at the offset its cross reference entry gives.");

  // Resolving replaces a reference in its slot and puts the position back.
  Object* slot = new Object(1, 0);
  io().Seek(17, kSeekStart);
  EXPECT_TRUE(ResolveReference(io(), table(), &slot));
  EXPECT_TRUE(AsDictionary(slot));
  EXPECT_EQ(io().Seek(0, kSeekCurrent), 17);
  delete slot;
}

TEST(ObjectParser, KeyNamesAreWholeNames) {
  EXPECT_EQ(ReadKeyName("/Title"), "/Title");
  EXPECT_EQ(ReadKeyName("/A#20B"), "/A B");
  for (const char* bad : {"Title", "", "/Two words"}) {
    try {
      ReadKeyName(bad);
      FAIL() << bad;
    } catch (const std::string& m) {
      EXPECT_EQ(m, std::string(bad).empty() || bad[0] != '/' ? "Name object does not start with [/]."
                                                               : "Key is not a single PDF name.");
    }
  }
}

}  // namespace
