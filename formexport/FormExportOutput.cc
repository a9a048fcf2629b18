#include "formexport/FormExportOutput.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "foundation/ErrorReport.h"
#include "foundation/LibraryLock.h"
#include "pdfwriter/ColourDrop.h"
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

// One edit of the file; through session when given (the page edits, which keep the
// Document from one update to the next), else on a Document of its own.
bool runEdit(const std::string& path, const char* what, const PdfParser::Editor& editor,
             PdfParser::EditSession* session = nullptr, bool durable = true) {
  LibraryEditLock lock;
  std::string message;
  const PdfParser::Editor guardedEditor = [&](Document& doc) {
    try {
      return editor(doc);
    } catch (const Refusal& r) {
      throw std::string(r.message);
    }
  };
  bool ok = session ? session->Edit(path.c_str(), guardedEditor, &message, &lock, durable)
                    : PdfParser::EditFile(path.c_str(), guardedEditor, &message, &lock);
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

// The highest n of the /QVB_Fn font resources of every page (own or inherited).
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
    // The first step of an export, on a new copy: nothing kept from an earlier one is used.
    session_.End();
    return runEdit(path, "Unsharing the content streams", [](Document& doc) { return doc.UnshareContentStreams(); },
                   &session_);
  }
  bool mergeContentStreams(const std::string& path) override {
    return runEdit(path, "Merging the content streams", [](Document& doc) { return doc.MergeContentStreams(); },
                   &session_);
  }
  bool dropColour(const std::string& path) override {
    session_.End();
    LibraryEditLock lock;
    std::string message;
    if (dropColourContent(path.c_str(), &message, &lock)) return true;
    reportError(-1, "Dropping the colours of %s failed: %s", path.c_str(), message.c_str());
    return false;
  }
  bool addPageContent(const std::string& path, int n, ExportFontRegistry* registry,
                      const std::vector<std::string>& faces, const std::string& content) override {
    return runEdit(path, "Adding the content of a page", [&](Document& doc) {
      return doc.AddPageContent(n, registry, &faces, content.data(), static_cast<int>(content.size()));
    }, &session_, !isScratch(path));
  }
  bool addWatermark(const std::string& path, int n, ExportFontRegistry* registry, const std::string& face,
                    const std::string& content, bool over) override {
    return runEdit(path, "Adding the watermark of a page", [&](Document& doc) {
      return doc.AddWatermark(n, registry, face, content.data(), static_cast<int>(content.size()), over);
    }, &session_, !isScratch(path));
  }
  bool setViewerPreferences(const std::string& path) override {
    // The last edit of the page session: on the Document the page edits kept.
    const bool ok = runEdit(path, "Setting the viewer preferences", [](Document& doc) {
      static const char kData[] = "<</PrintScaling /None>>";
      return doc.SetCatalogEntry("/ViewerPreferences", kData, 23);
    }, &session_, !isScratch(path));
    session_.End();
    return ok;
  }
  bool embedFonts(const std::string& path) override {
    session_.End();
    RewriteReport report;
    if (embedNonEmbeddedFonts(path.c_str(), &report)) return true;
    reportError(-1, "Embedding the fonts of %s failed: %s", path.c_str(),
                report.message.empty() ? rewriteRefusalName(report.refusal) : report.message.c_str());
    return false;
  }
  std::string beginScratch(const std::string& path) override {
    std::unique_ptr<PdfParser::ScratchCopy> copy(new PdfParser::ScratchCopy);
    std::string message;
    if (!copy->Make(path.c_str(), &message)) {
      reportError(-1, "%s", message.c_str());
      return std::string();
    }
    const std::string scratch = copy->Path();
    session_.CopiedTo(path.c_str(), scratch.c_str());
    std::lock_guard<std::mutex> hold(scratchMutex_);
    scratches_[scratch] = std::move(copy);
    return scratch;
  }
  bool endScratch(const std::string& scratch, bool publish) override {
    std::unique_ptr<PdfParser::ScratchCopy> copy;
    {
      std::lock_guard<std::mutex> hold(scratchMutex_);
      auto it = scratches_.find(scratch);
      if (it == scratches_.end()) return true;
      copy = std::move(it->second);
      scratches_.erase(it);
    }
    session_.End();
    if (!publish) return true;  // the copy is removed as it goes
    std::string message;
    if (copy->Publish(&message)) return true;
    reportError(-1, "%s", message.c_str());
    return false;
  }
  int highestExportFontNumber(const std::string& path) override {
    int highest = 0;
    std::string message;
    // A page that cannot be read counts as none (the update of that page will say why).
    session_.Read(path.c_str(), [&](Document& doc) {
      try {
        highest = highestFontNumber(doc);
      } catch (const Refusal&) {
        highest = 0;
      }
      return true;
    }, &message);
    return highest;
  }

 private:
  // The edits of an export (the normalisation, the font-number scan, then on the scratch
  // copy the content and watermark page after page and the viewer preferences) go on one
  // Document, so that each update costs what it writes, not what the file holds; the
  // colour dropping and the font embedding, which write the file by other means, end the
  // session first.
  // Whether path is a scratch copy of an export in progress.
  bool isScratch(const std::string& path) {
    std::lock_guard<std::mutex> hold(scratchMutex_);
    return scratches_.count(path) != 0;
  }

  PdfParser::EditSession session_;
  // The scratch copies of the exports in progress (more than one when threads export at
  // once), by path.
  std::mutex scratchMutex_;
  std::map<std::string, std::unique_ptr<PdfParser::ScratchCopy>> scratches_;
};

}  // namespace

FormExportOutput& objectModelExportOutput() {
  static ObjectModelExportOutput output;
  return output;
}

}  // namespace QVBVorn
