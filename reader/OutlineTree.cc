/*
 * Reads a chain of PDF outline items into a list of entries. The OutlineTree constructor takes the
 * raw First and Last values, and readEntryChain follows Next from item to item, fetching each
 * object and building an OutlineEntry from it. An entry decodes its title, builds its action and
 * keeps its own First, Last and Next unresolved, which leaves its children unread. Repeated items,
 * too many items and overlong titles end the chain or shorten a title, and the entries listed
 * before a stop are kept.
 */
#include "reader/OutlineTree.h"

#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "foundation/PtrList.h"
#include "reader/LinkAction.h"
#include "reader/XrefResolver.h"

namespace {

// PDFDocEncoding to Unicode; 0 where the encoding leaves a code undefined (and for the
// control codes).
const uint16_t kPdfDocEncoding[256] = {
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0x02d8, 0x02c7,
    0x02c6, 0x02d9, 0x02dd, 0x02db, 0x02da, 0x02dc, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002a, 0x002b, 0x002c, 0x002d, 0x002e, 0x002f, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003a, 0x003b, 0x003c, 0x003d, 0x003e, 0x003f, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004a, 0x004b, 0x004c, 0x004d,
    0x004e, 0x004f, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005a,
    0x005b, 0x005c, 0x005d, 0x005e, 0x005f, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006a, 0x006b, 0x006c, 0x006d, 0x006e, 0x006f, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007a, 0x007b, 0x007c, 0x007d, 0x007e, 0,      0x2022, 0x2020,
    0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203a, 0x2212, 0x2030, 0x201e, 0x201c, 0x201d,
    0x2018, 0x2019, 0x201a, 0x2122, 0xfb01, 0xfb02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017d, 0x0131, 0x0142,
    0x0153, 0x0161, 0x017e, 0,      0x20ac, 0x00a1, 0x00a2, 0x00a3, 0x00a4, 0x00a5, 0x00a6, 0x00a7, 0x00a8,
    0x00a9, 0x00aa, 0x00ab, 0x00ac, 0,      0x00ae, 0x00af, 0x00b0, 0x00b1, 0x00b2, 0x00b3, 0x00b4, 0x00b5,
    0x00b6, 0x00b7, 0x00b8, 0x00b9, 0x00ba, 0x00bb, 0x00bc, 0x00bd, 0x00be, 0x00bf, 0x00c0, 0x00c1, 0x00c2,
    0x00c3, 0x00c4, 0x00c5, 0x00c6, 0x00c7, 0x00c8, 0x00c9, 0x00ca, 0x00cb, 0x00cc, 0x00cd, 0x00ce, 0x00cf,
    0x00d0, 0x00d1, 0x00d2, 0x00d3, 0x00d4, 0x00d5, 0x00d6, 0x00d7, 0x00d8, 0x00d9, 0x00da, 0x00db, 0x00dc,
    0x00dd, 0x00de, 0x00df, 0x00e0, 0x00e1, 0x00e2, 0x00e3, 0x00e4, 0x00e5, 0x00e6, 0x00e7, 0x00e8, 0x00e9,
    0x00ea, 0x00eb, 0x00ec, 0x00ed, 0x00ee, 0x00ef, 0x00f0, 0x00f1, 0x00f2, 0x00f3, 0x00f4, 0x00f5, 0x00f6,
    0x00f7, 0x00f8, 0x00f9, 0x00fa, 0x00fb, 0x00fc, 0x00fd, 0x00fe, 0x00ff,
};

}  // namespace

// Values are resolved through the dictionary's own resolver.
OutlineEntry::OutlineEntry(PdfDict* dict, XrefResolver*) : title(nullptr), titleLength(0), action(nullptr) {
  PdfValue v;
  if (dict->lookupValue("Title", &v)->isString()) {
    const ByteString* s = v.stringValue();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s->text());
    int n = s->length();
    // The bytes fe ff mark big-endian UTF-16; without them each byte is a PDFDocEncoding code. An
    // odd last byte is dropped: 7 bytes hold the mark and 2 units.
    bool utf16 = n >= 2 && b[0] == 0xfe && b[1] == 0xff;
    titleLength = utf16 ? (n - 2) / 2 : n;
    if (titleLength > limits::kMaxOutlineTitleLength) {
      reportError(-1, "Outline title too long (limit %d characters)", limits::kMaxOutlineTitleLength);
      titleLength = limits::kMaxOutlineTitleLength;
    }
    // An empty or missing title leaves title null and titleLength 0.
    if (titleLength > 0) {
      title = static_cast<uint32_t*>(memAllocN(titleLength, sizeof(uint32_t)));
      for (int i = 0; i < titleLength; ++i) {
        // In UTF-16 the high byte comes first, so 20 ac gives 0x20ac. A code the table leaves
        // undefined becomes 0 but keeps its place, so titleLength still holds.
        title[i] = utf16 ? (uint32_t(b[2 + 2 * i]) << 8) | b[3 + 2 * i] : kPdfDocEncoding[b[i]];
      }
    }
  }
  v.release();

  // Dest wins over A. When Dest is present but invalid, A is not tried and action is null.
  if (!dict->lookupValue("Dest", &v)->isNull()) {
    action = LinkAction::fromDestination(v);
  } else {
    v.release();
    if (!dict->lookupValue("A", &v)->isNull()) action = LinkAction::fromActionDictionary(v);
  }
  v.release();

  // Read raw so that the references survive: readEntryChain needs object numbers to fetch items
  // and to tell them apart.
  dict->lookupRaw("First", &firstChild);
  dict->lookupRaw("Last", &lastChild);
  dict->lookupRaw("Next", &nextSibling);
  // Only a positive integer Count marks the item as open; a negative, zero or missing one leaves
  // it closed.
  startsOpen = dict->lookupValue("Count", &v)->isInt() && v.intValue() > 0;
  v.release();
}

OutlineEntry::~OutlineEntry() {
  memFree(title);
  delete action;
  firstChild.release();
  lastChild.release();
  nextSibling.release();
}

OutlineTree::OutlineTree(const PdfValue& outlines, XrefResolver* xref) : entries(nullptr) {
  // entries stays null when there is no outline dictionary, while a dictionary with no usable
  // First gives an empty list.
  if (!outlines.isDict()) return;
  PdfValue first, last;
  outlines.dictValue()->lookupRaw("First", &first);
  outlines.dictValue()->lookupRaw("Last", &last);
  entries = readEntryChain(first, last, xref);
  first.release();
  last.release();
}

OutlineTree::~OutlineTree() {
  if (!entries) return;
  // The list holds plain pointers, so the entries are deleted one by one before it.
  for (int i = 0; i < entries->length(); ++i) delete entries->getAs<OutlineEntry>(i);
  delete entries;
}

// The chain ends at Last, at a Next that is no reference, at an object that is no
// dictionary, and at an item already read (a Next chain that runs back on itself).
PtrList* OutlineTree::readEntryChain(const PdfValue& first, const PdfValue& last, XrefResolver* xref) {
  PtrList* list = new PtrList();
  unsigned char* seen = nullptr;
  // One flag byte per object number, used to notice an item that comes round again.
  if (xref->size > 0) {
    seen = static_cast<unsigned char*>(memAlloc(xref->size));
    std::memset(seen, 0, xref->size);
  }
  int64_t titleBytes = 0;
  PdfValue current;
  first.copyTo(&current);
  while (current.isRef()) {
    ObjRef ref = current.refValue();
    // The range test must come before the look into seen, which is null when size is not positive.
    if (ref.num < 0 || ref.num >= xref->size || seen[ref.num]) break;
    seen[ref.num] = 1;
    if (list->length() >= limits::kMaxOutlineItems) {
      reportError(-1, "Outline has too many items (limit %d)", limits::kMaxOutlineItems);
      break;
    }
    PdfValue item;
    if (!xref->fetchObject(ref.num, ref.gen, &item)->isDict()) {
      item.release();
      break;
    }
    OutlineEntry* entry = new OutlineEntry(item.dictValue(), xref);
    item.release();
    titleBytes += entry->titleLength;
    if (titleBytes > limits::kMaxOutlineTitleBytes) {
      reportError(-1, "Outline titles too long (limit %lld bytes)", static_cast<long long>(limits::kMaxOutlineTitleBytes));
      // The entry is not in the list yet, so nothing else would delete it.
      delete entry;
      break;
    }
    list->push(entry);
    // Tested after the push so that the Last item itself is listed; number and generation must
    // both match.
    if (last.isRef() && last.refNum() == ref.num && last.refGen() == ref.gen) break;
    current.release();
    // item is already released, so the next reference comes from the value the entry kept.
    entry->nextSibling.copyTo(&current);
  }
  current.release();
  memFree(seen);
  return list;
}
