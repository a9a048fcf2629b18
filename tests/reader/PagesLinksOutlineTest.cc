// Page attributes and areas, link destinations and actions, file specifications, outlines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Limits.h"
#include "foundation/PtrList.h"
#include "reader/DocumentCatalog.h"
#include "reader/LinkAction.h"
#include "reader/OutlineTree.h"
#include "reader/PageNode.h"
#include "reader/ReaderTestUtil.h"
#include "reader/XrefResolver.h"

using reader_test::DocPtr;
using reader_test::openFixture;
using reader_test::parserOver;

namespace {

// %g drops trailing zeros, so 612.0 prints as "612" and the expected boxes can be written as plain
// integers.
std::string rect(const PdfRect& r) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%g %g %g %g", r.x1, r.y1, r.x2, r.y2);
  return buf;
}

// A value that is not a dictionary counts as lacking the key, so a missing resource dictionary
// fails an expectation instead of being read as one.
bool hasKey(const PdfValue& dict, const char* key) { return dict.isDict() && dict.dictValue()->hasKey(key); }

TEST(Pages, InheritedAttributesAndDroppedPages) {
  vorn_test::ErrorCapture errors;
  DocPtr doc = openFixture("pages-attributes.pdf");
  ASSERT_TRUE(doc->ok);
  // The second message names page 5 although the document ends up with four pages, so a page
  // number in a message need not be one that page() accepts.
  EXPECT_EQ(errors.messages(), (std::vector<std::string>{"Page contents object (page 3) is wrong type (integer)",
                                                         "Page annotations object (page 5) is wrong type (integer)"}));
  struct Expect {
    const char* media;
    const char* crop;
    int rotate;
    const char* resourceKey;
  } pages[] = {
      {"0 0 612 792", "0 0 612 792", 90, "Root"},      // defaults, inherited rotation and resources
      {"0 0 612 792", "0 0 612 792", 270, "Own"},      // reversed box, crop clipped, -90, own resources
      {"0 0 100 100", "100 100 100 100", 90, "Root"},  // no Type, crop outside collapses, 450
      {"0 0 50 50", "0 0 50 50", 45, "Root"},          // inherited 45 kept over a malformed Rotate
  };
  ASSERT_EQ(doc->pageCount(), 4);
  for (int i = 0; i < 4; ++i) {
    // page() counts from 1, while pages[] and pageRefs count from 0.
    const PageNode* page = doc->catalog->page(i + 1);
    EXPECT_EQ(page->pageNumber, i + 1);
    EXPECT_EQ(rect(page->attributes->mediaBox), pages[i].media) << "page " << i + 1;
    EXPECT_EQ(rect(page->attributes->cropBox), pages[i].crop) << "page " << i + 1;
    // Rotations are brought into the range below 360 by whole turns: -90 + 360 = 270 and 450 - 360
    // = 90. They are not forced to a multiple of 90, which is why 45 comes through unchanged.
    EXPECT_EQ(page->attributes->rotate, pages[i].rotate) << "page " << i + 1;
    EXPECT_TRUE(hasKey(page->attributes->resources, pages[i].resourceKey)) << "page " << i + 1;
    EXPECT_GT(doc->catalog->pageRefs[i].num, 0);
  }
  // A page's own resource dictionary replaces the inherited one; the two are not merged, so page 2
  // has "Own" but not "Root".
  EXPECT_FALSE(hasKey(doc->catalog->page(2)->attributes->resources, "Root"));
  // One past the last page gives null, not an error or the last page.
  EXPECT_EQ(doc->catalog->page(5), nullptr);
}

// A page or Pages node that Kids list more than once is a page at each place it is listed;
// a Pages node below itself is a loop; trees that declare more pages or nodes than the
// limits allow end there.
TEST(Pages, RepeatedNodesLoopsAndLimits) {
  // The page limit 262144 is 2 to the 18th, so a chain in which each level lists the next node
  // twice passes it after 18 levels. A doubling tree without pages does not touch that limit, and
  // the separate limit on nodes has to stop it.
  struct Case {
    const char* file;
    int pages;
    std::vector<std::string> messages;
  } cases[] = {
      {"pages-repeated.pdf", 4, {}},
      {"pages-loop.pdf", 1, {"Loop in Pages tree"}},
      // The loop lies below ten levels that each list the next node twice: reported once.
      {"pages-doubling-loop.pdf", 0, {"Loop in Pages tree"}},
      {"pages-doubling-20.pdf", limits::kMaxPages, {"Pages tree has too many pages (limit 262144)"}},
      {"pages-doubling-60.pdf", limits::kMaxPages, {"Pages tree has too many pages (limit 262144)"}},
      {"pages-doubling-empty.pdf", 0, {"Pages tree has too many nodes (limit 1048576)"}},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    DocPtr doc = openFixture(c.file);
    // A loop or an exceeded limit does not make the document fail to open, even where no page is
    // left. The pages found up to that point are kept.
    ASSERT_TRUE(doc->ok) << c.file;
    EXPECT_EQ(doc->pageCount(), c.pages) << c.file;
    EXPECT_EQ(errors.messages(), c.messages) << c.file;
  }
  // Each place keeps the attributes it inherits there, and its own page number.
  DocPtr doc = openFixture("pages-repeated.pdf");
  // The boxes alternate between two sizes, and pages 1 and 3 share one of them.
  const char* media[] = {"0 0 100 100", "0 0 300 300", "0 0 100 100", "0 0 300 300"};
  for (int i = 0; i < 4; ++i) {
    const PageNode* page = doc->catalog->page(i + 1);
    EXPECT_EQ(page->pageNumber, i + 1);
    EXPECT_EQ(rect(page->attributes->mediaBox), media[i]) << "page " << i + 1;
  }
  // Pages 1 and 3 come from the same object but have separate PageNode objects, so an object
  // number alone does not tell which page is meant.
  EXPECT_EQ(doc->catalog->pageRefs[0].num, doc->catalog->pageRefs[2].num);
  EXPECT_NE(doc->catalog->page(1), doc->catalog->page(3));
}

TEST(Pages, ComputeBox) {
  std::string text = "<< /MediaBox [0 0 612 792] >>";
  auto parser = parserOver(text);
  ScopedValue dict;
  parser->readValue(dict.ptr());
  // The page is handed a raw pointer into dict. Locals are destroyed in reverse order, so
  // declaring dict first keeps the dictionary alive for as long as the page.
  PageNode page(nullptr, 1, dict->dictValue(), new PageAttributes(nullptr, dict->dictValue()));
  struct Case {
    int rotation;
    bool upsideDown;
    const char* expected;
  } cases[] = {
      {0, true, "0 767 50 792"}, {0, false, "0 0 50 25"},       {90, true, "0 0 25 50"},
      {90, false, "587 0 612 50"}, {180, false, "562 767 612 792"}, {180, true, "562 0 612 25"},
      {270, true, "587 742 612 792"}, {270, false, "0 742 25 792"}, {45, true, "0 767 50 792"},
  };
  for (const Case& c : cases) {
    PdfRect box;
    bool crop = true;
    // At 144 dots per inch two pixels make one point, so the 100 by 50 pixel slice covers 50 by 25
    // points. Upside-down at rotation 0 it is measured from the top: y runs from 792 - 25 = 767 to
    // 792. At 90 and 270 the sides swap to 25 by 50. Rotation 45 gives the same box as 0.
    page.computeBox(144, 144, c.rotation, false, c.upsideDown, 0, 0, 100, 50, &box, &crop);
    EXPECT_EQ(rect(box), c.expected) << c.rotation << (c.upsideDown ? " upside-down" : "");
    EXPECT_TRUE(crop);
  }
  PdfRect box;
  bool crop = true;
  // Negative slice sizes ask for the whole page. With the fourth argument false the crop flag is
  // cleared; with it true, as in the next call, the flag keeps the value it came in with.
  page.computeBox(72, 72, 0, false, true, -1, -1, -1, -1, &box, &crop);
  EXPECT_EQ(rect(box), "0 0 612 792");
  EXPECT_FALSE(crop);
  // The call above cleared the flag, so it has to be set again to show that the next call leaves
  // it alone.
  crop = true;
  page.computeBox(72, 72, 0, true, true, -1, -1, -1, -1, &box, &crop);
  EXPECT_TRUE(crop);
}

// A destination array read into a LinkDestination: "kind page changes ok", and messages.
std::string destination(const std::string& text, std::vector<std::string>* messages) {
  // Capturing starts before the parse, so a complaint from the parser would show up among the
  // messages too.
  vorn_test::ErrorCapture errors;
  auto parser = parserOver(text);
  ScopedValue v;
  parser->readValue(v.ptr());
  // The text must hold an array, because arrayValue() is taken without a check of the type.
  LinkDestination d(v->arrayValue());
  *messages = errors.messages();
  char buf[160];
  // The five numbers are left, bottom, right, top and zoom. For "[5 0 R /XYZ null 700 0]" the
  // result is "0 ref 5 -TZ 0 0 0 700 0 ok": null leaves the left flag off, 700 is the top, and a
  // zoom of 0 still sets its flag.
  std::snprintf(buf, sizeof buf, "%d %s%d %c%c%c %g %g %g %g %g %s", d.kind, d.pageIsRef ? "ref " : "",
                d.pageIsRef ? d.pageRef.num : d.pageNumber, d.changeLeft ? 'L' : '-', d.changeTop ? 'T' : '-',
                d.changeZoom ? 'Z' : '-', d.left, d.bottom, d.right, d.top, d.zoom, d.ok ? "ok" : "bad");
  return buf;
}

TEST(Links, Destinations) {
  const char* pos = "Bad annotation destination position";
  const char* shortArray = "Annotation destination array is too short";
  // Page numbers in the array count from 0 and are stored from 1, so 3 becomes 4. A wrong position
  // type makes /XYZ bad, but turns /FitH and /FitR into kind 1 and leaves them ok, with the good
  // numbers of /FitR kept. An array that is too short is bad: "[3]" is refused before its page is
  // read and shows 0, while "[3 /FitR 0 0 100]" already shows page 4.
  struct Case {
    const char* text;
    const char* expected;
    std::vector<std::string> messages;
  } cases[] = {
      {"[0 /Fit]", "1 1 --- 0 0 0 0 0 ok", {}},
      {"[5 0 R /XYZ null 700 0]", "0 ref 5 -TZ 0 0 0 700 0 ok", {}},
      {"[3 /XYZ]", "0 4 --- 0 0 0 0 0 ok", {}},
      {"[3 /XYZ (a) 1 1]", "0 4 --- 0 0 0 0 0 bad", {pos}},
      {"[3 /FitH /x]", "1 4 --- 0 0 0 0 0 ok", {pos}},
      {"[3 /FitBV 20]", "7 4 --- 20 0 0 0 0 ok", {}},
      {"[3 /FitR 0 0 100]", "4 4 --- 0 0 0 0 0 bad", {shortArray}},
      {"[3 /FitR 1 (x) 3 4]", "1 4 --- 1 0 3 4 0 ok", {pos}},
      {"[3]", "1 0 --- 0 0 0 0 0 bad", {shortArray}},
      {"[(x) /Fit]", "1 0 --- 0 0 0 0 0 bad", {"Bad annotation destination"}},
      {"[1 /Foo]", "1 2 --- 0 0 0 0 0 bad", {"Unknown annotation destination type"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> messages;
    // This call fills messages, so it must come before the comparison below.
    EXPECT_EQ(destination(c.text, &messages), c.expected) << c.text;
    EXPECT_EQ(messages, c.messages) << c.text;
  }
}

// An action value read through fromActionDictionary (or fromDestination for "dest:"),
// described as "kind detail" or "none".
std::string action(const std::string& text, std::vector<std::string>* messages) {
  vorn_test::ErrorCapture errors;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The prefix is five characters long, hence the substr(5).
  bool dest = text.rfind("dest:", 0) == 0;
  auto parser = parserOver(dest ? text.substr(5) : text);
  ScopedValue v;
  parser->readValue(v.ptr());
  LinkAction* a = dest ? LinkAction::fromDestination(v.get()) : LinkAction::fromActionDictionary(v.get());
  *messages = errors.messages();
  // The messages were copied above, so a refused action still passes on its reason.
  if (!a) return "none";
  std::string out = std::to_string(a->actionKind());
  // A null string prints as "-", which keeps a missing entry apart from an empty one.
  auto add = [&](const ByteString* s) { out += std::string(" ") + (s ? s->text() : "-"); };
  // The kind decides which class the casts below name, so a new kind needs its own case; without
  // one only its number would be printed.
  switch (a->actionKind()) {
    case linkGoTo: {
      auto* g = static_cast<LinkGoTo*>(a);
      add(g->namedDestination);
      out += g->destination ? " dest" : "";
      break;
    }
    case linkGoToR: {
      auto* g = static_cast<LinkGoToR*>(a);
      add(g->fileName);
      add(g->namedDestination);
      break;
    }
    case linkLaunch:
      add(static_cast<LinkLaunch*>(a)->fileName);
      add(static_cast<LinkLaunch*>(a)->parameters);
      break;
    case linkURI:
      add(static_cast<LinkURI*>(a)->uri);
      break;
    case linkNamed:
      add(static_cast<LinkNamed*>(a)->name);
      break;
    case linkMovie:
      // With no Annot entry the reference number is -1, as in "5 -1 clip".
      out += " " + std::to_string(static_cast<LinkMovie*>(a)->annotRef.num);
      add(static_cast<LinkMovie*>(a)->title);
      break;
    case linkUnknown:
      add(static_cast<LinkUnknown*>(a)->actionType);
      break;
  }
  // Everything in out is a copy by now, so the action and its strings can go.
  delete a;
  return out;
}

TEST(Links, Actions) {
  // Backslashes are halved twice, by C++ and by the PDF string syntax, so four of them in the
  // source give one in the file name. For GoToR the DOS entry wins over F, and a missing D refuses
  // the action. A Named action with a wrong N is refused without any message. An action type
  // without a class of its own becomes kind 6 and keeps its type name.
  struct Case {
    const char* text;
    const char* expected;
    std::vector<std::string> messages;
  } cases[] = {
      {"<< /S /GoTo /D (chap1) >>", "0 chap1", {}},
      {"<< /S /GoTo /D /Name >>", "0 Name", {}},
      {"<< /S /GoTo /D [0 /Fit] >>", "0 - dest", {}},
      {"<< /S /GoTo /D 5 >>", "none", {"Illegal annotation destination"}},
      {"<< /S /GoToR /F << /DOS (a\\\\b.pdf) /F (a/b.pdf) >> /D (x) >>", "1 a\\b.pdf x", {}},
      {"<< /S /GoToR /F (a/b.pdf) >>", "none", {"Illegal annotation destination"}},
      {"<< /S /Launch /F (/c/x.exe) >>", "2 c:\\x.exe -", {}},
      {"<< /S /Launch /Win << /F (x.exe) /P (-a) >> >>", "2 x.exe -a", {}},
      {"<< /S /Launch >>", "none", {"Bad launch-type link action"}},
      {"<< /S /URI /URI (http://a) >>", "3 http://a", {}},
      {"<< /S /URI /URI 5 >>", "none", {"Illegal URI-type link"}},
      {"<< /S /Named /N /NextPage >>", "4 NextPage", {}},
      {"<< /S /Named /N 5 >>", "none", {}},
      {"<< /S /Movie /Annot 7 0 R >>", "5 7 -", {}},
      {"<< /S /Movie /T (clip) >>", "5 -1 clip", {}},
      {"<< /S /Movie >>", "none", {"Movie action is missing both the Annot and T keys"}},
      {"<< /S /JavaScript >>", "6 JavaScript", {}},
      {"<< /D 1 >>", "none", {"Bad annotation action"}},
      {"5", "none", {"Bad annotation action"}},
      {"dest:(chap2)", "0 chap2", {}},
      {"dest:[1 /Foo]", "none", {"Unknown annotation destination type"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> messages;
    EXPECT_EQ(action(c.text, &messages), c.expected) << c.text;
    EXPECT_EQ(messages, c.messages) << c.text;
  }
}

TEST(Links, FileSpecPaths) {
  // A first component of one letter becomes a drive, so /c/docs gives c:\docs. A longer one with
  // more path behind it becomes a server, but /file.pdf has nothing behind it and stays a path
  // from the root. Two leading slashes become one backslash. A slash escaped by a backslash stays
  // a slash, so a\/b/c gives a/b\c.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"(/c/docs/a.pdf)", "c:\\docs\\a.pdf"},
      {"(/server/share/a.pdf)", "\\\\server\\share\\a.pdf"},
      {"(//a/b)", "\\a\\b"},
      {"(docs/a.pdf)", "docs\\a.pdf"},
      {"(/c)", "c:"},
      {"(/file.pdf)", "\\file.pdf"},
      {"(a\\\\/b/c)", "a/b\\c"},
      {"<< /F (x/y) >>", "x\\y"},
      {"<< /DOS (d.pdf) /F (f.pdf) >>", "d.pdf"},
  };
  for (const auto& c : cases) {
    auto parser = parserOver(c.text);
    ScopedValue v;
    parser->readValue(v.ptr());
    ByteString* path = linkFileSpecPath(v.get());
    ASSERT_NE(path, nullptr) << c.text;
    EXPECT_STREQ(path->text(), c.expected) << c.text;
    // The caller owns the returned string.
    delete path;
  }
  vorn_test::ErrorCapture errors;
  PdfValue n;
  n.makeInt(5);
  // A value that cannot be a file specification gives null as well as a message, so callers have
  // to test the result.
  EXPECT_EQ(linkFileSpecPath(n), nullptr);
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Illegal file spec in link"});
}

// The title is an array of code points with its own length. The last entry's title is a single 0,
// so an end mark could not replace the length.
std::vector<uint32_t> title(const OutlineEntry* e) { return std::vector<uint32_t>(e->title, e->title + e->titleLength); }

TEST(Outline, FirstLevel) {
  vorn_test::ErrorCapture errors;
  DocPtr doc = openFixture("outline-chain.pdf");
  ASSERT_TRUE(doc->ok);
  PtrList* entries = doc->outline->entries;
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->length(), 3);  // Last is the third of five
  auto* e0 = entries->getAs<OutlineEntry>(0);
  auto* e1 = entries->getAs<OutlineEntry>(1);
  auto* e2 = entries->getAs<OutlineEntry>(2);
  EXPECT_EQ(title(e0), (std::vector<uint32_t>{0x41, 0x42}));
  EXPECT_EQ(title(e1), (std::vector<uint32_t>{0x141}));
  EXPECT_EQ(title(e2), (std::vector<uint32_t>{0}));
  ASSERT_NE(e0->action, nullptr);  // Dest wins over A
  EXPECT_EQ(e0->action->actionKind(), linkGoTo);
  // The one message checked at the end of this part comes from this item's bad Dest.
  EXPECT_EQ(e1->action, nullptr);  // a bad Dest leaves no action, the item stays
  ASSERT_NE(e2->action, nullptr);
  EXPECT_STREQ(static_cast<LinkGoTo*>(e2->action)->namedDestination->text(), "chap1");
  EXPECT_TRUE(e0->startsOpen);
  EXPECT_FALSE(e1->startsOpen);
  EXPECT_FALSE(e2->startsOpen);
  // The link to the next item stays an unresolved reference in the entry.
  EXPECT_TRUE(e0->nextSibling.isRef());
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Unknown annotation destination type"});

  // A sibling that is not a dictionary ends the list, and a chain that runs back into itself ends
  // too instead of filling the list forever. The entries read before that point are kept.
  struct Case {
    const char* file;
    int entries;
  } cases[] = {{"outline-next-nondict.pdf", 2}, {"outline-cycle.pdf", 3}, {"classic.pdf", 2}};
  for (const auto& c : cases) {
    DocPtr d = openFixture(c.file);
    ASSERT_TRUE(d->ok) << c.file;
    ASSERT_NE(d->outline->entries, nullptr) << c.file;
    EXPECT_EQ(d->outline->entries->length(), c.entries) << c.file;
  }
  DocPtr none = openFixture("pages-attributes.pdf");
  // A document without an outline still has an outline object; its null entries list is what tells
  // the two apart.
  EXPECT_EQ(none->outline->entries, nullptr);
}

}  // namespace
