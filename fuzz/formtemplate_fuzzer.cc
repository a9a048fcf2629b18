// Fuzzes the form-template road: the input is read as a template for three pages, then as
// the host's calculation script split into the model read from it (and its program text
// built), then as the interpreter's answer applied to the model's fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formexport/ExportFormModel.h"
#include "formexport/FormTemplateReader.h"
#include "foundation/ErrorReport.h"

namespace {
void quietHook(void*, int64_t, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setErrorHook(quietHook, nullptr);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  QVBVorn::ExportFormModel model;
  QVBVorn::readFormTemplate(bytes.data(), bytes.size(), 3, &model);
  QVBVorn::parseCalculationScript(bytes.c_str(), &model);
  const std::string program = QVBVorn::buildScriptProgram(model);
  QVBVorn::applyScriptAnswer(bytes, &model);
  QVBVorn::applyScriptAnswer(bytes + "\ndone\n", &model);
  (void)program;
  setErrorHook(nullptr, nullptr);
  return 0;
}
