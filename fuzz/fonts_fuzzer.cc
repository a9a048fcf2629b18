// Fuzzes the font model, CMaps and ToUnicode CMaps. The first byte of the input chooses the
// target: 'T' a ToUnicode CMap text (parsed for simple and for composite fonts), 'C' a CMap
// text, anything else a font dictionary in PDF-like object text (tests/support/ValueText.h);
// the result is then used to decode strings.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ErrorReport.h"
#include "interp/GfxFont.h"
#include "reader/CodeToCidMap.h"
#include "reader/CodeToUnicodeTable.h"
#include "reader/EngineSettings.h"
#include "tests/support/ValueText.h"

namespace {

void quietHook(void*, int64_t, const char*) {}

const std::string& probe() {
  static const std::string bytes = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    for (int i = 0; i < 256; ++i) s += std::string(1, static_cast<char>(i)) + static_cast<char>(i * 7);
    return s;
  }();
  return bytes;
}

void decodeAll(const GfxFont* font) {
  const std::string& s = probe();
  for (size_t pos = 0; pos < s.size();) {
    uint32_t code, u[8];
    int n;
    double dx, dy, ox, oy;
    int used = font->decodeNextChar(s.data() + pos, static_cast<int>(s.size() - pos), &code, u, 8, &n, &dx, &dy, &ox, &oy);
    if (used < 1 || static_cast<size_t>(used) > s.size() - pos || n < 0 || n > 8) __builtin_trap();
    pos += used;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EngineSettings* settings = [] {
    setErrorHook(&quietHook, nullptr);
    EngineSettings* s = new EngineSettings(nullptr);
    globalEngineSettings = s;
    return s;
  }();
  (void)settings;
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 'T') {
    for (int bits : {8, 16}) {
      CodeToUnicodeTable* t = CodeToUnicodeTable::fromCMapText(ByteString(text.c_str()), bits);
      uint32_t u[8];
      for (uint32_t code = 0; code < 0x10100; code += 37) t->toUnicode(code, u, 8);
      t->release();
    }
  } else if (data[0] == 'C') {
    CodeToCidMapCache cache;
    CodeToCidMap* map = CodeToCidMap::fromText(&cache, "Adobe-Japan1", "Fuzz", text.c_str());
    const std::string& s = probe();
    for (size_t pos = 0; pos < s.size();) {
      int used;
      map->lookup(s.data() + pos, static_cast<int>(s.size() - pos), &used);
      if (used < 0) __builtin_trap();
      pos += used > 0 ? used : 1;
    }
    map->release();
  } else {
    vorn_test::ValueText vt;
    PdfValue v = vt.parse(text);
    if (v.isDict()) {
      std::unique_ptr<GfxFont> font(GfxFont::fromDict(nullptr, "F", ObjRef{1, 0}, v.dictValue()));
      if (font->isOk()) decodeAll(font.get());
    }
    v.release();
  }
  return 0;
}
