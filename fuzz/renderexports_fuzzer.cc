// The rendering exports over a document from memory: OpenPDFMem, ConvertPageToBitmap of its
// first pages in the four colour modes (the kept raster device meeting page after page,
// with colour dropping and anti-aliasing switched on the way), and GDIRenderPageToDC onto a
// memory device context at a low resolution, then DestroyGDIDevice and ClosePDF.
#include <cstddef>
#include <cstdint>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "platform/DeviceContext.h"
#include "platform/GdiObjects.h"

namespace {

constexpr int kMaxPages = 3;
constexpr double kDpi = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool attached = (vornAttach(), true);
  (void)attached;
  if (size > (size_t(1) << 22)) return 0;
  const unsigned long h = QVBVorn::OpenPDFMem(reinterpret_cast<const char*>(data), size, nullptr, nullptr);
  if (!h) return 0;
  int count = 0;
  QVBVorn::GetPageCount(h, &count);
  struct {
    QVBVorn::BITMAPINFO info;
    plat::RGBQUAD more[255];
  } dib;
  for (int page = 1; page <= count && page <= kMaxPages; ++page) {
    for (int mode = 0; mode < 4; ++mode) {
      unsigned char* bits = nullptr;
      if (QVBVorn::ConvertPageToBitmap(h, page, kDpi, static_cast<QVBVorn::DIBColorMode>(mode), &dib.info, &bits,
                                       (mode + page) % 3 == 0, mode != 2)) {
        QVBVorn::FreeDIBBits(bits);
      }
    }
  }

  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::BITMAPINFO info{};
  info.bmiHeader = plat::BITMAPINFOHEADER{40, 160, 160, 1, 24, plat::BI_RGB, 0, 0, 0, 0, 0};
  void* pixels = nullptr;
  plat::HBITMAP section = plat::CreateDIBSection(dc, &info, plat::DIB_RGB_COLORS, &pixels, nullptr, 0);
  plat::HGDIOBJ old = section ? plat::SelectObject(dc, section) : nullptr;
  const unsigned long device =
      QVBVorn::CreateGDIDevice(h, dc, static_cast<QVBVorn::DIBColorMode>(size % 4), size % 5 == 0, size % 3 == 0);
  for (int page = 1; page <= count && page <= kMaxPages; ++page) QVBVorn::GDIRenderPageToDC(device, page, 0, 0, kDpi);
  QVBVorn::DestroyGDIDevice(device);
  if (old) plat::SelectObject(dc, old);
  if (section) plat::DeleteObject(section);
  plat::DeleteDC(dc);
  QVBVorn::ClosePDF(h);
  return 0;
}
