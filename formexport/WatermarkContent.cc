#include "formexport/WatermarkContent.h"

#include <cmath>
#include <cstdint>

namespace QVBVorn {

namespace {

constexpr double kDegrees = 0.017453292522222223;
constexpr int kMinSize = 8;
constexpr float kMargin = 18;

std::string frameNumber(double v) {
  std::string t = formatFixed2(v);
  return t == "-0.00" ? "0.00" : t;
}

// The text's width at size s: plain advances, no substitute for zero widths.
float textWidthAt(const ExportFontRecord& r, const std::string& text, int s) {
  float w = 0;
  for (unsigned char b : text) w += static_cast<float>(r.widths[b]) * 0.001f * static_cast<float>(s);
  return w;
}

}  // namespace

std::string buildWatermarkContent(const std::string& textIn, const PageFrame& frame, ExportFonts* registry,
                                  std::vector<std::string>* usedFaces) {
  const std::string text = textIn.substr(0, textIn.find('\0'));
  if (text.empty() || frame.width <= 0 || frame.height <= 0) return std::string();
  if (!registry->add("Arial", 12, false, false)) return std::string();
  const ExportFontRecord* record = registry->find("Arial");
  if (!record) return std::string();
  bool listed = false;
  for (const std::string& f : *usedFaces) listed = listed || f == "Arial";
  if (!listed) usedFaces->push_back("Arial");

  const double w = frame.width, h = frame.height;
  const double theta = std::atan(h / w);
  const double a = frame.rotation * kDegrees + theta;
  std::string out = "q\n/QVB_GS1 gs\n";
  const std::string c = frameNumber(std::cos(a));
  out += c + " " + frameNumber(std::sin(a)) + " " + frameNumber(-std::sin(a)) + " " + c + " " +
         std::to_string(frame.tx) + " " + std::to_string(frame.ty) + " cm\nBT\n";

  const float D = static_cast<float>(std::sqrt(w * w + h * h));
  const double tanTheta = std::tan(theta), cosTheta = std::cos(theta);
  const double start = std::trunc(D / tanTheta);
  int S = start > 1e9 ? 1000000000 : static_cast<int>(start);
  if (S > kMinSize) {
    // The condition is D - (36 / cos theta + S tan theta) > W(S), W linear in S: start
    // close above the largest size that meets it, so that a very flat page (whose start
    // size is huge) costs a few steps, not one per point.
    const double unit = textWidthAt(*record, text, 1);
    const double estimate = std::floor((D - 2 * kMargin / cosTheta) / (tanTheta + unit)) + 64;
    if (estimate < S) S = estimate < kMinSize ? kMinSize + 1 : static_cast<int>(estimate);
    for (;;) {
      const float W = textWidthAt(*record, text, S);
      if (D - (2 * kMargin / cosTheta + S * tanTheta) > W) break;
      S -= 1;
      if (S <= kMinSize) break;
    }
  }
  const float W = textWidthAt(*record, text, S);
  out += record->resourceName + " " + std::to_string(S) + " Tf\n";
  const float sz = static_cast<float>(S);
  const float top = static_cast<float>(record->fontBBox[3]) * 0.001f * sz;
  const float bottom = std::fabs(static_cast<float>(record->fontBBox[1]) * 0.001f * sz);
  const int H = static_cast<int>(std::trunc(top - bottom));
  out += "1 0 0 1 " + formatFixed2((D - W) * 0.5) + " " + formatFixed2(-H * 0.5) + " Tm\n0 Tr\n(";
  appendEscapedText(&out, text.data(), text.size());
  out += ") Tj\nET\nQ\n";
  return out;
}

}  // namespace QVBVorn
