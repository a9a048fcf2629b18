/*
 * Opens a classic PDF and looks up its pages. Open checks the header, finds the last "startxref"
 * and puts the io on the section it names; XrefTable reads the sections from that position, and
 * loadTrailerAndPages then resolves the catalog and the page tree's root and sizes pageCache with
 * empty slots. FindPage fills those slots on demand, replacing references in the tree with the
 * loaded objects as it goes. The steps share one io position, so a step either seeks first or
 * relies on where the previous one stopped.
 */
#include "pdfwriter/Document.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "foundation/Limits.h"
#include "pdfwriter/ObjectParser.h"
#include "reader/StandardFontData.h"

namespace PdfParser {

namespace {

const char kNoXref[] = "Cross reference table does not begin with 'xref', object cannot be created.";
const char kNoTrailer[] = "Cross reference table does not have a trailer, object cannot be created.";
const char kEmptyTable[] = "Cross reference table is empty, object cannot be created.";
const char kBadPages[] = "Document has a bad /Pages tree.";
const char kBadCount[] = "Document has a bad /Count in the /Pages tree.";
const char kNoRoot[] = "Document does not have a /Root dictionary.";

bool isDigit(int c) { return c >= '0' && c <= '9'; }

int64_t tell(BaseIO& io) {
  const int64_t p = io.Seek(0, kSeekCurrent);
  return p < 0 ? 0 : p;
}

// The leading decimal number of a text (digits only, at most 18 of them).
int64_t leadingNumber(const unsigned char* b, int64_t n, int64_t* digits) {
  // Eighteen digits stay below the int64_t maximum of about 9.2e18, so v cannot overflow. Text
  // without a leading digit gives 0 with *digits 0, which tells it apart from a written 0.
  int64_t v = 0, i = 0;
  while (i < n && i < 18 && isDigit(b[i])) v = v * 10 + (b[i++] - '0');
  if (digits) *digits = i;
  return v;
}

// A subsection header "first count" after white space at the io's position (within the next
// 20 bytes); the io is left after the white space that follows count. False when no digit
// starts it (the io is then on the first byte after the white space).
bool readSubsectionHeader(BaseIO& io, int64_t* first, int64_t* count) {
  unsigned char b[20];
  SkipWhitespace(io);  // blank lines between subsections and before "trailer" are allowed
  const int64_t at = tell(io);
  const int64_t got = io.Read(b, 20);
  io.Seek(at, kSeekStart);
  if (got < 20 || !isDigit(b[0])) return false;
  // For "0 6" and a line end, i moves to 1 past the first number, to 2 past the blank and to 3
  // past the 6; the io then skips the line end and stands on the first entry. Digits after the
  // eighteenth are stepped over without entering the value.
  int64_t i = 0;
  *first = leadingNumber(b, got, &i);
  while (i < got && isDigit(b[i])) ++i;
  while (i < got && b[i] == ' ') ++i;
  int64_t digits = 0;
  *count = leadingNumber(b + i, got - i, &digits);
  i += digits;
  while (i < got && isDigit(b[i])) ++i;
  io.Seek(at + i, kSeekStart);
  SkipWhitespace(io);
  return true;
}

bool isWholeCount(Object* o, int64_t* value) {
  Number* n = AsNumber(o);
  if (!n || !n->IsWhole() || n->Value() < 0) return false;
  *value = static_cast<int64_t>(n->Value());
  return true;
}

}  // namespace

// ---- XrefTable ----

XrefTable::XrefTable(BaseIO& io, int revision) {
  const int64_t start = tell(io);
  ResetReadBudget(io.Size());
  try {
    ReadSections(io, revision);
  } catch (...) {
    io.Seek(start, kSeekStart);
    throw;
  }
}

// The budget is the larger of the fixed minimum and the file size times the factor, so a small
// file still gets the minimum.
void XrefTable::ResetReadBudget(int64_t size) {
  readBudget = size > limits::kMinObjectModelReadBytes / limits::kObjectModelReadFactor
                   ? size * limits::kObjectModelReadFactor
                   : limits::kMinObjectModelReadBytes;
}

// Works in two passes. The first follows /Prev from the newest section back and records where the
// parts of each section lie; the second reads the entries from the oldest section in use to the
// newest, so that a later update's entry overwrites an earlier one.
void XrefTable::ReadSections(BaseIO& io, int revision) {
  struct Section {
    int64_t keyword;
    int64_t subsections;
    int64_t trailer;
    int64_t size;
  };
  std::vector<Section> chain;  // newest first
  std::set<int64_t> visited;
  const int64_t fileSize = io.Size();
  int64_t at = tell(io);
  for (;;) {
    // A /Prev that returns to an offset already read would go round for ever; the limit below ends
    // a chain that is merely too long.
    if (!visited.insert(at).second) throw std::string("Cross reference sections loop through /Prev.");
    if (static_cast<int>(chain.size()) >= limits::kMaxXrefSections) {
      throw std::string("Cross reference table has more than 4096 sections.");
    }
    io.Seek(at, kSeekStart);
    SkipWhitespace(io);
    Section s;
    s.keyword = tell(io);
    char word[20];
    if (io.Read(word, 20) != 20 || std::memcmp(word, "xref", 4) != 0) throw std::string(kNoXref);
    io.Seek(s.keyword + 4, kSeekStart);
    SkipWhitespace(io);
    s.subsections = tell(io);
    // The first pass only finds the trailer: every entry is exactly 20 bytes.
    int64_t first = 0, count = 0;
    while (readSubsectionHeader(io, &first, &count)) {
      // count can have 18 digits, and 20 times that would overflow. Capped at the file size the
      // product stays in range, and the skip still lands past the end of the file.
      const int64_t skip = std::min<int64_t>(count, fileSize) * 20;
      io.Seek(skip, kSeekCurrent);
    }
    s.trailer = tell(io);
    if (io.Read(word, 20) != 20 || std::memcmp(word, "trailer", 7) != 0) throw std::string(kNoTrailer);
    io.Seek(s.trailer + 7, kSeekStart);
    SkipWhitespace(io);
    // Held here so that the throws below free it. Just offsets and /Size outlive this loop;
    // loadTrailerAndPages reads the trailer in use again.
    std::unique_ptr<Dictionary> trailer(ReadDictionary(io));
    if (trailer->Get("/XRefStm")) throw std::string("Document has a hybrid cross-reference (/XRefStm).");
    if (trailer->Get("/Encrypt")) throw std::string("Document is encrypted.");
    // A missing or unusable /Size is tolerated in a section unless it turns out to be the newest
    // one in use, where it is refused below.
    s.size = -1;
    int64_t size = 0;
    if (isWholeCount(trailer->Get("/Size"), &size)) s.size = size;
    chain.push_back(s);
    int64_t prev = 0;
    Number* p = AsNumber(trailer->Get("/Prev"));
    if (!p) break;
    prev = p->Value() < 0 ? -1 : static_cast<int64_t>(p->Value());
    // A negative /Prev is taken as offset 0, which then has to hold a section like any other
    // offset.
    at = prev < 0 ? 0 : prev;
  }

  // The sections in use, oldest first: all of them, or those up to the revision asked for.
  const int total = static_cast<int>(chain.size());
  // With three sections, chain[2] is the oldest: revision 0 gives used 1 and starts from chain[2],
  // revision 1 gives used 2 and chain[1], and -1, 2 or anything higher gives used 3 and chain[0].
  const int used = revision >= 0 && revision < total ? revision + 1 : total;
  const Section& newest = chain[total - used];
  trailerOffset = newest.trailer;
  this->newest = used == total;
  if (newest.size <= 0) throw std::string(kEmptyTable);
  // Checked before the table is allocated, so that a false /Size cannot claim memory out of
  // proportion to the file.
  if (newest.size > limits::kMaxObjects || newest.size > fileSize) {
    throw std::string("Cross reference table has a bad /Size.");
  }
  // A number that no section lists keeps the default entry: offset 0, generation 0, not marked
  // free.
  entries.assign(static_cast<size_t>(newest.size), XrefEntry());
  const uint16_t sectionIndex = static_cast<uint16_t>(std::min(used - 1, 65535));
  for (int k = total - 1; k >= total - used; --k) {
    const Section& s = chain[k];
    sectionOffsets.push_back(s.keyword);
    io.Seek(s.subsections, kSeekStart);
    int64_t first = 0, count = 0;
    while (readSubsectionHeader(io, &first, &count)) {
      for (int64_t i = 0; i < count; ++i) {
        unsigned char e[20];
        if (io.Read(e, 20) != 20) throw std::string(kNoTrailer);
        const int64_t number = first + i;
        // The number may exceed an int, so it is clamped before the cast that the exception needs.
        if (number >= static_cast<int64_t>(entries.size())) throw ObjectRangeError(static_cast<int>(std::min<int64_t>(number, INT32_MAX)));
        XrefEntry& entry = entries[static_cast<size_t>(number)];
        // In "0000000017 00000 n" the offset 17 is read from byte 0 up to the blank, the
        // generation 0 from byte 11, and byte 17 holds the n or f.
        entry.offset = leadingNumber(e, 20, nullptr);
        entry.generation = static_cast<uint16_t>(leadingNumber(e + 11, 9, nullptr) & 0xFFFF);
        entry.section = sectionIndex;
        entry.free = e[17] == 'f';
      }
    }
  }
  io.Seek(trailerOffset, kSeekStart);
}

// ---- Document ----

Document::Document(BaseIO* source, int revision) : io(source) {
  try {
    Open(revision);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so whatever Open left is
    // released here.
    Close();
    throw;
  }
  // Built once opening has succeeded; the flag tells the destructor that there is a matching free
  // to do.
  buildBase14WidthTables();
  widthTables_ = true;
}

Document::~Document() {
  Close();
  if (widthTables_) freeBase14WidthTables();
}

void Document::Close() {
  delete trailer;
  trailer = nullptr;
  delete xref;
  xref = nullptr;
  // The page pointers are borrowed from the object tree under trailer, so they must go when it
  // does. With the members reset, a second Close does no harm; a failed Open called from the
  // constructor leads to one.
  pageCache.clear();
}

bool Document::Refuse(const std::string& message) {
  failure_ = message;
  return false;
}

bool Document::Editable() {
  // Drops the message of an earlier edit, so that one found later belongs to the edit at hand.
  failure_.clear();
  if (!IsOpen()) return Refuse("The document is not open.");
  if (!xref->newest) return Refuse("The document is open at an earlier revision, which is not edited.");
  return true;
}

bool Document::Open(int revision, std::unique_ptr<XrefTable> table) {
  // A kept table comes from this document as it was read: its header is the same and the
  // table knows where the newest section and trailer are, so neither is searched again.
  const bool kept = table && majorVersion >= 1 && minorVersion >= 0;
  // Saved before the reset to -1. When the header is read again, both numbers stay -1 until the
  // trailer and page tree have loaded.
  const int16_t keptMajor = majorVersion, keptMinor = minorVersion;
  Close();
  majorVersion = minorVersion = -1;
  if (!io) throw std::string("Document does not start with \"%PDF-X.X\".");
  if (kept) {
    majorVersion = keptMajor;
    minorVersion = keptMinor;
    return openWithTable(std::move(table));
  }

  // The header: "%PDF-" within the first 999 bytes, read as text.
  char head[1000];
  io->Seek(0, kSeekStart);
  int64_t got = io->Read(head, 999);
  // strstr needs the terminator; the read stops at 999 bytes to leave room for it.
  head[got > 0 ? got : 0] = '\0';
  const char* mark = std::strstr(head, "%PDF-");
  int64_t major = -1, minor = -1;
  if (mark) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(mark + 5);
    int64_t digits = 0;
    // For "%PDF-1.7", p starts at "1.7": major is 1 with one digit, p[1] is the dot, and minor is
    // 7. "%PDF-2" has no dot, so minor stays -1 and the file is refused.
    major = leadingNumber(p, static_cast<int64_t>(std::strlen(mark + 5)), &digits);
    if (digits == 0) major = -1;
    if (digits > 0 && p[digits] == '.') {
      int64_t minorDigits = 0;
      minor = leadingNumber(p + digits + 1, static_cast<int64_t>(std::strlen(mark + 5 + digits + 1)), &minorDigits);
      if (minorDigits == 0) minor = -1;
    }
  }
  if (major < 1 || minor < 0 || major > INT16_MAX || minor > INT16_MAX) {
    throw std::string("Document does not start with \"%PDF-X.X\".");
  }

  // The last "startxref" of the file, searched from the end. The search covers what
  // windows of 30 bytes stepping back 15 at a time from the end cover while they start
  // inside the file: everything but the first bytes, nothing in a file of 30 bytes or less.
  const int64_t size = io->Size();
  // For 100 bytes the windows start at 70, 55, 40, 25 and 10, and the formula gives 100 - (30 + 4
  // * 15) = 10. With 30 bytes or less, lowest is the size itself and nothing can match.
  const int64_t lowest = size > 30 ? size - (30 + (size - 31) / 15 * 15) : size;
  int64_t keyword = -1;
  constexpr int64_t kBlock = 64 * 1024;
  std::unique_ptr<char[]> block(new char[kBlock]);
  for (int64_t end = size; end > 0 && keyword < 0;) {
    const int64_t from = std::max<int64_t>(0, end - kBlock);
    io->Seek(from, kSeekStart);
    const int64_t n = io->Read(block.get(), end - from);
    // Starts at the last place where nine bytes fit and goes backwards, so the first match is the
    // last one in the file.
    for (int64_t i = n - 9; i >= 0 && from + i >= lowest; --i) {
      if (block[i] == 's' && std::memcmp(block.get() + i, "startxref", 9) == 0) {
        keyword = from + i;
        break;
      }
    }
    if (from <= lowest || n <= 0) break;
    end = from + 8;  // the next block overlaps this one by a keyword less one byte
  }
  if (keyword < 0) throw std::string("Document does not end with startxref<lf>xxxx<lf>%%EOF");
  io->Seek(keyword + 9, kSeekStart);
  SkipWhitespace(*io);
  unsigned char digits[30];
  got = io->Read(digits, 30);
  const int64_t sectionAt = leadingNumber(digits, got > 0 ? got : 0, nullptr);
  // XrefTable starts reading at the io's position, so this seek has to come before it is built.
  // Without digits after the keyword the offset is 0.
  io->Seek(sectionAt, kSeekStart);

  // The inner try turns a failed allocation while reading the table into a message. The outer one
  // passes strings on and replaces any other exception with a general message, closing the
  // document in both cases.
  try {
    try {
      if (table) {
        table->ResetReadBudget(io->Size());
        xref = table.release();
      } else {
        xref = new XrefTable(*io, revision);
      }
    } catch (const std::bad_alloc&) {
      throw std::string("Error allocating memory from the local heap.");
    }
    loadTrailerAndPages();
  } catch (const std::string&) {
    Close();
    throw;
  } catch (...) {
    Close();
    throw std::string("Unknow error encountered in Document::Document.");
  }
  majorVersion = static_cast<int16_t>(major);
  minorVersion = static_cast<int16_t>(minor);
  return true;
}

// The newest trailer (at the table's trailer offset), /Root, /Pages and /Count; messages
// thrown as strings.
void Document::loadTrailerAndPages() {
  io->Seek(xref->trailerOffset, kSeekStart);
  SkipWhitespace(*io);
  char word[7];
  if (io->Read(word, 7) != 7 || std::memcmp(word, "trailer", 7) != 0) {
    throw std::string("Document contains a bad trailer or trailer offset.");
  }
  SkipWhitespace(*io);
  // Stored in the member at once, so that the callers' Close frees it if a check below throws.
  trailer = ReadDictionary(*io);
  // ReadSections makes this check too, but it does not run when a kept table is reused.
  if (trailer->Get("/Encrypt")) throw std::string("Document is encrypted.");

  // A reference that cannot be loaded passes its message on; a missing entry or one of
  // the wrong kind has its own.
  auto load = [&](Object** slot, const char* missing) {
    std::string error;
    bool isFree = false;
    if (!slot) throw std::string(missing);
    if (!ResolveReference(*io, *xref, slot, &error, &isFree)) throw isFree || error.empty() ? std::string(missing) : error;
  };
  // Slot gives the place where the reference is stored, and load puts the object there. Each step
  // needs the one before: /Pages is looked up in the loaded catalog, /Count in the loaded /Pages.
  Object** root = trailer->Slot("/Root");
  load(root, kNoRoot);
  if (!AsDictionary(*root)) throw std::string(kNoRoot);
  Object** pages = AsDictionary(*root)->Slot("/Pages");
  load(pages, kBadPages);
  if (!AsDictionary(*pages)) throw std::string(kBadPages);
  Object** count = AsDictionary(*pages)->Slot("/Count");
  load(count, kBadCount);
  int64_t n = 0;
  // A count above the number of table entries is refused before pageCache is sized by it.
  if (!isWholeCount(*count, &n) || n > static_cast<int64_t>(xref->entries.size())) throw std::string(kBadCount);
  // A null slot means that the page has not been looked up yet.
  pageCache.assign(static_cast<size_t>(n), nullptr);
}

bool Document::openWithTable(std::unique_ptr<XrefTable> table) {
  try {
    // Nothing the table's entries counted is loaded any more.
    for (XrefEntry& e : table->entries) e.loads = 0;
    // The objects are about to be read afresh, so the budget starts again, measured on the file's
    // present size.
    table->ResetReadBudget(io->Size());
    xref = table.release();
    loadTrailerAndPages();
  } catch (const std::string&) {
    Close();
    throw;
  } catch (...) {
    Close();
    throw std::string("Unknow error encountered in Document::Document.");
  }
  return true;
}

Dictionary* Document::RootNode() {
  if (!trailer) return nullptr;
  // Get does not load anything here; it finds dictionaries because loadTrailerAndPages has already
  // replaced both references with their objects.
  Dictionary* catalog = AsDictionary(trailer->Get("/Root"));
  return catalog ? AsDictionary(catalog->Get("/Pages")) : nullptr;
}

bool Document::Resolve(Object** slot, bool* freeEntry) {
  if (!slot || !*slot || !(*slot)->IsReference()) {  // already loaded
    if (freeEntry) *freeEntry = false;
    return true;
  }
  std::string error;
  if (ResolveReference(*io, *xref, slot, &error, freeEntry)) return true;
  // The message can be empty, in which case FindPage gives its own wording instead.
  failure_ = error;
  return false;
}

Dictionary* Document::FindPage(int n, std::vector<Dictionary*>* path, std::string* why) {
  auto refuse = [&](const std::string& message) -> Dictionary* {
    if (why) *why = message;
    return nullptr;
  };
  // A part of the tree that cannot be loaded says why; one that loads but is not a tree
  // node is a bad tree.
  auto unloadable = [&](const char* otherwise) -> Dictionary* { return refuse(failure_.empty() ? otherwise : failure_); };
  // Cleared so that unloadable cannot report a message left from an earlier call.
  failure_.clear();
  if (n < 1 || n > PageCount()) {
    return refuse("Page " + std::to_string(n) + " is not in the document (it has " + std::to_string(PageCount()) +
                  " page" + (PageCount() == 1 ? "" : "s") + ").");
  }
  // A caller that wants the path needs the walk itself, even when the page is already known.
  if (pageCache[n - 1] && !path) return pageCache[n - 1];
  Dictionary* node = RootNode();
  if (!node) return refuse(kBadPages);
  std::set<int> visited;
  // Object number 0 is not recorded, as it identifies no object; the depth limit covers nodes
  // without a number.
  if (node->objectNumber) visited.insert(node->objectNumber);
  // The page's position among those not yet passed. For page 5 under nodes counting 3 and 4, the
  // first is passed, leaving 2, and the walk goes down into the second to find its second page.
  int64_t remaining = n;
  for (int depth = 0;; ++depth) {
    if (path) path->push_back(node);
    Object** kids = node->Slot("/Kids");
    if (!kids) return refuse(kBadPages);
    if (!Resolve(kids)) return unloadable(kBadPages);
    if (!AsArray(*kids)) return refuse(kBadPages);
    Array* list = AsArray(*kids);
    Dictionary* next = nullptr;
    // Taken by reference, so that Resolve stores the loaded kid in the array and later walks find
    // it there.
    for (Object*& slot : list->items) {
      if (!Resolve(&slot)) return unloadable(kBadPages);
      Dictionary* kid = AsDictionary(slot);
      if (!kid) return refuse(kBadPages);
      Object** type = kid->Slot("/Type");
      if (!type) return refuse(kBadPages);
      if (!Resolve(type)) return unloadable(kBadPages);
      Name* typeName = AsName(*type);
      // Any other /Type is treated as a page and counts as one, whatever its name.
      const bool isNode = typeName && typeName->text == "/Pages";
      int64_t weight = 1;
      if (isNode) {
        Object** count = kid->Slot("/Count");
        if (!count) return refuse(kBadCount);
        if (!Resolve(count)) return unloadable(kBadCount);
        if (!isWholeCount(*count, &weight)) return refuse(kBadCount);
      }
      // remaining is at least 1 here, so a node with /Count 0 is passed over and not entered.
      if (remaining <= weight) {
        if (!isNode) {
          pageCache[n - 1] = kid;
          return kid;
        }
        next = kid;
        break;
      }
      remaining -= weight;
    }
    if (!next) {
      return refuse("Page " + std::to_string(n) + " is not in the page tree, whose /Count claims more pages.");
    }
    if (depth + 1 >= limits::kMaxPageTreeDepth) return refuse("Document has a /Pages tree deeper than 64 levels.");
    // Only nodes the walk enters are recorded, so meeting one again means that it lies beneath
    // itself.
    if (next->objectNumber && !visited.insert(next->objectNumber).second) {
      return refuse("Document has a /Pages tree that contains itself.");
    }
    node = next;
  }
}

bool Document::GetPage(int n) {
  // FindPage returns its reason through why, and failure_ may by then hold nothing or just the
  // loading error, so the full reason is stored here.
  std::string why;
  if (FindPage(n, nullptr, &why)) return true;
  failure_ = why;
  return false;
}

}  // namespace PdfParser
