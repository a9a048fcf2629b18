// Document::SetInfoEntry: one entry of the document information dictionary set or removed
// by an incremental update.
#include <memory>

#include "pdfwriter/Document.h"
#include "pdfwriter/ObjectParser.h"
#include "pdfwriter/UpdateWriter.h"

namespace PdfParser {

bool Document::SetInfoEntry(const char* key, const char* value, int length) {
  if (!Editable()) return false;
  Object** slot = trailer->Slot("/Info");
  if (!slot) return Refuse("Document does not have an /Info dictionary.");
  if (!Resolve(slot)) return false;
  Dictionary* info = AsDictionary(*slot);
  if (!info) return Refuse("The document's /Info is not a dictionary.");
  // Every argument is checked and the new value made before anything is written.
  const std::string name = ReadKeyName(key);
  std::unique_ptr<String> text;
  if (value && length != 0) text.reset(new String(value, length));

  UpdateWriter update(*this);
  if (!update.Ready()) return Refuse("The end of the file could not be read.");
  Dictionary changed(*info);
  changed.objectNumber = info->objectNumber;
  changed.generation = info->generation;
  changed.Erase(name);
  if (text) changed.Set(name, text->Clone());
  if (info->objectNumber > 0) {
    update.WriteObject(changed);
  } else {
    // Held in the trailer itself: the new trailer carries it.
    update.Trailer().Set("/Info", changed.Clone());
  }
  if (!update.Commit(false, &failure_)) return false;
  info->Erase(name);
  if (text) info->Set(name, text.release());
  return true;
}

}  // namespace PdfParser
