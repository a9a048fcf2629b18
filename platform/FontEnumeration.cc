/*
 * Walks a held snapshot of the installed fonts and passes each selected face to the callback,
 * until one returns 0.
 */
#include "platform/FontEnumeration.h"

#include <cstring>
#include <set>
#include <string>

#include "platform/InstalledFonts.h"

namespace plat {

int EnumFontsA(HDC dc, LPCSTR faceName, FONTENUMPROCA proc, LPARAM data) {
  if (!dc || !proc) return 0;
  // The list is held while the callbacks run, which may enumerate again.
  auto fonts = installedFonts();
  std::set<std::string> families;
  int result = 1;
  for (const InstalledFont& f : *fonts) {
    // Cut to 31 characters so that the NUL fits in lfFaceName. Comparison uses the cut name, so a
    // longer faceName matches nothing, and families alike in those 31 characters count as one.
    std::string face = f.face.substr(0, LF_FACESIZE - 1);
    if (faceName ? face != faceName : !families.insert(face).second) continue;
    LOGFONTA lf;
    std::memset(&lf, 0, sizeof lf);
    lf.lfWeight = f.weight;
    lf.lfItalic = f.italic ? 1 : 0;
    std::memcpy(lf.lfFaceName, face.c_str(), face.size() + 1);
    TEXTMETRICA tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tmWeight = f.weight;
    tm.tmItalic = lf.lfItalic;
    result = proc(&lf, &tm, f.sfnt ? TRUETYPE_FONTTYPE : 0, data);
    if (result == 0) break;
  }
  return result;
}

}  // namespace plat
