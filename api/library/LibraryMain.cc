// Entry point of the shared library. The exported functions themselves live in the layer
// libraries (api/*.cc); this file gives the shared library its load hook, which makes the
// start-up every host needs before it opens a document.
#include "codecs/CodecFilters.h"

namespace {
// Runs when the library is loaded; a translation unit of the library itself, so the linker
// keeps it.
const bool kLoaded = (registerCodecFilters(), true);
}  // namespace

namespace QVBVorn {
int LibraryAbiVersion() { return 1; }
}  // namespace QVBVorn
