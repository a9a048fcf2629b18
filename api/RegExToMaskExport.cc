// The export RegExToMaskWrapper over the mask converter.
#include <cstring>
#include <new>
#include <string>

#include "api/Vorn.h"
#include "formexport/RegexToMask.h"

namespace QVBVorn {

// Returns 0 once the mask is copied, its length without terminator when buffer or length is null,
// and -1 on failure.
int RegExToMaskWrapper(const char* regex, int* length, char* buffer) {
  if (!regex || !*regex) return -1;
  try {
    std::string mask;
    if (regExToMask(regex, &mask) != 0) return -1;
    if (!buffer || !length) return static_cast<int>(mask.size());
    // The terminator needs room too: a 5-character mask takes a *length of at least 6, and 5 is
    // written back.
    if (*length < 0 || static_cast<size_t>(*length) < mask.size() + 1) return -1;
    std::memcpy(buffer, mask.c_str(), mask.size() + 1);
    *length = static_cast<int>(mask.size());
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace QVBVorn
