/*
 * Turns --font options and a content file into what a page-content command hands on.
 * takeFontOptions splits the arguments into the rest and two parallel lists, faces and files, and
 * buildFontRecords walks these lists by a common index to fill the registry, so it has to run
 * second. Both file readers go through readWhole, each with its own size limit.
 */
#include "tools/ContentFonts.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "reader/StandardFontAliases.h"
#include "reader/StandardFontData.h"

namespace {

// Limits the value instead of letting the cast wrap: 40000 becomes 32767.
int16_t clamp16(int v) { return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v); }

// Appends to *out and fails once the file would exceed limit bytes; a file of exactly limit bytes
// passes. After a failure *out keeps what was read so far.
bool readWhole(const std::string& path, std::vector<uint8_t>* out, int64_t limit) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  bool ok = true;
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
    if (static_cast<int64_t>(out->size() + n) > limit) {
      ok = false;
      break;
    }
    out->insert(out->end(), buf, buf + n);
  }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

}  // namespace

bool takeFontOptions(const std::vector<std::string>& args, ContentFontArgs* out, const char* command) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      // The "--" is kept along with what follows it, so that a later parser of rest still sees
      // where the options end.
      out->rest.insert(out->rest.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (args[i] != "--font") {
      out->rest.push_back(args[i]);
      continue;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      std::fprintf(stderr, "vorn %s: --font needs a value\n", command);
      return false;
    }
    const std::string& v = args[++i];
    // Only the first '=' splits: "Symbol=a=b.ttf" gives the face Symbol and the file a=b.ttf.
    // Without one, substr up to npos takes the whole value.
    const size_t eq = v.find('=');
    out->faces.push_back(v.substr(0, eq));
    // Pushed even when empty, to keep files in step with faces.
    out->files.push_back(eq == std::string::npos ? std::string() : v.substr(eq + 1));
  }
  return true;
}

bool buildFontRecords(const ContentFontArgs& fonts, ExportFontRegistry* registry, std::string* why) {
  initStandardFontWidths();
  for (size_t i = 0; i < fonts.faces.size(); ++i) {
    const std::string& face = fonts.faces[i];
    const Base14FontMetrics* row = resolveStandardFont(face.c_str(), false, false);
    if (!row) {
      *why = "\"" + face + "\" is not a standard font face.";
      // Records made for earlier faces stay in the registry when a later one fails.
      return false;
    }
    ExportFontRecord r;
    for (char c : face) {
      if (c != ' ') r.baseFontName += c;
    }
    // The widths of the WinAnsi names, as the font is declared; Symbol keeps its own names.
    r.symbolic = std::strcmp(row->name, "Symbol") == 0;
    const char* const* names = r.symbolic ? symbolEncoding : winAnsiEncoding;
    for (int code = 0; code < 256; ++code) {
      int width = 0;
      // A code without a name or a known width gets 0.
      if (!names[code] || !row->widths || !row->widths->widthOf(names[code], &width)) width = 0;
      r.widths[code] = clamp16(width);
    }
    for (int k = 0; k < 4; ++k) r.fontBBox[k] = row->bbox[k];
    r.ascent = row->ascent;
    r.descent = row->descent;
    // The limit is 64 MiB, 67108864 bytes.
    if (!fonts.files[i].empty() && !readWhole(fonts.files[i], &r.fontFile, int64_t(64) << 20)) {
      *why = "The font file \"" + fonts.files[i] + "\" cannot be read.";
      return false;
    }
    // The key is the face as given, spaces included, while baseFontName has lost them.
    registry->insert(face, std::move(r));
  }
  return true;
}

bool readContentFile(const std::string& path, std::string* bytes, std::string* why) {
  std::vector<uint8_t> data;
  if (!readWhole(path, &data, INT32_MAX)) {
    *why = "The content file \"" + path + "\" cannot be read.";
    return false;
  }
  bytes->assign(data.begin(), data.end());
  return true;
}
