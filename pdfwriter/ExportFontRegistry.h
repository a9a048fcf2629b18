// ExportFontRegistry: the fonts one form export writes into its pages, each measured once.
// The form export fills the records; the page-content appender and the watermark writer
// read them to write font resources, descriptors and embedded font files, and store the
// number of the font object they wrote so that later pages only refer to it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ExportFontRecord {
  // "/QVB_F" and the record's place in the registry from 1 (with its leading "/").
  std::string resourceName;
  // Advance of each code 0 to 255, in thousandths of the em.
  int16_t widths[256] = {};
  // Left, bottom, right, top, in thousandths of the em.
  int16_t fontBBox[4] = {};
  int16_t ascent = 0;
  int16_t descent = 0;
  // Degrees; 0 for the standard fonts.
  int16_t italicAngle = 0;
  // The whole font program to embed; empty when the font is not embedded.
  std::vector<uint8_t> fontFile;
  // The font's name as the font dictionary's BaseFont (without "/").
  std::string baseFontName;
  // The font object written into the current output file; 0 until one is written.
  int32_t fontObjectNumber = 0;
  // The font's codes are its own (Symbol, ZapfDingbats): its font dictionary has no
  // /Encoding and its descriptor /Flags 4 (symbolic) in place of 32 (nonsymbolic).
  bool symbolic = false;
};

// An ordered map from registry key (8-bit text, byte order) to record; records are never
// removed, so pointers to them stay valid.
class ExportFontRegistry {
 public:
  using Records = std::map<std::string, ExportFontRecord>;

  // The record under the key, or null.
  ExportFontRecord* find(const std::string& key) {
    auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second;
  }
  const ExportFontRecord* find(const std::string& key) const {
    auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second;
  }
  // Adds the record under a new key, naming its resource after the records already held
  // ("/QVB_F1" for the first); a key already present keeps its record, which is returned.
  ExportFontRecord* insert(const std::string& key, ExportFontRecord record) {
    auto found = records_.find(key);
    if (found != records_.end()) return &found->second;
    record.resourceName = "/QVB_F" + std::to_string(records_.size() + 1);
    return &records_.emplace(key, std::move(record)).first->second;
  }
  bool empty() const { return records_.empty(); }
  size_t size() const { return records_.size(); }
  Records& records() { return records_; }
  const Records& records() const { return records_; }

 private:
  Records records_;
};
