// Document::DuplicatePage: a copy of a page appended as the last page, by an incremental
// update. The copy shares everything indirect with its source (contents, resources), takes
// the attributes it inherited (/Resources, /MediaBox, /CropBox, /Rotate) into itself, hangs
// under the root of the page tree, and carries neither the source's annotations (a note
// edited on one page would show on both) nor its /StructParents (a second structure-tree
// key for one set of marked content).
#include <memory>

#include "pdfwriter/Document.h"
#include "pdfwriter/ObjectParser.h"
#include "pdfwriter/UpdateWriter.h"

namespace PdfParser {

namespace {

const char* const kInherited[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

template <typename T>
T* indirectCopy(const T& source) {
  T* copy = new T(source);
  copy->objectNumber = source.objectNumber;
  copy->generation = source.generation;
  return copy;
}

}  // namespace

bool Document::DuplicatePage(int page) {
  if (!Editable()) return false;
  std::vector<Dictionary*> path;
  std::string why;
  Dictionary* source = FindPage(page, &path, &why);
  if (!source) return Refuse(why);
  Dictionary* root = RootNode();
  if (!root || root->objectNumber <= 0) return Refuse("Document has a bad /Pages tree.");
  Object** kidsSlot = root->Slot("/Kids");
  if (!kidsSlot || !Resolve(kidsSlot)) return Refuse("Document has a bad /Pages tree.");
  Array* kids = AsArray(*kidsSlot);
  Object** countSlot = root->Slot("/Count");
  if (!kids || !countSlot || !Resolve(countSlot) || !AsNumber(*countSlot)) {
    return Refuse("Document has a bad /Pages tree.");
  }
  Number* count = AsNumber(*countSlot);
  const int32_t newCount = count->IntValue() + 1;

  UpdateWriter update(*this);
  if (!update.Ready()) return Refuse("The end of the file could not be read.");
  const int n = update.NewObjectNumber();
  std::unique_ptr<Dictionary> copy(new Dictionary(*source));
  copy->objectNumber = n;
  copy->generation = 0;
  copy->Erase("/Annots");
  copy->Erase("/StructParents");
  for (const char* key : kInherited) {
    if (copy->Get(key)) continue;
    for (auto node = path.rbegin(); node != path.rend(); ++node) {
      if (Object* value = (*node)->Get(key)) {
        copy->Set(key, CopyMember(value));
        break;
      }
    }
  }
  copy->Set("/Parent", new Object(root->objectNumber, root->generation));

  // The root node counts one more page and lists the copy last; a /Kids array or a /Count
  // number that is an object of its own is rewritten too.
  std::unique_ptr<Dictionary> rootCopy(indirectCopy(*root));
  std::unique_ptr<Array> kidsCopy;
  std::unique_ptr<Number> countCopy;
  if (kids->objectNumber > 0) {
    kidsCopy.reset(indirectCopy(*kids));
    kidsCopy->items.push_back(new Object(n, 0));
  } else {
    AsArray(rootCopy->Get("/Kids"))->items.push_back(new Object(n, 0));
  }
  if (count->objectNumber > 0) {
    countCopy.reset(indirectCopy(*count));
    countCopy->SetInt(newCount);
  } else {
    rootCopy->Set("/Count", new Number(newCount));
  }

  update.WriteObject(*copy);
  update.WriteBytes("\r\n");
  update.WriteObject(*rootCopy);
  update.WriteBytes("\r\n");
  if (kidsCopy) {
    update.WriteObject(*kidsCopy);
    update.WriteBytes("\r\n");
  }
  if (countCopy) {
    update.WriteObject(*countCopy);
    update.WriteBytes("\r\n");
  }
  if (!update.Commit(true, &failure_)) return false;

  count->SetInt(newCount);
  Dictionary* added = copy.release();
  kids->items.push_back(added);
  pageCache.push_back(added);
  return true;
}

}  // namespace PdfParser
