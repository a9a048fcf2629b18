#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/JPXCodeWord.h"
#include "codecs/MQDecoder.h"
#include "reader/MemStream.h"
#include "support/TestSupport.h"

namespace {

PdfValue nullValue() {
  PdfValue v;
  v.makeNull();
  return v;
}

// The test sequence of T.88 Annex H.2: 256 decisions, all in one context.
const unsigned char kH2Coded[] = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                  0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                  0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
const unsigned char kH2Plain[] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                                  0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                                  0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};

std::vector<unsigned char> decodeH2(MQDecoder* mq, MQContextTable* cx) {
  std::vector<unsigned char> out;
  for (int i = 0; i < 32; ++i) {
    int byte = 0;
    for (int b = 0; b < 8; ++b) byte = (byte << 1) | mq->decodeBit(0, cx);
    out.push_back(static_cast<unsigned char>(byte));
  }
  return out;
}

TEST(MQDecoder, ReproducesTheAnnexH2TestSequence) {
  const std::vector<unsigned char> plain(kH2Plain, kH2Plain + sizeof kH2Plain);
  // Unlimited, and limited to the data with the next bytes left unread.
  std::string data(reinterpret_cast<const char*>(kH2Coded), sizeof kH2Coded);
  data += "NEXT";
  for (bool limited : {false, true}) {
    MemStream src(data.data(), 0, static_cast<uint32_t>(limited ? data.size() : sizeof kH2Coded), nullValue());
    MQContextTable cx(1);
    MQDecoder mq;
    if (limited)
      mq.attachStream(&src, sizeof kH2Coded);
    else
      mq.attachStream(&src);
    mq.start();
    EXPECT_EQ(decodeH2(&mq, &cx), plain) << "limited " << limited;
    if (limited) {
      mq.cleanup();
      EXPECT_EQ(src.readByte(), 'N');
    }
  }
}

TEST(MQDecoder, ContinuesAcrossPiecesWithRestart) {
  // The data cut in two: once the read-ahead byte is a fill past the first piece, restart
  // takes the real byte from the second piece and decoding carries on unchanged.
  for (uint32_t cut : {3u, 5u, 13u, 20u, 29u}) {
    MemStream src(reinterpret_cast<const char*>(kH2Coded), 0, sizeof kH2Coded, nullValue());
    MQContextTable cx(1);
    MQDecoder mq;
    mq.attachStream(&src, cut);
    mq.start();
    std::vector<unsigned char> out;
    int bit = 0, byte = 0;
    auto step = [&] {
      byte = (byte << 1) | mq.decodeBit(0, &cx);
      if (++bit % 8 == 0) out.push_back(static_cast<unsigned char>(byte)), byte = 0;
    };
    while (mq.remaining() >= 0 && bit < 256) step();
    ASSERT_EQ(mq.remaining(), -1) << "cut " << cut;
    mq.restart(sizeof kH2Coded - cut);
    while (bit < 256) step();
    EXPECT_EQ(out, std::vector<unsigned char>(kH2Plain, kH2Plain + sizeof kH2Plain)) << "cut " << cut;
  }
}

TEST(MQDecoder, EndOfSourceAndCleanupTerminate) {
  // A source that ends early reads as 0xFF; decoding goes on from the registers, and a huge
  // limit does not make cleanup loop past the end of the source.
  MemStream src(reinterpret_cast<const char*>(kH2Coded), 0, 3, nullValue());
  MQContextTable cx(1);
  MQDecoder mq;
  mq.attachStream(&src, int64_t(1) << 40);
  mq.start();
  for (int i = 0; i < 100000; ++i) mq.decodeBit(0, &cx);
  mq.cleanup();
  EXPECT_GT(mq.remaining(), 0);
  EXPECT_EQ(src.readByte(), -1);
}

TEST(MQDecoder, IntegerProceduresNeedTheirTables) {
  // (The values themselves are checked end to end by the JBIG2 streams.) n = 0 reads
  // nothing; a table too small for the procedure gives no value instead of an overrun.
  std::string ff(64, '\xff');
  MemStream src(ff.data(), 0, static_cast<uint32_t>(ff.size()), nullValue());
  MQContextTable ids(2), small(511), tooSmall(4);
  MQDecoder mq;
  mq.attachStream(&src, static_cast<int64_t>(ff.size()));
  mq.start();
  EXPECT_EQ(mq.decodeSymbolId(0, &ids), 0u);
  EXPECT_EQ(static_cast<int>(ids.entries[0]) | static_cast<int>(ids.entries[1]), 0);
  int32_t v = 12345;
  EXPECT_FALSE(mq.decodeInteger(&v, &small));
  EXPECT_EQ(v, 12345);
  EXPECT_EQ(mq.decodeSymbolId(3, &tooSmall), 0u);
}

TEST(MQContextTable, CopyResetAndResize) {
  MQContextTable t(16);
  ASSERT_EQ(t.count(), 16);
  t.setEntry(3, 46, 1);
  EXPECT_EQ(static_cast<int>(t.entries[3]), 93);
  MQContextTable* c = t.copy();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->count(), 16);
  EXPECT_EQ(static_cast<int>(c->entries[3]), 93);
  t.reset();
  EXPECT_EQ(static_cast<int>(t.entries[3]), 0);
  t.copyFrom(*c);
  EXPECT_EQ(static_cast<int>(t.entries[3]), 93);
  EXPECT_TRUE(t.resetTo(1 << 17));
  EXPECT_EQ(t.count(), 1 << 17);
  EXPECT_EQ(static_cast<int>(t.entries[3]), 0);
  delete c;
}

// The JPEG 2000 passes' decoder against MQDecoder, decision by decision, on seeded
// code-words of every kind: plain bytes, dense 0xFF with stuffed bytes (0x80 to 0x8F after
// a 0xFF only occur in damaged data), markers inside the data, and data that ends early, so
// that the decisions run on well past the end.
TEST(MQDecoder, CodeWordDecoderMakesTheSameDecisions) {
  std::mt19937 rnd(2718);
  for (int trial = 0; trial < 600; ++trial) {
    const int kind = trial % 4;
    std::vector<uint8_t> word(rnd() % (trial < 40 ? 4 : 300));
    for (uint8_t& b : word) {
      const unsigned r = rnd() % 100;
      if (kind == 0 || r < 60) b = static_cast<uint8_t>(rnd());
      else if (r < 80) b = 0xFF;
      else if (kind == 1) b = static_cast<uint8_t>(0x80 + rnd() % 16);
      else if (kind == 2) b = static_cast<uint8_t>(0x90 + rnd() % 0x70);
      else b = static_cast<uint8_t>(rnd() % 0x90);
    }
    const int contexts = 19;
    MQContextTable ref(contexts), mine(contexts);
    for (int cx = 0; cx < contexts; ++cx) {
      const int state = static_cast<int>(rnd() % 47), mps = static_cast<int>(rnd() % 2);
      ref.setEntry(cx, state, mps);
      mine.setEntry(cx, state, mps);
    }
    std::vector<int> cxs(3000);
    for (int& cx : cxs) cx = static_cast<int>(rnd() % (trial % 3 == 0 ? 2 : contexts));

    MQDecoder mq;
    mq.attachBytes(word.data(), static_cast<int64_t>(word.size()));
    mq.start();
    std::vector<int> want;
    for (int cx : cxs) want.push_back(mq.decodeBit(cx, &ref));
    std::vector<int> got;
    jpx_mq::withCodeWord(word.data(), word.data() + word.size(), mine.entries, [&](auto& decide) {
      for (int cx : cxs) got.push_back(decide(cx));
    });
    ASSERT_EQ(got, want) << "trial " << trial;
    ASSERT_EQ(std::memcmp(ref.entries, mine.entries, contexts), 0) << "trial " << trial;
  }
}

}  // namespace
