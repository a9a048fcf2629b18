// Helpers for the filter tests: stream dictionaries from short texts and reading a chain.
#pragma once
#include <string>
#include <vector>

#include "reader/MemStream.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"

namespace filter_test {

// Every field, empty ones included ("a,,b," gives four).
inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

// "Key=int,Key=int" as a dictionary value; "-" or "" as null.
inline PdfValue paramsValue(const std::string& text) {
  PdfValue v;
  if (text.empty() || text == "-") return *v.makeNull();
  v.makeDict(nullptr);
  for (const std::string& kv : split(text, ',')) {
    size_t eq = kv.find('=');
    PdfValue n;
    n.makeInt(std::stoi(kv.substr(eq + 1)));
    v.dictValue()->appendEntryCopyKey(kv.substr(0, eq).c_str(), n);
  }
  return v;
}

// A stream dictionary: filters space-separated (one gives a name, several an array);
// params as paramsValue, one group per filter separated by ";" when there are several.
inline PdfValue streamDict(const std::string& filters, const std::string& params = "-") {
  PdfValue dict;
  dict.makeDict(nullptr);
  std::vector<std::string> names = split(filters, ' ');
  PdfValue f;
  if (names.size() == 1) {
    f.makeName(names[0].c_str());
  } else {
    f.makeArray(nullptr);
    for (const std::string& n : names) {
      PdfValue name;
      name.makeName(n.c_str());
      f.arrayValue()->append(name);
    }
  }
  dict.dictValue()->appendEntryCopyKey("Filter", f);
  if (params != "-") {
    PdfValue p;
    if (names.size() == 1) {
      p = paramsValue(params);
    } else {
      p.makeArray(nullptr);
      for (const std::string& g : split(params, ';')) p.arrayValue()->append(paramsValue(g));
    }
    dict.dictValue()->appendEntryCopyKey("DecodeParms", p);
  }
  return dict;
}

// The decoding chain over a memory block (the block must outlive the chain).
inline Stream* decodeChain(const std::string& data, const std::string& filters, const std::string& params = "-") {
  MemStream* base = new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), streamDict(filters, params));
  return base->applyFilters(base->streamDict());
}

inline std::string readAll(Stream* s) {
  std::string out;
  int c;
  while ((c = s->readByte()) != -1) out.push_back(static_cast<char>(c));
  return out;
}

inline std::string readAllBlocks(Stream* s, int block = 4096) {
  std::string out;
  std::vector<unsigned char> buf(block);
  int n;
  while ((n = s->readBlock(buf.data(), block)) > 0) out.append(reinterpret_cast<char*>(buf.data()), n);
  return out;
}

// Reads with every access path in turn: peeks, single bytes and blocks of varying sizes.
inline std::string readAllMixed(Stream* s) {
  std::string out;
  unsigned char buf[977];
  for (int round = 0;; ++round) {
    int p = s->peekByte();
    if (p != s->peekByte()) return out + "<peek mismatch>";
    int c = s->readByte();
    if (c != p) return out + "<read after peek mismatch>";
    if (c == -1) return out;
    out.push_back(static_cast<char>(c));
    int n = s->readBlock(buf, 1 + (round * 37) % static_cast<int>(sizeof(buf)));
    out.append(reinterpret_cast<char*>(buf), n);
  }
}

}  // namespace filter_test
