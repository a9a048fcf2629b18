// The fax and JPEG streams as the filter factory builds them: names, DecodeParms, chains,
// and reading an inline image without taking bytes of the content after it.
#include <gtest/gtest.h>

#include <memory>

#include "CodecTestUtil.h"
#include "codecs/CCITTFaxStream.h"
#include "codecs/DCTStream.h"
#include "foundation/ByteString.h"
#include "reader/EmbedStream.h"
#include "support/TestSupport.h"

namespace {

// This and the small makers below return by value: the pointer from the make call is dereferenced
// while the local v still exists.
PdfValue nullValue() {
  PdfValue v;
  return *v.makeNull();
}

// A dictionary from (key, value) pairs.
PdfValue dictOf(std::initializer_list<std::pair<const char*, PdfValue>> entries) {
  PdfValue d;
  d.makeDict(nullptr);
  for (const auto& e : entries) d.dictValue()->appendEntryCopyKey(e.first, e.second);
  return d;
}

PdfValue name(const char* n) {
  PdfValue v;
  return *v.makeName(n);
}
PdfValue integer(int i) {
  PdfValue v;
  return *v.makeInt(i);
}
PdfValue boolean(bool b) {
  PdfValue v;
  return *v.makeBool(b);
}
PdfValue real(double d) {
  PdfValue v;
  return *v.makeReal(d);
}

// The chain that applyFilters builds over the bytes for a stream dictionary.
std::unique_ptr<Stream> chainFor(const std::string& data, const PdfValue& dict) {
  // The MemStream reads the caller's bytes in place, so data must outlive the returned chain. The
  // caller holds just the outermost stream, whose type depends on the filters named in dict.
  MemStream* base = new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), dict);
  return std::unique_ptr<Stream>(base->applyFilters(base->streamDict()));
}

TEST(CodecFilters, FaxParametersFromDecodeParms) {
  struct Case {
    const char* what;
    PdfValue dict;
    // Only the dictionary part of the expected PostScript text; the loop adds the filter name and
    // line end, which are the same in each case.
    const char* text;
  };
  std::vector<Case> cases;
  // Columns is written even at its default of 1728, while the other parameters are left out at
  // theirs. This text is therefore what "all defaults" looks like in the cases below.
  cases.push_back({"no DecodeParms", dictOf({{"Filter", name("CCITTFaxDecode")}}), "<< /Columns 1728 >>"});
  cases.push_back({"every parameter, short name",
                   dictOf({{"Filter", name("CCF")},
                           {"DecodeParms", dictOf({{"K", integer(-1)},
                                                   {"EndOfLine", boolean(true)},
                                                   {"EncodedByteAlign", boolean(true)},
                                                   {"Columns", integer(100)},
                                                   {"Rows", integer(5)},
                                                   {"EndOfBlock", boolean(false)},
                                                   {"BlackIs1", boolean(true)}})}}),
                   "<< /K -1 /EndOfLine true /EncodedByteAlign true /Columns 100 /Rows 5 /EndOfBlock false "
                   "/BlackIs1 true >>"});
  // Nothing is converted between types: the real -1 does not select K -1, integers do not count as
  // booleans, and the name "true" is not the boolean. The text must equal that of the case without
  // DecodeParms.
  cases.push_back({"parameters of the wrong type keep their defaults",
                   dictOf({{"Filter", name("CCITTFaxDecode")},
                           {"DecodeParms", dictOf({{"K", real(-1)},
                                                   {"EndOfLine", integer(1)},
                                                   {"Columns", boolean(true)},
                                                   {"EndOfBlock", integer(0)},
                                                   {"BlackIs1", name("true")}})}}),
                   "<< /Columns 1728 >>"});
  cases.push_back({"DecodeParms not a dictionary", dictOf({{"Filter", name("CCF")}, {"DecodeParms", integer(3)}}),
                   "<< /Columns 1728 >>"});
  // A named string, since a temporary would be gone while the stream still pointed into it. No
  // data is needed because the parameters are read back through psFilterText, not by decoding.
  const std::string empty;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = chainFor(empty, c.dict);
    ASSERT_EQ(s->streamKind(), streamCCITTFax);
    // Level 2 is needed, as the fax stream gives a null pointer for level 1. The unique_ptr frees
    // the returned string.
    std::unique_ptr<ByteString> text(s->psFilterText(2, ""));
    EXPECT_EQ(std::string(text->text()), std::string(c.text) + " /CCITTFaxDecode filter\n");
  }
}

TEST(CodecFilters, JpegColorTransformAndChains) {
  std::string jpeg = vorn_test::readFile(vorn_test::fixturePath("dct/photo-444.jpg"));
  if (jpeg.empty()) GTEST_SKIP() << "no JPEG fixtures";
  // Two reference decodings, one with transform 0 and one with -1, which leaves the choice to the
  // decoder.
  DCTStream plain(codec_test::memStreamOver(jpeg), 0);
  std::string untransformed = codec_test::readAllBlocks(&plain);
  DCTStream converted(codec_test::memStreamOver(jpeg), -1);
  std::string transformed = codec_test::readAllBlocks(&converted);
  // If both settings gave the same bytes, the comparisons below could not tell whether
  // ColorTransform had reached the decoder.
  ASSERT_FALSE(untransformed == transformed);

  auto shortName = chainFor(jpeg, dictOf({{"Filter", name("DCT")}, {"DecodeParms", dictOf({{"ColorTransform", integer(0)}})}}));
  EXPECT_EQ(shortName->streamKind(), streamDCT);
  EXPECT_TRUE(codec_test::readAllBlocks(shortName.get()) == untransformed);
  // A real 0 is not taken as the integer 0, so the result matches -1 and not 0.
  auto wrongType = chainFor(jpeg, dictOf({{"Filter", name("DCTDecode")}, {"DecodeParms", dictOf({{"ColorTransform", real(0)}})}}));
  EXPECT_TRUE(codec_test::readAllBlocks(wrongType.get()) == transformed);

  // JPEG data under hexadecimal text: [/AHx /DCT] with [null << /ColorTransform 0 >>].
  std::string hex = codec_test::hexBytes(jpeg) + ">";
  PdfValue filters, params;
  filters.makeArray(nullptr);
  filters.arrayValue()->append(name("AHx"));
  filters.arrayValue()->append(name("DCTDecode"));
  params.makeArray(nullptr);
  // DecodeParms entries pair with filters by position. The null fills the place of AHx, so that
  // ColorTransform 0 lands on the JPEG filter at index 1.
  params.arrayValue()->append(nullValue());
  params.arrayValue()->append(dictOf({{"ColorTransform", integer(0)}}));
  auto chain = chainFor(hex, dictOf({{"Filter", filters}, {"DecodeParms", params}}));
  EXPECT_TRUE(codec_test::readAllBlocks(chain.get()) == untransformed);
  std::unique_ptr<ByteString> text(chain->psFilterText(2, ""));
  // Filters are listed in decoding order, hexadecimal first, with the short name AHx written out
  // in full. ColorTransform does not appear in the DCT dictionary.
  EXPECT_STREQ(text->text(), "/ASCIIHexDecode filter\n<< >> /DCTDecode filter\n");
}

// Inline image data is read through a window on the content stream that does not stop at
// the image's end: the decoders take no byte beyond their data, so "EI" stays for the
// content parser.
TEST(CodecFilters, InlineImagesLeaveTheContentAfterThem) {
  struct Case {
    const char* filter;
    std::string data;
  };
  std::string jpeg = vorn_test::readFile(vorn_test::fixturePath("dct/grey-base.jpg"));
  std::string fax = vorn_test::readFile(vorn_test::fixturePath("ccitt/noise-libtiff-g4.fax"));
  if (jpeg.empty() || fax.empty()) GTEST_SKIP() << "no codec fixtures";
  // K -1 selects Group 4, and 203 is the width of the fixture's rows. A wrong width would decode
  // different rows and could stop at another byte.
  PdfValue faxParams = dictOf({{"K", integer(-1)}, {"Columns", integer(203)}});
  for (const Case& c : {Case{"DCTDecode", jpeg}, Case{"CCITTFaxDecode", fax}}) {
    SCOPED_TRACE(c.filter);
    // Declared before the streams that read it, and contentStream before s, so that destruction in
    // reverse order removes the decoder first and the bytes last.
    std::string content = c.data + "\nEI Q\n";
    MemStream contentStream(content.data(), 0, static_cast<uint32_t>(content.size()), nullValue());
    contentStream.rewind();
    EmbedStream* window = new EmbedStream(&contentStream, nullValue(), false, 0);
    std::unique_ptr<Stream> s(
        window->createFilter(c.filter, window, std::string(c.filter) == "DCTDecode" ? nullValue() : faxParams));
    // Decoding must run to its end before the position is checked, since the decoder takes its
    // input as it goes.
    EXPECT_GT(codec_test::readAllBlocks(s.get()).size(), 0u);
    // The position must be that of the newline before "EI". One byte of read-ahead left unreturned
    // would already make it too large.
    EXPECT_EQ(contentStream.tellPos(), static_cast<int32_t>(c.data.size()));
  }
  faxParams.release();
}

}  // namespace
