// A host of the shared library that knows it only through its installed header: it is not
// linked with the library but loads it at run time and resolves every export by its
// mangled name, with the pointer type of the header's declaration (so a changed signature
// is a name that is not found). Through the exports it opens a document, counts its pages,
// finds a word, renders a page into a bitmap and saves it as BMP and JPEG files in FOLDER,
// and closes it; one more document stays open for the unload hook.
//
//     exports_host LIBRARY PDF WORD FOLDER
//
// The document is also copied into FOLDER and the copy edited in place.
// Prints one line per step; exit status 0 when everything held, 1 otherwise.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <vorn/Vorn.h>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

template <typename F>
F resolve(void* library, const char* mangled, F) {
  void* symbol = dlsym(library, mangled);
  check(symbol != nullptr, mangled);
  return reinterpret_cast<F>(symbol);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: exports_host LIBRARY PDF WORD FOLDER\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "exports_host: %s\n", dlerror());
    return 1;
  }
#define EXPORT(name, mangled) auto name = resolve(library, mangled, decltype(&QVBVorn::name)(nullptr))
  EXPORT(InitLib, "_ZN7QVBVorn7InitLibEPKc");
  EXPORT(OpenPDF, "_ZN7QVBVorn7OpenPDFEPKcS1_S1_i");
  EXPORT(OpenPDFMem, "_ZN7QVBVorn10OpenPDFMemEPKcmS1_S1_");
  EXPORT(ClosePDF, "_ZN7QVBVorn8ClosePDFEm");
  EXPORT(setAllowPostScriptDistiller, "_ZN7QVBVorn27setAllowPostScriptDistillerEb");
  EXPORT(getAllowPostScriptDistiller, "_ZN7QVBVorn27getAllowPostScriptDistillerEv");
  EXPORT(setWritePostScriptToFile, "_ZN7QVBVorn24setWritePostScriptToFileEb");
  EXPORT(getWritePostScriptToFile, "_ZN7QVBVorn24getWritePostScriptToFileEv");
  EXPORT(setPostScriptFilePath, "_ZN7QVBVorn21setPostScriptFilePathEPKc");
  EXPORT(getPostScriptFilePath, "_ZN7QVBVorn21getPostScriptFilePathEv");
  EXPORT(isLinearized, "_ZN7QVBVorn12isLinearizedEm");
  EXPORT(isXRefStream, "_ZN7QVBVorn12isXRefStreamEm");
  EXPORT(GetFileName, "_ZN7QVBVorn11GetFileNameEm");
  EXPORT(GetPDFBuffer, "_ZN7QVBVorn12GetPDFBufferEmPhPm");
  EXPORT(GetPageCount, "_ZN7QVBVorn12GetPageCountEmPi");
  EXPORT(GetPageSize, "_ZN7QVBVorn11GetPageSizeEmiPlS0_");
  EXPORT(GetPageRotation, "_ZN7QVBVorn15GetPageRotationEmiPi");
  EXPORT(GetPageBitmapSize, "_ZN7QVBVorn17GetPageBitmapSizeEmidPN4plat4SIZEE");
  EXPORT(GetInfoString, "_ZN7QVBVorn13GetInfoStringEmPKciPc");
  EXPORT(GetCatalogValue, "_ZN7QVBVorn15GetCatalogValueEmPKciPv");
  EXPORT(GetAnnotation, "_ZN7QVBVorn13GetAnnotationEmiRiPc");
  EXPORT(setPrintStatusCbk, "_ZN7QVBVorn17setPrintStatusCbkEmPFvPviiiPbES0_");
  EXPORT(setPrintAbortCbk, "_ZN7QVBVorn16setPrintAbortCbkEmPFiPvES0_");
  EXPORT(setGDIOverlayCbk, "_ZN7QVBVorn16setGDIOverlayCbkEmPFvPvPN4plat13DeviceContextEiiiiiES0_");
  EXPORT(getPrintStatusCbk, "_ZN7QVBVorn17getPrintStatusCbkEmPFvPviiiPbES0_");
  EXPORT(getPrintAbortCbk, "_ZN7QVBVorn16getPrintAbortCbkEmPFiPvES0_");
  EXPORT(getGDIOverlayCbk, "_ZN7QVBVorn16getGDIOverlayCbkEmPFvPvPN4plat13DeviceContextEiiiiiES0_");
  EXPORT(FindTextPDF, "_ZN7QVBVorn11FindTextPDFEmPcbiPdS1_S1_S1_");
  EXPORT(RegExToMaskWrapper, "_ZN7QVBVorn18RegExToMaskWrapperEPKcPiPc");
  // Overlays and the print road.
  EXPORT(AddTextOverlay, "_ZN7QVBVorn14AddTextOverlayEmPcS0_ibbmddib");
  EXPORT(AddWidthsTextOverlay, "_ZN7QVBVorn20AddWidthsTextOverlayEmPcS0_ibbmddiPiib");
  EXPORT(AddFieldRectOverlay, "_ZN7QVBVorn19AddFieldRectOverlayEmddddmdb");
  EXPORT(AddDDBImageOverlay, "_ZN7QVBVorn18AddDDBImageOverlayEmPN4plat15GdiObjectHandleEdddb");
  EXPORT(ClearTextOverlays, "_ZN7QVBVorn17ClearTextOverlaysEm");
  EXPORT(printToDC, "_ZN7QVBVorn9printToDCEmPcPN4plat13DeviceContextEddiiibbbbb");
  EXPORT(IsPostScriptPrinter, "_ZN7QVBVorn19IsPostScriptPrinterEPcPN4plat13DeviceContextEPb");
  // Form exports.
  EXPORT(ExportToPDF, "_ZN7QVBVorn11ExportToPDFEmPKcS1_S1_S1_bbbPFvPvPbES2_");
  EXPORT(ExportPDFBoxingTemplate, "_ZN7QVBVorn23ExportPDFBoxingTemplateEmPKcS1_S1_bbbPFvPvPbES2_");
  // Rendering, GDI devices and image files.
  EXPORT(ConvertPageToBitmap, "_ZN7QVBVorn19ConvertPageToBitmapEmidN4plat12DIBColorModeEPNS0_10BITMAPINFOEPPhbb");
  EXPORT(FreeDIBBits, "_ZN7QVBVorn11FreeDIBBitsEPv");
  EXPORT(DIBRenderPageToDC, "_ZN7QVBVorn17DIBRenderPageToDCEmiPN4plat13DeviceContextEdddNS0_12DIBColorModeEbb");
  EXPORT(CreateGDIDevice, "_ZN7QVBVorn15CreateGDIDeviceEmPN4plat13DeviceContextENS0_12DIBColorModeEbb");
  EXPORT(DestroyGDIDevice, "_ZN7QVBVorn16DestroyGDIDeviceEm");
  EXPORT(GetGDIDeviceDC, "_ZN7QVBVorn14GetGDIDeviceDCEm");
  EXPORT(GetGDIDevicePdfHandle, "_ZN7QVBVorn21GetGDIDevicePdfHandleEm");
  EXPORT(GDIRenderPageToDC, "_ZN7QVBVorn17GDIRenderPageToDCEmiddd");
  EXPORT(SaveDIBToFile, "_ZN7QVBVorn13SaveDIBToFileEPKcRKN4plat10BITMAPINFOEPh");
  EXPORT(SaveDIBToJpeg, "_ZN7QVBVorn13SaveDIBToJpegEPKcRKN4plat10BITMAPINFOEPh");
  // Editing.
  EXPORT(SetInfoString, "_ZN7QVBVorn13SetInfoStringEmPKciS1_");
  EXPORT(SetCatalogValue, "_ZN7QVBVorn15SetCatalogValueEmPKciPKv");
  EXPORT(SetAnnotation, "_ZN7QVBVorn13SetAnnotationEmliPKcb");
  EXPORT(DuplicatePagePDF, "_ZN7QVBVorn16DuplicatePagePDFEmll");
  EXPORT(CompactPDF, "_ZN7QVBVorn10CompactPDFEm");
  EXPORT(Compact, "_ZN7QVBVorn7CompactEm");
  EXPORT(EmbedBase14Fonts, "_ZN7QVBVorn16EmbedBase14FontsEm");
  EXPORT(CopyPDF, "_ZN7QVBVorn7CopyPDFEmPKcb");
#undef EXPORT
  if (failures) return 1;

  // The load hook started the library: the first handle is 16383.
  unsigned long handle = OpenPDF(argv[2], nullptr, nullptr, 0x40);
  check(handle == 16383, "OpenPDF gives the first handle");
  int count = 0;
  check(GetPageCount(handle, &count) && count > 0, "GetPageCount");
  std::printf("pages %d\n", count);
  long width = 0, height = 0;
  check(GetPageSize(handle, 1, &width, &height) && width > 0 && height > 0, "GetPageSize");
  QVBVorn::SIZE size{0, 0};
  check(GetPageBitmapSize(handle, 1, 72, &size) && size.cx == width && size.cy == height, "GetPageBitmapSize");
  int rotation = -1;
  check(GetPageRotation(handle, 1, &rotation) && rotation == 0, "GetPageRotation");
  check(GetFileName(handle) && !std::strcmp(GetFileName(handle), argv[2]), "GetFileName");
  unsigned long length = 0;
  check(GetPDFBuffer(handle, nullptr, &length) && length > 0, "GetPDFBuffer");
  char title[64] = {0};
  check(GetInfoString(handle, "Title", sizeof title - 1, title) > 0, "GetInfoString");
  char flag[8] = {0};
  GetCatalogValue(handle, "VornFlag", sizeof flag - 1, flag);
  int annotationSize = 0;
  GetAnnotation(handle, 1, annotationSize, nullptr);
  check(!isLinearized(handle) && !isXRefStream(handle), "isLinearized, isXRefStream");
  setPrintStatusCbk(handle, nullptr, nullptr);
  setPrintAbortCbk(handle, nullptr, nullptr);
  setGDIOverlayCbk(handle, nullptr, nullptr);
  getPrintStatusCbk(handle, nullptr, nullptr);
  getPrintAbortCbk(handle, nullptr, nullptr);
  getGDIOverlayCbk(handle, nullptr, nullptr);
  double box[4] = {0, 0, 0, 0};
  check(FindTextPDF(handle, argv[3], false, 1, &box[0], &box[1], &box[2], &box[3]) && box[2] > box[0],
        "FindTextPDF");
  std::printf("found %.2f %.2f %.2f %.2f\n", box[0], box[1], box[2], box[3]);
  char overlayText[] = "overlay";
  char overlayFace[] = "Arial";
  check(AddTextOverlay(handle, overlayText, overlayFace, 10, true, false, 0, 72, 72, 0, true) &&
            AddFieldRectOverlay(handle, 10, 10, 20, 20, 0xFF, 0.5, false) && ClearTextOverlays(handle),
        "overlays");
  bool known = true;
  check(printToDC(0, nullptr, nullptr, 0, 0, 1, 1, 1, false, false, false, false, false) == -1 &&
            !IsPostScriptPrinter(nullptr, nullptr, &known) && !known && !AddWidthsTextOverlay(0, overlayText,
            overlayFace, 10, false, false, 0, 0, 0, 0, nullptr, 0, false) &&
            !AddDDBImageOverlay(handle, nullptr, 0, 0, 72, false),
        "print road exports");
  // A page as a bitmap, saved as BMP and JPEG files.
  struct {
    QVBVorn::BITMAPINFO info;
    plat::RGBQUAD more[255];
  } dib;
  unsigned char* bits = nullptr;
  check(ConvertPageToBitmap(handle, 1, 36, QVBVorn::dibBgr8, &dib.info, &bits, false, true) && bits &&
            dib.info.bmiHeader.biWidth == width / 2 && dib.info.bmiHeader.biBitCount == 24,
        "ConvertPageToBitmap");
  const std::string bmp = std::string(argv[4]) + "/page.bmp", jpeg = std::string(argv[4]) + "/page.jpg";
  check(SaveDIBToFile(bmp.c_str(), dib.info, bits) == 54 + dib.info.bmiHeader.biSizeImage, "SaveDIBToFile");
  check(SaveDIBToJpeg(jpeg.c_str(), dib.info, bits), "SaveDIBToJpeg");
  FreeDIBBits(bits);
  // Without a device context (a host makes its own) the context exports refuse.
  check(!DIBRenderPageToDC(handle, 1, nullptr, 0, 0, 36, QVBVorn::dibBgr8, false, true), "DIBRenderPageToDC");
  check(CreateGDIDevice(handle, nullptr, QVBVorn::dibBgr8, false, false) == 0, "CreateGDIDevice");
  check(!GetGDIDeviceDC(20479) && GetGDIDevicePdfHandle(20479) == 0 && !GDIRenderPageToDC(20479, 1, 0, 0, 72),
        "GetGDIDeviceDC, GetGDIDevicePdfHandle, GDIRenderPageToDC");
  DestroyGDIDevice(20479);
  {
    // A copy edited in place: each edit keeps the copy's handle.
    char copy[4096];
    std::snprintf(copy, sizeof copy, "%s/copy.pdf", argv[4]);
    check(CopyPDF(handle, copy, true) && !CopyPDF(handle, copy, true), "CopyPDF");
    unsigned long edited = OpenPDF(copy, nullptr, nullptr, 0x40);
    int before = 0, after = 0;
    check(GetPageCount(edited, &before) && DuplicatePagePDF(edited, 1, 0) && GetPageCount(edited, &after) &&
              after == before + 1,
          "DuplicatePagePDF");
    check(SetInfoString(edited, "/Title", 4, "Host") && SetCatalogValue(edited, "/Watermark", 5, "Draft") &&
              SetAnnotation(edited, 1, 4, "note", false),
          "SetInfoString, SetCatalogValue, SetAnnotation");
    check(CompactPDF(edited) && Compact(edited) && EmbedBase14Fonts(edited) && GetPageCount(edited, &after) &&
              after == before + 1,
          "CompactPDF, Compact, EmbedBase14Fonts");
    ClosePDF(edited);
  }
  ClosePDF(handle);
  check(!GetPageCount(handle, &count), "ClosePDF");
  int maskLength = 0;
  check(RegExToMaskWrapper("[0-9]{3}", &maskLength, nullptr) == 3, "RegExToMaskWrapper");
  // Form exports: a closed handle writes nothing.
  check(!ExportToPDF(handle, "never-written.pdf", nullptr, nullptr, nullptr, false, false, false, nullptr, nullptr) &&
            !ExportPDFBoxingTemplate(handle, "never-written.pdf", nullptr, nullptr, false, false, false, nullptr,
                                     nullptr),
        "ExportToPDF, ExportPDFBoxingTemplate refuse a closed handle");

  unsigned long memory = OpenPDFMem("not a document", 14, nullptr, nullptr);
  check(memory == 0, "OpenPDFMem refuses a buffer that is no PDF");
  setAllowPostScriptDistiller(true);
  setWritePostScriptToFile(true);
  setPostScriptFilePath("D:\\spool\\out.ps");
  check(getAllowPostScriptDistiller() && getWritePostScriptToFile() &&
            !std::strcmp(getPostScriptFilePath(), "D:\\spool\\"),
        "PostScript switches");
  InitLib(nullptr);
  // A document left open: the library's unload hook closes it when the process ends.
  // (The edited copy took one handle.)
  check(OpenPDF(argv[2], nullptr, nullptr, 0x40) == 16385, "OpenPDF counts on");
  return failures ? 1 : 0;
}
