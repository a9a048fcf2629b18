// The host interface over a document from memory: OpenPDFMem, every query export, and a
// FindTextPDF walk over each page (each match fed back as the next start), then ClosePDF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "reader/EngineSettings.h"

namespace {

// Pages and matches walked per input, so that one input stays quick.
constexpr int kMaxPages = 8;
constexpr int kMaxMatches = 20;

// Searches one page repeatedly, leaving the last match's box in b so that each call continues from
// it. The needle is a local copy because the call receives a pointer to writable characters.
void walk(unsigned long h, int page, const char* text, bool caseSensitive) {
  std::string needle = text;
  double b[4] = {0, 0, 0, 0};
  double lastX = 0, lastY = 0;
  for (int i = 0; i < kMaxMatches; ++i) {
    if (!QVBVorn::FindTextPDF(h, &needle[0], caseSensitive, page, &b[0], &b[1], &b[2], &b[3])) break;
    // Each match must come strictly later, by b[1] first and then b[0]. After (100, 50), a match
    // at (90, 62) passes, while (100, 50) again traps. The first match has nothing to be compared
    // with.
    if (i > 0 && !(b[1] > lastY || (b[1] == lastY && b[0] > lastX))) __builtin_trap();  // a walk that loops
    lastX = b[0];
    lastY = b[1];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser runs vornAttach once per process, not once per input.
  static bool attached = (vornAttach(), true);
  (void)attached;
  // Inputs over 16 MiB are skipped.
  if (size > (size_t(1) << 24)) return 0;
  const unsigned long h = QVBVorn::OpenPDFMem(reinterpret_cast<const char*>(data), size, nullptr, nullptr);
  if (!h) return 0;
  QVBVorn::isLinearized(h);
  QVBVorn::isXRefStream(h);
  QVBVorn::GetFileName(h);
  unsigned long length = 0;
  // The call with a null buffer asks for the length. The extra byte in the vector keeps it
  // non-empty even for a length of 0.
  if (QVBVorn::GetPDFBuffer(h, nullptr, &length) && length <= size) {
    std::vector<unsigned char> copy(length + 1);
    unsigned long capacity = length;
    QVBVorn::GetPDFBuffer(h, copy.data(), &capacity);
    // The second copy offers half the needed capacity, to exercise the short-buffer path.
    capacity = length / 2;
    QVBVorn::GetPDFBuffer(h, copy.data(), &capacity);
  }
  char out[256];
  for (const char* key : {"Title", "/Author", "Producer"}) {
    QVBVorn::GetInfoString(h, key, 0, nullptr);
    QVBVorn::GetInfoString(h, key, sizeof out, out);
  }
  for (const char* key : {"Version", "PageMode", "NeedsRendering", "Metadata", "Lang"}) {
    QVBVorn::GetCatalogValue(h, key, 0, nullptr);
    QVBVorn::GetCatalogValue(h, key, sizeof out, out);
  }
  int count = 0;
  QVBVorn::GetPageCount(h, &count);
  // Starts at 0, one below the first page searched for text, so the page queries also see that
  // number. Should the count stay 0, only this pass runs.
  for (int page = 0; page <= count && page <= kMaxPages; ++page) {
    long w = 0, hh = 0;
    int rotation = 0;
    QVBVorn::SIZE bitmap;
    QVBVorn::GetPageSize(h, page, &w, &hh);
    QVBVorn::GetPageRotation(h, page, &rotation);
    QVBVorn::GetPageBitmapSize(h, page, 150, &bitmap);
    int annotation = sizeof out;
    QVBVorn::GetAnnotation(h, page, annotation, out);
    if (page == 0) continue;
    walk(h, page, "e", true);
    walk(h, page, "THE", false);
    walk(h, page, "a b", true);
  }
  QVBVorn::ClosePDF(h);
  return 0;
}
