// How the form commands print 8-bit texts: bytes outside 0x20-0x7E as \xHH, the backslash
// as \\ (so a line stays one line and tab-separated fields stay apart).
#pragma once
#include <cstdio>
#include <string>

inline std::string escapeFormText(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c > 0x7E) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}
