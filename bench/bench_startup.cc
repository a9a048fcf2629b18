// The start-up every benchmark program shares, as a host's: the image codecs' filters are
// registered before main runs (this file is compiled into each program, not an archive).
#include "codecs/CodecFilters.h"

namespace {
const bool kStarted = (registerCodecFilters(), true);
}  // namespace
