/*
 * Creates, copies, frees and writes PDF values, and implements the array and dictionary that hold
 * them. A copy duplicates texts and counts references to containers and streams, and release
 * undoes exactly that. Containers store values by bit copy and release them when destroyed, so
 * dropping the last reference to an array also drops its hold on everything stored in it. Values
 * are read from containers either resolved or as stored; both ways fill the caller's slot with
 * something the caller must release. Writing uses the stored form, so references are printed and
 * not followed.
 */
#include "reader/PdfValue.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/Memory.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"

namespace {
// Indexed by the tag, so the order must match PdfValueType.
const char* const kTagNames[] = {
    "boolean", "integer", "real", "string", "name", "null", "array",
    "dictionary", "stream", "ref", "cmd", "error", "eof", "none",
};
}  // namespace

PdfValue* PdfValue::makeName(const char* text) {
  tag = pvName;
  // The text is copied, so the caller may reuse its buffer at once. release frees the copy with
  // memFree.
  nameVal = dupString(text);
  return this;
}

PdfValue* PdfValue::makeCommand(const char* text) {
  tag = pvCmd;
  cmdVal = dupString(text);
  return this;
}

PdfValue* PdfValue::makeArray(XrefResolver* xref) {
  tag = pvArray;
  // A new container starts with a count of 1, and that reference belongs to this slot.
  arrayVal = new PdfArray(xref);
  return this;
}

PdfValue* PdfValue::makeDict(XrefResolver* xref) {
  tag = pvDict;
  dictVal = new PdfDict(xref);
  return this;
}

PdfValue* PdfValue::shareDict(PdfDict* dict) {
  tag = pvDict;
  dictVal = dict;
  ++dict->refCount;
  return this;
}

PdfValue* PdfValue::shareArray(PdfArray* array) {
  tag = pvArray;
  arrayVal = array;
  ++array->refCount;
  return this;
}

PdfValue* PdfValue::copyTo(PdfValue* dest) const {
  *dest = *this;
  // After the bit copy both slots hold the same pointer. Each case below gives dest its own text
  // or its own reference; without that, releasing both would free the object twice.
  switch (tag) {
    case pvString:
      dest->stringVal = stringVal ? ByteString::duplicate(stringVal) : nullptr;
      break;
    case pvName:
      dest->nameVal = dupString(nameVal);
      break;
    case pvCmd:
      dest->cmdVal = dupString(cmdVal);
      break;
    case pvArray:
      ++arrayVal->refCount;
      break;
    case pvDict:
      ++dictVal->refCount;
      break;
    case pvStream:
      streamVal->incRef();
      break;
    default:
      break;
  }
  return dest;
}

PdfValue* PdfValue::resolve(XrefResolver* xref, PdfValue* dest) const {
  // Without a resolver a reference is copied as a reference, so the result may still be one.
  if (tag == pvRef && xref) return xref->fetchObject(refVal.num, refVal.gen, dest);
  return copyTo(dest);
}

void PdfValue::release() {
  switch (tag) {
    case pvString:
      delete stringVal;
      break;
    case pvName:
      memFree(nameVal);
      break;
    case pvCmd:
      memFree(cmdVal);
      break;
    case pvArray:
      // Only the last holder deletes the container, whose destructor then releases its elements in
      // turn.
      if (--arrayVal->refCount == 0) delete arrayVal;
      break;
    case pvDict:
      if (--dictVal->refCount == 0) delete dictVal;
      break;
    case pvStream:
      if (streamVal->decRef() == 0) delete streamVal;
      break;
    default:
      break;
  }
  // Makes a second release of the same slot harmless. Other bit copies of the value are not
  // changed and still hold the old pointer.
  tag = pvNone;
}

const char* PdfValue::tagName() const {
  // The range check keeps a damaged tag from indexing outside the table.
  return (tag >= pvBool && tag <= pvNone) ? kTagNames[tag] : "unknown";
}

bool PdfValue::isNameEqual(const char* text) const {
  return tag == pvName && std::strcmp(nameVal, text) == 0;
}

bool PdfValue::isCommandEqual(const char* text) const {
  return tag == pvCmd && std::strcmp(cmdVal, text) == 0;
}

bool PdfValue::isDictOfType(const char* typeName) const {
  return tag == pvDict && dictVal->isOfType(typeName);
}

PdfDict* PdfValue::streamDict() const { return tag == pvStream ? streamVal->streamDict() : nullptr; }

namespace {

// Bytes a name cannot hold as they stand: white space and controls, bytes from 127 up,
// the delimiters, and "#" itself (which starts an escape when read back).
bool nameByteNeedsEscape(unsigned char c) {
  return c <= ' ' || c >= 127 || std::strchr("()<>[]{}/%#", c) != nullptr;
}

void dumpName(FILE* out, const char* name) {
  std::fputc('/', out);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    // For example, the name "A B" is written as "/A#20B", which readName turns back into the same
    // bytes.
    if (nameByteNeedsEscape(*p)) {
      std::fprintf(out, "#%02X", *p);
    } else {
      std::fputc(*p, out);
    }
  }
}

// Reals are written as "%f" in the C locale when six decimals read back the same value, and
// otherwise with the shortest fixed notation that does. PDF has no exponent notation; a
// value that is not finite is written as 0.
void dumpReal(FILE* out, double r) {
  if (!std::isfinite(r)) r = 0;
  // Large enough for the longest case with six decimals, 309 integer digits with sign and point.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, r, std::chars_format::fixed, 6);
  double back = 0;
  std::from_chars(buf, res.ptr, back);
  // 0.5 is written as "0.500000" and reads back equal. 0.1234567 would become "0.123457", which
  // does not, so it is written again in its shortest form.
  if (back != r) {
    res = std::to_chars(buf, buf + sizeof buf - 1, r, std::chars_format::fixed);
  }
  // to_chars writes no terminator, so the length comes from the end pointer.
  std::fwrite(buf, 1, res.ptr - buf, out);
}

void dumpString(FILE* out, const ByteString* s) {
  std::fputc('(', out);
  if (s) {
    for (int i = 0; i < s->length(); ++i) {
      unsigned char c = static_cast<unsigned char>(s->byteAt(i));
      // Parentheses are escaped even when balanced, so no matching is needed here.
      if (c == '(' || c == ')' || c == '\\') {
        std::fprintf(out, "\\%c", c);
      } else if (c == '\r') {
        // A raw CR reads back as LF, so it is always escaped.
        std::fputs("\\r", out);
      } else if (c == 0 || c >= 128 || c == ' ' || c == '\t' || c == '\n' || c == '\f' ||
                 c == '\v' || (c > ' ' && c < 127)) {
        std::fputc(c, out);
      } else {
        // The remaining control bytes take exactly three octal digits. Byte 7 followed by the
        // character '1' gives "\0071", and a reader stops after the third digit.
        std::fprintf(out, "\\%03o", c);
      }
    }
  }
  std::fputc(')', out);
}

}  // namespace

void PdfValue::dump(FILE* out) const {
  switch (tag) {
    case pvBool:
      std::fputs(boolVal ? "true" : "false", out);
      break;
    case pvInt:
      std::fprintf(out, "%d", intVal);
      break;
    case pvReal:
      dumpReal(out, realVal);
      break;
    case pvString:
      dumpString(out, stringVal);
      break;
    case pvName:
      dumpName(out, nameVal);
      break;
    case pvNull:
      std::fputs("null", out);
      break;
    case pvArray: {
      std::fputc('[', out);
      for (int i = 0; i < arrayVal->length(); ++i) {
        if (i > 0) std::fputc(' ', out);
        // Works on the stored element, so an indirect reference prints as "12 0 R" and a structure
        // that refers back to itself through references cannot cause endless recursion.
        arrayVal->rawRef(i).dump(out);
      }
      std::fputc(']', out);
      break;
    }
    case pvDict: {
      std::fputs("<<", out);
      for (int i = 0; i < dictVal->length(); ++i) {
        std::fputc(' ', out);
        dumpName(out, dictVal->keyAt(i));
        std::fputc(' ', out);
        PdfValue v;
        dictVal->rawValueAt(i, &v);
        v.dump(out);
        // rawValueAt made a copy, which has to be given back for each entry.
        v.release();
      }
      std::fputs(" >>", out);
      break;
    }
    case pvStream:
      std::fputs("<stream>", out);
      break;
    case pvRef:
      std::fprintf(out, "%d %d R", refVal.num, refVal.gen);
      break;
    case pvCmd:
      std::fputs(cmdVal, out);
      break;
    case pvError:
      std::fputs("<error>", out);
      break;
    case pvEOF:
      std::fputs("<EOF>", out);
      break;
    case pvNone:
      std::fputs("<none>", out);
      break;
  }
}

// ---------------------------------------------------------------------------------------

PdfArray::PdfArray(XrefResolver* xref) : xref_(xref), elements_(nullptr), size_(0), length_(0) {}

PdfArray::~PdfArray() {
  // The elements live in raw memory, so no destructor runs for them and each must be released by
  // hand before the block is freed.
  for (int i = 0; i < length_; ++i) elements_[i].release();
  memFree(elements_);
}

void PdfArray::append(const PdfValue& value) {
  if (length_ == size_) {
    // Capacity goes 8, 16, 32 and so on. Values can be moved by reallocation because a bit copy
    // moves them; slots from length_ on are not initialized.
    size_ = size_ == 0 ? 8 : 2 * size_;
    elements_ = static_cast<PdfValue*>(memReallocN(elements_, size_, sizeof(PdfValue)));
  }
  // The array now owns what the value points to, so the caller must not release its own slot as
  // well.
  elements_[length_++] = value;
}

PdfValue* PdfArray::itemAt(int index, PdfValue* dest) const {
  if (index < 0 || index >= length_) return dest->makeNull();
  return elements_[index].resolve(xref_, dest);
}

PdfValue* PdfArray::rawItemAt(int index, PdfValue* dest) const {
  if (index < 0 || index >= length_) return dest->makeNull();
  return elements_[index].copyTo(dest);
}

bool PdfArray::numberAt(int index, double* out) const {
  PdfValue v;
  itemAt(index, &v);
  bool ok = v.isNumber();
  // out is written only for a number, so a default set by the caller survives a false result.
  if (ok) *out = v.numberValue();
  v.release();
  return ok;
}

// ---------------------------------------------------------------------------------------

PdfDict::PdfDict(XrefResolver* xref) : xref_(xref), entries_(nullptr), size_(0), length_(0) {}

PdfDict::~PdfDict() {
  for (int i = 0; i < length_; ++i) {
    // Keys are owned by the dictionary and freed together with their values.
    memFree(entries_[i].key);
    entries_[i].value.release();
  }
  memFree(entries_);
}

void PdfDict::growForOne() {
  if (length_ == size_) {
    size_ = size_ == 0 ? 8 : 2 * size_;
    entries_ = static_cast<PdfDictEntry*>(memReallocN(entries_, size_, sizeof(PdfDictEntry)));
  }
}

void PdfDict::appendEntry(char* key, const PdfValue& value) {
  growForOne();
  // The key pointer is stored, not copied, so it must come from the allocator that the
  // destructor's memFree belongs to.
  entries_[length_].key = key;
  entries_[length_].value = value;
  ++length_;
}

void PdfDict::appendEntryCopyKey(const char* key, const PdfValue& value) {
  appendEntry(dupString(key), value);
}

PdfDictEntry* PdfDict::findEntry(const char* key) const {
  // The scan is linear and the first match wins: if a key was appended twice, the later entry is
  // reachable only by index.
  for (int i = 0; i < length_; ++i)
    if (std::strcmp(entries_[i].key, key) == 0) return &entries_[i];
  return nullptr;
}

PdfValue* PdfDict::lookupValue(const char* key, PdfValue* dest) const {
  PdfDictEntry* e = findEntry(key);
  // A missing key and a stored null give the same result; hasKey tells them apart.
  return e ? e->value.resolve(xref_, dest) : dest->makeNull();
}

PdfValue* PdfDict::lookupRaw(const char* key, PdfValue* dest) const {
  PdfDictEntry* e = findEntry(key);
  return e ? e->value.copyTo(dest) : dest->makeNull();
}

bool PdfDict::lookupIsName(const char* key, const char* name) const {
  PdfValue v;
  lookupValue(key, &v);
  bool result = v.isNameEqual(name);
  // lookupValue handed out a copy, so it is released whether or not the name matched.
  v.release();
  return result;
}

PdfValue* PdfDict::valueAt(int index, PdfValue* dest) const {
  // The index is not checked here, unlike in PdfArray::itemAt; it must lie in 0 .. length - 1.
  return entries_[index].value.resolve(xref_, dest);
}

PdfValue* PdfDict::rawValueAt(int index, PdfValue* dest) const {
  return entries_[index].value.copyTo(dest);
}

PdfValue* PdfDict::setEntry(const char* key, const PdfValue& value) {
  PdfDictEntry* e = findEntry(key);
  if (!e) {
    appendEntry(dupString(key), value);
    return nullptr;
  }
  PdfValue* old = static_cast<PdfValue*>(memAlloc(sizeof(PdfValue)));
  *old = e->value;
  // The new value is taken over by bit copy, as in the append branch. The entry keeps its key and
  // its place in the order.
  e->value = value;
  return old;
}

bool PdfDict::isOfType(const char* typeName) const { return lookupIsName("Type", typeName); }
