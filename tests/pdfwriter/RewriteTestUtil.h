// Helpers of the rewriter tests: a rewrite into memory, the output reopened by the engine,
// objects and stream bytes read back.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/ByteString.h"
#include "pdfwriter/EngineRewriter.h"
#include "reader/EngineDocument.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"
#include "support/TestSupport.h"

namespace rewrite_test {

inline std::string fixture(const std::string& name) { return vorn_test::fixturePath("rewrite/" + name); }

// An engine document over bytes that must outlive it.
inline std::unique_ptr<EngineDocument> openBytes(const std::string& bytes) {
  PdfValue none;
  none.makeNull();
  return std::make_unique<EngineDocument>(new MemStream(bytes.data(), 0, static_cast<uint32_t>(bytes.size()), none),
                                          nullptr, nullptr, nullptr);
}

struct Rewritten {
  bool ok = false;
  RewriteRefusal refusal = RewriteRefusal::none;
  std::string message;
  EngineRewriteStats stats;
  std::string bytes;
};

// Rewrites document bytes into memory.
inline Rewritten rewriteBytes(const std::string& input, bool embedFonts = false) {
  Rewritten r;
  auto doc = openBytes(input);
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  {
    EngineRewriter rewriter(doc.get());
    r.ok = (!embedFonts || rewriter.embedStandardFonts()) && rewriter.write(out);
    r.refusal = rewriter.refusal();
    r.message = rewriter.message();
    r.stats = rewriter.stats();
  }
  std::fclose(out);
  r.bytes.assign(buf, len);
  std::free(buf);
  return r;
}

inline Rewritten rewriteFixture(const std::string& name, bool embedFonts = false) {
  return rewriteBytes(vorn_test::readFile(fixture(name)), embedFonts);
}

// All bytes of a stream: decoded, or as stored.
inline std::string streamBytes(const PdfValue& v, bool stored) {
  std::string out;
  if (!v.isStream()) return out;
  Stream* s = stored ? static_cast<Stream*>(v.streamValue()->rootStream()) : v.streamValue();
  s->rewind();
  unsigned char buf[4096];
  for (int n; (n = s->readBlock(buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), n);
  s->finish();
  return out;
}

// A value printed by the engine's printer (a stream as its dictionary).
inline std::string dumped(const PdfValue& v) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (v.isStream() && v.streamDict()) {
    PdfValue d;
    d.shareDict(v.streamDict());
    d.dump(f);
    d.release();
  } else {
    v.dump(f);
  }
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

}  // namespace rewrite_test
