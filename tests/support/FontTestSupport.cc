/*
 * Helpers for the font tests, which run outside programs and turn their output into plain values,
 * and take Type 1 font text apart. For Type 1 the steps follow each other: eexecSections finds and
 * decrypts the encrypted parts, and type1Glyphs then cuts such a part into glyphs and decrypts
 * each one, both by way of decrypt. keepAlive and corpusFontPrograms hold static data for the life
 * of the process and take no lock.
 */
#include "support/FontTestSupport.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <sstream>

namespace font_test {

// A deque does not move its elements when one is added at the end, so references handed out
// earlier stay valid; a vector would break them. Nothing is freed before the process ends.
const std::string& keepAlive(const std::string& bytes) {
  static std::deque<std::string> kept;
  kept.push_back(bytes);
  return kept.back();
}

// An output callback: stream must point to a std::string. The length is passed on, so zero bytes
// in the data are kept.
void appendToString(void* stream, const char* bytes, int length) {
  static_cast<std::string*>(stream)->append(bytes, length);
}

// Gives one list of words for each line that is not blank. Fields are split at white space, so a
// field cannot contain a space. A failed run is reported as a test failure, but the output it gave
// is still returned.
std::vector<std::vector<std::string>> fonttoolsDump(const std::string& kind,
                                                    const std::string& path) {
  vorn_test::CommandResult r = vorn_test::runCommand(
      {VORN_PYTHON, vorn_test::sourcePath("tests/fontfile/fonttools_dump.py"), kind, path});
  EXPECT_EQ(r.status, 0) << path << "\n" << r.err;
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string w;
    while (fields >> w) f.push_back(w);
    if (!f.empty()) lines.push_back(f);
  }
  return lines;
}

std::vector<std::string> corpusFontPrograms(const std::string& kind) {
  static std::map<std::string, std::vector<std::string>> byKind;
  static bool extracted = false;
  if (!extracted) {
    // Set before the checks, so the work is tried once per process. Without the corpus or qpdf,
    // later calls find the map empty and return an empty list too.
    extracted = true;
    if (vorn_test::corpusDir().empty() || !vorn_test::haveProgram("qpdf")) return {};
    // A handful of small files that embed each kind of font program.
    const char* files[] = {
        "public/text-fonts/pdfjs__cff_bluescale_small_zones.pdf",
        "public/text-fonts/pdfjs__text_clip_cff_cid.pdf",
        "public/text-fonts/pdfjs__issue7901.pdf",
        "public/cjk/pdfjs__issue5010.pdf",
        "public/text-fonts/pypdf__crazyones-pdfa.pdf",
        "public/shading-pattern/pdfjs__pattern_text_embedded_font.pdf",
        "public/annots-forms/pdfjs__annotation-button-widget.pdf",
        "public/text-fonts/pdfjs__TrueType_without_cmap.pdf",
        "public/text-fonts/pdfjs__ArabicCIDTrueType.pdf",
        "public/annots-forms/pdfjs__annotation-line.pdf",
        "public/text-fonts/pdfjs__TAMReview.pdf",
        "public/text-fonts/lilypond-pdf__bach-bwv610.pdf",
    };
    std::string outdir = vorn_test::makeTempDir("corpus-fonts");
    std::vector<std::string> argv = {VORN_PYTHON,
                                     vorn_test::sourcePath("tests/fontfile/extract_fonts.py"),
                                     outdir};
    for (const char* f : files) argv.push_back(vorn_test::corpusDir() + "/" + f);
    vorn_test::CommandResult r = vorn_test::runCommand(argv);
    // The script prints pairs of kind and path, separated by white space.
    std::istringstream in(r.out);
    std::string k, path;
    while (in >> k >> path) byKind[k].push_back(path);
  }
  // A kind that was not seen gets an empty list.
  return byKind[kind];
}

namespace {
// The Type 1 cipher: each byte is combined with the high byte of the key r, and the encrypted byte
// then goes into the next key, so decoding must start at the first byte. With r = 55665 the high
// byte is 217, and an input byte of 217 gives 0. The first lead bytes are filler and are dropped.
std::string decrypt(const std::string& in, uint16_t r, size_t lead) {
  std::string out;
  for (unsigned char c : in) {
    out += static_cast<char>(c ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845 + 22719);
  }
  // Input shorter than the filler gives an empty string, where substr would throw.
  return out.size() >= lead ? out.substr(lead) : std::string();
}
}  // namespace

std::vector<std::string> eexecSections(const std::string& text, bool hex) {
  std::vector<std::string> sections;
  const std::string marker = "currentfile eexec\n";
  size_t pos = 0;
  while ((pos = text.find(marker, pos)) != std::string::npos) {
    pos += marker.size();
    std::string bytes;
    if (hex) {
      // The hex form ends at the zeros that follow the encrypted part, or at the end of the text
      // if there are none.
      size_t end = text.find("0000000000000000", pos);
      if (end == std::string::npos) end = text.size();
      // The first digit of a pair, or -1 while none is waiting. "4" and "1" give 4 * 16 + 1 = 65;
      // line breaks in between are skipped.
      int hi = -1;
      for (size_t i = pos; i < end; ++i) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) {
          hi = v;
        } else {
          bytes += static_cast<char>(hi * 16 + v);
          hi = -1;
        }
      }
      pos = end;
    } else {
      // The binary form has no end mark here, so the rest of the text is one section and the
      // search stops.
      bytes = text.substr(pos);
      pos = text.size();
    }
    sections.push_back(decrypt(bytes, 55665, 4));
  }
  return sections;
}

// Looks for entries such as "/A 25 RD " followed by 25 encrypted bytes. Other names fail the " RD
// " test and are skipped. If a name comes twice, the later entry stays.
std::map<std::string, std::string> type1Glyphs(const std::string& p) {
  std::map<std::string, std::string> glyphs;
  size_t pos = 0;
  while ((pos = p.find('/', pos)) != std::string::npos) {
    size_t nameEnd = p.find(' ', pos);
    if (nameEnd == std::string::npos) break;
    std::string name = p.substr(pos + 1, nameEnd - pos - 1);
    size_t lenEnd = p.find(' ', nameEnd + 1);
    if (lenEnd != std::string::npos && p.compare(lenEnd, 4, " RD ") == 0) {
      int len = std::atoi(p.c_str() + nameEnd + 1);
      glyphs[name] = decrypt(p.substr(lenEnd + 4, len), 4330, 4);
      // Jumps over the data, which may itself contain slashes and spaces.
      pos = lenEnd + 4 + len;
    } else {
      pos = nameEnd;
    }
  }
  return glyphs;
}

std::vector<std::string> filesIn(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> files;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      // The name must be longer than the suffix, so a file called just ".pfb" is left out.
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        files.push_back(folder + "/" + n);
    }
    closedir(d);
  }
  // readdir gives no fixed order; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

GsResult runGhostscript(const std::string& program, int width, int height) {
  GsResult result;
  std::string dir = vorn_test::makeTempDir("gs");
  std::string ps = dir + "/in.ps", pbm = dir + "/out.pbm";
  vorn_test::writeFile(ps, program);
  // At 72 dpi a point is one pixel, so width and height are also the size of the image.
  vorn_test::CommandResult r = vorn_test::runCommand(
      {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw",
       "-dDEVICEWIDTHPOINTS=" + std::to_string(width),
       "-dDEVICEHEIGHTPOINTS=" + std::to_string(height), "-r72", "-sOutputFile=" + pbm, ps});
  result.status = r.status;
  result.messages = r.out + r.err;
  std::string img = vorn_test::readFile(pbm);
  // P4: "P4", optional comment lines, "<w> <h>", one white-space byte, packed rows (1 =
  // black).
  size_t pos = 0;
  int fields = 0;
  // Steps over three fields, as in "P4", "100", "50", and stops on the white space after the last
  // one.
  while (pos < img.size() && fields < 3) {
    if (img[pos] == '#') {
      while (pos < img.size() && img[pos] != '\n') ++pos;
    } else if (std::isspace(static_cast<unsigned char>(img[pos]))) {
      ++pos;
    } else {
      while (pos < img.size() && !std::isspace(static_cast<unsigned char>(img[pos]))) ++pos;
      ++fields;
    }
  }
  if (fields == 3 && img.compare(0, 2, "P4") == 0) {
    // Exactly one byte is skipped, because the first pixel byte may look like white space.
    for (size_t i = pos + 1; i < img.size(); ++i) {
      result.inkPixels += __builtin_popcount(static_cast<unsigned char>(img[i]));
    }
  }
  return result;
}

}  // namespace font_test
