// Fuzzes the regular-expression road: the input goes into the parser, the mask converter and
// the exported wrapper (with a buffer just large enough and one too small), and the mask
// made, if any, is used to format and extract the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/Vorn.h"
#include "formexport/EditMask.h"
#include "formexport/RegexGrammar.h"
#include "formexport/RegexToMask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  QVBVorn::ReductionTree tree;
  QVBVorn::LalrParser::parse(bytes.data(), bytes.size(), &tree);
  tree.reset();
  std::string mask;
  if (QVBVorn::regExToMask(bytes.c_str(), &mask) == 0) {
    QVBVorn::EditMask::format(mask, &bytes);
    QVBVorn::EditMask::extract(mask, bytes.substr(0, mask.size()));
    QVBVorn::EditMask::caretAfter(mask, &bytes);
  }
  const int length = QVBVorn::RegExToMaskWrapper(bytes.c_str(), nullptr, nullptr);
  if (length >= 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    int fits = length + 1, tooSmall = length;
    QVBVorn::RegExToMaskWrapper(bytes.c_str(), &fits, buffer.data());
    QVBVorn::RegExToMaskWrapper(bytes.c_str(), &tooSmall, buffer.data());
  }
  return 0;
}
