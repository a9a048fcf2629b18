// The generated filter vectors (tests/fixtures/gen_filters.py): every case decodes
// byte-equal with the expected messages, by every access path, and a second pass after a
// rewind gives the same bytes and the same messages.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/FilterTestUtil.h"
#include "support/TestSupport.h"

using namespace filter_test;

namespace {

struct VectorCase {
  std::string name, filters, params;
  std::vector<std::string> messages;
};

std::vector<VectorCase> loadCases() {
  std::vector<VectorCase> out;
  std::ifstream in(vorn_test::fixturePath("filters/cases.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cols = split(line, '\t');
    while (cols.size() < 4) cols.push_back("");
    VectorCase c{cols[0], cols[1], cols[2], {}};
    if (!cols[3].empty()) c.messages = split(cols[3], '|');
    out.push_back(c);
  }
  return out;
}

TEST(FilterVectors, DecodeByteEqualWithTheirMessages) {
  std::vector<VectorCase> cases = loadCases();
  ASSERT_GT(cases.size(), 50u) << "fixtures missing: " << vorn_test::fixturePath("filters/cases.tsv");
  for (const VectorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = vorn_test::readFile(vorn_test::fixturePath("filters/" + c.name + ".in"));
    std::string expected = vorn_test::readFile(vorn_test::fixturePath("filters/" + c.name + ".out"));
    vorn_test::ErrorCapture errors;
    Stream* s = decodeChain(input, c.filters, c.params);
    std::vector<std::string> factoryMessages = errors.messages();
    s->rewind();
    std::string first = readAllMixed(s);
    EXPECT_EQ(first.size(), expected.size());
    EXPECT_TRUE(first == expected);
    EXPECT_EQ(errors.messages(), c.messages) << errors.joined();
    // Once at the end, the stream stays there.
    EXPECT_EQ(s->readByte(), -1);
    EXPECT_EQ(s->peekByte(), -1);

    errors.clear();
    s->rewind();
    std::string second = readAll(s);
    EXPECT_TRUE(second == expected);
    std::vector<std::string> again = factoryMessages;
    for (const std::string& m : errors.messages()) again.push_back(m);
    EXPECT_EQ(again, c.messages) << errors.joined();
    s->finish();
    delete s;
  }
}

}  // namespace
