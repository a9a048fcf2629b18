// The operand text of dictionaries in rewritten content: the compact form with a blank
// after each value, for every kind of value a content stream can hold.
#include <string>

#include <gtest/gtest.h>

#include "foundation/ByteString.h"
#include "pdfwriter/DictionaryOperandText.h"
#include "reader/MemStream.h"
#include "reader/PdfLexer.h"
#include "reader/PdfValue.h"
#include "reader/ValueParser.h"

namespace {

// The dictionary of a content-stream text, parsed as the content rewriters read it.
std::string textOf(const std::string& source) {
  PdfValue none;
  none.makeNull();
  ValueParser parser(nullptr, new PdfLexer(nullptr, new MemStream(source.data(), 0, source.size(), none)), false);
  ScopedValue v;
  parser.readValue(v.ptr());
  EXPECT_TRUE(v->isDict()) << source;
  std::string text;
  if (v->isDict()) writeDictionaryText(v->dictValue(), &text);
  return text;
}

TEST(DictionaryOperandText, Forms) {
  struct Case {
    const char* source;
    const char* text;
  } const cases[] = {
      {"<< /MCID 3 >>", "<</MCID 3 >> "},
      {"<< /BBox [0 0 612.5 792] >>", "<</BBox [0 0 612.5000 792] >> "},
      {"<< /P << /A true >> >>", "<</P <</A true >> >> "},
      {"<< /X 1.0 /Y -0.25 /Z false >>", "<</X 1.0000 /Y -0.2500 /Z false >> "},
      {"<< >>", "<<>> "},
      // Reals that four decimals would change keep the digits they need.
      {"<< /S 0.000012 /T 595.2755905511812 >>", "<</S 0.000012 /T 595.2755905511812 >> "},
      // Strings, null, nested arrays and the dictionaries inside them have a form.
      {"<< /ActualText (Caf\\351 \\(1\\)) /Alt <48690D0A> /N null >>",
       "<</ActualText (Caf\\351 \\(1\\)) /Alt (Hi\\r\\n) /N null >> "},
      {"<< /A [1 [2 /B] (s) null << /C 1 >> true 0.5] >>", "<</A [1 [2 /B] (s) null <</C 1 >> true 0.5000] >> "},
      // Names and keys with blanks, "#", delimiters and high bytes are escaped.
      {"<< /Name#20A /Value#23 /K#28x /#E9t#C3#A9 >>", "<</Name#20A /Value#23 /K#28x /#E9t#C3#A9 >> "},
      // A reference with nothing to resolve it stays a reference.
      {"<< /R 12 0 R >>", "<</R 12 0 R >> "},
  };
  for (const Case& c : cases) EXPECT_EQ(textOf(c.source), c.text) << c.source;
}

TEST(DictionaryOperandText, StringBytes) {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  ByteString s(bytes.data(), static_cast<int>(bytes.size()));
  std::string text;
  appendEscapedString(&s, &text);
  EXPECT_EQ(text.substr(0, 45), "(\\000\\001\\002\\003\\004\\005\\006\\007\\010\t\\n\\013\f");
  EXPECT_NE(text.find("\\r\\016"), std::string::npos);
  EXPECT_NE(text.find(" !\"#$%&'\\(\\)*+"), std::string::npos);
  EXPECT_NE(text.find("[\\\\]^_`"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 9), "\\376\\377)");
  // What the escaped text reads back as is the string.
  PdfValue none;
  none.makeNull();
  PdfLexer lexer(nullptr, new MemStream(text.data(), 0, text.size(), none));
  ScopedValue back;
  lexer.nextToken(back.ptr());
  ASSERT_TRUE(back->isString());
  EXPECT_EQ(std::string(back->stringValue()->text(), back->stringValue()->length()), bytes);
}

TEST(DictionaryOperandText, DeepNestingEnds) {
  // Values nested past the value nesting limit (as references that resolve into each
  // other would give) end in null instead of recursing on.
  PdfValue inner;
  inner.makeInt(7);
  for (int i = 0; i < 300; ++i) {
    PdfValue outer;
    outer.makeArray(nullptr);
    outer.arrayValue()->append(inner);
    inner = outer;
  }
  ScopedValue dict;
  dict->makeDict(nullptr);
  dict->dictValue()->appendEntryCopyKey("A", inner);
  std::string text;
  writeDictionaryText(dict->dictValue(), &text);
  EXPECT_EQ(text.find('7'), std::string::npos);
  EXPECT_NE(text.find("[[null]]"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 5), "] >> ");
}

}  // namespace
