// Entry point of the shared library. The exported functions themselves live in the core
// (api/*.cc); this file only gives the shared library a translation unit of its own.
namespace QVBVorn {
int LibraryAbiVersion() { return 1; }
}  // namespace QVBVorn
