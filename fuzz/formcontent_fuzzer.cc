// Fuzzes the page content of the form export: the input is read as a template for three
// pages (upright, turned by 90 and by 270 degrees), and every field goes through the field
// content writer and the barcode capture with the installed fonts and the barcode library,
// then the watermark. Each page's content must lex with the engine's lexer into numbers,
// names, strings and the operators the writers use, with balanced q/Q and BT/ET.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formexport/BarcodeCapture.h"
#include "formexport/ExportFonts.h"
#include "formexport/ExportFormModel.h"
#include "formexport/FieldContentWriter.h"
#include "formexport/FormExport.h"
#include "formexport/FormTemplateReader.h"
#include "formexport/WatermarkContent.h"
#include "foundation/ErrorReport.h"
#include "reader/MemStream.h"
#include "reader/PdfLexer.h"
#include "reader/PdfValue.h"

namespace {

void quietHook(void*, int64_t, const char*) {}

[[noreturn]] void fail(const char* why, const std::string& content) {
  std::fprintf(stderr, "formcontent: %s\n%s\n", why, content.c_str());
  std::abort();
}

void checkContent(const std::string& content) {
  static const char* const kOperators[] = {"q", "Q", "cm", "re", "W", "n", "Tw", "Tc", "rg", "RG", "g", "G",
                                           "BT", "ET", "Tf", "Tm", "Tj", "w", "B", "gs", "Tr", "f", "S"};
  PdfValue none;
  none.makeNull();
  PdfLexer lexer(nullptr, new MemStream(content.data(), 0, static_cast<uint32_t>(content.size()), none));
  int saves = 0, texts = 0;
  for (;;) {
    PdfValue token;
    lexer.nextToken(&token);
    if (token.isEOF()) break;
    if (token.isError()) fail("a token that does not lex", content);
    if (token.isCommand()) {
      const char* op = token.commandText();
      bool known = false;
      for (const char* k : kOperators) known = known || std::strcmp(k, op) == 0;
      if (!known) fail("an operator the writers do not write (nan, inf?)", content);
      if (std::strcmp(op, "q") == 0) ++saves;
      if (std::strcmp(op, "Q") == 0 && --saves < 0) fail("Q without q", content);
      if (std::strcmp(op, "BT") == 0 && ++texts > 1) fail("BT inside BT", content);
      if (std::strcmp(op, "ET") == 0 && --texts < 0) fail("ET without BT", content);
    }
    token.release();
  }
  if (saves != 0) fail("q without Q", content);
  if (texts != 0) fail("BT without ET", content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 16)) return 0;
  setErrorHook(quietHook, nullptr);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  QVBVorn::ExportFormModel model;
  QVBVorn::readFormTemplate(bytes.data(), bytes.size(), 3, &model);
  QVBVorn::ExportFonts registry;
  registry.add("Arial", 12, false, false);
  static const int kFrames[3][3] = {{612, 792, 0}, {792, 612, 90}, {595, 842, 270}};
  for (size_t p = 0; p < model.pages.size() && p < 3; ++p) {
    QVBVorn::PageContent page;
    page.frame = QVBVorn::makePageFrame(kFrames[p][0], kFrames[p][1], kFrames[p][2]);
    for (QVBVorn::Field* f : model.pages[p]) {
      if (auto* t = dynamic_cast<QVBVorn::Text*>(f)) {
        QVBVorn::writeTextFieldContent(&page, &registry, *t);
      } else if (auto* c = dynamic_cast<QVBVorn::CID*>(f)) {
        QVBVorn::writeCIDFieldContent(&page, &registry, *c);
      } else if (auto* b = dynamic_cast<QVBVorn::Barcode*>(f)) {
        QVBVorn::captureBarcodeContent(&page, *b);
      }
    }
    QVBVorn::endPageContent(&page);
    checkContent(page.content);
    const std::string mark = model.pages[p].empty() ? std::string("VOID (copy) \\") : model.pages[p][0]->value;
    checkContent(QVBVorn::buildWatermarkContent(mark, page.frame, &registry, &page.usedFaces));
    // The proof sheet of the same fields.
    QVBVorn::PageContent proof;
    proof.frame = page.frame;
    QVBVorn::BoxingOptions options;
    options.skipReadOnly = (size & 1) != 0;
    if (QVBVorn::writeBoxingPageContent(&proof, &registry, model, model.pages[p], options)) checkContent(proof.content);
  }
  setErrorHook(nullptr, nullptr);
  return 0;
}
