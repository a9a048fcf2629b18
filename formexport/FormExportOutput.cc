#include "formexport/FormExportOutput.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "foundation/ErrorReport.h"
#include "foundation/LibraryLock.h"
#include "pdfwriter/EditFile.h"
#include "pdfwriter/ObjectParser.h"
#include "pdfwriter/RewriteFile.h"
#include "pdfwriter/UpdateWriter.h"
#include "platform/Files.h"

namespace QVBVorn {

FormExportOutput::~FormExportOutput() = default;

namespace {

using PdfParser::Array;
using PdfParser::Dictionary;
using PdfParser::Document;
using PdfParser::Name;
using PdfParser::Number;
using PdfParser::Object;
using PdfParser::Stream;
using PdfParser::UpdateWriter;

class LibraryEditLock : public PdfParser::EditLock {
 public:
  void Enter() override { LibraryLock::enter(); }
  void Leave() override { LibraryLock::leave(); }
};

// Thrown inside an edit: the edit is refused with this message, nothing written.
struct Refusal {
  std::string message;
};

bool runEdit(const std::string& path, const char* what, const PdfParser::Editor& editor) {
  LibraryEditLock lock;
  std::string message;
  bool ok = PdfParser::EditFile(
      path.c_str(),
      [&](Document& doc) {
        try {
          return editor(doc);
        } catch (const Refusal& r) {
          throw std::string(r.message);
        }
      },
      &message, &lock);
  if (!ok) reportError(-1, "%s of %s failed: %s", what, path.c_str(), message.c_str());
  return ok;
}

void resolve(Document& doc, Object** slot) {
  std::string error;
  if (!PdfParser::ResolveReference(*doc.io, *doc.xref, slot, &error)) {
    throw Refusal{error.empty() ? "An object could not be read." : error};
  }
}

Dictionary* page(Document& doc, int n) {
  if (!doc.GetPage(n)) {
    throw Refusal{"Page " + std::to_string(n) + " is not in the document (it has " +
                  std::to_string(doc.PageCount()) + ")."};
  }
  return doc.Page(n);
}

// The content stream a /Contents value names: a stream with decoded data, or a refusal.
Stream* contentStream(Document& doc, Object** slot) {
  resolve(doc, slot);
  Stream* s = PdfParser::AsStream(*slot);
  if (!s) throw Refusal{"A page's /Contents holds something that is not a stream."};
  if (s->state != PdfParser::StreamData::Decoded) {
    throw Refusal{"A page's content stream uses a filter the editor cannot decode."};
  }
  return s;
}

std::string streamData(Stream* s) {
  std::string data(static_cast<size_t>(s->GetData(nullptr, 0)), '\0');
  if (!data.empty()) s->GetData(&data[0], static_cast<int64_t>(data.size()));
  return data;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether the data already saves and restores the graphics state around itself: its
// first byte that is no blank is "q" and its last one "Q" (whole: the watermark's test
// looks at the first byte only).
bool bracketed(const std::string& data, bool firstByteOnly) {
  if (firstByteOnly) return !data.empty() && data[0] == 'q';
  size_t first = 0, last = data.size();
  while (first < data.size() && isBlank(data[first])) ++first;
  while (last > first && isBlank(data[last - 1])) --last;
  return last > first && data[first] == 'q' && data[last - 1] == 'Q';
}

// Brackets a content stream in "q\n" ... "Q\n" unless it is already; true when it changed.
bool bracket(Stream* s, bool firstByteOnly) {
  const std::string data = streamData(s);
  if (bracketed(data, firstByteOnly)) return false;
  std::string wrapped = "q\n" + data + "Q\n";
  s->SetData(wrapped.data(), static_cast<int64_t>(wrapped.size()));
  return true;
}

// The resources a page uses: its own, else the nearest ones of the page tree above it.
// The page keeps a direct copy of inherited resources, so that the fonts added to it do not
// hide what its present content draws with.
Dictionary* pageResources(Document& doc, Dictionary* pg) {
  if (Object** own = pg->Slot("/Resources")) {
    resolve(doc, own);
    if (Dictionary* d = PdfParser::AsDictionary(*own)) return d;
    pg->Erase("/Resources");
  }
  Dictionary* node = pg;
  std::set<Dictionary*> seen;
  Dictionary* inherited = nullptr;
  while (node && seen.insert(node).second && seen.size() < 256) {
    Object** parent = node->Slot("/Parent");
    if (!parent) break;
    resolve(doc, parent);
    node = PdfParser::AsDictionary(*parent);
    if (!node) break;
    if (Object** res = node->Slot("/Resources")) {
      resolve(doc, res);
      inherited = PdfParser::AsDictionary(*res);
      if (inherited) break;
    }
  }
  Dictionary* own = inherited ? new Dictionary(*inherited) : new Dictionary;
  pg->Set("/Resources", own);
  return own;
}

// The dictionary under key of the container (resolved), made (direct) when absent.
Dictionary* subDictionary(Document& doc, Dictionary* container, const char* key) {
  if (Object** slot = container->Slot(key)) {
    resolve(doc, slot);
    if (Dictionary* d = PdfParser::AsDictionary(*slot)) return d;
  }
  Dictionary* made = new Dictionary;
  container->Set(key, made);
  return made;
}

Array* intArray(const int16_t* values, int n) {
  Array* a = new Array;
  for (int i = 0; i < n; ++i) a->items.push_back(new Number(static_cast<int32_t>(values[i])));
  return a;
}

// The font, its descriptor and its font file (when the record carries one), numbered from
// the update's new numbers; the font first.
void makeFontObjects(UpdateWriter& update, const ExportFontRecord& record,
                     std::vector<std::unique_ptr<Object>>* made) {
  const bool symbolic = record.symbolic;
  auto font = std::make_unique<Dictionary>();
  font->objectNumber = update.NewObjectNumber();
  auto descriptor = std::make_unique<Dictionary>();
  descriptor->objectNumber = update.NewObjectNumber();
  std::unique_ptr<Stream> file;
  if (!record.fontFile.empty()) {
    file = std::make_unique<Stream>();
    file->objectNumber = update.NewObjectNumber();
    file->SetData(record.fontFile.data(), static_cast<int64_t>(record.fontFile.size()));
    file->Set("/Length1", new Number(static_cast<int32_t>(record.fontFile.size())));
  }
  const std::string baseFont = "/" + record.baseFontName;
  font->Set("/Type", Name::FromStored("/Font"));
  font->Set("/Subtype", Name::FromStored("/TrueType"));
  font->Set("/BaseFont", Name::FromStored(baseFont));
  font->Set("/Name", Name::FromStored(record.resourceName));
  // A symbolic font keeps its built-in codes.
  if (!symbolic) font->Set("/Encoding", Name::FromStored("/WinAnsiEncoding"));
  font->Set("/FirstChar", new Number(0));
  font->Set("/LastChar", new Number(255));
  font->Set("/Widths", intArray(record.widths, 256));
  font->Set("/FontDescriptor", new Object(descriptor->objectNumber, 0));
  descriptor->Set("/Type", Name::FromStored("/FontDescriptor"));
  descriptor->Set("/FontName", Name::FromStored(baseFont));
  descriptor->Set("/Flags", new Number(symbolic ? 4 : 32));
  descriptor->Set("/FontBBox", intArray(record.fontBBox, 4));
  descriptor->Set("/ItalicAngle", new Number(static_cast<int32_t>(record.italicAngle)));
  descriptor->Set("/Ascent", new Number(static_cast<int32_t>(record.ascent)));
  descriptor->Set("/Descent", new Number(static_cast<int32_t>(record.descent)));
  descriptor->Set("/CapHeight", new Number(0));
  descriptor->Set("/StemV", new Number(0));
  if (file) descriptor->Set("/FontFile2", new Object(file->objectNumber, 0));
  made->push_back(std::move(font));
  made->push_back(std::move(descriptor));
  if (file) made->push_back(std::move(file));
}

// Puts the faces' fonts into the font dictionary; the records that get new objects and
// their font objects' numbers are noted for after the commit.
void addFonts(UpdateWriter& update, Dictionary* fonts, ExportFontRegistry* registry,
              const std::vector<std::string>& faces, std::vector<std::unique_ptr<Object>>* made,
              std::vector<std::pair<ExportFontRecord*, int>>* numbered, bool mustExist) {
  for (const std::string& face : faces) {
    ExportFontRecord* record = registry->find(face);
    if (!record) {
      if (mustExist) throw Refusal{"The export has no font " + face + "."};
      continue;
    }
    if (fonts->Get(record->resourceName)) continue;
    int number = record->fontObjectNumber;
    for (auto& n : *numbered) {
      if (n.first == record) number = n.second;
    }
    if (number == 0) {
      const size_t at = made->size();
      makeFontObjects(update, *record, made);
      number = (*made)[at]->objectNumber;
      numbered->emplace_back(record, number);
    }
    fonts->Insert(record->resourceName, new Object(number, 0));
  }
}

// One page's new stream, added after (over) or before its content; its fonts and, for the
// watermark, the half-opacity graphics state.
bool addStream(Document& doc, int n, ExportFontRegistry* registry, const std::vector<std::string>& faces,
               const std::string& content, bool watermark, bool over) {
  if (content.empty()) return true;
  Dictionary* pg = page(doc, n);
  UpdateWriter update(doc);
  if (!update.Ready()) throw Refusal{"The end of the file could not be read."};
  std::vector<Object*> rewritten;  // indirect objects of the file changed here
  std::vector<std::unique_ptr<Object>> made;
  std::vector<std::pair<ExportFontRecord*, int>> numbered;
  auto rewrite = [&](Object* o) {
    if (o->objectNumber > 0 && o != pg) {
      for (Object* r : rewritten) {
        if (r == o) return;
      }
      rewritten.push_back(o);
    }
  };

  Dictionary* resources = nullptr;
  if ((registry && !registry->records().empty() && !faces.empty()) || watermark) {
    resources = pageResources(doc, pg);
    rewrite(resources);
  }
  if (registry && !registry->records().empty() && !faces.empty()) {
    Dictionary* fonts = subDictionary(doc, resources, "/Font");
    rewrite(fonts);
    addFonts(update, fonts, registry, faces, &made, &numbered, watermark);
  }
  if (watermark) {
    Dictionary* states = subDictionary(doc, resources, "/ExtGState");
    rewrite(states);
    if (!states->Get("/QVB_GS1")) {
      Dictionary* half = new Dictionary;
      half->Set("/Type", Name::FromStored("/ExtGState"));
      half->Set("/ca", new Number(0.5, 2));
      states->Set("/QVB_GS1", half);
    }
  }

  std::unique_ptr<Object> detached;
  auto added = std::make_unique<Stream>();
  added->objectNumber = update.NewObjectNumber();
  added->SetData(content.data(), static_cast<int64_t>(content.size()));
  if (Object** contents = pg->Slot("/Contents")) {
    resolve(doc, contents);
    if (Array* list = PdfParser::AsArray(*contents)) {
      for (Object*& item : list->items) {
        Stream* s = contentStream(doc, &item);
        if (bracket(s, watermark)) rewrite(s);
      }
      Object* ref = new Object(added->objectNumber, 0);
      if (over) {
        list->items.push_back(ref);
      } else {
        list->items.insert(list->items.begin(), ref);
      }
      rewrite(list);
    } else {
      Stream* s = contentStream(doc, contents);
      if (bracket(s, watermark)) rewrite(s);
      Array* pair = new Array;
      Object* ref = new Object(added->objectNumber, 0);
      Object* old = new Object(s->objectNumber, s->generation);
      pair->items.push_back(over ? old : ref);
      pair->items.push_back(over ? ref : old);
      // The loaded stream leaves the page (which now names it by reference) but is written
      // when it was bracketed.
      detached.reset(pg->Remove("/Contents"));
      pg->Set("/Contents", pair);
    }
  } else {
    pg->Set("/Contents", new Object(added->objectNumber, 0));
  }

  if (pg->objectNumber > 0) {
    update.WriteObject(*pg);
  } else {
    throw Refusal{"The page is not an object of its own."};
  }
  for (Object* o : rewritten) {
    update.WriteBytes("\r\n");
    update.WriteObject(*o);
  }
  update.WriteBytes("\r\n");
  update.WriteObject(*added);
  for (auto& o : made) {
    update.WriteBytes("\r\n");
    update.WriteObject(*o);
  }
  std::string failure;
  if (!update.Commit(false, &failure)) throw Refusal{failure};
  for (auto& n : numbered) n.first->fontObjectNumber = n.second;
  return true;
}

bool unshare(Document& doc) {
  std::set<int> met;
  std::vector<Dictionary*> pages;
  std::vector<std::unique_ptr<Object>> copies;
  std::unique_ptr<UpdateWriter> update;
  for (int n = 1; n <= doc.PageCount(); ++n) {
    Dictionary* pg = page(doc, n);
    Object** contents = pg->Slot("/Contents");
    if (!contents) continue;
    resolve(doc, contents);
    Object* k = *contents;
    if (k->objectNumber == 0) continue;
    if (met.insert(k->objectNumber).second) continue;
    if (!update) {
      update = std::make_unique<UpdateWriter>(doc);
      if (!update->Ready()) throw Refusal{"The end of the file could not be read."};
    }
    std::unique_ptr<Object> copy;
    if (Stream* s = PdfParser::AsStream(k)) {
      copy.reset(new Stream(*s));
    } else if (Array* a = PdfParser::AsArray(k)) {
      copy.reset(new Array(*a));
    } else {
      throw Refusal{"A page's /Contents is neither a stream nor an array."};
    }
    copy->objectNumber = update->NewObjectNumber();
    copy->generation = 0;
    std::unique_ptr<Object> old(pg->Remove("/Contents"));
    pg->Set("/Contents", new Object(copy->objectNumber, 0));
    // The first page keeps the loaded object; it stays reachable from there.
    pages.push_back(pg);
    copies.push_back(std::move(copy));
  }
  if (!update) return true;
  bool first = true;
  for (Dictionary* pg : pages) {
    if (!first) update->WriteBytes("\r\n");
    first = false;
    if (pg->objectNumber <= 0) throw Refusal{"A page is not an object of its own."};
    update->WriteObject(*pg);
  }
  for (auto& c : copies) {
    update->WriteBytes("\r\n");
    update->WriteObject(*c);
  }
  std::string failure;
  if (!update->Commit(false, &failure)) throw Refusal{failure};
  return true;
}

bool merge(Document& doc) {
  std::vector<Dictionary*> pages;
  std::vector<Array*> arrays;
  std::vector<std::unique_ptr<Stream>> joined;
  std::vector<int> freed;
  std::unique_ptr<UpdateWriter> update;
  for (int n = 1; n <= doc.PageCount(); ++n) {
    Dictionary* pg = page(doc, n);
    Object** contents = pg->Slot("/Contents");
    if (!contents) continue;
    resolve(doc, contents);
    Array* list = PdfParser::AsArray(*contents);
    if (!list || list->items.size() < 2) continue;
    if (!update) {
      update = std::make_unique<UpdateWriter>(doc);
      if (!update->Ready()) throw Refusal{"The end of the file could not be read."};
    }
    std::string data;
    for (Object*& item : list->items) {
      Stream* s = contentStream(doc, &item);
      data += streamData(s);
      if (s->objectNumber > 0) freed.push_back(s->objectNumber);
    }
    auto s = std::make_unique<Stream>();
    s->objectNumber = update->NewObjectNumber();
    s->SetData(data.data(), static_cast<int64_t>(data.size()));
    list->Clear();
    list->items.push_back(new Object(s->objectNumber, 0));
    if (list->objectNumber > 0) arrays.push_back(list);
    pages.push_back(pg);
    joined.push_back(std::move(s));
  }
  if (!update) return true;
  bool first = true;
  auto write = [&](Object& o) {
    if (!first) update->WriteBytes("\r\n");
    first = false;
    update->WriteObject(o);
  };
  for (Dictionary* pg : pages) {
    if (PdfParser::AsArray(pg->Get("/Contents")) && pg->Get("/Contents")->objectNumber == 0) {
      if (pg->objectNumber <= 0) throw Refusal{"A page is not an object of its own."};
      write(*pg);
    }
  }
  for (Array* a : arrays) write(*a);
  for (auto& s : joined) write(*s);
  // A stream used by more than one array is freed once.
  std::set<int> once(freed.begin(), freed.end());
  for (int number : once) update->FreeObject(number);
  std::string failure;
  if (!update->Commit(false, &failure)) throw Refusal{failure};
  return true;
}

int highestFontNumber(Document& doc) {
  int highest = 0;
  for (int n = 1; n <= doc.PageCount(); ++n) {
    Dictionary* pg = page(doc, n);
    Dictionary* resources = nullptr;
    // A page tree that loops ends the walk after as many levels as a tree may have.
    int depth = 0;
    for (Dictionary* node = pg; node && !resources && depth++ < 256;) {
      if (Object** res = node->Slot("/Resources")) {
        resolve(doc, res);
        resources = PdfParser::AsDictionary(*res);
      }
      Object** parent = node->Slot("/Parent");
      if (!parent || resources) break;
      resolve(doc, parent);
      Dictionary* up = PdfParser::AsDictionary(*parent);
      node = up == node ? nullptr : up;
    }
    if (!resources) continue;
    Object** fonts = resources->Slot("/Font");
    if (!fonts) continue;
    resolve(doc, fonts);
    Dictionary* d = PdfParser::AsDictionary(*fonts);
    if (!d) continue;
    for (const auto& e : d->entries) {
      const std::string& key = e.first;
      if (key.compare(0, 6, "/QVB_F") != 0 || key.size() == 6 || key.size() > 15) continue;
      bool digits = true;
      for (size_t i = 6; i < key.size(); ++i) digits = digits && key[i] >= '0' && key[i] <= '9';
      if (!digits) continue;
      const long v = std::strtol(key.c_str() + 6, nullptr, 10);
      if (v > highest && v < 1000000000) highest = static_cast<int>(v);
    }
  }
  return highest;
}

class ObjectModelExportOutput : public FormExportOutput {
 public:
  bool unshareContentStreams(const std::string& path) override {
    return runEdit(path, "Unsharing the content streams", [](Document& doc) { return unshare(doc); });
  }
  bool mergeContentStreams(const std::string& path) override {
    return runEdit(path, "Merging the content streams", [](Document& doc) { return merge(doc); });
  }
  bool dropColour(const std::string& path) override {
    reportError(-1, "Dropping the colours of %s failed: colour dropping is not available.", path.c_str());
    return false;
  }
  bool addPageContent(const std::string& path, int n, ExportFontRegistry* registry,
                      const std::vector<std::string>& faces, const std::string& content) override {
    return runEdit(path, "Adding the content of a page", [&](Document& doc) {
      return addStream(doc, n, registry, faces, content, false, true);
    });
  }
  bool addWatermark(const std::string& path, int n, ExportFontRegistry* registry, const std::string& face,
                    const std::string& content, bool over) override {
    return runEdit(path, "Adding the watermark of a page", [&](Document& doc) {
      return addStream(doc, n, registry, {face}, content, true, over);
    });
  }
  bool setViewerPreferences(const std::string& path) override {
    return runEdit(path, "Setting the viewer preferences", [](Document& doc) {
      static const char kData[] = "<</PrintScaling /None>>";
      return doc.SetCatalogEntry("/ViewerPreferences", kData, 23);
    });
  }
  bool embedFonts(const std::string& path) override {
    RewriteReport report;
    if (embedNonEmbeddedFonts(path.c_str(), &report)) return true;
    reportError(-1, "Embedding the fonts of %s failed: %s", path.c_str(),
                report.message.empty() ? rewriteRefusalName(report.refusal) : report.message.c_str());
    return false;
  }
  int highestExportFontNumber(const std::string& path) override {
    try {
      PdfParser::FileIO file(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ);
      if (!file.IsOpen()) return 0;
      Document doc(&file, -1);
      return highestFontNumber(doc);
    } catch (...) {
      return 0;
    }
  }
};

}  // namespace

FormExportOutput& objectModelExportOutput() {
  static ObjectModelExportOutput output;
  return output;
}

}  // namespace QVBVorn
