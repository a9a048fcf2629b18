#include "reader/StandardFontAliases.h"

#include <cstring>
#include <string>

#include "reader/StandardFontData.h"

const Base14FontMetrics* resolveStandardFont(const char* faceName, bool bold, bool italic) {
  if (!faceName || !*faceName) return nullptr;
  std::string styled(faceName);
  if (bold) styled += ",Bold";
  if (italic) styled += bold ? "Italic" : ",Italic";
  std::string name;
  name.reserve(styled.size());
  for (char c : styled) {
    if (c != ' ') name += c;
  }

  // Binary search by the accepted name: the lower bound ends on the row that equals the
  // name, when there is one.
  const char* standard = nullptr;
  int lo = 0, hi = kBase14AliasCount;
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (std::strcmp(name.c_str(), base14AliasMap[mid].alias) < 0) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  if (name == base14AliasMap[lo].alias) standard = base14AliasMap[lo].fontName;
  // The standard names themselves, written in full.
  for (int i = 0; !standard && i < kBase14AliasCount; ++i) {
    if (name == base14AliasMap[i].fontName) standard = base14AliasMap[i].fontName;
  }
  return standard ? findBase14FontMetrics(standard) : nullptr;
}
