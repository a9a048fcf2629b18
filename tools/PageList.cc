/*
 * Expands a page list into single page numbers, cutting the text at commas and each part at its
 * first dash. On failure *pages may still hold the pages of earlier parts.
 */
#include "tools/PageList.h"

#include <charconv>

namespace {

// One page number or "N"; false when the part is neither.
bool parsePage(const std::string& text, int pageCount, int* page) {
  if (text == "N") {
    *page = pageCount;
    return true;
  }
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, *page);
  // A second dash is caught here: "1--2" leaves "-2" as the last page, which is below 1.
  return !text.empty() && r.ec == std::errc() && r.ptr == end && *page >= 1;
}

}  // namespace

bool parsePageList(const std::string& text, int pageCount, std::vector<int>* pages) {
  pages->clear();
  size_t start = 0;
  // The test is <= so that a trailing comma gives one more, empty part, which parsePage refuses;
  // empty text fails the same way.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string part = text.substr(start, comma - start);
    const size_t dash = part.find('-');
    int first, last;
    if (dash == std::string::npos) {
      if (!parsePage(part, pageCount, &first)) return false;
      last = first;
    } else if (!parsePage(part.substr(0, dash), pageCount, &first) ||
               !parsePage(part.substr(dash + 1), pageCount, &last)) {
      return false;
    }
    // A list long beyond any document is not a page list.
    const long long span = first <= last ? last - first : first - last;
    // Checked before the range is expanded, so a huge range costs no memory.
    if (static_cast<long long>(pages->size()) + span > 10000000) return false;
    if (first <= last) {
      for (int p = first; p <= last; ++p) pages->push_back(p);
    } else {
      for (int p = first; p >= last; --p) pages->push_back(p);
    }
    start = comma + 1;
  }
  return !pages->empty();
}
