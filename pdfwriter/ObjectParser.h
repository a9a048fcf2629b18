// The object parser of the editable model: a strict reader of PDF objects from a BaseIO,
// one reader per kind, a dispatcher, loading by object number through the cross-reference
// table, in-place resolution of references and the loading of stream data.
//
// Readers work at the io's position and leave it after what they read; a reader that fails
// puts the position back and throws its text message. White space is NUL, TAB, LF, FF, CR
// and SP; comments are not recognised. Arrays and dictionaries nest at most
// limits::kMaxValueNesting deep.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

#include "pdfwriter/ByteIO.h"
#include "pdfwriter/PdfObject.h"

namespace PdfParser {

class XrefTable;

// Thrown (like std::out_of_range) for an object number at or beyond the table's end.
class ObjectRangeError : public std::out_of_range {
 public:
  explicit ObjectRangeError(int number);
};

bool IsWhitespace(int c);
// Skips white space; the position is left on the first other byte. Returns the count.
int64_t SkipWhitespace(BaseIO& io);

// One object of any kind, or null with the position back where the call started and the
// message in *error (when given). Never throws. With a table, a stream whose /Length is a
// reference is measured by that length when it leads to "endstream", and the bytes read are
// spent from the table's read budget.
Object* ParseObject(BaseIO& io, std::string* error, const XrefTable* xref = nullptr);

// The stored text of a name given as text (a key an editor is handed): it must begin with
// "/" (else "Name object does not start with [/].") and be one name to its end (else "Key
// is not a single PDF name.").
std::string ReadKeyName(const char* text);

// Readers of the containers (the scalar kinds read through their constructors).
Array* ReadArray(BaseIO& io);
Dictionary* ReadDictionary(BaseIO& io);

// The object of a number: null for a free entry, or when it cannot be read (message in
// *error); a stream comes with its data loaded. The header must carry the number and the
// generation of the table's entry (it is checked before the object is read). The bytes read
// are spent from the table's read budget; once it is spent every load fails. Throws
// ObjectRangeError beyond the table.
Object* LoadObject(BaseIO& io, const XrefTable& xref, int number, std::string* error);

// When *slot holds a bare reference, loads that object into the slot (the reference is
// deleted) and puts the io position back: true. Anything else in the slot: true, unchanged.
// A failed load leaves the slot as it was: false (message in *error). A reference to a free
// entry loads nothing: false with *freeEntry set (when given).
bool ResolveReference(BaseIO& io, const XrefTable& xref, Object** slot, std::string* error = nullptr,
                      bool* freeEntry = nullptr);

// Fills a stream's data from the file once: the bytes a reader gets for an unfiltered or a
// single-Flate stream whose data inflates whole, else the stored bytes (StreamData::Stored).
// A /Length that is a reference is resolved in place. Throws "Stream object has a bad
// /Length." when the length is not a count inside the file.
int64_t LoadStreamData(Stream& stream, BaseIO& io, const XrefTable& xref);

// Inflates at most n input bytes from the source's position onto the destination; true
// only when the compressed data ended properly and the output stayed within
// limits::kMaxObjectModelStreamBytes.
bool FlateDecodeIO(BaseIO& source, int64_t n, BaseIO& destination);

// True when the bytes at offset (after white space) are the header "number generation obj".
bool HeaderAt(BaseIO& io, int64_t offset, int number, uint16_t generation);

// The message of a spent read budget.
extern const char kReadBudgetMessage[];

}  // namespace PdfParser
