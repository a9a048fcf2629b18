/*
 * Writes an open, unencrypted document out afresh as one classic PDF file with a single
 * cross-reference table, keeping the objects reachable from the catalog and the information
 * dictionary. Objects are fetched once into a table of held values, numbered in the order a walk
 * from the trailer reaches them, then written in that order with their references renumbered. An
 * optional font pass puts TrueType programs into simple standard fonts; it edits the held values
 * in place, so it has to run before the write, which numbers what it finds. The first refusal
 * recorded stops the work, and its reason and message are what the caller sees.
 */
#include "pdfwriter/EngineRewriter.h"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "fontfile/FoFiTrueType.h"
#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "interp/Gfx8BitFont.h"
#include "reader/DisplayFontParam.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineDocument.h"
#include "reader/EngineSettings.h"
#include "reader/MemStream.h"
#include "reader/PdfLexer.h"
#include "reader/StandardFontAliases.h"
#include "reader/StandardFontData.h"
#include "reader/Stream.h"
#include "reader/ValueParser.h"
#include "reader/XrefResolver.h"

// One container being walked by the numbering: an array or a dictionary, and the index of
// the next element to look at.
struct WalkFrame {
  // One of array and dict is set and the other null. Both are borrowed from values that stay held
  // for the whole walk, so a frame releases nothing.
  PdfArray* array;
  PdfDict* dict;
  // True for the dictionary of a stream, whose Length entry the walk skips.
  bool streamDict;
  int index;
};

namespace {

// The largest offset a classic table line holds (ten digits).
constexpr int64_t kMaxTableOffset = 9999999999LL;
constexpr int kCopyBlock = 64 * 1024;

// Watches the error reporter while a stream is decoded: any report means the decoded
// bytes may be cut or wrong. Reports still reach whoever listened before.
class DecodeErrorWatch {
 public:
  // Installing the hook also fetches the previous listener, which the destructor puts back.
  // Watches therefore have to end in the reverse order of their making, as scoped objects do.
  DecodeErrorWatch() { setErrorHook(&DecodeErrorWatch::hook, this, &previous_, &previousData_); }
  ~DecodeErrorWatch() { setErrorHook(previous_, previousData_); }
  DecodeErrorWatch(const DecodeErrorWatch&) = delete;
  DecodeErrorWatch& operator=(const DecodeErrorWatch&) = delete;
  bool seen() const { return seen_; }

 private:
  // While the watch is installed it is the listener itself, so without an earlier one it prints
  // the report, unless errors are quiet. A negative pos means that no position is known and is
  // left out of the text.
  static void hook(void* data, int64_t pos, const char* message) {
    DecodeErrorWatch* w = static_cast<DecodeErrorWatch*>(data);
    w->seen_ = true;
    if (w->previous_) {
      w->previous_(w->previousData_, pos, message);
    } else if (!errorQuiet()) {
      if (pos >= 0) {
        std::fprintf(stderr, "Error (%lld): %s\n", static_cast<long long>(pos), message);
      } else {
        std::fprintf(stderr, "Error: %s\n", message);
      }
    }
  }
  ErrorHook previous_ = nullptr;
  void* previousData_ = nullptr;
  bool seen_ = false;
};

// zlib's deflate at the default level into a growing buffer.
class FlateBuffer {
 public:
  FlateBuffer() {
    // Zeroed allocator fields tell zlib to use its own allocation functions, and deflateInit reads
    // them.
    std::memset(&z_, 0, sizeof z_);
    ok_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION) == Z_OK;
    // Kept apart from ok_, which a later deflate error clears: the destructor still has to call
    // deflateEnd for a stream that was started.
    started_ = ok_;
  }
  ~FlateBuffer() {
    if (started_) deflateEnd(&z_);
  }
  FlateBuffer(const FlateBuffer&) = delete;
  FlateBuffer& operator=(const FlateBuffer&) = delete;

  // All n bytes are consumed before this returns true, so the caller may reuse its block.
  // Compressed output can still be pending inside zlib until finish.
  bool add(const unsigned char* data, size_t n) { return run(data, n, Z_NO_FLUSH); }
  bool finish() { return run(nullptr, 0, Z_FINISH); }
  // The compressed data once finish has returned true; before that the buffer is larger than the
  // used_ bytes that are filled.
  const std::vector<unsigned char>& bytes() const { return out_; }

 private:
  bool run(const unsigned char* data, size_t n, int flush) {
    if (!ok_) return false;
    z_.next_in = const_cast<unsigned char*>(data);
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
      // At least 16384 free bytes are kept for each deflate call. The buffer starts at 65536 and
      // doubles: with 50000 bytes used, 15536 are free, so it grows to 131072.
      if (out_.size() - used_ < 16384) out_.resize(out_.size() < 65536 ? 65536 : out_.size() * 2);
      z_.next_out = out_.data() + used_;
      z_.avail_out = static_cast<uInt>(out_.size() - used_);
      int r = deflate(&z_, flush);
      used_ = out_.size() - z_.avail_out;
      // Comes only from Z_FINISH. The spare room is cut off here so that the size of the vector is
      // the length of the stream.
      if (r == Z_STREAM_END) {
        out_.resize(used_);
        return true;
      }
      // Z_BUF_ERROR only says that no progress was possible this time, so the loop goes round
      // again with more room. Other codes are final, and ok_ makes later calls fail too.
      if (r != Z_OK && r != Z_BUF_ERROR) {
        ok_ = false;
        return false;
      }
      if (flush == Z_NO_FLUSH && z_.avail_in == 0) return true;
    }
  }

  z_stream z_;
  std::vector<unsigned char> out_;
  size_t used_ = 0;
  bool ok_;
  bool started_;
};

bool isNameIn(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (std::strcmp(name, n) == 0) return true;
  }
  return false;
}

// The filters a stream dictionary names (Filter, or F when it is a name or an array of
// names, as the engine reads it); false when an entry is no name.
bool filterNames(PdfDict* dict, std::vector<std::string>* names, bool* inF) {
  ScopedValue filter;
  dict->lookupValue("Filter", filter.ptr());
  *inF = false;
  if (filter->isNull()) {
    dict->lookupValue("F", filter.reset());
    // A string or dictionary under F is a file specification. inF then stays false, which is how
    // writeStream recognises data kept outside the file.
    if (!filter->isName() && !filter->isArray()) return true;  // no filter (F may name a file)
    *inF = true;
  }
  if (filter->isName()) {
    names->push_back(filter->nameText());
    return true;
  }
  if (filter->isArray()) {
    for (int i = 0; i < filter->arrayValue()->length(); ++i) {
      ScopedValue item;
      // Names found before the bad entry stay in the list; on false the caller keeps the stored
      // bytes, so they do no harm.
      if (!filter->arrayValue()->itemAt(i, item.ptr())->isName()) return false;
      names->push_back(item->nameText());
    }
    return true;
  }
  // A Filter of some other type ends here with false, and the stream is then copied as stored.
  return filter->isNull();
}

// The dictionary hands back the value it replaced, and that one is released and its memory freed
// here. The new value passes to the dictionary, so callers do not release it.
void setEntry(PdfDict* dict, const char* key, const PdfValue& value) {
  if (PdfValue* old = dict->setEntry(key, value)) {
    old->release();
    memFree(old);
  }
}

// A dictionary read from a file may hold a key twice; the engine uses the first entry, so
// only that one is written (other readers take the last).
class DistinctKeys {
 public:
  explicit DistinctKeys(PdfDict* dict) : dict_(dict) {}
  // True for the first entry with its key: for the keys A, B, A the answers are true, true, false.
  // Beyond 16 entries the answer comes from the keys seen so far, so indexes have to be asked in
  // rising order and once each.
  bool first(int index) {
    const char* key = dict_->keyAt(index);
    // Up to 16 entries are compared pairwise, at most 120 comparisons for a whole dictionary,
    // without filling the set.
    if (dict_->length() <= 16) {
      for (int j = 0; j < index; ++j) {
        if (std::strcmp(dict_->keyAt(j), key) == 0) return false;
      }
      return true;
    }
    return seen_.insert(key).second;
  }

 private:
  PdfDict* dict_;
  std::unordered_set<std::string> seen_;
};

bool writeAll(FILE* out, const void* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, out) == n; }

// A copy of a value whose arrays and dictionaries are new (streams stay shared).
void deepCopy(const PdfValue& v, PdfValue* out, XrefResolver* xref, int depth) {
  // References are copied and not followed, so depth counts direct nesting alone. Past the limit
  // the value is copied as a leaf, which bounds the recursion.
  if (depth > limits::kMaxValueNesting + 1) {
    v.copyTo(out);
    return;
  }
  if (v.isArray()) {
    out->makeArray(xref);
    for (int i = 0; i < v.arrayValue()->length(); ++i) {
      PdfValue e;
      deepCopy(v.arrayValue()->rawRef(i), &e, xref, depth + 1);
      out->arrayValue()->append(e);
    }
  } else if (v.isDict()) {
    out->makeDict(xref);
    for (int i = 0; i < v.dictValue()->length(); ++i) {
      PdfValue e;
      deepCopy(v.dictValue()->rawRef(i), &e, xref, depth + 1);
      // The key is copied along with the value because ensureOwned releases the source dictionary
      // afterwards.
      out->dictValue()->appendEntryCopyKey(v.dictValue()->keyAt(i), e);
    }
  } else {
    v.copyTo(out);
  }
}

}  // namespace

const char* rewriteRefusalName(RewriteRefusal refusal) {
  switch (refusal) {
    case RewriteRefusal::none:
      return "none";
    case RewriteRefusal::notOpen:
      return "not-open";
    case RewriteRefusal::encrypted:
      return "encrypted";
    case RewriteRefusal::unreadableObject:
      return "unreadable-object";
    case RewriteRefusal::noCatalog:
      return "no-catalog";
    case RewriteRefusal::noPages:
      return "no-pages";
    case RewriteRefusal::tooLarge:
      return "too-large";
    case RewriteRefusal::writeFailed:
      return "write-failed";
    case RewriteRefusal::compressFailed:
      return "compress-failed";
    case RewriteRefusal::fileFailed:
      return "file-failed";
    case RewriteRefusal::checkFailed:
      return "check-failed";
  }
  // Reached by a value outside the enumeration.
  return "unknown";
}

EngineRewriter::EngineRewriter(EngineDocument* doc)
    : doc_(doc), xref_(doc ? doc->xref : nullptr), nextAdded_(xref_ ? xref_->size : 0) {
  // slots_ is indexed by old object number. Added objects are numbered from the table's size on,
  // so they cannot collide with the file's: with a size of 50 the file has 0 to 49 and the first
  // added object is 50.
  slots_.resize(static_cast<size_t>(nextAdded_ > 0 ? nextAdded_ : 0));
}

EngineRewriter::~EngineRewriter() {
  // This body runs before the members are destroyed, so the streams over embedded font programs
  // are released while programs_ still owns their bytes.
  for (auto& entry : held_) entry.second.value.release();
  held_.clear();
  // Values taken early from an object stream that hold never asked for.
  for (auto& entry : prefetched_) entry.second.release();
}

void EngineRewriter::refuse(RewriteRefusal why, const std::string& text) {
  // The first reason stays. Callers further up may report a general write failure after a precise
  // refusal without hiding it.
  if (refusal_ != RewriteRefusal::none) return;
  refusal_ = why;
  message_ = text;
}

bool EngineRewriter::checkDocument() {
  // A refusal from the font pass also stops a later write here.
  if (refusal_ != RewriteRefusal::none) return false;
  if (!doc_ || !doc_->ok || !xref_ || !xref_->ok || !doc_->catalog || !doc_->catalog->ok) {
    refuse(RewriteRefusal::notOpen, "the document did not open");
    return false;
  }
  // Raw copies would keep their encrypted bytes and strings would come out in clear.
  ScopedValue encrypt;
  // The trailer is asked as well as the resolver's flag, so any Encrypt entry that is not null
  // counts.
  if (xref_->encrypted ||
      (xref_->trailer.isDict() && !xref_->trailer.dictValue()->lookupValue("Encrypt", encrypt.ptr())->isNull())) {
    refuse(RewriteRefusal::encrypted, "the document is encrypted");
    return false;
  }
  // Without a page the engine can read there is no document a classic file could hold.
  if (doc_->pageCount() <= 0) {
    refuse(RewriteRefusal::noPages, "the document has no pages");
    return false;
  }
  return true;
}

// Tells whether a reference names an object at all. It reads only the tables, so true does not
// mean that the object can be parsed.
bool EngineRewriter::inUse(int32_t num, int32_t gen) const {
  if (num >= xref_->size && num < nextAdded_) return gen == 0 && held_.count(num) != 0;
  // Number 0 is the head of the free list and never an object.
  if (num <= 0 || num >= xref_->size) return false;
  const XrefSlot& slot = xref_->slots[num];
  if (slot.kind == xrefInFile) return slot.offset >= 0 && gen == slot.generation;
  // For an object in an object stream the slot's fields mean something else: offset is the number
  // of the object stream and generation the index inside it. The object's own generation is 0 by
  // definition.
  if (slot.kind == xrefInObjectStream) return gen == 0;
  return false;
}

// Takes over the value, which the destructor releases; the caller may go on using its dictionary
// but must not release it. Marking it owned keeps ensureOwned from copying it.
int32_t EngineRewriter::addObject(const PdfValue& value) {
  int32_t num = nextAdded_++;
  Held& h = held_[num];
  h.value = value;
  h.gen = 0;
  h.owned = true;
  // The numbering indexes slots_ by old number, so the table grows with each added object.
  slots_.resize(static_cast<size_t>(nextAdded_));
  return num;
}

// Separates an object whose value really is null from one that could not be read, since
// fetchObject gives null for both. It is meant to be called right after that fetch, while the
// object's stream is still the cached one, and for objects of the file only.
bool EngineRewriter::storedAsNull(int32_t num, int32_t gen) {
  const XrefSlot& slot = xref_->slots[num];
  if (slot.kind == xrefInObjectStream) {
    // The object stream is the last one parsed; the object is there and its value null.
    PackedObjectStream* packed = xref_->cachedObjectStream;
    if (!packed || packed->number() != slot.offset) return false;
    for (int32_t i = 0; i < packed->count(); ++i) {
      if (packed->numberAt(i) == num) return true;
    }
    return false;
  }
  // In the file: "num gen obj" followed by the keyword null, or by nothing at all.
  int64_t pos = int64_t(xref_->start) + slot.offset;
  // The substream takes a 32-bit position, so an object further on counts as not confirmed.
  if (pos > UINT32_MAX) return false;
  ScopedValue none;
  none->makeNull();
  Stream* sub = xref_->stream->makeSubStream(static_cast<uint32_t>(pos), false, 0, none.get());
  none->makeNone();
  if (!sub) return false;
  ValueParser parser(xref_, new PdfLexer(xref_, sub), false);
  ScopedValue n, g, obj, value;
  // Four tokens decide: "12 0 obj null" and "12 0 obj endobj" both count as a stored null for
  // object 12, generation 0. Another number, generation or keyword means that the offset does not
  // lead to this object.
  parser.readValue(n.ptr(), true);
  parser.readValue(g.ptr(), true);
  parser.readValue(obj.ptr(), true);
  parser.readValue(value.ptr(), true);
  return n->isInt() && n->intValue() == num && g->isInt() && g->intValue() == gen && obj->isCommandEqual("obj") &&
         (value->isNull() || value->isCommandEqual("endobj"));
}

// Gives the one held copy of an object, fetching it on first use. A null result means that the
// reference names nothing or, with mustRead, that a refusal was recorded; callers tell the two
// apart by refusal_. With mustRead false an unreadable object leaves no trace, so the numbering
// can still refuse it later.
EngineRewriter::Held* EngineRewriter::hold(int32_t num, int32_t gen, bool mustRead) {
  if (!inUse(num, gen)) return nullptr;
  auto found = held_.find(num);
  if (found != held_.end()) return &found->second;
  PdfValue v;
  // A prefetched object was found in its object stream, so null is its value.
  bool present = false;
  auto early = prefetched_.find(num);
  if (early != prefetched_.end()) {
    v = early->second;
    // The value now belongs to v; left in the map it would be released twice.
    prefetched_.erase(early);
    present = true;
  } else {
    xref_->fetchObject(num, gen, &v);
    if (v.isNull()) present = storedAsNull(num, gen);
    // Done directly after the fetch, because the object stream just used is the one the resolver
    // has cached.
    if (num < xref_->size && xref_->slots[num].kind == xrefInObjectStream) prefetchObjectStream(num);
  }
  if (v.isNull() && !present) {
    if (mustRead) {
      refuse(RewriteRefusal::unreadableObject,
             "object " + std::to_string(num) + " " + std::to_string(gen) + " cannot be read");
    }
    return nullptr;
  }
  // The old file's object and cross-reference streams are structure, not content.
  if (v.isStream() && v.streamDict() && (v.streamDict()->isOfType("ObjStm") || v.streamDict()->isOfType("XRef"))) {
    // No refusal is set, so a reference to such a stream is counted as null by the numbering and
    // written as null.
    v.release();
    return nullptr;
  }
  // The value stays here until the destructor, except that ensureOwned may exchange it, so
  // pointers into it can be used across calls.
  Held& h = held_[num];
  h.value = v;
  h.gen = gen;
  return &h;
}

void EngineRewriter::prefetchObjectStream(int32_t num) {
  // The numbering meets the objects of one object stream in any order, and the resolver
  // keeps only the last few streams parsed: the other objects of this one are taken now,
  // while it is parsed, instead of parsing it again for each.
  const int32_t streamNum = xref_->slots[num].offset;
  PackedObjectStream* packed = xref_->cachedObjectStream;
  // If the fetch left a different object stream in the cache, or none, nothing is taken early and
  // each object is fetched on its own.
  if (!packed || packed->number() != streamNum) return;
  for (int32_t i = 0; i < packed->count(); ++i) {
    const int32_t other = packed->numberAt(i);
    if (other == num || other <= 0 || other >= xref_->size) continue;
    const XrefSlot& slot = xref_->slots[other];
    // The cross-reference slot has to name this stream and this very index. An object that a later
    // revision moved elsewhere still has its old value in here, and that one must not be taken.
    if (slot.kind != xrefInObjectStream || slot.offset != streamNum || slot.generation != i) continue;
    // Storing over an entry that exists would lose the value it owns.
    if (held_.count(other) || prefetched_.count(other)) continue;
    PdfValue v;
    packed->objectAt(i, other, &v);
    prefetched_[other] = v;
  }
}

// ---------------------------------------------------------------------------------------
// Numbering

bool EngineRewriter::numberReference(int32_t num, int32_t gen, std::vector<WalkFrame>* stack) {
  // An object gets its number before its contents are walked, so loops such as a page and its
  // Parent end at this test.
  if (num > 0 && num < nextAdded_ && slots_[num].newNumber > 0) {
    // Numbered already; under another generation the reference names nothing.
    if (slots_[num].gen != gen) ++stats_.nullReferences;
    return true;
  }
  Held* h = hold(num, gen, true);
  if (!h) {
    // A null from hold ends the walk only when it came with a refusal; otherwise the reference
    // simply names nothing.
    if (refusal_ != RewriteRefusal::none) return false;
    ++stats_.nullReferences;
    return true;
  }
  order_.push_back(num);
  // New numbers run from 1 in the order of discovery: if objects 87 and 12 are reached first, they
  // become 1 and 2. order_ at n - 1 thus gives the old number of the new object n, which write
  // relies on.
  slots_[num].newNumber = static_cast<int32_t>(order_.size());
  slots_[num].gen = gen;
  const PdfValue& v = h->value;
  if (v.isArray()) {
    stack->push_back({v.arrayValue(), nullptr, false, 0});
  } else if (v.isDict()) {
    stack->push_back({nullptr, v.dictValue(), false, 0});
  } else if (v.isStream() && v.streamDict()) {
    stack->push_back({nullptr, v.streamDict(), true, 0});
  }
  return true;
}

// Walks depth first with a stack of its own instead of recursion, so long chains of references do
// not use up the call stack. Direct containers are walked without getting a number. A second call
// goes on from the numbers already given.
bool EngineRewriter::collectReferencedObjects(const PdfValue& start) {
  std::vector<WalkFrame> stack;
  auto visit = [&](const PdfValue& v) -> bool {
    if (v.isRef()) return numberReference(v.refNum(), v.refGen(), &stack);
    if (v.isArray()) {
      stack.push_back({v.arrayValue(), nullptr, false, 0});
    } else if (v.isDict()) {
      stack.push_back({nullptr, v.dictValue(), false, 0});
    } else if (v.isStream() && v.streamDict()) {
      stack.push_back({nullptr, v.streamDict(), true, 0});
    }
    return true;
  };
  if (!visit(start)) return false;
  while (!stack.empty()) {
    WalkFrame& f = stack.back();
    if (f.array) {
      if (f.index >= f.array->length()) {
        stack.pop_back();
        continue;
      }
      // The index moves on before visit is called: visit may push a frame, which can move the
      // vector's storage and leave f dangling. The child itself lives in the array, not in the
      // stack.
      const PdfValue& child = f.array->rawRef(f.index++);
      if (!visit(child)) return false;
    } else {
      if (f.index >= f.dict->length()) {
        stack.pop_back();
        continue;
      }
      int i = f.index++;
      // A stream's Length is written direct, so an indirect one is not needed.
      if (f.streamDict && std::strcmp(f.dict->keyAt(i), "Length") == 0) continue;
      const PdfValue& child = f.dict->rawRef(i);
      if (!visit(child)) return false;
    }
  }
  return true;
}

// The new number of a reference, or 0 when it names nothing. The generation has to match: if
// object 5 was numbered as generation 0, the reference 5 1 R gives 0. Valid once the numbering is
// complete.
int32_t EngineRewriter::newNumberOf(const PdfValue& ref) const {
  int32_t num = ref.refNum();
  if (num <= 0 || num >= nextAdded_) return 0;
  const Slot& s = slots_[num];
  return s.newNumber > 0 && s.gen == ref.refGen() ? s.newNumber : 0;
}

// Builds a separate copy for output with the references renumbered, leaving the held value as it
// is. References are not followed, so the recursion goes only through direct nesting.
void EngineRewriter::walkDictionaryReferences(const PdfValue& source, PdfValue* out, int depth) {
  switch (source.type()) {
    case pvRef: {
      int32_t n = newNumberOf(source);
      if (n > 0) {
        // Every object is written with generation 0, whatever it had before.
        out->makeRef(n, 0);
      } else {
        out->makeNull();
      }
      return;
    }
    case pvArray: {
      if (depth > limits::kMaxValueNesting + 1) break;
      // The copy is only dumped and never looked things up in, so it needs no resolver.
      out->makeArray(nullptr);
      PdfArray* a = source.arrayValue();
      for (int i = 0; i < a->length(); ++i) {
        PdfValue e;
        walkDictionaryReferences(a->rawRef(i), &e, depth + 1);
        out->arrayValue()->append(e);
      }
      return;
    }
    case pvDict: {
      if (depth > limits::kMaxValueNesting + 1) break;
      out->makeDict(nullptr);
      PdfDict* d = source.dictValue();
      DistinctKeys keys(d);
      for (int i = 0; i < d->length(); ++i) {
        if (!keys.first(i)) continue;
        PdfValue e;
        walkDictionaryReferences(d->rawRef(i), &e, depth + 1);
        out->dictValue()->appendEntryCopyKey(d->keyAt(i), e);
      }
      return;
    }
    case pvBool:
    case pvInt:
    case pvReal:
    case pvString:
    case pvName:
    case pvNull:
      source.copyTo(out);
      return;
    default:
      // A token that is no value (a damaged object's), or a stream inside another value:
      // nothing a file can hold there, and whatever stood in for it could read otherwise.
      refuse(RewriteRefusal::unreadableObject, "object " + std::to_string(currentObject_.num) + " " +
                                                   std::to_string(currentObject_.gen) + " cannot be read");
      break;
  }
  // Reached for nesting past the limit and after a refusal. The caller appends the result either
  // way, so it must be a value; after a refusal the copy is not dumped.
  out->makeNull();
}

// ---------------------------------------------------------------------------------------
// Writing

bool EngineRewriter::writeStreamDict(FILE* out, PdfDict* dict, bool reencoded, bool filterInF, int64_t length) {
  // Entries keep their order, with Length and Filter replaced in place or added at the end. length
  // is the count of bytes that will follow, and callers have checked that it fits 32 bits. A null
  // dict gives a dictionary of the added entries alone.
  ScopedValue copy;
  copy->makeDict(nullptr);
  PdfDict* d = copy->dictValue();
  bool haveLength = false, haveFilter = false;
  DistinctKeys keys(dict);
  for (int i = 0; dict && i < dict->length(); ++i) {
    if (!keys.first(i)) continue;
    const char* key = dict->keyAt(i);
    PdfValue e;
    if (std::strcmp(key, "Length") == 0) {
      if (haveLength) continue;
      haveLength = true;
      e.makeInt(static_cast<int32_t>(length));
    } else if (reencoded && (std::strcmp(key, "Filter") == 0 || (filterInF && std::strcmp(key, "F") == 0))) {
      // The filters (and the decoding parameters) of the stored data give way to Flate.
      if (haveFilter) continue;
      haveFilter = true;
      e.makeName("FlateDecode");
      key = "Filter";
    } else if (reencoded && (std::strcmp(key, "DecodeParms") == 0 || std::strcmp(key, "DP") == 0)) {
      continue;
    } else {
      walkDictionaryReferences(dict->rawRef(i), &e, 1);
    }
    d->appendEntryCopyKey(key, e);
  }
  // A stream that had no filter is compressed as well and needs the entry added.
  if (reencoded && !haveFilter) {
    PdfValue e;
    d->appendEntryCopyKey("Filter", *e.makeName("FlateDecode"));
  }
  if (!haveLength) {
    PdfValue e;
    d->appendEntryCopyKey("Length", *e.makeInt(static_cast<int32_t>(length)));
  }
  if (refusal_ != RewriteRefusal::none) return false;
  copy->dump(out);
  return std::fputs("\r\nstream\r\n", out) >= 0;
}

bool EngineRewriter::writeStoredStream(FILE* out, const PdfValue& value) {
  // The root stream lies beneath the filters, so these are the bytes as stored and the dictionary
  // keeps its filter entries.
  BaseStream* root = value.streamValue()->rootStream();
  std::vector<unsigned char> block(kCopyBlock);
  // The stored bytes as the engine delimits them (in a repaired file, by the endstream
  // line it found), counted first so that the Length written is theirs.
  int64_t length = 0;
  root->rewind();
  for (int n; (n = root->readBlock(block.data(), kCopyBlock)) > 0;) length += n;
  root->finish();
  if (length > INT32_MAX) {
    refuse(RewriteRefusal::tooLarge, "a stream is too long for this file format");
    return false;
  }
  if (!writeStreamDict(out, value.streamDict(), false, false, length)) return false;
  int64_t copied = 0;
  root->rewind();
  for (int n; (n = root->readBlock(block.data(), kCopyBlock)) > 0;) {
    copied += n;
    // Length is already in the output by now, so a second pass that yields more than was counted
    // stops before the surplus is written.
    if (copied > length || !writeAll(out, block.data(), static_cast<size_t>(n))) break;
  }
  root->finish();
  if (copied != length) {
    refuse(RewriteRefusal::unreadableObject, "a stream changed while it was copied");
    return false;
  }
  ++stats_.streamsStored;
  return std::fputs("\r\nendstream", out) >= 0;
}

bool EngineRewriter::writeStream(FILE* out, const PdfValue& value) {
  PdfDict* dict = value.streamDict();
  bool image = false;
  if (dict) {
    ScopedValue subtype;
    dict->lookupValue("Subtype", subtype.ptr());
    // A Subtype that is present but no name counts as an image too, which keeps the stored bytes.
    // A missing Subtype does not.
    image = !subtype->isNull() && (!subtype->isName() || std::strcmp(subtype->nameText(), "Image") == 0);
  }
  std::vector<std::string> filters;
  bool inF = false;
  bool plainFilters = !dict || filterNames(dict, &filters, &inF);
  // Only filters whose decoding gives back exactly what they encode are undone: images,
  // Flate data on its own and the codecs' data keep their stored bytes; a chain of the
  // plain filters (Flate among them) becomes one Flate stream.
  bool anyPlain = false;
  for (const std::string& f : filters) {
    if (isNameIn(f.c_str(), {"ASCIIHexDecode", "AHx", "ASCII85Decode", "A85", "LZWDecode", "LZW", "RunLengthDecode",
                             "RL"})) {
      anyPlain = true;
    } else if (!isNameIn(f.c_str(), {"FlateDecode", "Fl"})) {
      plainFilters = false;
    }
  }
  // With no filter at all the data is compressed. [ASCII85Decode FlateDecode] is decoded and
  // becomes one Flate stream; FlateDecode alone is copied, and so is [ASCII85Decode DCTDecode],
  // since DCTDecode is not among the plain filters.
  if (!filters.empty() && !anyPlain) plainFilters = false;
  if (dict && dict->hasKey("F") && !inF) plainFilters = false;  // data in an external file
  if (image || !plainFilters) return writeStoredStream(out, value);

  Stream* s = value.streamValue();
  FlateBuffer flate;
  bool decodedWhole = true;
  {
    // The watch covers just the decoding, so reports from the copying of stored bytes do not count
    // against this stream.
    DecodeErrorWatch watch;
    std::vector<unsigned char> block(kCopyBlock);
    int64_t total = 0;
    s->rewind();
    for (int n; (n = s->readBlock(block.data(), kCopyBlock)) > 0;) {
      total += n;
      // The limit bounds the work for a small stream that expands enormously; past it the stored
      // form is kept.
      if (total > limits::kMaxRewriteDecodedStreamBytes) {
        decodedWhole = false;
        break;
      }
      if (!flate.add(block.data(), static_cast<size_t>(n))) {
        refuse(RewriteRefusal::compressFailed, "a stream could not be compressed");
        s->finish();
        return false;
      }
    }
    s->finish();
    // Asked after finish, so that reports made while the decoder closes count as well.
    if (watch.seen()) decodedWhole = false;
  }
  // Nothing has gone to the output yet: the compressed data was gathered in memory, so the stored
  // bytes can still be written in its place.
  if (!decodedWhole) {
    ++stats_.streamsUndecodable;
    return writeStoredStream(out, value);
  }
  if (!flate.finish()) {
    refuse(RewriteRefusal::compressFailed, "a stream could not be compressed");
    return false;
  }
  const std::vector<unsigned char>& bytes = flate.bytes();
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    refuse(RewriteRefusal::tooLarge, "a stream is too long for this file format");
    return false;
  }
  if (!writeStreamDict(out, dict, true, inF, static_cast<int64_t>(bytes.size())) ||
      !writeAll(out, bytes.data(), bytes.size())) {
    return false;
  }
  ++stats_.streamsReencoded;
  return std::fputs("\r\nendstream", out) >= 0;
}

bool EngineRewriter::writeObject(FILE* out, const Held& object) {
  if (object.value.isStream()) return writeStream(out, object.value);
  ScopedValue copy;
  // Length and filters are a stream's concern; any other object is written from a renumbered copy,
  // which is checked for a refusal before the first byte goes out.
  walkDictionaryReferences(object.value, copy.ptr(), 0);
  if (refusal_ != RewriteRefusal::none) return false;
  copy->dump(out);
  return !std::ferror(out);
}

// Numbers everything first and writes afterwards, because a reference may point to an object that
// comes later. Offsets are taken from the position in out, so the output should be a binary stream
// positioned at its start.
bool EngineRewriter::write(FILE* out) {
  // The numbering and the counts are built up in members, so a second run would start from the
  // first one's state.
  if (written_) {
    refuse(RewriteRefusal::writeFailed, "the rewrite has run already");
    return false;
  }
  written_ = true;
  if (!checkDocument()) return false;
  PdfDict* trailer = xref_->trailer.isDict() ? xref_->trailer.dictValue() : nullptr;

  // The catalog, and the information dictionary (a direct one becomes an object of its
  // own), numbered in the order the trailer names them.
  if (!inUse(xref_->rootNumber, xref_->rootGeneration)) {
    refuse(RewriteRefusal::noCatalog, "the document has no catalog");
    return false;
  }
  Held* root = hold(xref_->rootNumber, xref_->rootGeneration, true);
  if (!root || !root->value.isDict()) {
    refuse(RewriteRefusal::noCatalog, "the document has no catalog");
    return false;
  }
  PdfValue rootRef, infoRef;
  rootRef.makeRef(xref_->rootNumber, xref_->rootGeneration);
  infoRef.makeNull();
  bool infoFirst = false;
  if (trailer) {
    ScopedValue info;
    trailer->lookupRaw("Info", info.ptr());
    if (info->isRef()) {
      // An information dictionary that cannot be read is left out, where a catalog that cannot be
      // read refuses the document.
      Held* h = hold(info->refNum(), info->refGen(), false);
      if (h && h->value.isDict()) infoRef = info.get();
    } else if (info->isDict()) {
      PdfValue copy;
      // The trailer's value ends with its scope, while the added object lives until the
      // destructor, so it needs arrays and dictionaries of its own.
      deepCopy(info.get(), &copy, xref_, 0);
      infoRef.makeRef(addObject(copy), 0);
    }
    if (infoRef.isRef()) {
      // Whichever of Root and Info the trailer names first is walked first. With Root first the
      // catalog becomes object 1 and Info follows all that the catalog reaches, unless the catalog
      // reaches Info itself.
      for (int i = 0; i < trailer->length(); ++i) {
        if (std::strcmp(trailer->keyAt(i), "Root") == 0) break;
        if (std::strcmp(trailer->keyAt(i), "Info") == 0) {
          infoFirst = true;
          break;
        }
      }
    }
  }
  if (infoFirst && !collectReferencedObjects(infoRef)) return false;
  if (!collectReferencedObjects(rootRef)) return false;
  if (!infoFirst && infoRef.isRef() && !collectReferencedObjects(infoRef)) return false;

  // Header: the version with one decimal, then a comment of four high bytes.
  double version = doc_->version;
  // Written as a negated range test so that a version that is not a number also becomes 1.4.
  if (!(version >= 1.0 && version <= 2.0)) version = 1.4;
  char versionText[16];
  // to_chars ignores the locale, so the decimal sign is a point everywhere. It adds no terminator;
  // the size given leaves one byte for it.
  auto end = std::to_chars(versionText, versionText + sizeof versionText - 1, version, std::chars_format::fixed, 1);
  *end.ptr = '\0';
  std::fprintf(out, "%%PDF-%s\n%%\xE2\xE3\xCF\xD3\r\n", versionText);

  std::vector<int64_t> offsets;
  offsets.reserve(order_.size());
  for (int32_t old : order_) {
    int64_t at = std::ftell(out);
    if (at < 0 || at > kMaxTableOffset) {
      refuse(at < 0 ? RewriteRefusal::writeFailed : RewriteRefusal::tooLarge,
             at < 0 ? "the output cannot be written" : "the file is too large for a cross-reference table");
      return false;
    }
    offsets.push_back(at);
    // The loop follows order_, so the count of offsets, this object included, equals the new
    // number that references to it carry.
    std::fprintf(out, "%d 0 obj\r\n", static_cast<int>(offsets.size()));
    const Held& object = held_[old];
    // Used for the text of a refusal. An added object has no number in the old file and is
    // reported as 0.
    currentObject_ = {old < xref_->size ? old : 0, object.gen};
    if (!writeObject(out, object)) {
      refuse(RewriteRefusal::writeFailed, "the output cannot be written");
      return false;
    }
    std::fputs("\r\nendobj\r\n", out);
    if (std::ferror(out)) {
      refuse(RewriteRefusal::writeFailed, "the output cannot be written");
      return false;
    }
    ++stats_.objectsWritten;
  }

  int64_t tableAt = std::ftell(out);
  if (tableAt < 0 || tableAt > kMaxTableOffset) {
    refuse(RewriteRefusal::tooLarge, "the file is too large for a cross-reference table");
    return false;
  }
  // Object 0, the free entry, is counted too: three objects give the section "0 4" and a Size of
  // 4.
  const int count = static_cast<int>(offsets.size()) + 1;
  std::fprintf(out, "xref\r\n0 %d\r\n0000000000 65535 f\r\n", count);
  // Each line has exactly 20 bytes with its line end, as readers compute an entry's place from its
  // number. An offset of 17 becomes "0000000017 00000 n".
  for (int64_t at : offsets) std::fprintf(out, "%010lld 00000 n\r\n", static_cast<long long>(at));
  // Root and Info in the order they were numbered, so that a rewritten file rewrites to
  // itself.
  std::fputs("trailer\r\n<<\r\n", out);
  const bool haveInfo = infoRef.isRef() && newNumberOf(infoRef) > 0;
  if (haveInfo && infoFirst) std::fprintf(out, "/Info %d 0 R\r\n", newNumberOf(infoRef));
  std::fprintf(out, "/Root %d 0 R\r\n", newNumberOf(rootRef));
  if (haveInfo && !infoFirst) std::fprintf(out, "/Info %d 0 R\r\n", newNumberOf(infoRef));
  if (trailer) {
    // The identity: an array of two strings (anything else is no identity).
    ScopedValue id, first, second;
    // The items are looked up through references, so indirect strings end up direct in the
    // trailer.
    if (trailer->lookupValue("ID", id.ptr())->isArray() && id->arrayValue()->length() == 2 &&
        id->arrayValue()->itemAt(0, first.ptr())->isString() && id->arrayValue()->itemAt(1, second.ptr())->isString()) {
      ScopedValue copy;
      copy->makeArray(nullptr);
      copy->arrayValue()->append(first.get());
      copy->arrayValue()->append(second.get());
      // Both strings belong to copy now; emptying these two keeps their scopes from releasing them
      // again.
      first->makeNone();
      second->makeNone();
      std::fputs("/ID ", out);
      copy->dump(out);
      std::fputs("\r\n", out);
    }
  }
  std::fprintf(out, "/Size %d\r\n>>\r\nstartxref\r\n%lld\r\n%%%%EOF", count, static_cast<long long>(tableAt));
  // The flush brings out errors of data still buffered, and the stream's error flag covers the
  // prints above whose results were not tested. Closing the file is left to the caller.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    refuse(RewriteRefusal::writeFailed, "the output cannot be written");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Font pass

void EngineRewriter::ensureOwned(Held* held) {
  if (held->owned) return;
  if (held->value.isArray() || held->value.isDict()) {
    PdfValue copy;
    deepCopy(held->value, &copy, xref_, 0);
    held->value.release();
    held->value = copy;
  }
  held->owned = true;
}

// A direct dictionary is returned as it is, so raw has to come from a container that is already
// editable. For a reference, the held object is made private first. Null when there is no
// dictionary; an unreadable object is no refusal here.
PdfDict* EngineRewriter::editableDict(const PdfValue& raw) {
  if (raw.isDict()) return raw.dictValue();
  if (!raw.isRef()) return nullptr;
  Held* h = hold(raw.refNum(), raw.refGen(), false);
  if (!h) return nullptr;
  ensureOwned(h);
  if (h->value.isDict()) return h->value.dictValue();
  // A stream fetched from the file is the rewrite's own parse.
  if (h->value.isStream()) return h->value.streamDict();
  return nullptr;
}

PdfDict* EngineRewriter::pageResources(PdfDict* page) {
  std::unordered_set<PdfDict*> seen;
  // Resources are inherited from the nearest ancestor that has them. The set ends a loop of Parent
  // entries, and the depth limit ends an overlong chain.
  for (int depth = 0; page && depth < limits::kMaxPageTreeDepth && seen.insert(page).second; ++depth) {
    if (PdfDictEntry* e = page->findEntry("Resources")) return editableDict(e->value);
    PdfDictEntry* parent = page->findEntry("Parent");
    page = parent ? editableDict(parent->value) : nullptr;
  }
  return nullptr;
}

// Handles the fonts of one resource dictionary, then goes into its form XObjects. Fonts and forms
// are remembered by object number across all pages, so shared ones are handled once and forms that
// draw each other do not recurse forever.
void EngineRewriter::embedInResources(PdfDict* resources, int depth) {
  if (!resources || depth > limits::kMaxFormDepth) return;
  if (PdfDictEntry* fontsEntry = resources->findEntry("Font")) {
    if (PdfDict* fonts = editableDict(fontsEntry->value)) {
      for (int i = 0; i < fonts->length(); ++i) {
        const PdfValue& raw = fonts->rawRef(i);
        if (raw.isRef()) {
          if (!inUse(raw.refNum(), raw.refGen()) || !fontsDone_.insert(raw.refNum()).second) continue;
          ObjRef id{raw.refNum(), raw.refGen()};
          if (PdfDict* font = editableDict(raw)) embedFont(font, fonts->keyAt(i), id);
        } else if (raw.isDict()) {
          // A direct font has no object number, so it cannot be remembered and is handled wherever
          // it occurs.
          embedFont(raw.dictValue(), fonts->keyAt(i), ObjRef{-1, -1});
        }
      }
    }
  }
  // The forms the resources draw carry fonts of their own.
  PdfDictEntry* xobjectsEntry = resources->findEntry("XObject");
  PdfDict* xobjects = xobjectsEntry ? editableDict(xobjectsEntry->value) : nullptr;
  for (int i = 0; xobjects && i < xobjects->length(); ++i) {
    const PdfValue& raw = xobjects->rawRef(i);
    if (!raw.isRef() || !inUse(raw.refNum(), raw.refGen()) || !formsDone_.insert(raw.refNum()).second) continue;
    // hold is used here because the object has to be a stream; editableDict would accept a plain
    // dictionary too.
    Held* h = hold(raw.refNum(), raw.refGen(), false);
    if (!h || !h->value.isStream() || !h->value.streamDict()) continue;
    PdfDict* form = h->value.streamDict();
    if (!form->lookupIsName("Subtype", "Form")) continue;
    if (PdfDictEntry* r = form->findEntry("Resources")) embedInResources(editableDict(r->value), depth + 1);
  }
}

// Gives the number of the object that holds the font file, or 0 when it cannot be embedded. Fonts
// that resolve to the same path share one object.
int32_t EngineRewriter::embeddedProgramFor(const char* path) {
  auto found = programObjects_.find(path);
  if (found != programObjects_.end()) return found->second;
  // Stored before the attempts, so every early return below leaves 0 as the remembered answer and
  // the file is not read again.
  programObjects_[path] = 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  auto bytes = std::make_unique<std::vector<char>>();
  char block[65536];
  size_t n;
  bool tooLong = false;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
    if (static_cast<int64_t>(bytes->size() + n) > limits::kMaxFontProgramBytes) {
      tooLong = true;
      break;
    }
    bytes->insert(bytes->end(), block, block + n);
  }
  bool readError = std::ferror(f) != 0;
  std::fclose(f);
  // Twelve bytes are the header of a TrueType file; anything shorter has no table directory.
  if (tooLong || readError || bytes->size() < 12) return 0;
  // A collection is no FontFile2, an OpenType font with CFF outlines is none either, and
  // a font whose licence restricts embedding stays out.
  if (std::memcmp(bytes->data(), "ttcf", 4) == 0 || std::memcmp(bytes->data(), "OTTO", 4) == 0) return 0;
  std::unique_ptr<FoFiTrueType> tt(FoFiTrueType::fromBuffer(bytes->data(), static_cast<int>(bytes->size())));
  if (!tt || tt->isOpenTypeCff()) return 0;
  int fsType = tt->os2FsType();
  // A negative value is not tested for the bit and does not keep the font out.
  if (fsType >= 0 && (fsType & 0x0002) != 0) return 0;

  PdfValue dict;
  dict.makeDict(xref_);
  PdfValue length1;
  // Length1 is the size of the program before compression. The dictionary names no filter, so
  // writeStream compresses the data and adds Filter and Length itself.
  dict.dictValue()->appendEntryCopyKey("Length1", *length1.makeInt(static_cast<int32_t>(bytes->size())));
  Stream* stream = new MemStream(bytes->data(), 0, static_cast<uint32_t>(bytes->size()), dict);
  // The stream reads straight from this buffer. Moving the pointer into programs_ leaves the bytes
  // where they are and keeps them until the rewriter ends.
  programs_.push_back(std::move(bytes));
  PdfValue value;
  value.makeStream(stream);
  int32_t num = addObject(value);
  programObjects_[path] = num;
  ++stats_.fontProgramsEmbedded;
  return num;
}

// Turns a simple standard font without a program into a TrueType font with one. What the engine
// shows for the font now is recorded first, and Subtype is changed only when a program is at hand,
// so a font that cannot be served keeps its kind.
void EngineRewriter::embedFont(PdfDict* font, const char* tag, ObjRef id) {
  ScopedValue subtype, baseFont;
  font->lookupValue("Subtype", subtype.ptr());
  if (!subtype->isName()) return;
  FontKind kind;
  if (std::strcmp(subtype->nameText(), "Type1") == 0 || std::strcmp(subtype->nameText(), "MMType1") == 0) {
    kind = fontType1;
  } else if (std::strcmp(subtype->nameText(), "TrueType") == 0) {
    kind = fontTrueType;
  } else {
    return;  // composite and Type 3 fonts are not simple standard fonts
  }
  if (!font->lookupValue("BaseFont", baseFont.ptr())->isName()) return;
  const char* base = baseFont->nameText();
  const Base14FontMetrics* metrics = resolveStandardFont(base, false, false);
  if (!metrics) return;
  // The glyph names and advances the engine gives the font now: a TrueType font reads its
  // encoding and widths otherwise, so they are written out before the font changes kind.
  std::vector<std::string> names(256);
  std::vector<bool> named(256, false);
  double advances[256];
  {
    Gfx8BitFont probe(xref_, tag, id, new ByteString(base), kind, font);
    // The font brings its own program, and nothing has been changed so far.
    if (probe.isEmbedded()) return;
    for (int code = 0; code < 256; ++code) {
      if (const char* name = probe.glyphName(code)) {
        names[code] = name;
        named[code] = true;
      }
      // The engine's widths are fractions of the text size, while a PDF font counts in
      // thousandths: 0.278 becomes 278.
      advances[code] = probe.width(code) * 1000;
    }
  }

  // The descriptor the font has (indirect or direct), or a new one from the metrics.
  PdfDict* descriptor = nullptr;
  PdfDictEntry* present = font->findEntry("FontDescriptor");
  if (present && present->value.isRef()) {
    descriptor = editableDict(present->value);
    // A descriptor that is named but cannot be had leaves the font as it is, rather than giving it
    // a second one.
    if (!descriptor) return;
  } else if (present && present->value.isDict()) {
    descriptor = present->value.dictValue();
  } else {
    // v is filled anew for each entry; the value it held before has passed to the dictionary, so
    // it is not released in between.
    PdfValue d, v;
    d.makeDict(xref_);
    PdfDict* nd = d.dictValue();
    v.makeArray(xref_);
    for (int16_t b : metrics->bbox) {
      PdfValue e;
      v.arrayValue()->append(*e.makeInt(b));
    }
    nd->appendEntryCopyKey("FontBBox", v);
    nd->appendEntryCopyKey("Type", *v.makeName("FontDescriptor"));
    nd->appendEntryCopyKey("FontName", *v.makeName(base));
    // Symbol's glyphs are its own built-in set, so it is symbolic.
    nd->appendEntryCopyKey("Flags", *v.makeInt(std::strcmp(metrics->name, "Symbol") == 0 ? 4 : 32));
    nd->appendEntryCopyKey("ItalicAngle", *v.makeInt(0));
    nd->appendEntryCopyKey("CapHeight", *v.makeInt(0));
    nd->appendEntryCopyKey("StemV", *v.makeInt(0));
    nd->appendEntryCopyKey("Ascent", *v.makeInt(metrics->ascent));
    nd->appendEntryCopyKey("Descent", *v.makeInt(metrics->descent));
    int32_t num = addObject(d);
    setEntry(font, "FontDescriptor", *v.makeRef(num, 0));
    // The added object shares this dictionary, so the FontFile2 set through nd below reaches the
    // file. The descriptor stays even if no program is found.
    descriptor = nd;
    ++stats_.descriptorsAdded;
  }
  // A program entry of any kind is left alone, even one the engine did not count as embedded.
  if (descriptor->hasKey("FontFile") || descriptor->hasKey("FontFile2") || descriptor->hasKey("FontFile3")) return;

  DisplayFontParam* display = globalEngineSettings ? globalEngineSettings->findDisplayFont(base) : nullptr;
  if (!display || display->kind != displayFontTrueType || !display->file) return;
  int32_t program = embeddedProgramFor(display->file->text());
  if (program <= 0) return;
  PdfValue v;
  setEntry(font, "Subtype", *v.makeName("TrueType"));
  setEntry(descriptor, "FontFile2", *v.makeRef(program, 0));
  pinEncodingAndWidths(font, names, named, advances);
  ++stats_.fontsEmbedded;
}

void EngineRewriter::pinEncodingAndWidths(PdfDict* font, const std::vector<std::string>& names,
                                          const std::vector<bool>& named, const double* advances) {
  // The encoding as WinAnsi with the differences of the names the font had (a standard
  // font's built-in encoding is the Standard one, which a TrueType font does not default
  // to); a WinAnsi font needs nothing.
  ScopedValue encoding;
  // Any other encoding, or none, is replaced by one built from the recorded names.
  if (!font->lookupValue("Encoding", encoding.ptr())->isNameEqual("WinAnsiEncoding")) {
    PdfValue dict, v;
    dict.makeDict(xref_);
    dict.dictValue()->appendEntryCopyKey("Type", *v.makeName("Encoding"));
    dict.dictValue()->appendEntryCopyKey("BaseEncoding", *v.makeName("WinAnsiEncoding"));
    PdfValue diffs;
    diffs.makeArray(xref_);
    // Starts at -2 so that code 0 is not taken for the follower of an earlier code and gets its
    // number written.
    int previous = -2;
    for (int code = 0; code < 256; ++code) {
      const char* win = winAnsiEncoding[code];
      const char* name = named[code] ? names[code].c_str() : ".notdef";
      // Codes on which the font and WinAnsi agree are left out, also those where neither has a
      // glyph. A code that only WinAnsi fills is set to .notdef, so no new glyph appears there.
      if ((named[code] && win && names[code] == win) || (!named[code] && !win)) continue;
      // A number starts each run and the names after it count up: differences at 65, 66 and 70
      // give one number before 65, two names, then 70 and one name.
      if (code != previous + 1) diffs.arrayValue()->append(*v.makeInt(code));
      diffs.arrayValue()->append(*v.makeName(name));
      previous = code;
    }
    if (diffs.arrayValue()->length() > 0) {
      dict.dictValue()->appendEntryCopyKey("Differences", diffs);
    } else {
      diffs.release();
    }
    setEntry(font, "Encoding", dict);
  }
  // The advances the text was laid out with, for readers that would take the program's.
  if (!font->hasKey("Widths")) {
    PdfValue widths, v;
    widths.makeArray(xref_);
    for (int code = 0; code < 256; ++code) {
      const double w = advances[code];
      // Rounding noise from the multiplication is removed: 278.0000001 is written as 278, while
      // 277.8 stays a real. The upper bound keeps the conversion within 32 bits.
      if (std::fabs(w - std::round(w)) < 1e-6 && std::fabs(w) < 1e9) {
        widths.arrayValue()->append(*v.makeInt(static_cast<int32_t>(std::lround(w))));
      } else {
        widths.arrayValue()->append(*v.makeReal(w));
      }
    }
    setEntry(font, "FirstChar", *v.makeInt(0));
    setEntry(font, "LastChar", *v.makeInt(255));
    setEntry(font, "Widths", widths);
  }
}

// Goes through the pages and embeds what it can. True means that the pass ran, not that a font was
// changed; pages that cannot be read are passed over here and left for write to judge.
bool EngineRewriter::embedStandardFonts() {
  if (!checkDocument()) return false;
  DocumentCatalog* catalog = doc_->catalog;
  for (int32_t i = 0; i < catalog->pageCount; ++i) {
    PdfValue ref;
    ref.makeRef(catalog->pageRefs[i].num, catalog->pageRefs[i].gen);
    if (PdfDict* page = editableDict(ref)) embedInResources(pageResources(page), 0);
  }
  return true;
}
