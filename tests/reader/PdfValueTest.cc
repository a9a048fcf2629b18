/*
 * Checks how PdfValue objects print, share and let go of what they hold, how a PdfDict treats
 * repeated and replaced keys, and how reportError() words and routes messages. The value tests
 * build values with name(), str() or the make functions, compare dumpText() output or reference
 * counts, and release containers and strings by hand. That order matters: a value must be dumped
 * or read before its release().
 */
#include "reader/PdfValue.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "support/TestSupport.h"

namespace {

std::string dumpText(const PdfValue& v) {
  char* buf = nullptr;
  size_t len = 0;
  // The stream sets buf and len for good when it is closed, so fclose() must come before they are
  // read. The buffer then belongs to this function and is freed here. Using len keeps zero bytes
  // in the result.
  FILE* f = open_memstream(&buf, &len);
  v.dump(f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

PdfValue name(const char* n) {
  PdfValue v;
  v.makeName(n);
  return v;
}

PdfValue str(const std::string& s) {
  PdfValue v;
  v.makeString(new ByteString(s.data(), static_cast<int>(s.size())));
  return v;
}

TEST(PdfValueDump, ScalarsAndContainers) {
  PdfValue v;
  // The make functions return the value itself, so it can be made and dumped in one expression.
  EXPECT_EQ(dumpText(*v.makeBool(true)), "true");
  EXPECT_EQ(dumpText(*v.makeInt(-7)), "-7");
  EXPECT_EQ(dumpText(*v.makeReal(0.5)), "0.500000");
  EXPECT_EQ(dumpText(*v.makeNull()), "null");
  EXPECT_EQ(dumpText(*v.makeRef(12, 0)), "12 0 R");
  EXPECT_EQ(dumpText(*v.makeError()), "<error>");
  EXPECT_EQ(dumpText(*v.makeEOF()), "<EOF>");
  EXPECT_EQ(dumpText(*v.makeNone()), "<none>");
  v.makeCommand("BT");
  EXPECT_EQ(dumpText(v), "BT");
  v.release();

  PdfValue n = name("A B");
  EXPECT_EQ(dumpText(n), "/A#20B");
  n.release();
  n = name("");
  EXPECT_EQ(dumpText(n), "/");
  n.release();
  n = name("a#(b)\x80");
  // '#' is 0x23, the brackets are 0x28 and 0x29, and 0x80 is not ASCII: each is written as # and
  // two hex digits, so the name can be read back.
  EXPECT_EQ(dumpText(n), "/a#23#28b#29#80");
  n.release();

  PdfValue s = str(std::string("a\x07(b)\\\r\n\0\xff", 10));
  // The bell becomes octal \007 and the carriage return \r, but the line feed, the zero byte and
  // 0xFF go out unchanged. The zero byte would cut a plain literal short, hence the explicit
  // lengths 10 and 19.
  EXPECT_EQ(dumpText(s), std::string("(a\\007\\(b\\)\\\\\\r\n\0\xff)", 19));
  s.release();

  PdfValue arr;
  arr.makeArray(nullptr);
  PdfValue one;
  arr.arrayValue()->append(*one.makeInt(1));
  arr.arrayValue()->append(str("x"));
  arr.arrayValue()->append(name("n"));
  EXPECT_EQ(dumpText(arr), "[1 (x) /n]");
  arr.release();

  PdfValue dict;
  dict.makeDict(nullptr);
  EXPECT_EQ(dumpText(dict), "<< >>");
  dict.dictValue()->appendEntryCopyKey("Type", name("Page"));
  EXPECT_EQ(dumpText(dict), "<< /Type /Page >>");
  dict.dictValue()->appendEntryCopyKey("Odd Key", *one.makeRef(3, 1));
  EXPECT_EQ(dumpText(dict), "<< /Type /Page /Odd#20Key 3 1 R >>");
  dict.release();
}

TEST(PdfValueDump, RealsReadBackExactly) {
  const double cases[] = {0.1, 1.0 / 3.0, 1e-9, 123456789.125, -2.5, 1e20};
  for (double d : cases) {
    PdfValue v;
    v.makeReal(d);
    std::string text = dumpText(v);
    // PDF numbers have no exponent form, so even 1e-9 and 1e20 must be written out in digits, with
    // enough of them to give back the same double.
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
  }
  PdfValue v;
  EXPECT_EQ(dumpText(*v.makeReal(2.25)), "2.250000");
}

TEST(PdfValue, SharingAndRelease) {
  PdfValue arr;
  arr.makeArray(nullptr);
  PdfValue copy;
  arr.copyTo(&copy);
  // Copying an array shares it and raises the count.
  EXPECT_EQ(arr.arrayValue()->refCount, 2);
  copy.release();
  EXPECT_TRUE(copy.isNone());
  copy.release();  // releasing twice is harmless
  EXPECT_EQ(arr.arrayValue()->refCount, 1);
  PdfValue item;
  // An index outside the array gives a null value, not a failure.
  EXPECT_TRUE(arr.arrayValue()->itemAt(-1, &item)->isNull());
  EXPECT_TRUE(arr.arrayValue()->itemAt(0, &item)->isNull());
  arr.release();

  PdfValue s = str("abc");
  PdfValue s2;
  s.copyTo(&s2);
  // Strings are duplicated instead of shared, so s2 can still be read after s is released.
  EXPECT_NE(s.stringValue(), s2.stringValue());
  s.release();
  EXPECT_EQ(std::string(s2.stringValue()->text()), "abc");
  s2.release();
}

TEST(PdfDict, LookupAndSetEntry) {
  PdfValue dict;
  dict.makeDict(nullptr);
  PdfDict* d = dict.dictValue();
  PdfValue v;
  d->appendEntryCopyKey("K", *v.makeInt(1));
  // Appending does not look for an existing key, so both entries stay and a lookup finds the
  // first. That is why the length below is 3: K twice and New.
  d->appendEntryCopyKey("K", *v.makeInt(2));
  PdfValue out;
  EXPECT_EQ(d->lookupValue("K", &out)->intValue(), 1);
  EXPECT_TRUE(d->lookupValue("Missing", &out)->isNull());
  // The first match is replaced and its old value comes back in its own memory block. The caller
  // releases the value and then frees the block.
  PdfValue* old = d->setEntry("K", *v.makeInt(3));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->intValue(), 1);
  old->release();
  memFree(old);
  EXPECT_EQ(d->lookupValue("K", &out)->intValue(), 3);
  EXPECT_EQ(d->setEntry("New", name("N")), nullptr);
  EXPECT_TRUE(d->lookupIsName("New", "N"));
  EXPECT_EQ(d->length(), 3);
  // setEntry of a shared value: the replaced array goes when the dictionary lets it go.
  PdfValue arr;
  arr.makeArray(nullptr);
  PdfValue arrCopy;
  arr.copyTo(&arrCopy);
  PdfValue* none = d->setEntry("A", arrCopy);
  EXPECT_EQ(none, nullptr);
  // The dictionary took over the reference held by arrCopy without raising the count, so arrCopy
  // must not be released as well.
  EXPECT_EQ(arr.arrayValue()->refCount, 2);
  PdfValue* oldArr = d->setEntry("A", *v.makeInt(0));
  oldArr->release();
  memFree(oldArr);
  EXPECT_EQ(arr.arrayValue()->refCount, 1);
  arr.release();
  dict.release();
}

TEST(ErrorReport, PrefixesAndHook) {
  {
    vorn_test::ErrorCapture cap;
    // Position -1 leaves out the brackets; 0 counts as a real position.
    reportError(-1, "bad %s", "thing");
    reportError(0, "at %d", 5);
    ASSERT_EQ(cap.errors().size(), 2u);
    EXPECT_EQ(cap.errors()[0].text(), "Error: bad thing");
    EXPECT_EQ(cap.errors()[1].text(), "Error (0): at 5");
  }
  testing::internal::CaptureStderr();
  reportError(12, "to stderr");
  reportError(-1, "no pos");
  setErrorQuiet(true);
  reportError(1, "silenced");
  // Quiet mode is global, so it is switched off again before other tests run.
  setErrorQuiet(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error (12): to stderr\nError: no pos\n");
}

}  // namespace
