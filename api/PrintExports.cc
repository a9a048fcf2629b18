// The overlay exports and printToDC: the handle is looked up here, and the layers below get
// the entry's overlay list, or a PrintContext of the engine document, the overlays, the
// callbacks and the PostScript switches.
#include <exception>
#include <string>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "print/Overlays.h"
#include "print/PrintRoad.h"

namespace QVBVorn {

// An unknown handle, a false from addTextOverlay and an exception all reach the host as false. The
// catch keeps exceptions from crossing the export, as in the exports below.
bool AddTextOverlay(unsigned long handle, char* text, char* fontName, int size, bool bold, bool italic,
                    unsigned long colour, double x, double y, int rotation, bool over) {
  try {
    // The shared pointer keeps the entry alive until the return, even if the handle leaves the
    // table meanwhile.
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry) return false;
    // The false, null and 0 before over say that no character widths come with the text. Only the
    // low 32 bits of the colour are kept.
    return addTextOverlay(entry->overlays, text, fontName, size, bold, italic, static_cast<uint32_t>(colour), x, y,
                          rotation, false, nullptr, 0, over);
  } catch (...) {
    return false;
  }
}

bool AddWidthsTextOverlay(unsigned long handle, char* text, char* fontName, int size, bool bold, bool italic,
                          unsigned long colour, double x, double y, int rotation, int* widths, int count, bool over) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry) return false;
    // The same call as in AddTextOverlay, with the widths flag true and the host's array and count
    // passed on as they came.
    return addTextOverlay(entry->overlays, text, fontName, size, bold, italic, static_cast<uint32_t>(colour), x, y,
                          rotation, true, widths, count, over);
  } catch (...) {
    return false;
  }
}

bool AddFieldRectOverlay(unsigned long handle, double x1, double y1, double x2, double y2, unsigned long colour,
                         double lineWidth, bool over) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry) return false;
    return addFieldRectOverlay(entry->overlays, x1, y1, x2, y2, static_cast<uint32_t>(colour), lineWidth, over);
  } catch (...) {
    return false;
  }
}

bool AddDDBImageOverlay(unsigned long handle, HBITMAP bitmap, double x, double y, double dpi, bool over) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry) return false;
    return addImageOverlay(entry->overlays, bitmap, x, y, dpi, over);
  } catch (...) {
    return false;
  }
}

// Text, field rectangles and images are all added to the entry's one overlay list, and that whole
// list is what clearOverlays gets here. True means the handle was known, even when the list was
// already empty.
bool ClearTextOverlays(unsigned long handle) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry) return false;
    clearOverlays(entry->overlays);
    return true;
  } catch (...) {
    return false;
  }
}

// Gathers the entry's state and the library-wide switches in a PrintContext for printDocumentToDC,
// whose result is returned. The unnamed bool before dropColor is accepted but has no effect.
int printToDC(unsigned long handle, char* printerName, HDC dc, double offsetX, double offsetY, int first, int last,
              int copies, bool collate, bool blankBetweenOddPasses, bool bitmapMode, bool, bool dropColor) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    // An unknown handle has its own code, apart from printFailed, which stands for an exception.
    if (!entry) return printUnknownHandle;
    PrintContext context;
    context.document = entry->document;
    context.overlays = entry->overlays;
    context.status = entry->printStatusCallback;
    context.statusUser = entry->printStatusUser;
    context.abort = entry->printAbortCallback;
    context.abortUser = entry->printAbortUser;
    context.gdiOverlay = entry->gdiOverlayCallback;
    context.gdiOverlayUser = entry->gdiOverlayUser;
    // The PostScript switches belong to the library, not to the handle: one setting holds for the
    // printing of every document.
    context.allowPostScript = postScriptPrintSettings.allowPostScript;
    context.writeToFile = postScriptPrintSettings.writeToFile;
    context.folder = postScriptPrintSettings.folder;
    return printDocumentToDC(context, dc, offsetX, offsetY, first, last, copies, collate, blankBetweenOddPasses,
                             bitmapMode, dropColor, printerName);
  } catch (...) {
    return printFailed;
  }
}

bool IsPostScriptPrinter(char* printerName, HDC dc, bool* knownDriver) {
  try {
    bool known = false;
    // Only a result of exactly 1 counts as yes. knownDriver may be null; otherwise it is true only
    // together with a yes, so a known driver that is not PostScript gives false in both.
    const bool yes = detectPostScriptPrinter(printerName, dc, &known) == 1;
    if (knownDriver) *knownDriver = yes && known;
    return yes;
  } catch (...) {
    if (knownDriver) *knownDriver = false;
    return false;
  }
}

}  // namespace QVBVorn
