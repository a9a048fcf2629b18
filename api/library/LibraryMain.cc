// The load and unload hooks of the shared library: attaching starts the library (codec
// filters, engine settings, PostScript switches, handle counters, the library lock and the
// handle tables); detaching closes every document still open and destroys every GDI device,
// then deletes the lock and the tables. The engine settings live until the process ends.
#include "api/DocEntry.h"

namespace {

__attribute__((constructor)) void libraryAttached() { vornAttach(); }

__attribute__((destructor)) void libraryDetached() { vornDetach(); }

}  // namespace
