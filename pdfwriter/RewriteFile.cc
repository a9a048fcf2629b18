/*
 * Publishes a rewritten PDF through a temporary file that replaces the target only after it has
 * been reopened and its pages counted. The two in-place functions open the file and pass the
 * document to rewriteDocumentToFile, which owns it from then on and runs the rewriter's checks.
 * publishNewFile then calls back twice: once for the bytes, and once, just before the move, to
 * close the source. One report travels through all these steps.
 */
#include "pdfwriter/RewriteFile.h"

#include <memory>

#include "foundation/ByteString.h"
#include "platform/Files.h"
#include "reader/EngineDocument.h"

namespace {

// The first refusal wins, so a broader failure reported later cannot hide the precise reason body
// gave. The result is false in each case, which lets callers return or assign it directly.
bool fail(RewriteReport* report, RewriteRefusal why, const std::string& message) {
  if (report->refusal == RewriteRefusal::none) {
    report->refusal = why;
    report->message = message;
  }
  return false;
}

bool fileExists(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

}  // namespace

bool publishNewFile(const std::string& target, int32_t expectedPages,
                    const std::function<bool(FILE* out, RewriteReport* report)>& body,
                    const std::function<void()>& beforeMove, RewriteReport* report) {
  const std::string real = plat::finalPathOf(target);
  const size_t slash = real.find_last_of('/');
  // "docs/a.pdf" gives "docs", "/a.pdf" gives "/", and a bare "a.pdf" gives ".".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : real.substr(0, slash));
  std::string temp;
  FILE* out = plat::createRandomTempFile(folder, "qvb", ".tmp", "wb", &temp);
  if (!out) return fail(report, RewriteRefusal::fileFailed, "cannot create a new file beside " + target);

  bool ok = body(out, report);
  if (ok && !plat::flushToDisk(out)) ok = fail(report, RewriteRefusal::fileFailed, "cannot write " + temp);
  // The stream is closed even after a failure; fclose can still report a late write error, which
  // counts only if nothing failed earlier.
  if (std::fclose(out) != 0 && ok) ok = fail(report, RewriteRefusal::fileFailed, "cannot write " + temp);
  if (ok) {
    // What the move would publish must open as the same document.
    EngineDocument check(new ByteString(temp.c_str()), nullptr, nullptr, nullptr, plat::_SH_DENYNO);
    if (!check.ok || check.pageCount() != expectedPages) {
      ok = fail(report, RewriteRefusal::checkFailed, "the new file does not open with the same pages");
    }
  }
  if (ok) plat::adoptFileMode(fileExists(real) ? real.c_str() : nullptr, temp.c_str());
  if (ok) {
    beforeMove();
    if (!plat::replaceFile(temp.c_str(), real.c_str())) {
      ok = fail(report, RewriteRefusal::fileFailed, "cannot move the new file over " + target);
    }
  }
  if (!ok) plat::removeFile(temp.c_str());
  return ok;
}

bool rewriteDocumentToFile(EngineDocument* doc, const std::string& target, bool embedFonts, RewriteReport* report) {
  RewriteReport local;
  // publishNewFile and fail use the report without a null test, so a stand-by is needed here.
  if (!report) report = &local;
  std::unique_ptr<EngineDocument> document(doc);
  // Declared after document, so on an early return the rewriter is destroyed first, while the
  // document it reads still exists.
  std::unique_ptr<EngineRewriter> rewriter(new EngineRewriter(doc));
  bool ok = rewriter->checkDocument() && (!embedFonts || rewriter->embedStandardFonts());
  if (!ok) {
    report->stats = rewriter->stats();
    return fail(report, rewriter->refusal(), rewriter->message());
  }
  const int32_t pages = doc->pageCount();
  ok = publishNewFile(
      target, pages,
      [&](FILE* out, RewriteReport* r) {
        bool written = rewriter->write(out);
        // The counts are copied even when writing failed.
        r->stats = rewriter->stats();
        return written || fail(r, rewriter->refusal(), rewriter->message());
      },
      [&]() {
        // The rewriter's streams read the document's file; both go before the move.
        rewriter.reset();
        document.reset();
      },
      report);
  return ok;
}

bool compactFile(const char* fileName, RewriteReport* report) {
  RewriteReport local;
  if (!report) report = &local;
  EngineDocument* doc = new EngineDocument(new ByteString(fileName), nullptr, nullptr, nullptr, plat::_SH_DENYRW);
  return rewriteDocumentToFile(doc, fileName, false, report);
}

bool embedNonEmbeddedFonts(const char* fileName, RewriteReport* report) {
  RewriteReport local;
  if (!report) report = &local;
  EngineDocument* doc = new EngineDocument(new ByteString(fileName), nullptr, nullptr, nullptr, plat::_SH_DENYNO);
  return rewriteDocumentToFile(doc, fileName, true, report);
}
