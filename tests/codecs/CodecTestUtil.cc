/*
 * Splits tab-separated manifests into fields and writes bytes as hexadecimal text for comparison
 * in the codec tests. A manifest that cannot be opened gives no rows, which fixture tests take as
 * their cue to skip.
 */
#include "CodecTestUtil.h"

#include <fstream>
#include <sstream>

namespace codec_test {

std::vector<std::vector<std::string>> readManifest(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

std::string hexBytes(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 0x80 up index digits correctly: 0xcf gives "cf".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace codec_test
