// vorn show FILE NUM [GEN] [--raw|--decoded] [--owner-password P] [--user-password P]:
// prints an indirect object in PDF syntax; for a stream, --decoded writes its decoded bytes
// and --raw its stored bytes to standard output. vorn show FILE trailer prints the trailer
// the document is read with.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader/EngineDocument.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

namespace {

// Prints one object, or the trailer, of a document to standard output. Arguments are checked in
// full before the document is opened, so bad usage returns 2 and a failed open returns 1. The
// object is fetched through the document's xref, and its kind and the flags then decide between
// copying stream bytes and dumping syntax.
const char* const kUsage =
    "show FILE NUM [GEN] [--raw|--decoded] [--owner-password P] [--user-password P] | show FILE trailer";

bool parseNumber(const std::string& text, int32_t* out) {
  // Ten characters cannot overflow strtoll, so a value such as 2147483648 reaches the range test
  // below and is refused there.
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end || v < 0 || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

void copyStream(Stream* s) {
  unsigned char buf[65536];
  s->rewind();
  int n;
  while ((n = s->readBlock(buf, sizeof buf)) > 0) std::fwrite(buf, 1, n, stdout);
  s->finish();
}

int runShow(const std::vector<std::string>& args) {
  ToolDocumentArgs a;
  int32_t num = 0, gen = 0;
  bool raw = false, decoded = false;
  bool good = parseToolDocumentArgs(args, &a, "show") && !a.positional.empty() && a.positional.size() <= 2;
  const bool trailer = good && a.positional.size() == 1 && a.positional[0] == "trailer";
  // The word trailer skips number parsing; with a lone number such as 12, gen stays 0.
  good = good && (trailer || (parseNumber(a.positional[0], &num) &&
                              (a.positional.size() < 2 || parseNumber(a.positional[1], &gen))));
  for (const std::string& f : a.flags) {
    if (f == "--raw") {
      raw = true;
    } else if (f == "--decoded") {
      decoded = true;
    } else {
      good = false;
    }
  }
  if (!good || (raw && decoded) || (trailer && (raw || decoded))) {
    std::fprintf(stderr, "usage: vorn %s\n", kUsage);
    return 2;
  }
  EngineDocument* doc = openToolDocument(a, "show");
  if (!doc) return 1;
  if (trailer) {
    doc->xref->trailer.dump(stdout);
    std::fputc('\n', stdout);
    delete doc;
    return 0;
  }
  PdfValue obj;
  doc->xref->fetchObject(num, gen, &obj);
  // For an object that is not a stream, --raw and --decoded change nothing: it is dumped as usual.
  if (obj.isStream() && (raw || decoded)) {
    Stream* s = obj.streamValue();
    copyStream(raw ? static_cast<Stream*>(s->rootStream()) : s);
  } else if (obj.isStream()) {
    // Without a flag, only the dictionary and the word stream are printed, no data.
    obj.streamValue()->rootStream()->dictValue()->dump(stdout);
    std::fputs("\nstream\n", stdout);
  } else {
    obj.dump(stdout);
    std::fputc('\n', stdout);
  }
  // Released while the document it was fetched from still exists.
  obj.release();
  delete doc;
  return 0;
}

}  // namespace

VORN_REGISTER_COMMAND(show, "show", kUsage, runShow);
