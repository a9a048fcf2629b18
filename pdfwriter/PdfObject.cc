/*
 * Builds, copies, edits and serialises an in-memory tree of PDF values. Writing starts at
 * WriteTopLevel or Write, recurses through the containers' members, and sends its bytes through
 * Put, which turns a short write into a thrown message. Copying recurses the same way through
 * CopyMember, and both walks stop at members that carry an object number, treating them as
 * references. Containers delete what they hold, so each member pointer must have one owner.
 * Streams add a data buffer whose state decides whether writing is refused, copies the bytes as
 * they are or compresses them; writing a stream also updates its own entries.
 */
#include "pdfwriter/PdfObject.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/Checked.h"
#include "foundation/Memory.h"
#include "pdfwriter/ObjectParser.h"

namespace PdfParser {

namespace {

const char kHexLower[] = "0123456789abcdef";


// Runs a copy loop so that callers see only text messages: a std::string passes through unchanged,
// while anything else, such as std::bad_alloc, becomes a fixed text. Array and Dictionary
// assignment both use it.
template <typename Fn>
void guardedCopy(Fn fn) {
  try {
    fn();
  } catch (const std::string&) {
    throw;
  } catch (...) {
    throw std::string("Unknown exception in Dictionary::operator=.");
  }
}

std::string refText(int number, uint16_t gen) {
  return std::to_string(number) + " " + std::to_string(gen) + " R";
}

// The body of a member: a reference for an indirect object, else its own body.
void writeMember(BaseIO& io, Object* m) {
  if (m->objectNumber != 0) {
    Put(io, refText(m->objectNumber, m->generation));
  } else {
    m->Write(io);
  }
}

}  // namespace

// The number is tested before Clone because a container's Clone is a deep copy with number 0,
// which would turn a shared indirect object into a private direct one. Stopping at numbered
// members also ends the recursion where indirect objects refer back to each other.
Object* CopyMember(const Object* m) {
  if (!m) return nullptr;
  if (m->objectNumber != 0 || m->IsReference()) return new Object(m->objectNumber, m->generation);
  return m->Clone();
}

void Put(BaseIO& io, const void* bytes, int64_t n) {
  // An empty write does nothing, so a null pointer with n = 0 is allowed, as with a stream that
  // has no data.
  if (n <= 0) return;
  if (io.Write(bytes, n) != n) throw std::string("Heap memory allocation failure in MemoryIO.");
}
void Put(BaseIO& io, const char* text) { Put(io, text, static_cast<int64_t>(std::strlen(text))); }
void Put(BaseIO& io, const std::string& text) { Put(io, text.data(), static_cast<int64_t>(text.size())); }

std::string NameText(const std::string& stored) {
  std::string out = "/";
  for (size_t i = 0; i < stored.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(stored[i]);
    // A leading slash was already put out above, so "/A" and "A" give the same text. A later slash
    // belongs to the name and is escaped, or a reader would start a new name there. For example,
    // "/A B/C" is written as "/A#20B#2F" followed by "C".
    if (c == '/' && i == 0) continue;
    if (c == '/') {
      out += "#2F";
    } else if (c < 0x21 || c > 0x7E || std::strchr("#%()<>[]{}", c)) {
      out += '#';
      out += kHexLower[c >> 4];
      out += kHexLower[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string StringText(const std::string& bytes) {
  std::string out = "(";
  for (unsigned char c : bytes) {
    switch (c) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out += static_cast<char>(c);
        } else {
          // Three octal digits are written even for small values, so a digit that follows in the
          // text cannot be taken as part of the escape. Byte 0xE9 (233) gives 3, 5 and 1, written
          // as \351.
          out += '\\';
          out += static_cast<char>('0' + (c >> 6));
          out += static_cast<char>('0' + ((c >> 3) & 7));
          out += static_cast<char>('0' + (c & 7));
        }
    }
  }
  out += ')';
  return out;
}

std::string NumberText(const Number& n) {
  char buf[512];
  std::to_chars_result r;
  if (n.IsInt()) {
    r = std::to_chars(buf, buf + sizeof buf, n.IntValue());
  } else {
    double v = n.Value();
    // PDF has no form for infinity or NaN, so these are written as zero, with the number's
    // decimals.
    if (!std::isfinite(v)) v = 0;
    // The clamp keeps the text inside the buffer: the largest double has 309 digits before the
    // point, and a sign, the point and 64 decimals still fit in 512.
    const int decimals = std::clamp(n.precision, 0, 64);
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
  }
  return std::string(buf, r.ptr);
}

// ---- Object ----

Object::~Object() = default;

void Object::Write(BaseIO& io) { Put(io, refText(objectNumber, generation)); }

Object* Object::Clone() const { return new Object(objectNumber, generation); }

void Object::WriteTopLevel(BaseIO& io) {
  if (objectNumber != 0) {
    Put(io, std::to_string(objectNumber) + " " + std::to_string(generation) + " obj\r\n");
    Write(io);
    Put(io, "\r\nendobj");
  } else {
    Write(io);
  }
}

void Null::Write(BaseIO& io) { Put(io, "null"); }
Object* Null::Clone() const { return new Null; }

void Boolean::Write(BaseIO& io) { Put(io, value ? "true" : "false"); }
Object* Boolean::Clone() const { return new Boolean(value); }

// ---- Number ----

Number::Number(double v, int decimals) { SetValue(v, decimals); }

void Number::SetInt(int32_t v) {
  isInt_ = true;
  int_ = v;
  real_ = 0;
  precision = 0;
}

void Number::SetValue(double v, int decimals) {
  precision = decimals < 0 ? 0 : decimals;
  // The range is checked before the cast, since converting an out-of-range double to int32_t is
  // undefined. Asking for decimals keeps a whole value real: 3.0 with 0 decimals becomes the int
  // 3, with 2 decimals it stays real and is written "3.00", and 3000000000 with 0 decimals stays
  // real because it exceeds the int range.
  if (precision == 0 && std::trunc(v) == v && v >= -2147483648.0 && v <= 2147483647.0) {
    SetInt(static_cast<int32_t>(v));
    return;
  }
  isInt_ = false;
  real_ = v;
  int_ = 0;
}

int32_t Number::IntValue() const { return isInt_ ? int_ : saturateToInt(real_); }

// Wider than IsInt: 3.0 held with two decimals is whole but not stored as an int.
bool Number::IsWhole() const { return isInt_ || (std::isfinite(real_) && std::trunc(real_) == real_); }

void Number::Write(BaseIO& io) { Put(io, NumberText(*this)); }

Object* Number::Clone() const {
  // The fields are copied one by one instead of through the copy constructor, which would also
  // carry over the object number.
  Number* n = new Number;
  n->isInt_ = isInt_;
  n->int_ = int_;
  n->real_ = real_;
  n->precision = precision;
  return n;
}

// ---- Name, String ----

Name::Name(const char* text) {
  if (!text) throw std::string("Name object does not start with [/].");
  MemoryIO io;
  io.Attach(const_cast<char*>(text), static_cast<int64_t>(std::strlen(text)));
  // The parsing constructor does the work on a temporary, so its exceptions leave through here.
  // Text remaining after the name is not looked at.
  Name read(io);
  this->text = std::move(read.text);
}

Name* Name::FromStored(const std::string& stored) {
  Name* n = new Name;
  n->text = stored;
  return n;
}

void Name::Write(BaseIO& io) { Put(io, NameText(text)); }

Object* Name::Clone() const {
  Name* n = new Name(*this);
  return n;
}

String::String(const char* b, int64_t n) {
  if (!b) return;
  // A non-negative n is taken as given, so zero bytes inside the string are kept.
  if (n < 0) n = static_cast<int64_t>(std::strlen(b));
  bytes.assign(b, static_cast<size_t>(n));
}

void String::Write(BaseIO& io) { Put(io, StringText(bytes)); }

Object* String::Clone() const { return new String(*this); }

// ---- Array ----

Array::Array(const Array& other) : Object() { *this = other; }

Array& Array::operator=(const Array& other) {
  // Without this test Clear would delete the very members about to be copied. The old members go
  // first, so `other` must not be owned by this array, and a copy that throws leaves only the
  // members copied so far.
  if (this == &other) return *this;
  Clear();
  objectNumber = 0;
  generation = 0;
  guardedCopy([&] {
    items.reserve(other.items.size());
    for (const Object* m : other.items) {
      std::unique_ptr<Object> copy(CopyMember(m));
      // The reserve above means push_back does not reallocate, so the released pointer cannot be
      // lost. Null members are skipped, which moves later ones to a lower index.
      if (copy) items.push_back(copy.release());
    }
  });
  return *this;
}

Array::~Array() { Clear(); }

void Array::Clear() {
  for (Object* m : items) delete m;
  items.clear();
}

void Array::Write(BaseIO& io) {
  Put(io, "[");
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) Put(io, " ");
    writeMember(io, items[i]);
  }
  Put(io, "]");
}

Object* Array::Clone() const { return new Array(*this); }

// ---- Dictionary ----

Dictionary::Dictionary(const Dictionary& other) : Object() { *this = other; }

Dictionary& Dictionary::operator=(const Dictionary& other) {
  if (this == &other) return *this;
  Clear();
  objectNumber = 0;
  generation = 0;
  guardedCopy([&] {
    for (const auto& e : other.entries) {
      std::unique_ptr<Object> copy(CopyMember(e.second));
      if (copy) entries.emplace(e.first, copy.release());
    }
  });
  return *this;
}

Dictionary::~Dictionary() { Clear(); }

void Dictionary::Clear() {
  for (auto& e : entries) delete e.second;
  entries.clear();
}

Object* Dictionary::Get(const std::string& key) const {
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : it->second;
}

// The returned address stays valid while other keys are added or removed, because std::map does
// not move its nodes; it ends when this entry is erased.
Object** Dictionary::Slot(const std::string& key) {
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

bool Dictionary::Insert(const std::string& key, Object* value) {
  // Ownership is taken at once, so a refused value is deleted on return and the caller must not
  // use it again.
  std::unique_ptr<Object> owned(value);
  if (!value || entries.count(key)) return false;
  entries.emplace(key, owned.release());
  return true;
}

void Dictionary::Set(const std::string& key, Object* value) {
  std::unique_ptr<Object> owned(value);
  // A null value leaves a present entry as it is; it does not remove the key.
  if (!value) return;
  auto it = entries.find(key);
  if (it != entries.end()) {
    delete it->second;
    it->second = owned.release();
  } else {
    entries.emplace(key, owned.release());
  }
}

Object* Dictionary::Remove(const std::string& key) {
  auto it = entries.find(key);
  if (it == entries.end()) return nullptr;
  Object* v = it->second;
  entries.erase(it);
  return v;
}

void Dictionary::Erase(const std::string& key) { delete Remove(key); }

void Dictionary::WriteEntries(BaseIO& io) {
  Put(io, "<<\r\n");
  // Entries come out in the map's key order, not in the order they were added.
  for (auto& e : entries) {
    Put(io, NameText(e.first));
    Put(io, " ");
    writeMember(io, e.second);
    Put(io, "\r\n");
  }
  Put(io, ">>");
}

void Dictionary::Write(BaseIO& io) { WriteEntries(io); }

Object* Dictionary::Clone() const { return new Dictionary(*this); }

// ---- Stream ----

Stream::Stream(const Stream& other) : Dictionary(other) {
  dataOffset = other.dataOffset;
  data = other.data;
  state = other.state;
  dropDecodeParms = other.dropDecodeParms;
}

Stream& Stream::operator=(const Stream& other) {
  if (this == &other) return *this;
  Dictionary::operator=(other);
  dataOffset = other.dataOffset;
  dataLength = 0;
  data = other.data;
  state = other.state;
  dropDecodeParms = other.dropDecodeParms;
  return *this;
}

Object* Stream::Clone() const { return new Stream(*this); }

// The state is not consulted, so stored data comes out still encoded. Each read starts again at
// the first byte and moves the buffer's position.
int64_t Stream::GetData(void* buffer, int64_t n) {
  if (!buffer) return data.Size();
  if (data.Size() == 0) return 0;
  data.Seek(0, kSeekStart);
  return data.Read(buffer, n);
}

int64_t Stream::SetData(const void* bytes, int64_t n) {
  data = MemoryIO();
  // Only the state and flag change here; /Length, /Filter and /DecodeParms keep their old values
  // until Write brings them into line.
  state = StreamData::Decoded;
  dropDecodeParms = true;
  if (bytes && n > 0) return data.Write(bytes, n);
  return n;
}

void Stream::Write(BaseIO& io) {
  if (state == StreamData::NotLoaded) throw std::string("Stream data has not been loaded.");
  const int64_t n = data.Size();
  if (state == StreamData::Stored) {
    Number* length = new Number;
    // SetValue takes lengths beyond the int range, which are then written as whole numbers without
    // decimals. The new direct number also replaces a /Length that was a reference.
    length->SetValue(static_cast<double>(n), 0);
    Set("/Length", length);
    WriteEntries(io);
    Put(io, "\r\nstream\r\n");
    Put(io, data.Data(), n);
    Put(io, "\r\nendstream");
    return;
  }
  // uLong has 32 bits on some platforms, where a larger length would be cut by the casts below.
  if (static_cast<uint64_t>(n) > UINT32_MAX) throw std::string("Stream data is too large to compress.");
  uLong bound = compressBound(static_cast<uLong>(n));
  unsigned char* packed = static_cast<unsigned char*>(tryMemAlloc(static_cast<int64_t>(bound)));
  if (!packed) throw std::string("Stream data could not be compressed.");
  // Goes in as the buffer's capacity and comes back as the compressed size, which is the one
  // /Length needs. Compression therefore has to finish before the entries are written.
  uLongf packedLength = bound;
  const unsigned char* source = n > 0 ? data.Data() : reinterpret_cast<const unsigned char*>("");
  if (compress2(packed, &packedLength, source, static_cast<uLong>(n), Z_DEFAULT_COMPRESSION) != Z_OK) {
    memFree(packed);
    throw std::string("Stream data could not be compressed.");
  }
  try {
    Number* length = new Number;
    length->SetValue(static_cast<double>(packedLength), 0);
    Set("/Length", length);
    Set("/Filter", Name::FromStored("/FlateDecode"));
    // When the flag is unset the entry stays, since the data may still hold predictor bytes that a
    // reader undoes with these parameters after inflating.
    if (dropDecodeParms) Erase("/DecodeParms");
    WriteEntries(io);
    Put(io, "\r\nstream\r\n");
    Put(io, packed, static_cast<int64_t>(packedLength));
    Put(io, "\r\nendstream");
  } catch (...) {
    // Put and the entry updates can throw, and the packed buffer has no owner object, so it is
    // released here before the exception goes on.
    memFree(packed);
    throw;
  }
  memFree(packed);
}

// ---- downcasts ----

Dictionary* AsDictionary(Object* o) {
  // The kind must match exactly: a Stream gives null here although its class derives from
  // Dictionary, so callers that accept both must also try AsStream.
  return o && o->Kind() == ObjectKind::Dictionary ? static_cast<Dictionary*>(o) : nullptr;
}
Stream* AsStream(Object* o) { return o && o->Kind() == ObjectKind::Stream ? static_cast<Stream*>(o) : nullptr; }
Array* AsArray(Object* o) { return o && o->Kind() == ObjectKind::Array ? static_cast<Array*>(o) : nullptr; }
Number* AsNumber(Object* o) { return o && o->Kind() == ObjectKind::Number ? static_cast<Number*>(o) : nullptr; }
Name* AsName(Object* o) { return o && o->Kind() == ObjectKind::Name ? static_cast<Name*>(o) : nullptr; }
String* AsString(Object* o) { return o && o->Kind() == ObjectKind::String ? static_cast<String*>(o) : nullptr; }

}  // namespace PdfParser
