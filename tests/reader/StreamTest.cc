/*
 * Checks the streams that read from a file, a memory block or another stream, and the one that
 * delivers nothing. Most tests rewind a stream, drain it with readAll and compare the bytes with
 * the part of the source they expect. Sub-streams of a file share its one FILE, so passes over
 * them must nest: the stream rewound last is finished first. A stream from makeSubStream belongs
 * to the caller, who deletes it.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "reader/EmbedStream.h"
#include "reader/FileStream.h"
#include "reader/MemStream.h"
#include "support/TestSupport.h"

namespace {

std::string readAll(Stream* s) {
  std::string out;
  // An int keeps a data byte of 255 apart from the -1 at the end.
  int c;
  while ((c = s->readByte()) != -1) out.push_back(static_cast<char>(c));
  return out;
}

FILE* tempFileWith(const std::string& data) {
  FILE* f = tmpfile();
  fwrite(data.data(), 1, data.size(), f);
  // C requires a repositioning between writing and reading on the same FILE.
  rewind(f);
  return f;
}

PdfValue nullDict() {
  PdfValue v;
  v.makeNull();
  return v;
}

TEST(FileStream, LimitedRangesAndBlocks) {
  std::string data(1000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  FILE* f = tempFileWith(data);
  FileStream whole(f, 0, false, 0, nullDict());
  // The flag decides, not the length: whole has false and 0 and reads to the end of the file,
  // while true and 0 gives an empty stream.
  Stream* empty = whole.makeSubStream(10, true, 0, nullDict());
  empty->rewind();
  EXPECT_EQ(empty->readByte(), -1);
  delete empty;
  Stream* part = whole.makeSubStream(5, true, 300, nullDict());
  part->rewind();
  EXPECT_EQ(readAll(part), data.substr(5, 300));
  part->finish();
  delete part;
  // Negative direction with a position past the file start: offset 0.
  whole.setPos(5000, -1);
  EXPECT_EQ(whole.tellPos(), 0);
  EXPECT_EQ(whole.readByte(), 'a');
  // Three bytes back from the end of 1000 is offset 997.
  whole.setPos(3, -1);
  EXPECT_EQ(readAll(&whole), data.substr(997));
  fclose(f);
}

TEST(FileStream, NestedPassesRestoreThePosition) {
  std::string data;
  // As 7 is odd, the bytes run through all 256 values before they repeat, 255 included.
  for (int i = 0; i < 2000; ++i) data.push_back(static_cast<char>(i * 7));
  FILE* f = tempFileWith(data);
  FileStream whole(f, 0, false, 0, nullDict());
  Stream* a = whole.makeSubStream(0, true, 1000, nullDict());
  Stream* b = whole.makeSubStream(1000, true, 1000, nullDict());
  a->rewind();
  std::string got;
  for (int i = 0; i < 500; ++i) got.push_back(static_cast<char>(a->readByte()));
  // This moves the shared file position while a is only halfway. b->finish() has to put it back,
  // or a would not go on at byte 500.
  b->rewind();
  EXPECT_EQ(readAll(b), data.substr(1000));
  b->finish();
  got += readAll(a);
  a->finish();
  EXPECT_EQ(got, data.substr(0, 1000));
  delete a;
  delete b;
  fclose(f);
}

TEST(Stream, ReadLine) {
  const char text[] = "ab\r\ncd";
  MemStream s(text, 0, 6, nullDict());
  s.rewind();
  char buf[16];
  EXPECT_STREQ(s.readLine(buf, sizeof buf), "ab");
  EXPECT_STREQ(s.readLine(buf, sizeof buf), "cd");
  EXPECT_EQ(s.readLine(buf, sizeof buf), nullptr);
  const char text2[] = "ab\rcd";
  MemStream s2(text2, 0, 5, nullDict());
  s2.rewind();
  EXPECT_STREQ(s2.readLine(buf, sizeof buf), "ab");
  // After a lone CR the next byte is not a LF and must stay in the stream.
  EXPECT_EQ(s2.readByte(), 'c');
}

TEST(MemStream, PositionsClampAndSubStreamsStayInside) {
  const char text[] = "0123456789abcdefghij";
  MemStream s(text, 10, 10, nullDict());
  s.rewind();
  // Positions count from the start of text, not of the block: 10 to 20 are valid here, and others
  // move to the nearer end.
  EXPECT_EQ(s.tellPos(), 10);
  s.setPos(2, 0);
  EXPECT_EQ(s.tellPos(), 10);
  s.setPos(100, 0);
  EXPECT_EQ(s.tellPos(), 20);
  s.setPos(3, -1);
  EXPECT_EQ(readAll(&s), "hij");
  // Offsets and lengths from a file may point anywhere: the sub-stream stays in the block.
  Stream* sub = s.makeSubStream(15, true, 0xFFFFFFF0u, nullDict());
  // From 15 only 5 bytes remain before the end at 20, so the length is cut to 5.
  sub->rewind();
  EXPECT_EQ(readAll(sub), "fghij");
  delete sub;
  sub = s.makeSubStream(0xFFFFFF00u, true, 500, nullDict());
  // In 32 bits this start plus 500 would wrap round to 244; a start past the end must give an
  // empty stream instead.
  sub->rewind();
  EXPECT_EQ(readAll(sub), "");
  delete sub;
  s.moveStart(1000);
  s.rewind();
  EXPECT_EQ(readAll(&s), "");
  MemStream t(text, 0, 20, nullDict());
  t.moveStart(-5);
  t.rewind();
  EXPECT_EQ(readAll(&t), text);
}

TEST(EmbedStream, LimitedWindow) {
  const char text[] = "abcdef";
  MemStream src(text, 0, 6, nullDict());
  src.rewind();
  // src is on the stack, so e must not delete it.
  EmbedStream e(&src, nullDict(), true, 3);
  EXPECT_EQ(e.peekByte(), 'a');
  EXPECT_EQ(readAll(&e), "abc");
  // Neither the peek nor the end of the window may take a byte too many from src.
  EXPECT_EQ(src.readByte(), 'd');
  vorn_test::ErrorCapture cap;
  e.setPos(0, 0);
  EXPECT_EQ(e.makeSubStream(0, false, 0, nullDict()), nullptr);
  EXPECT_EQ(cap.messages(), (std::vector<std::string>{"Internal: called setPos() on EmbedStream",
                                                       "Internal: called makeSubStream() on EmbedStream"}));
}

TEST(EOFStream, DeliversNothingAndOwnsItsSource) {
  const char text[] = "abc";
  Stream* chain = new EOFStream(new MemStream(text, 0, 3, nullDict()));
  chain->rewind();
  EXPECT_EQ(chain->readByte(), -1);
  EXPECT_EQ(chain->psFilterText(2, ""), nullptr);
  delete chain;  // ASan reports a leak if the source were not deleted
}

}  // namespace
