#include "formexport/FormExport.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "formexport/BarcodeCapture.h"
#include "formexport/FieldContentWriter.h"
#include "formexport/FormTemplateReader.h"
#include "formexport/WatermarkContent.h"
#include "foundation/ErrorReport.h"
#include "platform/Files.h"

namespace QVBVorn {

namespace {

// Share modes of the engine's open for counting the output's pages: the content export
// lets others read and write meanwhile, the proof sheet lets nobody in.
constexpr int kShareDenyNone = 64;
constexpr int kShareDenyAll = 16;

// What one run holds, freed on every path; the output's fate on failure.
class Run {
 public:
  explicit Run(const FormExportRun& r) : run(r), output(r.output ? *r.output : objectModelExportOutput()) {
    if (r.registry) {
      registry = r.registry;
    } else {
      ownRegistry = std::make_unique<ExportFonts>();
      registry = ownRegistry.get();
    }
  }

  ~Run() {
    if (scratch) output.endScratch(work, false);
  }

  // Reports why and deletes the output (and the scratch copy).
  bool failAndDelete(const char* why) {
    if (why) reportError(-1, "%s", why);
    endScratch(false);
    plat::removeFile(run.outFile.c_str());
    return false;
  }
  bool failAndLeave(const char* why) {
    if (why) reportError(-1, "%s", why);
    return false;
  }

  // The page updates go to a scratch copy of the output (work), published over it once
  // they are all written, so that they need not reach the disk one by one. False (the
  // output deleted) when the copy cannot be made.
  bool beginScratch() {
    work = output.beginScratch(run.outFile);
    if (work.empty()) return failAndDelete(nullptr);
    scratch = work != run.outFile;
    return true;
  }
  bool endScratch(bool publish) {
    if (!scratch) return true;
    scratch = false;
    return output.endScratch(work, publish);
  }

  // Steps up to the page count: the copy, the normalisation and the colour dropping. The
  // count, or -1 when the export has already failed (the output handled).
  int prepare(bool dropColour, int shareMode) {
    if (run.outFile.empty()) {
      reportError(-1, "The export has no output file.");
      return -1;
    }
    if (!run.copy || !run.copy()) return -1;
    bool ok = output.unshareContentStreams(run.outFile) && output.mergeContentStreams(run.outFile);
    if (ok && dropColour) ok = output.dropColour(run.outFile);
    const int count = run.countPages ? run.countPages(shareMode) : -1;
    if (!ok) return failAndDelete(nullptr), -1;
    if (count < 0) return failAndDelete("The exported copy could not be opened to count its pages."), -1;
    model.ensurePages(count);
    return count;
  }

  // The template and the script: false when the export must stop (the output is left).
  bool readTemplate(int count, bool runScript) {
    const char* text = run.templateXml;
    if (!text || std::strlen(text) <= 8) return true;
    if (!readFormTemplate(text, std::strlen(text), count, &model)) return false;
    if (run.script && *run.script) {
      // A script that does not split into its sections is not run: its calculations
      // would be missing from the values.
      if (!parseCalculationScript(run.script, &model)) {
        return failAndLeave("The calculation script lacks its profile, field-data or calculations marker.");
      }
      if (runScript && !runCalculationScript(&model, run.scriptOptions)) {
        return failAndLeave("The calculations did not finish, so the calculated values are missing.");
      }
    }
    return true;
  }

  bool frame(int p, PageFrame* f) {
    int w = 0, h = 0, r = 0;
    if (!run.pageGeometry || !run.pageGeometry(p, &w, &h, &r)) return false;
    *f = makePageFrame(w, h, r);
    return true;
  }

  // The progress callback after a page: false when the host cancelled (output deleted).
  bool progress() {
    if (!run.progress) return true;
    run.progress(run.user, &cancel);
    if (cancel) return failAndDelete("The export was cancelled.");
    return true;
  }

  // The end: viewer preferences, the page updates published and, when asked, the fonts
  // embedded (the output stays on failure, with the page content).
  bool finish(bool embed) {
    const bool preferences = output.setViewerPreferences(work);
    if (!endScratch(true)) return failAndDelete(nullptr);
    if (!preferences) return false;
    if (embed && !output.embedFonts(run.outFile)) return false;
    return true;
  }

  const FormExportRun& run;
  FormExportOutput& output;
  ExportFormModel model;
  std::unique_ptr<ExportFonts> ownRegistry;
  ExportFonts* registry = nullptr;
  bool cancel = false;
  std::string work;      // the file the page updates go to
  bool scratch = false;  // work is a scratch copy not published yet
};

std::string rgb(double r, double g, double b, bool beginText) {
  std::string s = formatFixed2(r) + " " + formatFixed2(g) + " " + formatFixed2(b) + " rg\n" + formatFixed2(r) + " " +
                  formatFixed2(g) + " " + formatFixed2(b) + " RG\n";
  if (beginText) s += "BT\n";
  return s;
}

std::string rectangle(const Field& f, const char* paint) {
  return formatFixed2(f.left) + " " + formatFixed2(f.bottom) + " " + formatFixed2(f.right - f.left) + " " +
         formatFixed2(f.top - f.bottom) + " re\n" + paint + "\n";
}

// The field's name in its own text object at (x, y): the font at size, the escaped name.
bool boxLabel(PageContent* page, ExportFonts* registry, const std::string& key, int size, float x,
              const Field& f, const ExportFontRecord* record) {
  if (!selectExportFont(page, registry->registry(), key)) return false;
  const float y = f.bottom + exportDescent(*record, static_cast<float>(size));
  page->content += std::to_string(size) + " 0 0 " + std::to_string(size) + " " + formatFixed2(x) + " " +
                   formatFixed2(y) + " Tm\n(" + escapeLiteralText(f.ref) + ") Tj\nET\n";
  page->faceSelected = false;
  page->currentFace.clear();
  return true;
}

}  // namespace

bool writeBoxingPageContent(PageContent* page, ExportFonts* registry, const ExportFormModel& model,
                            const std::vector<Field*>& fields, const BoxingOptions& options) {
  static const double kColours[5][3] = {{0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {0, 0.75, 0}, {0, 0.39, 0}};
  page->content += frameOpening(page->frame) + formatFixed2(0.12) + " w\n";
  for (const Field* f : fields) {
    if (f->kind == kFieldText) {
      const Text& t = *static_cast<const Text*>(f);
      if (!t.editable && options.skipReadOnly) continue;
      bool marked = false;
      auto entry = model.refMap.find(t.ref);
      if (entry != model.refMap.end() && entry->second.calculated && !entry->second.overridable) {
        if (options.skipCalculated) continue;
        marked = true;
      }
      const std::string face = exportFaceName(t.fontName);
      if (!registry->add(face.c_str(), t.fontSize, t.bold, t.italic)) return false;
      const std::string key = exportFaceKey(face, t.bold, t.italic);
      const ExportFontRecord* record = registry->find(key);
      if (!record) return false;
      const int j = t.justification >= 0 && t.justification <= 4 ? t.justification : 0;
      if (marked) {
        page->content += rgb(0, 1, 0, false) + rectangle(t, "f") + rgb(0, 0, 0, true);
      } else {
        page->content += rgb(kColours[j][0], kColours[j][1], kColours[j][2], true);
      }
      const float size = static_cast<float>(t.fontSize);
      const float w = exportTextWidth(*record, t.ref, size);
      float x = t.left;
      if (j == kJustifyCenter) {
        x = t.left + (t.right - t.left) * 0.5f - w * 0.5f;
      } else if (j != kJustifyLeft) {
        x = t.right - w;
      }
      if (!boxLabel(page, registry, key, t.fontSize, x, t, record)) return false;
      if (!marked) page->content += rectangle(t, "S");
    } else {
      if (options.skipNonText) continue;
      if (!registry->add("Courier New", 12, false, false)) return false;
      const std::string key = buildStyledFontName("Courier New", false, false);
      const ExportFontRecord* record = registry->find(key);
      if (!record) return false;
      page->content += rgb(1, 0.5, 0, true);
      if (!boxLabel(page, registry, key, 12, f->left, *f, record)) return false;
      page->content += rectangle(*f, "S");
    }
  }
  page->content += "Q\n";
  return true;
}

bool exportFormToPDF(const FormExportRun& r, const FormExportOptions& options) {
  Run run(r);
  const int count = run.prepare(options.dropColour, kShareDenyNone);
  if (count < 0) return false;
  if (!run.readTemplate(count, true)) return false;
  run.registry->numberResourcesAfter(run.output.highestExportFontNumber(r.outFile));
  // The watermark's font exists whatever the fields use.
  run.registry->add("Arial", 12, false, false);
  const bool watermark = options.watermark && *options.watermark;
  if (!run.beginScratch()) return false;
  for (int p = 1; p <= count; ++p) {
    PageContent page;
    if (!run.frame(p, &page.frame)) return run.failAndDelete("A page of the document could not be read.");
    for (const Field* f : run.model.pages[p - 1]) {
      bool ok = true;
      if (f->kind == kFieldText) {
        ok = writeTextFieldContent(&page, run.registry, *static_cast<const Text*>(f));
      } else if (f->kind == kFieldCID) {
        ok = writeCIDFieldContent(&page, run.registry, *static_cast<const CID*>(f));
      } else if (f->kind == kFieldBarcode) {
        ok = captureBarcodeContent(&page, *static_cast<const Barcode*>(f));
      }
      if (!ok) {
        reportError(-1, "The field \"%s\" on page %d could not be written.", f->ref.c_str(), p);
        return run.failAndDelete(nullptr);
      }
    }
    endPageContent(&page);
    std::string watermarkContent;
    if (watermark) watermarkContent = buildWatermarkContent(options.watermark, page.frame, run.registry, &page.usedFaces);
    if (page.content.empty()) page.content = "q\nQ\n";
    if (!run.output.addPageContent(run.work, p, &run.registry->registry(), page.usedFaces, page.content)) {
      return run.failAndDelete(nullptr);
    }
    // A page without a diagonal (no width or height) gets no watermark.
    if (!watermarkContent.empty() &&
        !run.output.addWatermark(run.work, p, &run.registry->registry(), "Arial", watermarkContent, options.watermarkOver)) {
      return run.failAndDelete(nullptr);
    }
    if (!run.progress()) return false;
  }
  if (count == 0) return run.endScratch(false), run.failAndLeave("The document has no pages.");
  return run.finish(options.embedFonts);
}

bool exportBoxingTemplate(const FormExportRun& r, const BoxingOptions& options) {
  Run run(r);
  const int count = run.prepare(false, kShareDenyAll);
  if (count < 0) return false;
  if (!run.readTemplate(count, false)) return false;
  run.registry->numberResourcesAfter(run.output.highestExportFontNumber(r.outFile));
  if (!run.beginScratch()) return false;
  for (int p = 1; p <= count; ++p) {
    PageContent page;
    if (!run.frame(p, &page.frame)) return run.failAndDelete("A page of the document could not be read.");
    if (!writeBoxingPageContent(&page, run.registry, run.model, run.model.pages[p - 1], options)) {
      return run.failAndDelete("A field's font could not be had.");
    }
    if (!run.output.addPageContent(run.work, p, &run.registry->registry(), page.usedFaces, page.content)) {
      return run.failAndDelete(nullptr);
    }
    if (!run.progress()) return false;
  }
  if (count == 0) return run.endScratch(false), run.failAndLeave("The document has no pages.");
  return run.finish(false);
}

}  // namespace QVBVorn
