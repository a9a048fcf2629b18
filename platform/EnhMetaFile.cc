// Enhanced metafiles in memory: a metafile context records its calls (gdi::record), closing
// it keeps the records in a metafile object, and enumeration hands them to a callback.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/DeviceContext.h"
#include "platform/GdiInternal.h"

namespace plat {

struct EnhMetaFile {
  std::vector<gdi::MetaRecord> records;
};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

std::set<EnhMetaFile*>& metafiles() {
  static std::set<EnhMetaFile*>* s = new std::set<EnhMetaFile*>();
  return *s;
}

EnhMetaFile* liveMetafile(HENHMETAFILE mf) { return mf && metafiles().count(mf) ? mf : nullptr; }

// "43 1,2,3,4": the type and the parameters.
std::string recordText(const gdi::MetaRecord& r) {
  std::string line = std::to_string(r.type);
  for (size_t i = 0; i < r.params.size(); ++i) line += (i ? "," : " ") + std::to_string(r.params[i]);
  return line;
}

}  // namespace

HDC CreateEnhMetaFileA(HDC reference, LPCSTR fileName, const RECT*, LPCSTR) {
  Guard guard(gdi::lock());
  if (fileName) return nullptr;
  if (reference && !gdi::context(reference)) return nullptr;
  DeviceContext* c = gdi::newContext(false);
  c->metafile = true;
  c->dpiX = 600;
  c->dpiY = 600;
  // The header: the bounds (unknown until closed) and the frame, both empty here.
  gdi::record(c, EMR_HEADER, {0, 0, -1, -1, 0, 0, -1, -1});
  gdi::logLine(c, std::string("CreateEnhMetaFileA ") + (reference ? "reference" : "screen") + " -> 1");
  return c;
}

HENHMETAFILE CloseEnhMetaFile(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c || !c->metafile) return nullptr;
  gdi::record(c, EMR_EOF, {0, 0, 20});
  auto* mf = new EnhMetaFile();
  mf->records = std::move(c->records);
  gdi::deleteContext(c);
  metafiles().insert(mf);
  return mf;
}

BOOL EnumEnhMetaFile(HDC dc, HENHMETAFILE metafile, ENHMFENUMPROC proc, void* data, const RECT*) {
  // The records are copied out under the lock, and the callback runs without it, so that it
  // may call the drawing functions.
  std::vector<gdi::MetaRecord> records;
  {
    Guard guard(gdi::lock());
    EnhMetaFile* mf = liveMetafile(metafile);
    if (!mf || !proc) return FALSE;
    records = mf->records;
    if (DeviceContext* c = gdi::context(dc)) {
      gdi::logLine(c, "EnumEnhMetaFile " + std::to_string(records.size()) + " records");
      for (const gdi::MetaRecord& r : records) gdi::logLine(c, "EnhMetaRecord " + recordText(r));
    }
  }
  HANDLETABLE table{};
  std::vector<DWORD> buffer;
  for (const gdi::MetaRecord& r : records) {
    // The record as Windows lays it out: type, size in bytes, then the parameters.
    buffer.assign(2 + (r.params.empty() ? 1 : r.params.size()), 0);
    buffer[0] = r.type;
    buffer[1] = static_cast<DWORD>(4 * (2 + r.params.size()));
    for (size_t i = 0; i < r.params.size(); ++i) buffer[2 + i] = static_cast<DWORD>(r.params[i]);
    const auto* rec = reinterpret_cast<const ENHMETARECORD*>(buffer.data());
    if (proc(dc, &table, rec, 1, reinterpret_cast<LPARAM>(data)) == 0) return FALSE;
  }
  return TRUE;
}

BOOL DeleteEnhMetaFile(HENHMETAFILE metafile) {
  Guard guard(gdi::lock());
  EnhMetaFile* mf = liveMetafile(metafile);
  if (!mf) return FALSE;
  metafiles().erase(mf);
  delete mf;
  return TRUE;
}

}  // namespace plat
