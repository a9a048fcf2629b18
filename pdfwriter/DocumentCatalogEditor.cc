// Document::SetCatalogEntry: one of the catalog keys the library keeps for its host, set or
// removed by an incremental update.
//
//   /Tolvarine          an embedded XML file (a stream); without data removed and freed
//   /DropColor          true when the data is at most 4 bytes long, else false
//   /Calibrate          as /DropColor
//   /Watermark          a string of the data's bytes
//   /ViewerPreferences  /PrintScaling /None set in the present dictionary (or a new one)
//   /Metadata           removed and its object freed (the data is not used)
//
// Any other key is refused and nothing is written.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "pdfwriter/Document.h"
#include "pdfwriter/ObjectParser.h"
#include "pdfwriter/UpdateWriter.h"

namespace PdfParser {

namespace {

const char* const kCatalogKeys[] = {"/Tolvarine", "/DropColor", "/Calibrate", "/Watermark", "/ViewerPreferences",
                                    "/Metadata"};

Stream* embeddedXml(int number, const void* data, int length) {
  std::unique_ptr<Stream> s(new Stream);
  s->objectNumber = number;
  s->Set("/Type", Name::FromStored("/EmbeddedFile"));
  s->Set("/Subtype", Name::FromStored("/text/xml"));
  s->SetData(data, length);
  return s.release();
}

Dictionary* printScalingNone() {
  Dictionary* d = new Dictionary;
  d->Set("/PrintScaling", Name::FromStored("/None"));
  return d;
}

}  // namespace

bool Document::SetCatalogEntry(const char* key, const void* data, int length) {
  if (!Editable()) return false;
  Dictionary* catalog = AsDictionary(trailer->Get("/Root"));
  if (!catalog) return Refuse("Document does not have a /Root dictionary.");
  bool known = false;
  for (const char* k : kCatalogKeys) known = known || (key && std::strcmp(key, k) == 0);
  if (!known) {
    return Refuse(std::string("The catalog key ") + (key ? key : "(none)") +
                  " is not one the library sets (/Tolvarine, /DropColor, /Calibrate, /Watermark, /ViewerPreferences, "
                  "/Metadata).");
  }
  const std::string k = key;
  const bool withData = data && length > 0;
  Object** present = catalog->Slot(k);

  // Nothing to do: no update.
  if (!present && ((k == "/Tolvarine" && !withData) || k == "/Metadata")) return true;

  UpdateWriter update(*this);
  if (!update.Ready()) return Refuse("The end of the file could not be read.");
  Dictionary changed(*catalog);
  changed.objectNumber = catalog->objectNumber;
  changed.generation = catalog->generation;
  bool writeCatalog = false;
  std::unique_ptr<Object> extra;          // a second object written after the catalog
  Object* rewritten = nullptr;            // an object written in place of the catalog
  std::unique_ptr<Object> rewrittenCopy;
  std::vector<std::function<void()>> apply;  // the same changes in memory, once written
  std::vector<int> freed;

  if (k == "/DropColor" || k == "/Calibrate" || k == "/Watermark") {
    auto value = [&]() -> Object* {
      if (k == "/Watermark") return new String(static_cast<const char*>(data), length);
      return new Boolean(length <= 4);
    };
    changed.Erase(k);
    if (withData) changed.Set(k, value());
    writeCatalog = true;
    apply.push_back([=, &k] {
      catalog->Erase(k);
      if (withData) catalog->Set(k, value());
    });
  } else if (k == "/ViewerPreferences") {
    Dictionary* prefs = nullptr;
    if (present && withData) {
      bool isFree = false;
      if (!Resolve(present, &isFree) && !isFree) return false;
      prefs = AsDictionary(*present);
    }
    if (!withData) {
      changed.Erase(k);
      writeCatalog = true;
      apply.push_back([=, &k] { catalog->Erase(k); });
    } else if (prefs && prefs->objectNumber > 0) {
      // The document's own preferences, with print scaling off, in place.
      Dictionary* copy = new Dictionary(*prefs);
      copy->objectNumber = prefs->objectNumber;
      copy->generation = prefs->generation;
      copy->Set("/PrintScaling", Name::FromStored("/None"));
      rewrittenCopy.reset(copy);
      rewritten = copy;
      apply.push_back([=] { prefs->Set("/PrintScaling", Name::FromStored("/None")); });
    } else if (prefs) {
      Dictionary* inner = AsDictionary(changed.Get(k));
      inner->Set("/PrintScaling", Name::FromStored("/None"));
      writeCatalog = true;
      apply.push_back([=] { prefs->Set("/PrintScaling", Name::FromStored("/None")); });
    } else {
      changed.Set(k, printScalingNone());
      writeCatalog = true;
      apply.push_back([=, &k] { catalog->Set(k, printScalingNone()); });
    }
  } else if (k == "/Metadata") {
    const int m = (*present)->objectNumber;
    changed.Erase(k);
    writeCatalog = true;
    freed.push_back(m);
    apply.push_back([=, &k] { catalog->Erase(k); });
  } else if (!withData) {  // /Tolvarine removed
    const int v = (*present)->objectNumber;
    changed.Erase(k);
    writeCatalog = true;
    freed.push_back(v);
    apply.push_back([=, &k] { catalog->Erase(k); });
  } else {  // /Tolvarine with data
    Stream* stream = nullptr;
    if (present) {
      bool isFree = false;
      if (!Resolve(present, &isFree) && !isFree) return false;
      stream = AsStream(*present);
      if (stream && stream->objectNumber <= 0) stream = nullptr;
    }
    if (stream) {
      // The present stream takes the data under its own number; the catalog stays.
      Stream* copy = new Stream(*stream);
      copy->objectNumber = stream->objectNumber;
      copy->generation = stream->generation;
      copy->SetData(data, length);
      rewrittenCopy.reset(copy);
      rewritten = copy;
      apply.push_back([=] { stream->SetData(data, length); });
    } else {
      // Absent, or not a stream: a new stream, and the key points at it.
      const int n = update.NewObjectNumber();
      extra.reset(embeddedXml(n, data, length));
      changed.Set(k, new Object(n, 0));
      writeCatalog = true;
      apply.push_back([=, &k] { catalog->Set(k, new Object(n, 0)); });
    }
  }

  if (rewritten) {
    update.WriteObject(*rewritten);
  } else if (writeCatalog) {
    if (catalog->objectNumber > 0) {
      update.WriteObject(changed);
    } else {
      update.Trailer().Set("/Root", changed.Clone());
    }
  }
  if (extra) {
    update.WriteBytes("\r\n");
    update.WriteObject(*extra);
  }
  for (int number : freed) update.FreeObject(number);
  if (!update.Commit(false, &failure_)) return false;
  for (auto& change : apply) change();
  return true;
}

}  // namespace PdfParser
