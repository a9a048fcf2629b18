// The page-content editors of Document: unsharing and merging content streams, adding
// content and fonts to a page, the watermark, and replacing a page's content. Each is one
// incremental update, built completely before anything is written.
//
// Present content streams are never rewritten: new content goes into new streams around
// them, so content split over several streams, streams that did not decode and streams other
// pages share all stay as they were. Added content is drawn after a "q" placed before the old
// content and the "Q"s that close what the old content left open, so it starts from the
// page's own graphics state.
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "pdfwriter/Document.h"
#include "pdfwriter/ObjectParser.h"
#include "pdfwriter/UpdateWriter.h"

namespace PdfParser {

namespace {

template <typename T>
T* indirectCopy(const T& source) {
  T* copy = new T(source);
  copy->objectNumber = source.objectNumber;
  copy->generation = source.generation;
  return copy;
}

Name* name(const char* stored) { return Name::FromStored(stored); }

std::string objectName(const Object& o) {
  return std::to_string(o.objectNumber) + " " + std::to_string(o.generation);
}

// The decoded data of a content stream; false when its data is not what a reader gets
// (not loaded, or stored under a filter the model does not decode).
bool decodedData(Stream& stream, std::string* out) {
  if (stream.state != StreamData::Decoded) return false;
  const int64_t n = stream.GetData(nullptr, 0);
  out->resize(static_cast<size_t>(n));
  if (n > 0 && stream.GetData(&(*out)[0], n) != n) return false;
  return true;
}

bool isWhite(unsigned char c) { return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isDelimiter(unsigned char c) { return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%'; }

}  // namespace

// The count of graphics states the content leaves open: "q" operators not closed by a later
// "Q" (a "Q" with none open is ignored, as readers do). Strings, comments, names and the data
// of inline images are skipped.
int openGraphicsStates(const std::string& content) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(content.data());
  const size_t n = content.size();
  int depth = 0;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (isWhite(c)) {
      ++i;
    } else if (c == '%') {
      while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
    } else if (c == '(') {
      int nesting = 0;
      for (; i < n; ++i) {
        if (p[i] == '\\') {
          ++i;
        } else if (p[i] == '(') {
          ++nesting;
        } else if (p[i] == ')' && --nesting == 0) {
          ++i;
          break;
        }
      }
    } else if (c == '<' && i + 1 < n && p[i + 1] != '<') {
      while (i < n && p[i] != '>') ++i;
      ++i;
    } else if (c == '/') {
      ++i;
      while (i < n && !isWhite(p[i]) && !isDelimiter(p[i])) ++i;
    } else if (isDelimiter(c)) {
      ++i;
    } else {
      const size_t start = i;
      while (i < n && !isWhite(p[i]) && !isDelimiter(p[i])) ++i;
      const size_t len = i - start;
      if (len == 1 && p[start] == 'q') {
        ++depth;
      } else if (len == 1 && p[start] == 'Q') {
        if (depth > 0) --depth;
      } else if (len == 2 && p[start] == 'I' && p[start + 1] == 'D') {
        // Image data up to an "EI" between white space (or the end).
        ++i;
        while (i < n && !(p[i] == 'E' && i + 1 < n && p[i + 1] == 'I' && isWhite(p[i - 1]) &&
                          (i + 2 >= n || isWhite(p[i + 2])))) {
          ++i;
        }
        i += 2;
      }
    }
  }
  return depth;
}

void Document::ReloadFromFile(bool committed) {
  const std::string why = failure_;
  std::unique_ptr<XrefTable> table;
  if (committed && xref && xref->newest) {
    table.reset(xref);
    xref = nullptr;
  }
  try {
    Open(-1, std::move(table));
  } catch (...) {
    Close();
  }
  failure_ = why;
}

// ---- Unsharing ----

bool Document::UnshareContentStreams() {
  if (!Editable()) return false;
  UpdateWriter update(*this);
  if (!update.Ready()) return Refuse("The end of the file could not be read.");
  std::set<int> met;
  std::vector<std::unique_ptr<Dictionary>> pages;
  std::vector<std::unique_ptr<Object>> copies;
  for (int n = 1; n <= PageCount(); ++n) {
    if (!GetPage(n)) return false;
    Dictionary* page = Page(n);
    Object** slot = page->Slot("/Contents");
    bool free = false;
    if (!slot) continue;
    if (!Resolve(slot, &free)) {
      if (free) continue;  // a reference to a freed object: no content
      return false;
    }
    Object* k = *slot;
    if (k->objectNumber == 0) continue;
    if (met.insert(k->objectNumber).second) continue;
    Object* copy = nullptr;
    if (Stream* s = AsStream(k)) {
      if (s->state == StreamData::NotLoaded) return Refuse("Content stream " + objectName(*s) + " could not be loaded.");
      copy = new Stream(*s);
    } else if (Array* a = AsArray(k)) {
      copy = new Array(*a);
    } else {
      continue;  // nothing a copy would change
    }
    copy->objectNumber = update.NewObjectNumber();
    copy->generation = 0;
    copies.emplace_back(copy);
    Dictionary* pageCopy = indirectCopy(*page);
    pageCopy->Set("/Contents", new Object(copy->objectNumber, 0));
    pages.emplace_back(pageCopy);
  }
  if (copies.empty()) return true;
  for (auto& p : pages) {
    update.WriteBytes("\r\n");
    update.WriteObject(*p);
  }
  for (auto& c : copies) {
    update.WriteBytes("\r\n");
    update.WriteObject(*c);
  }
  if (!update.Commit(false, &failure_)) return false;
  // The loaded pages name their copies from now on.
  for (auto& p : pages) {
    for (int n = 1; n <= PageCount(); ++n) {
      Dictionary* page = pageCache[n - 1];
      if (page && page->objectNumber == p->objectNumber) page->Set("/Contents", CopyMember(p->Get("/Contents")));
    }
  }
  return true;
}

// ---- Merging ----

bool Document::MergeContentStreams() {
  if (!Editable()) return false;
  UpdateWriter update(*this);
  if (!update.Ready()) return Refuse("The end of the file could not be read.");
  std::vector<std::unique_ptr<Dictionary>> pages;
  std::vector<std::unique_ptr<Array>> arrays;
  std::vector<std::unique_ptr<Stream>> streams;
  std::set<int> arraysDone;
  try {
    for (int n = 1; n <= PageCount(); ++n) {
      if (!GetPage(n)) return false;
      Dictionary* page = Page(n);
      Object** slot = page->Slot("/Contents");
      bool free = false;
      if (!slot) continue;
      if (!Resolve(slot, &free)) {
        if (free) continue;
        return false;
      }
      Array* parts = AsArray(*slot);
      if (!parts || parts->items.size() < 2) continue;
      // An array object several pages share is merged once; the later pages already name it.
      if (parts->objectNumber > 0 && !arraysDone.insert(parts->objectNumber).second) continue;
      std::string joined, data;
      for (size_t i = 0; i < parts->items.size(); ++i) {
        if (!Resolve(&parts->items[i])) return false;
        Stream* part = AsStream(parts->items[i]);
        if (!part) return Refuse("Page " + std::to_string(n) + " has a /Contents element that is not a stream.");
        if (!decodedData(*part, &data)) {
          return Refuse("Content stream " + objectName(*part) + " could not be decoded, so it is not merged.");
        }
        // Parts are separate token sequences: a line end keeps the last token of one from
        // running into the first of the next.
        if (i > 0) joined += '\n';
        joined += data;
      }
      std::unique_ptr<Stream> merged(new Stream);
      merged->objectNumber = update.NewObjectNumber();
      merged->SetData(joined.data(), static_cast<int64_t>(joined.size()));
      if (merged->GetData(nullptr, 0) != static_cast<int64_t>(joined.size())) {
        return Refuse("Error allocating memory from the local heap.");
      }
      Array* one = new Array;
      one->items.push_back(new Object(merged->objectNumber, 0));
      Dictionary* pageCopy = indirectCopy(*page);
      if (parts->objectNumber > 0) {
        one->objectNumber = parts->objectNumber;
        one->generation = parts->generation;
        arrays.emplace_back(one);
      } else {
        pageCopy->Set("/Contents", one);
      }
      pages.emplace_back(pageCopy);
      streams.push_back(std::move(merged));
    }
  } catch (const std::bad_alloc&) {
    return Refuse("Error allocating memory from the local heap.");
  }
  if (streams.empty()) return true;
  for (auto& p : pages) {
    update.WriteBytes("\r\n");
    update.WriteObject(*p);
  }
  for (auto& a : arrays) {
    update.WriteBytes("\r\n");
    update.WriteObject(*a);
  }
  for (auto& s : streams) {
    update.WriteBytes("\r\n");
    update.WriteObject(*s);
  }
  // The parts are left in the file unreferenced: a form or another page may still use them.
  if (!update.Commit(false, &failure_)) return false;
  ReloadFromFile(true);  // the loaded pages show the merged file
  failure_.clear();
  return true;
}

// ---- Adding content and the watermark ----

namespace {

// The objects one update of AddPageContent or AddWatermark writes besides the page.
struct PageEdit {
  Dictionary* resources = nullptr;  // the page's own resource dictionary (after the edit)
  bool resourcesChanged = false;
  Dictionary* fonts = nullptr;
  bool fontsChanged = false;
  Dictionary* states = nullptr;
  bool statesChanged = false;
  std::vector<std::unique_ptr<Stream>> contentStreams;  // new, in writing order
  struct NewFont {
    ExportFontRecord* record;
    std::unique_ptr<Dictionary> font, descriptor;
    std::unique_ptr<Stream> file;
  };
  std::vector<NewFont> newFonts;
  std::vector<std::unique_ptr<Object>> owned;  // new dictionaries held by the page's tree
  std::vector<int> rewritten;                  // numbers of the loaded objects the update wrote
};

Stream* contentStream(UpdateWriter& update, const std::string& bytes) {
  Stream* s = new Stream;
  s->objectNumber = update.NewObjectNumber();
  s->SetData(bytes.data(), static_cast<int64_t>(bytes.size()));
  return s;
}

Array* widthArray(const ExportFontRecord& r) {
  Array* a = new Array;
  for (int16_t w : r.widths) a->items.push_back(new Number(static_cast<int32_t>(w)));
  return a;
}

}  // namespace

namespace {

// The font, descriptor and font file objects of a record, numbered in that order.
void makeFontObjects(UpdateWriter& update, ExportFontRecord* record, PageEdit* edit) {
  PageEdit::NewFont f;
  f.record = record;
  f.font.reset(new Dictionary);
  f.font->objectNumber = update.NewObjectNumber();
  f.descriptor.reset(new Dictionary);
  f.descriptor->objectNumber = update.NewObjectNumber();
  const std::string base = "/" + record->baseFontName;
  Dictionary& font = *f.font;
  font.Set("/BaseFont", Name::FromStored(base));
  // A symbolic font (Symbol) keeps its built-in codes.
  if (!record->symbolic) font.Set("/Encoding", name("/WinAnsiEncoding"));
  font.Set("/FirstChar", new Number(0));
  font.Set("/FontDescriptor", new Object(f.descriptor->objectNumber, 0));
  font.Set("/LastChar", new Number(255));
  font.Set("/Name", Name::FromStored(record->resourceName));
  font.Set("/Subtype", name("/TrueType"));
  font.Set("/Type", name("/Font"));
  font.Set("/Widths", widthArray(*record));
  Dictionary& d = *f.descriptor;
  d.Set("/Ascent", new Number(static_cast<int32_t>(record->ascent)));
  d.Set("/CapHeight", new Number(0));
  d.Set("/Descent", new Number(static_cast<int32_t>(record->descent)));
  d.Set("/Flags", new Number(record->symbolic ? 4 : 32));
  Array* box = new Array;
  for (int16_t v : record->fontBBox) box->items.push_back(new Number(static_cast<int32_t>(v)));
  d.Set("/FontBBox", box);
  d.Set("/FontName", Name::FromStored(base));
  d.Set("/ItalicAngle", new Number(static_cast<int32_t>(record->italicAngle)));
  d.Set("/StemV", new Number(0));
  d.Set("/Type", name("/FontDescriptor"));
  if (!record->fontFile.empty()) {
    f.file.reset(new Stream);
    f.file->objectNumber = update.NewObjectNumber();
    f.file->SetData(record->fontFile.data(), static_cast<int64_t>(record->fontFile.size()));
    f.file->Set("/Length1", new Number(static_cast<int32_t>(record->fontFile.size())));
    d.Set("/FontFile2", new Object(f.file->objectNumber, 0));
  }
  edit->newFonts.push_back(std::move(f));
}

}  // namespace

// The page's resources for an edit: its own dictionary resolved in place, or, for a page
// that inherits them (or has none), a new dictionary object holding a copy of the inherited
// entries, so the old content keeps its fonts and images. With fonts set, the same for /Font.
static bool prepareResources(Document& doc, Dictionary* page, const std::vector<Dictionary*>& path,
                             UpdateWriter& update, PageEdit* edit, bool fonts,
                             const std::function<bool(Object**)>& resolve, std::string* why) {
  Object** slot = page->Slot("/Resources");
  if (slot) {
    if (!resolve(slot)) return false;
    edit->resources = AsDictionary(*slot);
    if (!edit->resources) {
      *why = "The page's /Resources is not a dictionary.";
      return false;
    }
  } else {
    Dictionary* fresh = nullptr;
    for (auto node = path.rbegin(); node != path.rend() && !fresh; ++node) {
      if (*node == page) continue;
      Object** inherited = (*node)->Slot("/Resources");
      if (!inherited) continue;
      if (!resolve(inherited)) return false;
      Dictionary* from = AsDictionary(*inherited);
      if (!from) break;
      fresh = new Dictionary(*from);
    }
    if (!fresh) fresh = new Dictionary;
    fresh->objectNumber = update.NewObjectNumber();
    fresh->generation = 0;
    page->Set("/Resources", fresh);
    edit->resources = fresh;
    edit->resourcesChanged = true;
  }
  (void)doc;
  if (!fonts) return true;
  Object** fontSlot = edit->resources->Slot("/Font");
  if (fontSlot) {
    if (!resolve(fontSlot)) return false;
    edit->fonts = AsDictionary(*fontSlot);
    if (!edit->fonts) {
      *why = "The page's /Font resources are not a dictionary.";
      return false;
    }
  } else {
    Dictionary* fresh = new Dictionary;
    fresh->objectNumber = update.NewObjectNumber();
    edit->resources->Set("/Font", fresh);
    edit->fonts = fresh;
    edit->fontsChanged = true;
    edit->resourcesChanged = true;
  }
  return true;
}

// Puts the record's font under its resource name: a reference to the font written earlier
// into this file, or new font objects. A present entry naming the same object stays; one
// naming another is replaced, since the new content is drawn with this font.
static void addFont(UpdateWriter& update, ExportFontRecord* record, PageEdit* edit) {
  Object* present = edit->fonts->Get(record->resourceName);
  if (record->fontObjectNumber != 0 && present && present->objectNumber == record->fontObjectNumber) return;
  for (const PageEdit::NewFont& f : edit->newFonts) {
    if (f.record == record) return;  // a face named twice
  }
  int number = record->fontObjectNumber;
  if (number == 0) {
    makeFontObjects(update, record, edit);
    number = edit->newFonts.back().font->objectNumber;
  }
  edit->fonts->Set(record->resourceName, new Object(number, 0));
  edit->fontsChanged = true;
  if (edit->fonts->objectNumber == 0) edit->resourcesChanged = true;
}

namespace {

// The old content of a page as one text (its streams end to end with line ends between),
// for counting the graphics states it leaves open; streams that did not decode count as
// balanced.
std::string oldContent(const std::vector<Object*>& parts) {
  std::string all, data;
  for (Object* o : parts) {
    Stream* s = AsStream(o);
    if (s && decodedData(*s, &data)) {
      all += data;
      all += '\n';
    }
  }
  return all;
}

}  // namespace

int openGraphicsStates(const std::string& content);

namespace {

// Writes the page, then every changed or new object of the edit, and commits.
bool writePageEdit(UpdateWriter& update, Dictionary& page, PageEdit& edit, std::string* failure) {
  update.WriteObject(page);
  edit.rewritten.push_back(page.objectNumber);
  if (edit.resourcesChanged && edit.resources->objectNumber > 0) {
    update.WriteBytes("\r\n");
    update.WriteObject(*edit.resources);
    edit.rewritten.push_back(edit.resources->objectNumber);
  }
  if (edit.fontsChanged && edit.fonts && edit.fonts->objectNumber > 0) {
    update.WriteBytes("\r\n");
    update.WriteObject(*edit.fonts);
    edit.rewritten.push_back(edit.fonts->objectNumber);
  }
  if (edit.statesChanged && edit.states && edit.states->objectNumber > 0) {
    update.WriteBytes("\r\n");
    update.WriteObject(*edit.states);
    edit.rewritten.push_back(edit.states->objectNumber);
  }
  for (auto& s : edit.contentStreams) {
    update.WriteBytes("\r\n");
    update.WriteObject(*s);
  }
  for (auto& f : edit.newFonts) {
    update.WriteBytes("\r\n");
    update.WriteObject(*f.font);
  }
  for (auto& f : edit.newFonts) {
    update.WriteBytes("\r\n");
    update.WriteObject(*f.descriptor);
  }
  for (auto& f : edit.newFonts) {
    if (!f.file) continue;
    update.WriteBytes("\r\n");
    update.WriteObject(*f.file);
  }
  return update.Commit(false, failure);
}

}  // namespace

// The new /Contents of a page: the present streams (references) between a first stream
// "q" and the added stream, or, for under, after the added stream; a page without content
// gets the added stream alone. The page's content is always a direct array, so an array
// object other pages may share is not changed.
static bool placeContent(Dictionary* page, UpdateWriter& update, PageEdit* edit, const std::string& added, bool over,
                         bool watermark, const std::function<bool(Object**)>& resolve,
                         const std::function<bool(Object**, bool*)>& resolveFree, std::string* why) {
  std::vector<Object*> present;
  Object** slot = page->Slot("/Contents");
  bool free = false;
  if (slot && !resolve(slot)) {
    // A reference to a freed object is no content; anything else that does not load is.
    if (!(*slot)->IsReference() || !resolveFree(slot, &free) || !free) return false;
    slot = nullptr;
  }
  if (slot) {
    if (Array* a = AsArray(*slot)) {
      for (Object*& item : a->items) {
        if (!resolve(&item)) return false;
        if (!AsStream(item)) {
          *why = "The page has a /Contents element that is not a stream.";
          return false;
        }
        present.push_back(item);
      }
    } else if (AsStream(*slot)) {
      present.push_back(*slot);
    } else if ((*slot)->Kind() != ObjectKind::Null) {
      *why = "The page's /Contents is neither a stream nor an array.";
      return false;
    }
  }
  Array* contents = new Array;
  if (present.empty()) {
    Stream* s = contentStream(update, added);
    edit->contentStreams.emplace_back(s);
    contents->items.push_back(new Object(s->objectNumber, 0));
  } else if (over) {
    Stream* first = contentStream(update, "q\n");
    std::string closing = "\n";
    for (int open = openGraphicsStates(oldContent(present)); open > 0; --open) closing += "Q\n";
    closing += "Q\n";
    Stream* last = contentStream(update, closing + added);
    edit->contentStreams.emplace_back(first);
    edit->contentStreams.emplace_back(last);
    contents->items.push_back(new Object(first->objectNumber, 0));
    for (Object* o : present) contents->items.push_back(new Object(o->objectNumber, o->generation));
    contents->items.push_back(new Object(last->objectNumber, 0));
  } else {
    Stream* first = contentStream(update, "q\n" + added + "\nQ\n");
    edit->contentStreams.emplace_back(first);
    contents->items.push_back(new Object(first->objectNumber, 0));
    for (Object* o : present) contents->items.push_back(new Object(o->objectNumber, o->generation));
  }
  (void)watermark;
  page->Set("/Contents", contents);
  return true;
}


// How a page edit's build and write step ended.
enum class PageEditStep { Refused, WriteFailed, Written };

// The rules every page edit shares: build the update and write it (step); a refusal says
// why; any failure reads the file again whole (the loaded pages were changed); after a
// written update the new font objects' numbers go back into their records and the loaded
// objects stay (they are what was written), unless a stale copy of a written object is
// loaded too, when the file is read again over the table the update brought up to date.
template <typename Step>
bool Document::runPageEdit(Step step) {
  PageEdit edit;
  std::string why;
  PageEditStep done = PageEditStep::Refused;
  try {
    done = step(edit, &why);
  } catch (const std::string& message) {
    why = message;
  } catch (const std::bad_alloc&) {
    why = "Error allocating memory from the local heap.";
  }
  if (done != PageEditStep::Written) {
    if (done == PageEditStep::Refused && !why.empty()) failure_ = why;
    ReloadFromFile();
    return false;
  }
  for (auto& f : edit.newFonts) f.record->fontObjectNumber = f.font->objectNumber;
  // Every object the edit changed was written from its loaded form, so the loaded objects
  // are the file's and stay loaded (the next edit walks the page tree in memory), unless a
  // written object may also be loaded a second time elsewhere (a page listed twice in the
  // tree, resources two pages share): that copy would be stale, so the file is read again.
  bool once = true;
  for (int number : edit.rewritten) {
    once = once && number > 0 && static_cast<size_t>(number) < xref->entries.size() &&
           xref->entries[static_cast<size_t>(number)].loads <= 1;
  }
  if (once) {
    failure_.clear();
    return true;
  }
  ReloadFromFile(true);
  failure_.clear();
  return true;
}

bool Document::AddPageContent(int n, ExportFontRegistry* registry, const std::vector<std::string>* faces,
                              const char* content, int length) {
  if (!Editable()) return false;
  std::vector<Dictionary*> path;
  std::string why;
  Dictionary* page = FindPage(n, &path, &why);
  if (!page) return Refuse(why);
  if (!content || length <= 0) return true;
  UpdateWriter update(*this);
  if (!update.Ready()) return Refuse("The end of the file could not be read.");
  auto resolve = [this](Object** slot) { return Resolve(slot); };
  // True with *free set when the slot names a freed object.
  auto resolveFree = [this](Object** slot, bool* free) {
    *free = false;
    Resolve(slot, free);
    return true;
  };
  return runPageEdit([&](PageEdit& edit, std::string* reason) {
    bool ok = true;
    const bool fontPart = registry && !registry->empty() && faces && !faces->empty();
    if (fontPart) {
      ok = prepareResources(*this, page, path, update, &edit, true, resolve, reason);
      if (ok) {
        for (const std::string& face : *faces) {
          if (ExportFontRecord* record = registry->find(face)) addFont(update, record, &edit);
        }
      }
    }
    if (ok) ok = placeContent(page, update, &edit, std::string(content, static_cast<size_t>(length)), true, false, resolve, resolveFree, reason);
    if (!ok) return PageEditStep::Refused;
    return writePageEdit(update, *page, edit, &failure_) ? PageEditStep::Written : PageEditStep::WriteFailed;
  });
}

bool Document::AddWatermark(int n, ExportFontRegistry* registry, std::string face, const char* content, int length,
                            bool over) {
  if (!Editable()) return false;
  std::vector<Dictionary*> path;
  std::string why;
  Dictionary* page = FindPage(n, &path, &why);
  if (!page) return Refuse(why);
  const bool fontPart = registry && !registry->empty() && !face.empty();
  ExportFontRecord* record = fontPart ? registry->find(face) : nullptr;
  if (fontPart && !record) return Refuse("The font registry does not hold the face \"" + face + "\".");
  if (!content || length <= 0) return true;
  UpdateWriter update(*this);
  if (!update.Ready()) return Refuse("The end of the file could not be read.");
  auto resolve = [this](Object** slot) { return Resolve(slot); };
  // True with *free set when the slot names a freed object.
  auto resolveFree = [this](Object** slot, bool* free) {
    *free = false;
    Resolve(slot, free);
    return true;
  };
  return runPageEdit([&](PageEdit& edit, std::string* reason) {
    bool ok = true;
    ok = prepareResources(*this, page, path, update, &edit, fontPart, resolve, reason);
    if (ok && record) addFont(update, record, &edit);
    if (ok) {
      // The half-opaque graphics state the watermark content selects.
      Object** slot = edit.resources->Slot("/ExtGState");
      if (slot) {
        if (!resolve(slot)) ok = false;
        edit.states = ok ? AsDictionary(*slot) : nullptr;
        if (ok && !edit.states) {
          *reason = "The page's /ExtGState resources are not a dictionary.";
          ok = false;
        }
      } else {
        edit.states = new Dictionary;
        edit.states->objectNumber = update.NewObjectNumber();
        edit.resources->Set("/ExtGState", edit.states);
        edit.resourcesChanged = true;
      }
      if (ok && !edit.states->Get("/QVB_GS1")) {
        Dictionary* gs = new Dictionary;
        gs->Set("/Type", name("/ExtGState"));
        gs->Set("/ca", new Number(0.5, 2));
        edit.states->Set("/QVB_GS1", gs);
        edit.statesChanged = true;
        if (edit.states->objectNumber == 0) edit.resourcesChanged = true;
      }
    }
    if (ok) ok = placeContent(page, update, &edit, std::string(content, static_cast<size_t>(length)), over, true, resolve, resolveFree, reason);
    if (!ok) return PageEditStep::Refused;
    return writePageEdit(update, *page, edit, &failure_) ? PageEditStep::Written : PageEditStep::WriteFailed;
  });
}

// ---- Replacing a page's content ----

bool Document::ReplacePageContent(int n, const char* content, int length) {
  if (!Editable()) return false;
  if (!GetPage(n)) return false;
  Dictionary* page = Page(n);
  Object** slot = page->Slot("/Contents");
  if (!slot) return true;
  bool free = false;
  if (!Resolve(slot, &free)) {
    if (free) return true;  // a reference to a freed object: no content either
    return false;
  }
  UpdateWriter update(*this);
  if (!update.Ready()) return Refuse("The end of the file could not be read.");
  std::unique_ptr<Stream> s(new Stream);
  s->objectNumber = update.NewObjectNumber();
  if (content && length > 0) s->SetData(content, length);
  std::unique_ptr<Dictionary> pageCopy(indirectCopy(*page));
  pageCopy->Set("/Contents", new Object(s->objectNumber, 0));
  update.WriteBytes("\r\n");
  update.WriteObject(*pageCopy);
  update.WriteBytes("\r\n");
  update.WriteObject(*s);
  if (!update.Commit(false, &failure_)) return false;
  page->Set("/Contents", new Object(s->objectNumber, 0));
  return true;
}

int Document::HighestExportFontNumber(int n) {
  std::vector<Dictionary*> path;
  std::string why;
  Dictionary* page = IsOpen() ? FindPage(n, &path, &why) : nullptr;
  if (!page) return -1;
  int highest = 0;
  path.push_back(page);
  try {
    for (auto node = path.rbegin(); node != path.rend(); ++node) {
      Object** res = (*node)->Slot("/Resources");
      if (!res) continue;
      if (!Resolve(res) || !AsDictionary(*res)) break;
      Object** fonts = AsDictionary(*res)->Slot("/Font");
      if (fonts && Resolve(fonts) && AsDictionary(*fonts)) {
        for (const auto& entry : AsDictionary(*fonts)->entries) {
          const std::string& key = entry.first;
          if (key.compare(0, 6, "/QVB_F") != 0 || key.size() == 6 || key.size() > 15) continue;
          int v = 0;
          bool digits = true;
          for (size_t i = 6; i < key.size(); ++i) {
            if (key[i] < '0' || key[i] > '9') digits = false;
            else v = v * 10 + (key[i] - '0');
          }
          if (digits && v > highest) highest = v;
        }
      }
      break;  // the nearest resources are the page's
    }
  } catch (const std::string&) {
  }
  return highest;
}

}  // namespace PdfParser
