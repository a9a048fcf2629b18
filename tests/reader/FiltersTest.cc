// The filter factory, the filters' positions, PostScript texts and kinds, reading over an
// inline image, the encoders and the image sample reader.
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "foundation/ByteString.h"
#include "reader/DecryptStream.h"
#include "reader/EmbedStream.h"
#include "reader/Encoders.h"
#include "reader/FilterTestUtil.h"
#include "reader/ImageSampleReader.h"
#include "support/TestSupport.h"

using namespace filter_test;

namespace {

// Compresses in two steps: compressBound gives an upper limit for the buffer, then compress2
// writes and sets n to the real size. The resize cuts off the unused tail, so callers may use
// size() as the exact length of the zlib data.
std::string zlibCompress(const std::string& data, int level = 6) {
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), level);
  out.resize(n);
  return out;
}

PdfValue null() {
  PdfValue v;
  return *v.makeNull();
}

// Makes exactly n bytes of lines whose numbers jump about (0, 919, 838, ...), so the text has both
// repeats and changes for the compressor. The last line is usually cut short by the resize,
// because the loop only stops once n bytes are reached.
std::string sampleText(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of some text\n";
  s.resize(n);
  return s;
}

// A dictionary value from (key, value) pairs already made.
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

// Each case feeds the same compressed bytes through a different dictionary, so the output tells
// which path was taken: "abcdef" means decoded, the raw data means that no filter was applied, and
// an empty result means that the chain delivers nothing.
TEST(FilterFactory, FilterAndParameterEntries) {
  std::string data = zlibCompress("abcdef");
  struct Case {
    const char* what;
    PdfValue dict;
    StreamKindCode kind;
    std::string output;
    std::vector<std::string> messages;
  };
  PdfValue arr;
  arr.makeArray(nullptr);
  arr.arrayValue()->append(name("FlateDecode"));
  arr.arrayValue()->append(integer(5));
  std::vector<Case> cases;
  cases.push_back({"F and DP", dictOf({{"F", name("Fl")}, {"DP", dictOf({{"Predictor", integer(1)}})}}), streamFlate, "abcdef", {}});
  // One bad element spoils the whole array: although the first entry is a valid FlateDecode, the
  // result is streamOther with no output. A Filter of the wrong type, as in the next case, is
  // reported but lets the raw bytes through.
  cases.push_back({"array with a bad element", dictOf({{"Filter", arr}}), streamOther, "", {"Bad filter name"}});
  cases.push_back({"Filter a number", dictOf({{"Filter", integer(3)}}), streamOther, data, {"Bad 'Filter' attribute in stream"}});
  cases.push_back({"no Filter", dictOf({{"Length", integer(3)}}), streamOther, data, {}});
  cases.push_back({"unknown name", dictOf({{"Filter", name("Foo")}}), streamOther, "", {"Unknown filter 'Foo'"}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture must exist before applyFilters, since messages may come while the chain is built
    // as well as while it is read.
    vorn_test::ErrorCapture errors;
    MemStream* base = new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), c.dict);
    Stream* s = base->applyFilters(base->streamDict());
    EXPECT_EQ(s->streamKind(), c.kind);
    // This holds for built chains and also when no filter is added, where the root of the result
    // must still be the memory stream itself.
    EXPECT_EQ(s->rootStream(), base);
    s->rewind();
    EXPECT_EQ(readAll(s), c.output);
    EXPECT_EQ(errors.messages(), c.messages);
    for (const auto& e : errors.errors()) EXPECT_EQ(e.pos, 0) << "messages carry the stream's position";
    delete s;
  }
}

TEST(FilterFactory, ShortAndLongNamesBuildTheirKinds) {
  const char* const names[][2] = {{"ASCIIHexDecode", "AHx"}, {"ASCII85Decode", "A85"}, {"LZWDecode", "LZW"},
                                  {"RunLengthDecode", "RL"}, {"FlateDecode", "Fl"}};
  const StreamKindCode kinds[] = {streamASCIIHex, streamASCII85, streamLZW, streamRunLength, streamFlate};
  // Row i of names and entry i of kinds belong together, so a new filter needs an entry in both
  // tables and a higher loop limit. The chains are built over empty data because the kind is known
  // without reading.
  for (int i = 0; i < 5; ++i) {
    for (const char* n : names[i]) {
      Stream* s = decodeChain("", n);
      EXPECT_EQ(s->streamKind(), kinds[i]) << n;
      delete s;
    }
  }
  // Names compare exactly.
  vorn_test::ErrorCapture errors;
  Stream* s = decodeChain("", "flatedecode");
  EXPECT_EQ(s->streamKind(), streamOther);
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Unknown filter 'flatedecode'"});
  delete s;
}

TEST(FlateStream, HeaderMessagesCarryTheInputPosition) {
  vorn_test::ErrorCapture errors;
  // A zlib header is valid when its two bytes, taken as one big-endian number, divide by 31.
  // 0x789c is 30876 = 31 * 996, so 0x789d leaves a remainder of 1. Both bytes have been read when
  // this is noticed, hence position 2 in the message.
  std::string data = "\x78\x9d" + sampleText(100);
  Stream* s = decodeChain(data, "FlateDecode");
  s->rewind();
  EXPECT_EQ(s->readByte(), -1);
  ASSERT_EQ(errors.errors().size(), 1u);
  EXPECT_EQ(errors.errors()[0].text(), "Error (2): Bad FCHECK in flate stream");
  delete s;
}

// A back-reference before the start of the data reads zeros on every pass, also after a
// pass that filled the window's history with other bytes.
TEST(FlateStream, ReferencesBeforeTheStartReadZerosOnEveryPass) {
  std::string bits;  // deflate bits in the order they are sent
  // Appends n bits of v. Deflate sends Huffman codes from the highest bit down but all other
  // fields from the lowest bit up, so the flag picks the direction: put(1, 2, false) gives "10",
  // put(1, 7, true) gives "0000001".
  auto put = [&](uint32_t v, int n, bool huffman) {
    for (int i = 0; i < n; ++i) bits += ((v >> (huffman ? n - 1 - i : i)) & 1) ? '1' : '0';
  };
  put(0, 1, false);      // not the last block
  put(1, 2, false);      // fixed codes
  // Fixed codes for literals 0 to 143 are 8 bits long and start at 0x30, so 'a' (97) becomes 0x91.
  // After it the output holds one byte, and a copy from distance 5 starts 4 bytes before the data.
  // Its 3 bytes all lie before the start, so none of them is the 'a'.
  put(0x30 + 'a', 8, true);
  put(1, 7, true);       // length 3
  put(4, 5, true);       // distance 5 or 6
  put(0, 1, false);      // 5: before the start
  put(0, 7, true);       // end of block
  std::string z = "\x78\x01";
  const std::string payload(60000, 'x');
  for (int block = 0; block < 2; ++block) {
    // A stored block has the type bits 00, then padding to a byte boundary, then its length and
    // the complement of the length, 16 bits each. The padding also absorbs the 31 bits of the
    // fixed block that came before the first stored one.
    put(block == 1, 1, false);  // stored, the second one last
    put(0, 2, false);
    while (bits.size() % 8) bits += '0';
    put(60000, 16, false);
    put(60000 ^ 0xFFFF, 16, false);
    for (size_t i = 0; i < bits.size(); i += 8) {
      int byte = 0;
      // The first bit sent becomes the lowest bit of the byte, so the text "10000000" packs to
      // 0x01.
      for (int k = 0; k < 8; ++k) byte |= (bits[i + k] == '1') << k;
      z += static_cast<char>(byte);
    }
    bits.clear();
    // The payload goes in as whole bytes, which is only possible because the header bits were
    // padded and flushed first. Two payloads of 60000 bytes exceed the 32 KB deflate window, so a
    // pass ends with nothing but 'x' in the history. If rewind kept that history, the next pass
    // would give "axxx" instead of 'a' and three zeros.
    z += payload;
  }
  const std::string expected = "a" + std::string(3, '\0') + payload + payload;
  vorn_test::ErrorCapture errors;
  Stream* s = decodeChain(z, "FlateDecode");
  for (int pass = 0; pass < 3; ++pass) {
    s->rewind();
    EXPECT_TRUE(readAllBlocks(s) == expected) << "pass " << pass;
  }
  delete s;
}

// Over an unlimited window (an inline image in a content stream) the inflater reads no more
// than it needs: the bytes after the compressed data stay for the content parser.
TEST(FlateStream, NoReadAheadOverAnInlineImage) {
  std::string image = sampleText(50000);
  std::string z = zlibCompress(image);
  std::string content = z + "\nEI Q\n";
  // The content stream lives on the stack and must outlast the chain: deleting s at the end must
  // not free it, and its position is what the test inspects after the image has been read.
  MemStream content_stream(content.data(), 0, static_cast<uint32_t>(content.size()), null());
  content_stream.rewind();
  EmbedStream* window = new EmbedStream(&content_stream, null(), false, 0);
  Stream* s = window->createFilter("FlateDecode", window, null());
  s->rewind();
  EXPECT_TRUE(readAllBlocks(s) == image);
  // The inflater stops inside the 4-byte checksum.
  EXPECT_LE(content_stream.tellPos(), static_cast<int32_t>(z.size()));
  // The compressed blocks end right before the checksum, so a position more than 4 bytes short of
  // the end would mean that image data was left unread. A position past z.size() would mean that
  // bytes of "\nEI Q\n" were swallowed.
  EXPECT_GE(content_stream.tellPos(), static_cast<int32_t>(z.size()) - 4);
  delete s;
}

// A null text means that the filter cannot be handed to PostScript: FlateDecode needs level 3,
// LZWDecode and RunLengthDecode need level 2, and a predictor rules it out at the levels tried
// here. In a chain the lines come in decoding order, each with the indent. The ASCII85 filter,
// which reads the raw data, makes the answer for the whole chain non-binary.
TEST(Filters, PostScriptTextsAndBinaryAnswers) {
  struct {
    const char* filters;
    const char* params;
    int level;
    const char* text;  // null: none
    bool binary;
  } const cases[] = {
      {"FlateDecode", "-", 3, "  << >> /FlateDecode filter\n", true},
      {"FlateDecode", "-", 2, nullptr, true},
      {"FlateDecode", "Predictor=12,Columns=4", 3, nullptr, true},
      {"LZWDecode", "-", 2, "  << >> /LZWDecode filter\n", true},
      {"LZWDecode", "EarlyChange=0", 2, "  << /EarlyChange 0 >> /LZWDecode filter\n", true},
      {"LZWDecode", "Predictor=2", 2, nullptr, true},
      {"LZWDecode", "-", 1, nullptr, true},
      {"ASCIIHexDecode", "-", 2, "  /ASCIIHexDecode filter\n", false},
      {"ASCII85Decode", "-", 2, "  /ASCII85Decode filter\n", false},
      {"RunLengthDecode", "-", 2, "  /RunLengthDecode filter\n", true},
      {"RunLengthDecode", "-", 1, nullptr, true},
      {"ASCII85Decode FlateDecode", "-", 3, "  /ASCII85Decode filter\n  << >> /FlateDecode filter\n", false},
      {"Foo", "-", 3, nullptr, false},
  };
  vorn_test::ErrorCapture errors;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filters) + " level " + std::to_string(c.level));
    Stream* s = decodeChain("", c.filters, c.params);
    ByteString* text = s->psFilterText(c.level, "  ");
    if (c.text) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text->text(), c.text);
    } else {
      EXPECT_EQ(text, nullptr);
    }
    // The caller owns the returned text; for the cases without one this deletes a null pointer,
    // which does nothing.
    delete text;
    EXPECT_EQ(s->producesBinary(true), c.binary);
    delete s;
  }
}

TEST(DecryptStream, SitsBelowTheDecodingFilters) {
  std::string data = "x";
  MemStream* base = new MemStream(data.data(), 0, 1, streamDict("FlateDecode"));
  unsigned char key[5] = {1, 2, 3, 4, 5};
  DecryptStream* d = new DecryptStream(base, key, cipherRC4, 5, 1, 0);
  // The filters are built on top of the decryption, with the dictionary taken from the base, so
  // bytes are decrypted first and inflated afterwards. Going down from s, unfilteredStream stops
  // at the decryption while rootStream goes on to the memory stream.
  Stream* s = d->applyFilters(base->streamDict());
  EXPECT_EQ(s->unfilteredStream(), d);
  EXPECT_EQ(s->rootStream(), base);
  EXPECT_EQ(s->streamDict(), base->streamDict());
  ByteString* text = s->psFilterText(3, "");
  ASSERT_NE(text, nullptr);
  // Only the Flate line appears: the decryption layer adds no filter text of its own.
  EXPECT_STREQ(text->text(), "<< >> /FlateDecode filter\n");
  delete text;
  delete s;
}

// ---- encoders ----

std::string encode(Stream* encoder) {
  encoder->rewind();
  std::string out = readAllMixed(encoder);
  encoder->rewind();
  EXPECT_EQ(readAll(encoder), out) << "a second pass encodes the same";
  return out;
}

TEST(Encoders, ExactOutput) {
  std::string bytes33;
  // The last value is 32 * 8 = 256, which wraps to 0 and gives the final "00" of the hex output.
  // With 33 bytes the line break after 64 digits is followed by one more byte.
  for (int i = 0; i < 33; ++i) bytes33.push_back(static_cast<char>(i * 8));
  std::string bytes52(52, '\x7f');
  // Run lengths are checked by their length bytes: a value L up to 127 announces L + 1 literals, a
  // value above 128 announces 257 - L copies. So 0xfe stands for 3 copies, and 130 equal bytes
  // split into 0x81 (128 copies) and 0xff (2 copies). In base-85, 52 bytes make 13 groups of 5
  // characters, and the line breaks after those 65.
  struct {
    const char* what;
    std::string input;
    int kind;  // 0 hex, 1 base-85, 2 run length
    std::string output;
  } const cases[] = {
      {"hex of 33 bytes", bytes33, 0,
       "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8\n00>"},
      {"hex of nothing", "", 0, ">"},
      {"85 of four zeros", std::string(4, '\0'), 1, "z~>"},
      {"85 of one byte", "a", 1, "@/~>"},
      {"85 of nothing", "", 1, "~>"},
      {"85 of 52 bytes", bytes52, 1,
       "It)rtIt)rtIt)rtIt)rtIt)rtIt)rtIt)rtIt)rtIt)rtIt)rtIt)rtIt)rtIt)rt\n~>"},
      {"run length 1 2 3 3 3", "\x01\x02\x03\x03\x03", 2, "\x01\x01\x02\xfe\x03"},
      {"run length of one byte", "q", 2, std::string("\x00q", 2)},
      {"run length of nothing", "", 2, ""},
      {"run length of 130 equal bytes", std::string(130, 'e'), 2, std::string("\x81" "e" "\xff" "e")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemStream source(c.input.data(), 0, static_cast<uint32_t>(c.input.size()), null());
    Stream* e = c.kind == 0 ? static_cast<Stream*>(new ASCIIHexEncoder(&source))
                : c.kind == 1 ? static_cast<Stream*>(new ASCII85Encoder(&source))
                              : static_cast<Stream*>(new RunLengthEncoder(&source));
    EXPECT_TRUE(encode(e) == c.output) << encode(e);
    delete e;
  }
}

TEST(Encoders, FixedLength) {
  std::string data = "abcdef";
  MemStream source(data.data(), 0, 6, null());
  // All three share one source and move its position, which works because encode rewinds before
  // each pass and they are run one after the other. A length of -1 means no limit, while 0 gives
  // an empty stream.
  FixedLengthEncoder none(&source, 0), all(&source, -1), three(&source, 3);
  EXPECT_EQ(encode(&none), "");
  EXPECT_EQ(encode(&all), "abcdef");
  EXPECT_EQ(encode(&three), "abc");
  EXPECT_TRUE(three.isEncodingFilter());
  EXPECT_EQ(three.producesBinary(true), true);
}

// Encoding and decoding again gives the input back, for every encoder and data of every
// shape (runs, literals, zero groups, all lengths near the group sizes).
TEST(Encoders, RoundTripThroughTheDecoders) {
  // The fixed seed gives the same data on every run, so a failing length can be repeated.
  std::mt19937 rng(5);
  // Lengths go up one by one to 140, past the 128-byte limit of a single run, and then in steps of
  // 37 up to 584.
  for (int n = 0; n < 600; n += (n < 140 ? 1 : 37)) {
    std::string data;
    for (int i = 0; i < n; ++i) {
      int r = rng() % 10;
      data.push_back(r < 3 ? '\0' : r < 6 ? 'a' : static_cast<char>(rng()));
    }
    for (int kind = 0; kind < 3; ++kind) {
      MemStream source(data.data(), 0, static_cast<uint32_t>(data.size()), null());
      // A chain of two encoders: the outer one frees the inner one, not the source.
      Stream* e = kind == 0   ? static_cast<Stream*>(new ASCIIHexEncoder(new FixedLengthEncoder(&source, -1)))
                  : kind == 1 ? static_cast<Stream*>(new ASCII85Encoder(new FixedLengthEncoder(&source, -1)))
                              : static_cast<Stream*>(new RunLengthEncoder(new FixedLengthEncoder(&source, -1)));
      std::string encoded = encode(e);
      delete e;
      // The run-length encoder writes no end byte; its reader adds one.
      if (kind == 2) encoded += '\x80';
      const char* filter = kind == 0 ? "AHx" : kind == 1 ? "A85" : "RL";
      vorn_test::ErrorCapture errors;
      Stream* d = decodeChain(encoded, filter);
      d->rewind();
      std::string decoded = readAll(d);
      delete d;
      // ASCIIHex data of an odd digit count end with a 0 digit; ours never do.
      EXPECT_TRUE(decoded == data) << filter << " of " << n << " bytes";
      EXPECT_TRUE(errors.errors().empty()) << errors.joined();
    }
  }
}

// ---- image samples ----

TEST(ImageSampleReader, UnpacksEveryDepth) {
  // Rows start on byte boundaries: 10 samples of 1 bit take 0xa5 and the top two bits of 0xc0, and
  // the second row starts at 0x0f. Samples are not scaled, 16-bit ones keep only their high byte
  // (0x1234 gives 0x12), and samples missing at the end of the data read as 255.
  struct {
    int width, components, bits;
    std::string data;
    std::vector<int> row0, row1;
  } const cases[] = {
      {10, 1, 1, std::string("\xa5\xc0\x0f\x00", 4), {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1, 0, 0}},
      {3, 1, 2, std::string("\x1b\x40", 2), {0, 1, 2}, {1, 0, 0}},
      {2, 2, 4, std::string("\x12\x34\x56\x78", 4), {1, 2, 3, 4}, {5, 6, 7, 8}},
      {2, 1, 8, std::string("\x01\x02\x03", 3), {1, 2}, {3, 255}},
      {1, 2, 16, std::string("\x12\x34\xab\xcd", 4), {0x12, 0xab}, {255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits");
    MemStream s(c.data.data(), 0, static_cast<uint32_t>(c.data.size()), null());
    ImageSampleReader r(&s, c.width, c.components, c.bits);
    ASSERT_TRUE(r.isOk());
    r.start();
    const unsigned char* row = r.readRow();
    EXPECT_EQ(std::vector<int>(row, row + c.row0.size()), c.row0);
    row = r.readRow();
    EXPECT_EQ(std::vector<int>(row, row + c.row1.size()), c.row1);
    // A second start goes back to the first row, so the pixel read next must match row0 again and
    // not whatever follows row1.
    r.start();
    unsigned char pixel[4];
    ASSERT_TRUE(r.readPixel(pixel));
    EXPECT_EQ(pixel[0], c.row0[0]);
  }
}

TEST(ImageSampleReader, RefusesRowsItCannotHold) {
  MemStream s("", 0, 0, null());
  // With 4 components, a width of 1 << 30 makes 2^32 samples, which would wrap to 0 in 32 bits and
  // look like a tiny row. The size must therefore be checked before it is multiplied out.
  for (int width : {0, -5, 1 << 30, 0x7fffffff}) {
    ImageSampleReader r(&s, width, 4, 8);
    EXPECT_FALSE(r.isOk()) << width;
    EXPECT_EQ(r.readRow(), nullptr);
    unsigned char pixel[4];
    EXPECT_FALSE(r.readPixel(pixel));
  }
  // This row would fit easily; it is refused for its depth of 3 bits alone.
  ImageSampleReader odd(&s, 4, 1, 3);
  EXPECT_FALSE(odd.isOk());
}

}  // namespace
