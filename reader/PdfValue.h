// PdfValue: the engine's tagged PDF value, passed and stored by value. Arrays, dictionaries
// and streams are held by pointer and shared by reference count; strings, names and command
// texts are owned by the value. A plain bit copy moves a value; copyTo copies it; release
// frees it and leaves the tag none. dump writes the value in PDF syntax: it is the object
// syntax of the whole-file rewriters, so its output is a file format.
#pragma once
#include <cstdint>
#include <cstdio>

class ByteString;
class PdfArray;
class PdfDict;
class Stream;
class XrefResolver;

enum PdfValueType : int32_t {
  pvBool = 0,
  pvInt = 1,
  pvReal = 2,
  pvString = 3,
  pvName = 4,
  pvNull = 5,
  pvArray = 6,
  pvDict = 7,
  pvStream = 8,
  pvRef = 9,
  pvCmd = 10,
  pvError = 11,
  pvEOF = 12,
  pvNone = 13,
};

// Object number and generation of an indirect object; -1, -1 for a direct one.
struct ObjRef {
  int32_t num;
  int32_t gen;
};

class PdfValue {
 public:
  // Setting a value overwrites the slot without releasing what was there.
  PdfValue* makeBool(bool b) { tag = pvBool; boolVal = b ? 1 : 0; return this; }
  PdfValue* makeInt(int32_t i) { tag = pvInt; intVal = i; return this; }
  PdfValue* makeReal(double r) { tag = pvReal; realVal = r; return this; }
  // Takes the string over.
  PdfValue* makeString(ByteString* s) { tag = pvString; stringVal = s; return this; }
  PdfValue* makeName(const char* text);
  PdfValue* makeNull() { tag = pvNull; return this; }
  PdfValue* makeArray(XrefResolver* xref);
  PdfValue* makeDict(XrefResolver* xref);
  // Shares an existing container (its count goes up).
  PdfValue* shareDict(PdfDict* dict);
  PdfValue* shareArray(PdfArray* array);
  // Takes over one reference of the stream.
  PdfValue* makeStream(Stream* stream) { tag = pvStream; streamVal = stream; return this; }
  PdfValue* makeRef(int32_t num, int32_t gen) { tag = pvRef; refVal.num = num; refVal.gen = gen; return this; }
  PdfValue* makeCommand(const char* text);
  PdfValue* makeError() { tag = pvError; return this; }
  PdfValue* makeEOF() { tag = pvEOF; return this; }
  PdfValue* makeNone() { tag = pvNone; return this; }

  PdfValue* copyTo(PdfValue* dest) const;
  // A reference is fetched through the resolver (null when absent); anything else copied.
  PdfValue* resolve(XrefResolver* xref, PdfValue* dest) const;
  void release();

  const char* tagName() const;
  PdfValueType type() const { return tag; }
  bool isBool() const { return tag == pvBool; }
  bool isInt() const { return tag == pvInt; }
  bool isReal() const { return tag == pvReal; }
  bool isNumber() const { return tag == pvInt || tag == pvReal; }
  bool isString() const { return tag == pvString; }
  bool isName() const { return tag == pvName; }
  bool isNull() const { return tag == pvNull; }
  bool isArray() const { return tag == pvArray; }
  bool isDict() const { return tag == pvDict; }
  bool isStream() const { return tag == pvStream; }
  bool isRef() const { return tag == pvRef; }
  bool isCommand() const { return tag == pvCmd; }
  bool isError() const { return tag == pvError; }
  bool isEOF() const { return tag == pvEOF; }
  bool isNone() const { return tag == pvNone; }
  bool isNameEqual(const char* text) const;
  bool isCommandEqual(const char* text) const;
  // A dictionary whose Type is the given name.
  bool isDictOfType(const char* typeName) const;

  bool boolValue() const { return boolVal != 0; }
  int32_t intValue() const { return intVal; }
  double realValue() const { return realVal; }
  // An integer or a real as a double.
  double numberValue() const { return tag == pvInt ? static_cast<double>(intVal) : realVal; }
  ByteString* stringValue() const { return stringVal; }
  const char* nameText() const { return nameVal; }
  PdfArray* arrayValue() const { return arrayVal; }
  PdfDict* dictValue() const { return dictVal; }
  Stream* streamValue() const { return streamVal; }
  ObjRef refValue() const { return refVal; }
  int32_t refNum() const { return refVal.num; }
  int32_t refGen() const { return refVal.gen; }
  const char* commandText() const { return cmdVal; }
  // The dictionary of a stream value (null for other tags).
  PdfDict* streamDict() const;

  void dump(FILE* out) const;

  PdfValueType tag = pvNone;
  union {
    int32_t boolVal;
    int32_t intVal;
    double realVal;
    ByteString* stringVal;
    char* nameVal;
    PdfArray* arrayVal;
    PdfDict* dictVal;
    Stream* streamVal;
    ObjRef refVal;
    char* cmdVal;
  };
};

// A value slot released when it goes out of scope.
class ScopedValue {
 public:
  ScopedValue() = default;
  ~ScopedValue() { v.release(); }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;
  PdfValue* ptr() { return &v; }
  PdfValue* operator->() { return &v; }
  const PdfValue* operator->() const { return &v; }
  PdfValue& get() { return v; }
  // Releases the current value so the slot can be filled again.
  PdfValue* reset() {
    v.release();
    return &v;
  }

  PdfValue v;
};

class PdfArray {
 public:
  explicit PdfArray(XrefResolver* xref);
  ~PdfArray();
  PdfArray(const PdfArray&) = delete;
  PdfArray& operator=(const PdfArray&) = delete;

  int length() const { return length_; }
  XrefResolver* xref() const { return xref_; }
  // Takes the value over by bit copy.
  void append(const PdfValue& value);
  // Element resolved through the array's resolver; null outside 0 .. length - 1.
  PdfValue* itemAt(int index, PdfValue* dest) const;
  // Element as stored (references stay references).
  PdfValue* rawItemAt(int index, PdfValue* dest) const;
  // Direct access to the stored element (no copy); index must be in range.
  const PdfValue& rawRef(int index) const { return elements_[index]; }
  // Number at index (int or real), or false.
  bool numberAt(int index, double* out) const;

  int refCount = 1;

 private:
  XrefResolver* xref_;
  PdfValue* elements_;
  int size_;
  int length_;
};

struct PdfDictEntry {
  char* key;
  PdfValue value;
};

class PdfDict {
 public:
  explicit PdfDict(XrefResolver* xref);
  ~PdfDict();
  PdfDict(const PdfDict&) = delete;
  PdfDict& operator=(const PdfDict&) = delete;

  int length() const { return length_; }
  XrefResolver* xref() const { return xref_; }
  // Appends without looking for the key; takes over a heap key (memAlloc/dupString) and the
  // value (bit copy).
  void appendEntry(char* key, const PdfValue& value);
  // Same, copying the key text.
  void appendEntryCopyKey(const char* key, const PdfValue& value);
  PdfDictEntry* findEntry(const char* key) const;
  bool hasKey(const char* key) const { return findEntry(key) != nullptr; }
  // Resolved value of the first entry with the key; null when absent.
  PdfValue* lookupValue(const char* key, PdfValue* dest) const;
  PdfValue* lookupRaw(const char* key, PdfValue* dest) const;
  // True when the key's resolved value is a name equal to the text.
  bool lookupIsName(const char* key, const char* name) const;
  const char* keyAt(int index) const { return entries_[index].key; }
  PdfValue* valueAt(int index, PdfValue* dest) const;
  PdfValue* rawValueAt(int index, PdfValue* dest) const;
  // Direct access to the stored value of entry index (no copy); index must be in range.
  const PdfValue& rawRef(int index) const { return entries_[index].value; }
  // Replaces the first entry's value and hands back the old one in a new heap slot (the
  // caller releases it and frees it with memFree); appends and gives null when absent. The
  // key stays the caller's.
  PdfValue* setEntry(const char* key, const PdfValue& value);
  // True when the dictionary's Type is the name.
  bool isOfType(const char* typeName) const;

  // Where the parser read a dictionary of an indirect object: the object, and the
  // dictionary's place among the dictionaries of that object in reading order (-1 for a
  // dictionary made otherwise). The same bytes give the same places in every reading, so
  // a direct dictionary can be told apart from its neighbours and found again.
  void setOrigin(ObjRef object, int32_t index) {
    origin_ = object;
    originIndex_ = index;
  }
  ObjRef origin() const { return origin_; }
  int32_t originIndex() const { return originIndex_; }

  int refCount = 1;

 private:
  void growForOne();

  ObjRef origin_ = {-1, -1};
  int32_t originIndex_ = -1;
  XrefResolver* xref_;
  PdfDictEntry* entries_;
  int size_;
  int length_;
};
