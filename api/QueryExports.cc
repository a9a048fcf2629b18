// Document and page questions, document information, catalog values, text annotations and
// the host's callbacks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "foundation/ByteString.h"
#include "foundation/Checked.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineDocument.h"
#include "reader/PageNode.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"

namespace {

// The key without one leading "/".
const char* plainKey(const char* key) { return key[0] == '/' ? key + 1 : key; }

// A counted copy of n = min(size, length) bytes: a zero byte ends the text and the rest of
// the n bytes are zeros; no terminator beyond them. Returns n; 0 when size <= 0.
unsigned long countedCopy(const char* bytes, int length, int size, char* out) {
  // A negative size must end here, or n would turn into a huge unsigned result.
  if (size <= 0) return 0;
  const int n = std::min(size, length);
  int i = 0;
  // With size 3, "hello" gives "hel" and 3, with no terminator. With size 10, the four bytes a, b,
  // 0, c give a, b, 0, 0 and 4: the c after the zero byte is not copied.
  for (; i < n && bytes[i]; ++i) out[i] = bytes[i];
  for (; i < n; ++i) out[i] = 0;
  return static_cast<unsigned long>(n);
}

// The string's length with a null out, else its counted copy.
unsigned long stringResult(const ByteString* s, int size, char* out) {
  // A null out is the host asking how much room it needs, so size is not looked at.
  if (!out) return static_cast<unsigned long>(s->length());
  return countedCopy(s->text(), s->length(), size, out);
}

// Null when the document has no catalog, so callers test one pointer for both cases. The node
// belongs to the document and is used only while the caller holds the entry.
PageNode* pageOf(const DocEntry* entry, int page) {
  return entry->document->catalog ? entry->document->catalog->page(page) : nullptr;
}

}  // namespace

namespace QVBVorn {

bool isLinearized(unsigned long handle) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    // A document that did not open properly answers false, the same as an unknown handle or a file
    // that is not linearized.
    return entry && entry->document->ok && entry->document->checkLinearized();
  } catch (...) {
    return false;
  }
}

bool isXRefStream(unsigned long handle) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry || !entry->document->ok) return false;
    const XrefResolver* xref = entry->document->xref;
    // The resolver's own ok is tested too, so xrefStream is read only from a cross-reference table
    // that loaded.
    return xref && xref->ok && xref->xrefStream;
  } catch (...) {
    return false;
  }
}

char* GetFileName(unsigned long handle) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    // A document opened from memory has no file name to give, so it gets null like an unknown
    // handle.
    if (!entry || !entry->document->fileName || entry->memoryStream) return nullptr;
    // This points into the document's own string, not a copy: the host must not free it or use it
    // after closing the handle.
    return entry->document->fileName->data();
  } catch (...) {
    return nullptr;
  }
}

bool GetPDFBuffer(unsigned long handle, unsigned char* buffer, unsigned long* length) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry || !length) return false;
    // Reading starts at the "%PDF-" header the engine found.
    BaseStream* stream = entry->document->stream;
    if (!stream) return false;
    // The stream is shared with the engine and may stand anywhere, so each call starts it again.
    stream->rewind();
    unsigned char block[16384];
    bool complete = true;
    if (!buffer) {
      unsigned long count = 0;
      // With no buffer the size is found by reading the stream to its end; the bytes are dropped.
      for (int n; (n = stream->readBlock(block, sizeof block)) > 0;) count += static_cast<unsigned long>(n);
      *length = count;
    } else {
      // The host's capacity bounds the copy: a file that grew since it asked for the size
      // cannot overrun its buffer.
      const unsigned long capacity = *length;
      unsigned long copied = 0;
      while (copied < capacity) {
        // The block size caps each request, which keeps the cast to int in range for large
        // buffers.
        const unsigned long want = std::min<unsigned long>(capacity - copied, sizeof block);
        const int n = stream->readBlock(buffer + copied, static_cast<int>(want));
        if (n <= 0) break;
        copied += static_cast<unsigned long>(n);
      }
      // A full buffer may be an exact fit or a cut, and one more byte tells which. For a 100-byte
      // stream, a capacity of 100 gives true, while 60 gives false with the first 60 bytes copied
      // and a length of 60.
      if (copied == capacity && stream->readByte() != -1) complete = false;
      *length = copied;
    }
    stream->finish();
    return complete;
  } catch (...) {
    return false;
  }
}

bool GetPageCount(unsigned long handle, int* count) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry) return false;
    *count = entry->document->pageCount();
    return true;
  } catch (...) {
    return false;
  }
}

bool GetPageSize(unsigned long handle, int page, long* width, long* height) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    // Either side may be null when the host wants just the other, but not both.
    if (!entry || (!width && !height)) return false;
    const PageNode* node = pageOf(entry.get(), page);
    if (!node) return false;
    const PdfRect& crop = node->attributes->cropBox;
    // Sizes are in points, rounded up: a crop box of 595.28 by 841.89 gives 596 by 842, and with a
    // rotation of 90 the swap below makes it 842 by 596.
    long w = saturateToInt(std::ceil(crop.x2 - crop.x1));
    long h = saturateToInt(std::ceil(crop.y2 - crop.y1));
    // As shown: a quarter turn swaps the sides.
    const int rotate = node->attributes->rotate;
    if (rotate == 90 || rotate == 270) std::swap(w, h);
    if (width) *width = w;
    if (height) *height = h;
    return true;
  } catch (...) {
    return false;
  }
}

bool GetPageRotation(unsigned long handle, int page, int* rotation) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry) return false;
    const PageNode* node = pageOf(entry.get(), page);
    if (!node) return false;
    *rotation = node->attributes->rotate;
    return true;
  } catch (...) {
    return false;
  }
}

bool GetPageBitmapSize(unsigned long handle, int page, double dpi, SIZE* size) {
  try {
    long width, height;
    if (!GetPageSize(handle, page, &width, &height)) return false;
    // Starts from the whole points of GetPageSize, already rounded up and turned, then cuts the
    // fraction off: 596 points at 150 dpi are 1241.67, so 1241 pixels.
    size->cx = saturateToInt(std::trunc(static_cast<double>(width) * dpi / 72));
    size->cy = saturateToInt(std::trunc(dpi * static_cast<double>(height) / 72));
    return true;
  } catch (...) {
    return false;
  }
}

unsigned long GetInfoString(unsigned long handle, const char* key, int size, char* out) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry || !key || !entry->document->xref) return 0;
    ScopedValue info, value;
    // The scoped values hold what the lookups fetch until the return, so the string is copied out
    // while its value still lives.
    if (!entry->document->xref->lookupInfo(info.ptr())->isDict()) return 0;
    // A missing key and a value of another type both give 0, which an empty string gives too.
    if (!info->dictValue()->lookupValue(plainKey(key), value.ptr())->isString()) return 0;
    return stringResult(value->stringValue(), size, out);
  } catch (...) {
    return 0;
  }
}

unsigned long GetCatalogValue(unsigned long handle, const char* key, int size, void* outBuffer) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry || !key) return 0;
    XrefResolver* xref = entry->document->xref;
    if (!xref) return 0;
    char* out = static_cast<char*>(outBuffer);
    ScopedValue catalog, value;
    // The catalog is fetched through the root reference, so this works without the document's
    // parsed catalog object.
    if (!xref->fetchObject(xref->rootNumber, xref->rootGeneration, catalog.ptr())->isDict()) return 0;
    catalog->dictValue()->lookupValue(plainKey(key), value.ptr());
    if (value->isStream()) {
      Stream* stream = value->streamValue();
      unsigned char block[16384];
      stream->rewind();
      unsigned long count = 0;
      // This first pass counts the bytes the stream delivers. The count is the answer for a null
      // out and the upper limit of the copy below.
      for (int n; (n = stream->readBlock(block, sizeof block)) > 0;) count += static_cast<unsigned long>(n);
      stream->finish();
      if (!out) return count;
      if (size <= 0) return 0;
      const unsigned long want = std::min<unsigned long>(count, static_cast<unsigned long>(size));
      stream->rewind();
      unsigned long copied = 0;
      while (copied < want) {
        // Stream bytes are copied as they are, zero bytes included, unlike strings, whose copy
        // stops at the first one. Requests stay at 1 MiB or less so the count fits an int.
        const int n = stream->readBlock(reinterpret_cast<unsigned char*>(out) + copied,
                                        static_cast<int>(std::min<unsigned long>(want - copied, 1 << 20)));
        if (n <= 0) break;
        copied += static_cast<unsigned long>(n);
      }
      stream->finish();
      return copied;
    }
    if (value->isBool()) {
      const char* text = value->boolValue() ? "true" : "false";
      const int length = static_cast<int>(std::strlen(text));
      if (!out) return static_cast<unsigned long>(length);
      return countedCopy(text, length, size, out);
    }
    if (value->isString()) return stringResult(value->stringValue(), size, out);
    // Names, numbers, arrays and dictionaries are not converted: they give 0, like a missing key.
    return 0;
  } catch (...) {
    return 0;
  }
}

// The result is the open state of the page's text annotations, not success: false also comes back
// for a closed note. size carries the room in out on entry and the text length on return.
bool GetAnnotation(unsigned long handle, int page, int& size, char* out) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry) {
      size = 0;
      return false;
    }
    const PageNode* node = pageOf(entry.get(), page);
    ScopedValue annots;
    if (!node || !node->annots.resolve(node->xref, annots.ptr())->isArray() ||
        annots->arrayValue()->length() == 0) {
      size = 0;
      return false;
    }
    // The capacity is kept apart from the result, since it applies afresh to each annotation's
    // text.
    const int sizeIn = size;
    int length = 0;
    bool open = false;
    PdfArray* array = annots->arrayValue();
    for (int i = 0; i < array->length(); ++i) {
      ScopedValue annot, subtype, openValue, contents;
      if (!array->itemAt(i, annot.ptr())->isDict()) continue;
      PdfDict* dict = annot->dictValue();
      if (!dict->lookupValue("Subtype", subtype.ptr())->isNameEqual("Text")) continue;
      // Later annotations overwrite earlier ones, so the last boolean Open decides. An annotation
      // without one leaves the state as it was.
      if (dict->lookupValue("Open", openValue.ptr())->isBool()) open = openValue->boolValue();
      if (dict->lookupValue("Contents", contents.ptr())->isString()) {
        const ByteString* text = contents->stringValue();
        length = text->length();
        // The last text wins too. Without out, or with no room, length stays the full text length;
        // otherwise it is the number of bytes copied.
        if (out && sizeIn > 0) length = static_cast<int>(countedCopy(text->text(), text->length(), sizeIn, out));
      }
    }
    size = length;
    return open;
  } catch (...) {
    size = 0;
    return false;
  }
}

// An unknown handle is ignored. printToDC copies the callback and its user pointer when it starts,
// so a change made during a print takes effect with the next one.
void setPrintStatusCbk(unsigned long handle, PrintStatusCallback callback, void* user) {
  if (std::shared_ptr<DocEntry> entry = lookupDocument(handle)) {
    entry->printStatusCallback = callback;
    entry->printStatusUser = user;
  }
}

void setPrintAbortCbk(unsigned long handle, PrintAbortCallback callback, void* user) {
  if (std::shared_ptr<DocEntry> entry = lookupDocument(handle)) {
    entry->printAbortCallback = callback;
    entry->printAbortUser = user;
  }
}

void setGDIOverlayCbk(unsigned long handle, GdiOverlayCallback callback, void* user) {
  if (std::shared_ptr<DocEntry> entry = lookupDocument(handle)) {
    entry->gdiOverlayCallback = callback;
    entry->gdiOverlayUser = user;
  }
}

void getPrintStatusCbk(unsigned long, PrintStatusCallback, void*) {}
void getPrintAbortCbk(unsigned long, PrintAbortCallback, void*) {}
void getGDIOverlayCbk(unsigned long, GdiOverlayCallback, void*) {}

}  // namespace QVBVorn
