// Patterns: tiling patterns (a content stream repeated over the area) and shading patterns
// (a shading with its matrix).
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

class GfxShading;

class GfxPattern {
 public:
  explicit GfxPattern(int kindA) : kind(kindA) {}
  virtual ~GfxPattern();
  GfxPattern& operator=(const GfxPattern&) = delete;
  virtual GfxPattern* clone() const = 0;

  // A pattern from a dictionary or a stream by its PatternType, or null (nothing is
  // reported here; the kinds report bad entries).
  static GfxPattern* parse(const PdfValue& value);

  int32_t kind;  // 1 tiling, 2 shading

 protected:
  GfxPattern(const GfxPattern&) = default;
};

class GfxTilingPattern : public GfxPattern {
 public:
  ~GfxTilingPattern() override;
  GfxPattern* clone() const override { return new GfxTilingPattern(*this); }
  // Never fails once the value is a stream: bad entries get defaults and a report.
  static GfxPattern* parse(const PdfValue& value);

  int32_t paintType = 1;
  int32_t tilingType = 1;
  double bbox[4] = {0, 0, 1, 1};
  double xStep = 1, yStep = 1;
  PdfValue resources;  // the Resources dictionary, or null
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  PdfValue contentStream;

 private:
  GfxTilingPattern() : GfxPattern(1) {}
  GfxTilingPattern(const GfxTilingPattern& other);
};

class GfxShadingPattern : public GfxPattern {
 public:
  ~GfxShadingPattern() override;
  GfxPattern* clone() const override;
  static GfxPattern* parse(const PdfValue& value);

  GfxShading* shading = nullptr;
  double matrix[6] = {1, 0, 0, 1, 0, 0};

 private:
  GfxShadingPattern() : GfxPattern(2) {}
};
