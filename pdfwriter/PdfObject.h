// The editable object model: the nine kinds of PDF objects of namespace PdfParser, how they
// are built, copied and destroyed, and the exact bytes each writes.
//
// An object with objectNumber 0 is direct; a non-zero number (with its generation) marks an
// indirect object, written with its header at the top level and as "n g R" inside arrays
// and dictionaries. An object of exactly the class Object is a bare reference to an object
// not loaded yet (ResolveReference puts the loaded object in its place). Containers own
// their members. Failures are thrown as text messages (std::string).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pdfwriter/ByteIO.h"

namespace PdfParser {

enum class ObjectKind { Reference, Null, Boolean, Number, Name, String, Array, Dictionary, Stream };

class Object {
 public:
  Object() = default;
  // A bare reference.
  Object(int number, uint16_t gen) : objectNumber(number), generation(gen) {}
  Object(const Object& other) = default;
  Object& operator=(const Object& other) = default;
  virtual ~Object();

  virtual ObjectKind Kind() const { return ObjectKind::Reference; }
  // Writes the body (a bare reference writes "n g R").
  virtual void Write(BaseIO& io);
  // A copy by the member rules: an indirect object or a reference becomes a bare reference
  // to it, anything else a deep copy of its kind (numbers, booleans and containers get
  // number 0; names and strings keep their number).
  virtual Object* Clone() const;

  // The top-level form: "n g obj\r\n", the body, "\r\nendobj" for an indirect object, the
  // body alone for a direct one.
  void WriteTopLevel(BaseIO& io);

  bool IsReference() const { return Kind() == ObjectKind::Reference; }

  int objectNumber = 0;
  uint16_t generation = 0;
};

class Null : public Object {
 public:
  ObjectKind Kind() const override { return ObjectKind::Null; }
  void Write(BaseIO& io) override;
  Object* Clone() const override;
};

class Boolean : public Object {
 public:
  explicit Boolean(bool v = false) : value(v) {}
  explicit Boolean(BaseIO& io);
  ObjectKind Kind() const override { return ObjectKind::Boolean; }
  void Write(BaseIO& io) override;
  Object* Clone() const override;
  bool value;
};

// precision is the count of decimals written. A whole number is kept as a 32-bit int when
// it fits, else as a double written without decimals.
class Number : public Object {
 public:
  Number() = default;
  explicit Number(int32_t v) : int_(v) {}
  Number(double v, int decimals);
  explicit Number(BaseIO& io);
  ObjectKind Kind() const override { return ObjectKind::Number; }
  void Write(BaseIO& io) override;
  Object* Clone() const override;

  // The value as an int: truncated toward zero, clamped into the int range.
  int32_t IntValue() const;
  double Value() const { return isInt_ ? int_ : real_; }
  // A whole number (of any size).
  bool IsWhole() const;
  bool IsInt() const { return isInt_; }
  void SetInt(int32_t v);
  void SetValue(double v, int decimals);

  int precision = 0;

 private:
  bool isInt_ = true;
  int32_t int_ = 0;
  double real_ = 0;
};

// The stored text keeps its leading "/"; # escapes are decoded.
class Name : public Object {
 public:
  Name() = default;
  // Reads the text with the name reader: it must begin with "/" (else throws "Name object
  // does not start with [/].").
  explicit Name(const char* text);
  explicit Name(BaseIO& io);
  ObjectKind Kind() const override { return ObjectKind::Name; }
  void Write(BaseIO& io) override;
  Object* Clone() const override;
  // A name whose stored text is exactly this (no escapes read).
  static Name* FromStored(const std::string& stored);

  std::string text;
};

// The string's raw bytes, escapes resolved; kept verbatim (a leading FE FF and every zero
// byte of UTF-16 text stay).
class String : public Object {
 public:
  String() = default;
  // n bytes; a negative n takes the text up to its NUL.
  String(const char* bytes, int64_t n);
  explicit String(BaseIO& io);
  ObjectKind Kind() const override { return ObjectKind::String; }
  void Write(BaseIO& io) override;
  Object* Clone() const override;

  std::string bytes;
};

class Array : public Object {
 public:
  Array() = default;
  Array(const Array& other);
  Array& operator=(const Array& other);
  ~Array() override;
  ObjectKind Kind() const override { return ObjectKind::Array; }
  void Write(BaseIO& io) override;
  Object* Clone() const override;
  void Clear();

  std::vector<Object*> items;
};

class Dictionary : public Object {
 public:
  using Map = std::map<std::string, Object*>;
  Dictionary() = default;
  Dictionary(const Dictionary& other);
  Dictionary& operator=(const Dictionary& other);
  ~Dictionary() override;
  ObjectKind Kind() const override { return ObjectKind::Dictionary; }
  void Write(BaseIO& io) override;
  Object* Clone() const override;

  // The value under a key text (with its "/"), or null.
  Object* Get(const std::string& key) const;
  // The slot holding it (for ResolveReference), or null.
  Object** Slot(const std::string& key);
  // Takes the value; when the key is present the present entry stays and the new value is
  // deleted (false).
  bool Insert(const std::string& key, Object* value);
  // Takes the value in place of any present one (which is deleted).
  void Set(const std::string& key, Object* value);
  // Takes the entry out and hands its value to the caller (null when absent).
  Object* Remove(const std::string& key);
  // Removes and deletes.
  void Erase(const std::string& key);
  void Clear();

  Map entries;

 protected:
  void WriteEntries(BaseIO& io);
};

// What a stream's data holds.
enum class StreamData {
  Decoded,   // the bytes a reader of the stream gets (after a Flate filter, predictor bytes
             // included); written Flate-compressed
  Stored,    // the bytes stored in the file, for filters the model does not decode; written
             // back unchanged with their /Filter and /DecodeParms
  NotLoaded  // read from a file, data not loaded yet; cannot be written
};

class Stream : public Dictionary {
 public:
  Stream() = default;
  Stream(const Stream& other);
  Stream& operator=(const Stream& other);
  ObjectKind Kind() const override { return ObjectKind::Stream; }
  // Decoded data: Flate-compressed, /Length and /Filter set (/DecodeParms dropped when it no
  // longer applies); stored data: unchanged, /Length set. Throws when the data was
  // never loaded or cannot be compressed.
  void Write(BaseIO& io) override;
  Object* Clone() const override;

  // With a null buffer the data length; else up to n bytes from the start of the data.
  int64_t GetData(void* buffer, int64_t n);
  // New decoded data (n bytes; none for a null pointer or n <= 0). Returns the count kept.
  int64_t SetData(const void* bytes, int64_t n);

  int64_t dataOffset = 0;
  int64_t dataLength = 0;
  MemoryIO data;
  StreamData state = StreamData::Decoded;
  // The data is fully decoded (SetData gave it, or the stream had no filter): /DecodeParms
  // no longer applies once the data is written Flate-compressed.
  bool dropDecodeParms = false;
};

// A container member copied by the copy rules (a reference for an indirect object).
Object* CopyMember(const Object* member);

// Writes bytes, throwing when the sink takes fewer.
void Put(BaseIO& io, const void* bytes, int64_t n);
void Put(BaseIO& io, const char* text);
void Put(BaseIO& io, const std::string& text);
// The written forms of a name's stored text and of a string's bytes.
std::string NameText(const std::string& stored);
std::string StringText(const std::string& bytes);
// A number in its written form.
std::string NumberText(const Number& n);

// Downcasts by kind (null when the object is of another kind or null).
Dictionary* AsDictionary(Object* o);
Stream* AsStream(Object* o);
Array* AsArray(Object* o);
Number* AsNumber(Object* o);
Name* AsName(Object* o);
String* AsString(Object* o);

}  // namespace PdfParser
