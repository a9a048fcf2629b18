// PSOutputDev: construction, the document structure (header, prolog, set-up, trailer) and
// the set-up and end of every page.
#include "devices/PSOutputDev.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/PSOutputDevTables.h"
#include "devices/PSProlog.h"
#include "foundation/ErrorReport.h"
#include "foundation/FileUtil.h"
#include "foundation/Memory.h"
#include "interp/GraphicsState.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineSettings.h"
#include "reader/PageAnnotation.h"
#include "reader/PageAnnotationList.h"
#include "reader/PageNode.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"

namespace {

constexpr const char* kVersion = "3.02.11";

// Relies on the order of PSLevel, where each plain level is directly followed by its separation
// level: psLevel2Sep (3) gives '2', psLevel3 (4) gives '3'. The result is a character because the
// prolog markers are matched against it.
char levelNumber(PSLevel level) { return level <= psLevel1Sep ? '1' : level <= psLevel2Sep ? '2' : '3'; }
bool isSeparationLevel(PSLevel level) {
  return level == psLevel1Sep || level == psLevel2Sep || level == psLevel3Sep;
}

}  // namespace

// A refused name or a failed open returns before prepare, so ready_ stays false and the destructor
// writes no trailer. Callers learn of the failure through isReady().
PSOutputDev::PSOutputDev(const char* fileName, XrefResolver* xref, DocumentCatalog* catalog, int firstPage,
                         int lastPage, int llx, int lly, int urx, int ury, bool manualControl) {
  if (fileName[0] == '|') {
    reportError(-1, "Print commands are not supported ('%s')", fileName);
    return;
  }
  // Binary: font programs and byte counts must reach the file unchanged on every platform.
  FILE* f = std::fopen(fileName, "wb");
  if (!f) {
    reportError(-1, "Couldn't open PostScript file '%s'", fileName);
    return;
  }
  // Only this constructor sets file_, which is how the destructor tells an owned file from a
  // caller's sink.
  file_ = f;
  prepare(writeBytesToFile, f, true, xref, catalog, firstPage, lastPage, llx, lly, urx, ury, manualControl);
}

PSOutputDev::PSOutputDev(PSOutputSink sink, void* sinkData, XrefResolver* xref, DocumentCatalog* catalog,
                         int firstPage, int lastPage, int llx, int lly, int urx, int ury, bool manualControl) {
  prepare(sink, sinkData, false, xref, catalog, firstPage, lastPage, llx, lly, urx, ury, manualControl);
}

// Settles level, paper size and imageable area first, because the header and pdfSetup print the
// paper size, then writes everything that precedes the first page. Without global settings the
// member defaults stand: level 2 on 612 x 792.
void PSOutputDev::prepare(PSOutputSink sink, void* sinkData, bool, XrefResolver* xref, DocumentCatalog* catalog,
                          int firstPage, int lastPage, int llx, int lly, int urx, int ury, bool manualControl) {
  sink_ = sink;
  sinkData_ = sinkData;
  ready_ = true;
  xref_ = xref;
  EngineSettings* settings = globalEngineSettings;
  if (settings) {
    const int32_t lv = settings->psLevel();
    // The range test comes before the cast, so a setting outside 0 to 5 falls back to psLevel2 and
    // never becomes an enum value that the level comparisons don't expect.
    level_ = lv >= 0 && lv <= 5 ? static_cast<PSLevel>(lv) : psLevel2;
    paperWidth_ = settings->paperWidth();
    paperHeight_ = settings->paperHeight();
  }
  // The locals start as the whole sheet, which is what remains when there are no settings to ask.
  if (llx == 0 && lly == 0 && urx == 0 && ury == 0) {
    int32_t a = 0, b = 0, c = paperWidth_, d = paperHeight_;
    if (settings) settings->psImageableArea(&a, &b, &c, &d);
    imageableLLX_ = a;
    imageableLLY_ = b;
    imageableURX_ = c;
    imageableURY_ = d;
  } else {
    imageableLLX_ = llx;
    imageableLLY_ = lly;
    imageableURX_ = urx;
    imageableURY_ = ury;
  }
  // Runs after the imageable area is chosen because it replaces that area too, even one the caller
  // passed: with matched paper the whole sheet is imageable.
  if (paperWidth_ < 0 || paperHeight_ < 0) {
    // "match": the paper is the first page's media box.
    PageNode* page = catalog ? catalog->page(firstPage) : nullptr;
    if (page) {
      const PdfRect& box = page->attributes->mediaBox;
      // Rounds up so that the page fits: a width of 595.3 gives 596. The cap at 1e6 keeps the
      // conversion within 32 bits, and the tests below lift an empty or reversed box to 1.
      paperWidth_ = static_cast<int32_t>(std::ceil(std::fmin(box.x2 - box.x1, 1e6)));
      paperHeight_ = static_cast<int32_t>(std::ceil(std::fmin(box.y2 - box.y1, 1e6)));
      if (paperWidth_ < 1) paperWidth_ = 1;
      if (paperHeight_ < 1) paperHeight_ = 1;
    } else {
      paperWidth_ = paperHeight_ = 1;
    }
    imageableLLX_ = imageableLLY_ = 0;
    imageableURX_ = paperWidth_;
    imageableURY_ = paperHeight_;
  }
  preload_ = settings && settings->psPreload();
  manualControl_ = manualControl;
  // Created whenever the device becomes ready, and before any set-up output, since the trailer
  // reads it.
  suppliedResources_ = new ByteString();
  if (!manualControl_) {
    emitDscHeader(catalog, firstPage, lastPage);
    writeText("%%BeginProlog\n");
    emitProcset();
    writeText("%%EndProlog\n");
    writeText("%%BeginSetup\n");
    emitDocumentSetup(catalog, firstPage, lastPage);
    writeText("%%EndSetup\n");
  }
  seqPage_ = 1;
}

// The trailer prints suppliedResources_ and the custom colour list, so it must be written before
// those are freed and before the file is closed. Under manual control the caller's own stream
// supplies the trailer.
PSOutputDev::~PSOutputDev() {
  if (ready_) {
    if (!manualControl_) {
      writeText("%%Trailer\n");
      emitTrailerComments();
      writeText("%%EOF\n");
    }
    if (file_) std::fclose(static_cast<FILE*>(file_));
  }
  delete suppliedResources_;
  delete deferred_;
  freeFontTables();
  memFree(scanStack_);
  memFree(preloadedImages_);
  memFree(definedForms_);
  while (customColors_) {
    CustomColor* next = customColors_->next;
    delete customColors_;
    customColors_ = next;
  }
}

// The box is in page coordinates, as beginPage writes it after the page transform. It counts only
// when both upper values exceed the lower ones; the initial 0 0 -1 -1 therefore means no clip.
void PSOutputDev::setPrintClipBox(double llx, double lly, double urx, double ury) {
  clipLLX_ = llx;
  clipLLY_ = lly;
  clipURX_ = urx;
  clipURY_ = ury;
}

// ---------------------------------------------------------------------------------------
// Document structure

void PSOutputDev::emitDscHeader(DocumentCatalog*, int firstPage, int lastPage) {
  writeText("%!PS-Adobe-3.0\n");
  writeFormatted("%VornVersion: {0:s}\n", kVersion);
  ScopedValue info;
  // Without a resolver the value stays something other than a dictionary, and the two document
  // comments are simply left out.
  if (xref_) xref_->lookupInfo(info.ptr());
  if (info->isDict()) {
    ScopedValue creator, title;
    if (info->dictValue()->lookupValue("Creator", creator.ptr())->isString()) {
      writeText("%%Creator: ");
      writeCommentText(*creator->stringValue());
    }
    if (info->dictValue()->lookupValue("Title", title.ptr())->isString()) {
      writeText("%%Title: ");
      writeCommentText(*title->stringValue());
    }
  }
  writeFormatted("%%LanguageLevel: {0:d}\n", levelNumber(level_) - '0');
  // Which inks are used is known only once the pages have been written, so the header defers both
  // lists and emitTrailerComments supplies them.
  if (isSeparationLevel(level_)) {
    writeText("%%DocumentProcessColors: (atend)\n");
    writeText("%%DocumentCustomColors: (atend)\n");
  }
  writeText("%%DocumentSuppliedResources: (atend)\n");
  writeFormatted("%%DocumentMedia: plain {0:d} {1:d} 0 () ()\n", paperWidth_, paperHeight_);
  writeFormatted("%%BoundingBox: 0 0 {0:d} {1:d}\n", paperWidth_, paperHeight_);
  writeFormatted("%%Pages: {0:d}\n", lastPage - firstPage + 1);
  writeText("%%EndComments\n");
  writeText("%%BeginDefaults\n");
  writeText("%%PageMedia: plain\n");
  writeText("%%EndDefaults\n");
}

// Filters one shared prolog table down to the current level. A line starting with '~' is a marker:
// it is not written, but decides whether the lines after it are, until the next marker.
void PSOutputDev::emitProcset() {
  writeFormatted("%%BeginResource: procset vorn {0:s} 0\n", kVersion);
  writeText("%Copyright: the Vorn authors; the procedures of the vorn PDF engine's PostScript output\n");
  const char levelChar = levelNumber(level_);
  const char kind = isSeparationLevel(level_) ? 's' : 'n';
  // Lines before the first marker belong to every level.
  bool selected = true;
  for (const char* const* line = psPrologLines; *line; ++line) {
    if ((*line)[0] == '~') {
      selected = psPrologMarkerSelects(*line, levelChar, kind);
    } else if (selected) {
      // The line is passed as an argument, not as the format, because PostScript procedures are
      // full of braces that would be read as format fields.
      writeFormatted("{0:s}\n", *line);
    }
  }
  writeText("%%EndResource\n");
  if (level_ == psLevel3 || level_ == psLevel3Sep) {
    for (const char* const* line = psIdentityCMapLines; *line; ++line) writeFormatted("{0:s}\n", *line);
  }
}

// Opens the vorn dictionary, which the "end" in the trailer closes, then walks the resources of
// the printed pages, their annotation appearances and the interactive form. Fonts, images and
// forms have to be defined here, before a page uses them.
void PSOutputDev::emitDocumentSetup(DocumentCatalog* catalog, int firstPage, int lastPage) {
  writeText("vorn begin\n");
  if (catalog) {
    for (int pg = firstPage; pg <= lastPage; ++pg) {
      PageNode* page = catalog->page(pg);
      if (!page) continue;
      if (PdfDict* resources = page->resourceDict()) scanResources(resources);
      ScopedValue annots;
      page->annots.resolve(xref_, annots.ptr());
      PageAnnotationList list(xref_, catalog, annots.get());
      for (int i = 0; i < list.count(); ++i) {
        ScopedValue appearance;
        list.item(i)->appearance.resolve(xref_, appearance.ptr());
        if (!appearance->isStream()) continue;
        ScopedValue resources;
        if (appearance->streamDict()->lookupValue("Resources", resources.ptr())->isDict()) {
          scanResources(resources->dictValue());
        }
      }
    }
    ScopedValue form;
    catalog->acroForm.resolve(xref_, form.ptr());
    if (form->isDict()) {
      ScopedValue dr, fields;
      if (form->dictValue()->lookupValue("DR", dr.ptr())->isDict()) scanResources(dr->dictValue());
      if (form->dictValue()->lookupValue("Fields", fields.ptr())->isArray()) {
        PdfArray* array = fields->arrayValue();
        for (int i = 0; i < array->length(); ++i) {
          ScopedValue field, fieldDR;
          if (array->itemAt(i, field.ptr())->isDict() &&
              field->dictValue()->lookupValue("DR", fieldDR.ptr())->isDict()) {
            scanResources(fieldDR->dictValue());
          }
        }
      }
    }
  }
  // Under manual control the paper and duplex set-up is left to the caller.
  if (!manualControl_) {
    writeFormatted("{0:d} {1:d} {2:s} pdfSetup\n", paperWidth_, paperHeight_,
                   globalEngineSettings && globalEngineSettings->psDuplex() ? "true" : "false");
  }
  // Captures the matrix in force before any page adds its own rotation, translation and scale.
  if (globalEngineSettings && globalEngineSettings->psOPI()) writeText("/opiMatrix matrix currentmatrix def\n");
}

// Tests the resolved object for its subtype, then fetches the raw entry for its object and
// generation numbers. Those numbers are what the callback receives to identify the XObject, so a
// direct stream cannot be passed on.
void PSOutputDev::forEachXObject(PdfDict* resources, const char* subtype,
                                 void (PSOutputDev::*use)(int num, int gen, const PdfValue& xobject)) {
  ScopedValue xobjects;
  if (!resources->lookupValue("XObject", xobjects.ptr())->isDict()) return;
  PdfDict* d = xobjects->dictValue();
  for (int i = 0; i < d->length(); ++i) {
    ScopedValue raw, value, kind;
    d->valueAt(i, value.ptr());
    if (!value->isStream() || !value->streamDict()) continue;
    if (!value->streamDict()->lookupValue("Subtype", kind.ptr())->isNameEqual(subtype)) continue;
    d->rawValueAt(i, raw.ptr());
    if (raw->isRef()) {
      (this->*use)(raw->refValue().num, raw->refValue().gen, value.get());
    } else {
      reportError(-1, "%s in resource dict is not an indirect reference", subtype);
    }
  }
}

// Works depth first: fonts of this dictionary, then the resources nested in its XObjects and
// patterns, then its own images and forms. It calls itself, so the shared scan stack and inType3_
// must be back at their earlier values on return.
void PSOutputDev::scanResources(PdfDict* resources) {
  defineFonts(resources);
  // XObjects and patterns carry resources of their own; a reference already being scanned
  // is a loop and is skipped.
  const char* const kinds[] = {"XObject", "Pattern"};
  for (int k = 0; k < 2; ++k) {
    ScopedValue dict;
    if (!resources->lookupValue(kinds[k], dict.ptr())->isDict()) continue;
    // Saved per kind because the flag stays set through everything nested in a pattern, and an
    // outer pattern scan must still find it set afterwards.
    const bool savedInType3 = inType3_;
    if (k == 1) inType3_ = true;
    PdfDict* d = dict->dictValue();
    for (int i = 0; i < d->length(); ++i) {
      ScopedValue raw, value;
      d->rawValueAt(i, raw.ptr());
      bool pushed = false;
      if (raw->isRef()) {
        const ObjRef ref = raw->refValue();
        bool seen = false;
        // The stack holds just the references on the current path, not all those visited. A form
        // that reaches itself through another is stopped, while one used by two siblings is
        // scanned for both.
        for (int j = 0; j < scanDepth_ && !seen; ++j) {
          seen = scanStack_[j].num == ref.num && scanStack_[j].gen == ref.gen;
        }
        if (seen) continue;
        if (scanDepth_ >= limits::kMaxFormDepth) continue;
        // Doubles from 16 entries. The array is kept between scans and freed by the destructor.
        if (scanDepth_ == scanCapacity_) {
          scanCapacity_ = scanCapacity_ ? 2 * scanCapacity_ : 16;
          scanStack_ = static_cast<ObjRef*>(memReallocN(scanStack_, scanCapacity_, sizeof(ObjRef)));
        }
        scanStack_[scanDepth_++] = ref;
        pushed = true;
      } else if (scanDepth_ >= limits::kMaxFormDepth) {
        continue;
      }
      d->valueAt(i, value.ptr());
      if (value->isStream()) {
        ScopedValue inner;
        if (value->streamDict()->lookupValue("Resources", inner.ptr())->isDict()) scanResources(inner->dictValue());
      } else if (value->isDict()) {
        // A shading pattern is a dictionary; its ExtGState has no fonts.
        ScopedValue inner;
        if (value->dictValue()->lookupValue("Resources", inner.ptr())->isDict()) scanResources(inner->dictValue());
      }
      // Each skip above happens before the push, so pushes and pops stay paired and scanDepth_
      // returns to its value on entry.
      if (pushed) --scanDepth_;
    }
    inType3_ = savedInType3;
  }
  // After the resources inside them: a form's procedure uses their fonts and images.
  preloadImages(resources);
  defineForms(resources);
}

void PSOutputDev::emitTrailerComments() {
  writeText("end\n");
  writeText("%%DocumentSuppliedResources:\n");
  writeBytes(suppliedResources_->text(), suppliedResources_->length());
  if (isSeparationLevel(level_)) {
    writeText("%%DocumentProcessColors:");
    // processColors_ is a bit set, one bit per ink: a value of 9 prints Cyan and Black.
    if (processColors_ & 1) writeText(" Cyan");
    if (processColors_ & 2) writeText(" Magenta");
    if (processColors_ & 4) writeText(" Yellow");
    if (processColors_ & 8) writeText(" Black");
    writeText("\n");
    writeText("%%DocumentCustomColors:");
    for (CustomColor* cc = customColors_; cc; cc = cc->next) {
      writeText(" ");
      writeCommentLiteral(cc->name);
    }
    writeText("\n");
    writeText("%%CMYKCustomColor:\n");
    for (CustomColor* cc = customColors_; cc; cc = cc->next) {
      writeFormatted("%%+ {0:.4g} {1:.4g} {2:.4g} {3:.4g} ", cc->c, cc->m, cc->y, cc->k);
      writeCommentLiteral(cc->name);
      writeText("\n");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Pages

void PSOutputDev::beginPage(int pageNumber, GraphicsState* state) {
  // The first number is the page's label, the second its position in the job: printing from page 5
  // starts with "5 1", then "6 2".
  writeFormatted("%%Page: {0:d} {1:d}\n", pageNumber, seqPage_);
  writeText("%%BeginPageSetup\n");
  stateDepth_ = 0;
  textClipPending_ = false;
  if (underlayHook_) underlayHook_(this, underlayData_);
  // This q comes after the underlay but before the page's rotation, scale and clip, so the
  // matching Q in finishPage takes those away before the overlay is drawn.
  if (overlayHook_) writeText("q\n");

  int imgWidth = imageableURX_ - imageableLLX_;
  int imgHeight = imageableURY_ - imageableLLY_;
  // Rounds outwards so that no part of the box is cut: 0.4 to 611.2 becomes 0 to 612. The
  // conversions below saturate because a box from a file can exceed the int range.
  const double left = std::floor(state->pageBox.x1), bottom = std::floor(state->pageBox.y1);
  const double right = std::ceil(state->pageBox.x2), top = std::ceil(state->pageBox.y2);
  const int x1 = saturateToInt(left), y1 = saturateToInt(bottom);
  const int width = saturateToInt(right - left), height = saturateToInt(top - bottom);
  double tx = 0, ty = 0;

  int rotation;
  const char* orientation = "Portrait";
  if (printRotation_ >= 0) {
    rotation = (360 - printRotation_ % 360) % 360;
  } else {
    // The inner steps bring a negative angle into 0 to 359, since % keeps the sign in C++; the
    // result is the opposite turn. A rotate of -90 becomes 270 and then 90.
    rotation = (360 - ((state->rotate % 360) + 360) % 360) % 360;
    if (rotation == 0 || rotation == 180) {
      // Turns the page only if its shape is opposite to the imageable area's and it would not fit
      // upright. A 612 x 792 page on a 792 x 612 area is turned; a small one is left alone.
      if ((width < height && imgHeight < imgWidth && height > imgHeight) ||
          (width > height && imgWidth < imgHeight && width > imgWidth)) {
        rotation += 90;
        orientation = "Landscape";
      }
    } else {
      if ((height < width && imgWidth > imgHeight && width > imgHeight) ||
          (height > width && imgWidth < imgHeight && height > imgWidth)) {
        // Exchanges a quarter turn for an upright or upside-down page: 90 becomes 180 and 270
        // becomes 0.
        rotation = 270 - rotation;
        orientation = "Landscape";
      }
    }
  }
  writeFormatted("%%PageOrientation: {0:s}\n", orientation);
  writeText("pdfStartPage\n");

  // After a turn of 90 the x axis points up the sheet and y points left, off the paper. Moving by
  // -imgWidth along y brings the area back, and the swap restates its size along the new axes: 612
  // x 792 becomes 792 x 612.
  if (rotation == 90) {
    writeText("90 rotate\n");
    ty = -imgWidth;
    std::swap(imgWidth, imgHeight);
  } else if (rotation == 180) {
    writeText("180 rotate\n");
    tx = -imgWidth;
    ty = -imgHeight;
  } else if (rotation == 270) {
    writeText("270 rotate\n");
    tx = -imgHeight;
    std::swap(imgWidth, imgHeight);
  }

  double scaleX = 1, scaleY = 1;
  // An explicit scale overrides the fitting settings and may differ between the axes; the fitted
  // scale below is uniform.
  if (printScaleX_ > 0 && printScaleY_ > 0) {
    scaleX = printScaleX_;
    scaleY = printScaleY_;
  } else {
    EngineSettings* settings = globalEngineSettings;
    const bool shrink = settings ? settings->psShrinkLarger() : true;
    const bool expand = settings ? settings->psExpandSmaller() : false;
    // One oversized side is enough to shrink, but both sides must be smaller to expand. The
    // smaller ratio wins: a 1224 x 792 page on 612 x 792 has ratios 0.5 and 1, and is scaled by
    // 0.5.
    if (width > 0 && height > 0 &&
        ((shrink && (width > imgWidth || height > imgHeight)) ||
         (expand && width < imgWidth && height < imgHeight))) {
      scaleX = static_cast<double>(imgWidth) / width;
      const double sy = static_cast<double>(imgHeight) / height;
      if (sy < scaleX) scaleX = sy;
      scaleY = scaleX;
    }
  }
  const bool haveClip = clipURX_ > clipLLX_ && clipURY_ > clipLLY_;
  if (haveClip) {
    tx -= scaleX * clipLLX_;
    ty -= scaleY * clipLLY_;
  } else {
    // The translation is written before the scale, so the page corner has to be multiplied here: a
    // box starting at 100 with scale 0.5 moves by -50.
    tx -= scaleX * x1;
    ty -= scaleY * y1;
  }
  // A non-zero offset replaces centring; with both at 0 the centring setting decides, and missing
  // settings mean centred.
  if (printOffsetX_ != 0 || printOffsetY_ != 0) {
    if (rotation == 0) {
      tx += printOffsetX_;
      ty += printOffsetY_;
    } else {
      tx += printOffsetY_;
      ty -= printOffsetX_;
    }
  } else if (!globalEngineSettings || globalEngineSettings->psCenter()) {
    const double w = haveClip ? clipURX_ - clipLLX_ : width;
    const double h = haveClip ? clipURY_ - clipLLY_ : height;
    // Splits the spare room evenly: a width of 612 at scale 0.5 covers 306 of a 612 area, so tx
    // grows by 153.
    tx += (imgWidth - scaleX * w) / 2;
    ty += (imgHeight - scaleY * h) / 2;
  }
  if (rotation == 0) {
    tx += imageableLLX_;
    ty += imageableLLY_;
  } else {
    tx += imageableLLY_;
    ty -= imageableLLX_;
  }
  if (tx != 0 || ty != 0) writeFormatted("{0:.4g} {1:.4g} translate\n", tx, ty);
  if (scaleX != 1 || scaleY != 1) writeFormatted("{0:.4f} {1:.4f} scale\n", scaleX, scaleY);
  // Written after the translation and scale, so the rectangle is in page coordinates. Without a
  // clip box the outward-rounded page box is the clip.
  if (haveClip) {
    writeFormatted("{0:.4g} {1:.4g} {2:.4g} {3:.4g} re W\n", clipLLX_, clipLLY_, clipURX_ - clipLLX_,
                   clipURY_ - clipLLY_);
  } else {
    writeFormatted("{0:d} {1:d} {2:d} {3:d} re W\n", x1, y1, width, height);
  }
  // These must stay equal to the transform just written, so a change to the placement above has to
  // reach them too.
  pageTx_ = tx;
  pageTy_ = ty;
  pageScaleX_ = scaleX;
  pageScaleY_ = scaleY;
  pageRotation_ = rotation;
  writeText("%%EndPageSetup\n");
  ++seqPage_;
}

void PSOutputDev::finishPage() {
  // States the content left open end with the page.
  if (overlayHook_) {
    // Pairs with the q from beginPage under the same test, so the overlay hook must not be set or
    // cleared in the middle of a page. The overlay has to be drawn before showpage ends the sheet.
    writeText("Q\n");
    overlayHook_(this, overlayData_);
  }
  // With manual control the caller decides when the sheet is output, but the page trailer and
  // pdfEndPage are still written.
  if (!manualControl_) writeText("showpage\n");
  writeText("%%PageTrailer\n");
  writeText("pdfEndPage\n");
}
