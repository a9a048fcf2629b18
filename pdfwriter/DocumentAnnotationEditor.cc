// Document::SetTextAnnotation: a page's note. The page's text annotations (and the popups
// that belong to them) are taken off the page, every other annotation stays in its order,
// and with a text a new note is put first. Nothing is freed: an annotation that something
// else still refers to (a form field, another page) stays intact.
#include <memory>
#include <set>

#include "pdfwriter/Document.h"
#include "pdfwriter/ObjectParser.h"
#include "pdfwriter/UpdateWriter.h"

namespace PdfParser {

namespace {

Dictionary* noteAnnotation(int number, const String& contents, bool open) {
  std::unique_ptr<Dictionary> a(new Dictionary);
  a->objectNumber = number;
  a->Set("/Contents", contents.Clone());
  a->Set("/Open", new Boolean(open));
  Array* rect = new Array;
  for (int v : {18, 702, 162, 774}) rect->items.push_back(new Number(v));
  a->Set("/Rect", rect);
  a->Set("/Subtype", Name::FromStored("/Text"));
  a->Set("/Type", Name::FromStored("/Annot"));
  return a.release();
}

bool hasSubtype(Object* o, const char* subtype) {
  Dictionary* d = AsDictionary(o);
  Name* n = d ? AsName(d->Get("/Subtype")) : nullptr;
  return n && n->text == subtype;
}

}  // namespace

bool Document::SetTextAnnotation(int page, const char* text, int length, bool open) {
  if (!Editable()) return false;
  std::string why;
  Dictionary* pageDict = FindPage(page, nullptr, &why);
  if (!pageDict) return Refuse(why);
  if (pageDict->objectNumber <= 0) return Refuse("Page " + std::to_string(page) + " is not an indirect object.");
  const bool given = text && length != 0;
  std::unique_ptr<String> contents(given ? new String(text, length) : nullptr);

  // The page's annotations, resolved; an array object of its own is rewritten in place.
  Array* annots = nullptr;
  if (Object** slot = pageDict->Slot("/Annots")) {
    bool isFree = false;
    if (!Resolve(slot, &isFree) && !isFree) return false;
    annots = AsArray(*slot);
  }
  const bool ownObject = annots && annots->objectNumber > 0;
  std::vector<Object*> kept;
  std::set<int> droppedNotes;
  if (annots) {
    for (Object*& item : annots->items) {
      bool isFree = false;
      if (!Resolve(&item, &isFree) && !isFree) return false;
      if (hasSubtype(item, "/Text")) {
        if (item->objectNumber > 0) droppedNotes.insert(item->objectNumber);
      } else {
        kept.push_back(item);
      }
    }
    // Popups of the notes taken off go with them.
    std::vector<Object*> rest;
    for (Object* item : kept) {
      Object* parent = hasSubtype(item, "/Popup") ? AsDictionary(item)->Get("/Parent") : nullptr;
      if (parent && parent->objectNumber > 0 && droppedNotes.count(parent->objectNumber)) continue;
      rest.push_back(item);
    }
    kept.swap(rest);
  }

  UpdateWriter update(*this);
  if (!update.Ready()) return Refuse("The end of the file could not be read.");
  std::unique_ptr<Array> list(new Array);
  std::unique_ptr<Dictionary> note;
  if (given) {
    const int n = update.NewObjectNumber();
    note.reset(noteAnnotation(n, *contents, open));
    list->items.push_back(new Object(n, 0));
  }
  for (Object* item : kept) list->items.push_back(CopyMember(item));

  std::unique_ptr<Dictionary> changedPage;
  if (ownObject) {
    Array copy(*list);
    copy.objectNumber = annots->objectNumber;
    copy.generation = annots->generation;
    update.WriteObject(copy);
  } else {
    changedPage.reset(new Dictionary(*pageDict));
    changedPage->objectNumber = pageDict->objectNumber;
    changedPage->generation = pageDict->generation;
    if (list->items.empty()) {
      changedPage->Erase("/Annots");
    } else {
      changedPage->Set("/Annots", list->Clone());
    }
    update.WriteObject(*changedPage);
  }
  if (note) {
    update.WriteBytes("\r\n");
    update.WriteObject(*note);
  }
  if (!update.Commit(false, &failure_)) return false;

  if (ownObject) {
    annots->Clear();
    annots->items.swap(list->items);
  } else if (list->items.empty()) {
    pageDict->Erase("/Annots");
  } else {
    pageDict->Set("/Annots", list.release());
  }
  return true;
}

}  // namespace PdfParser
