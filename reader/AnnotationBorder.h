// AnnotationBorder: the border of an annotation as its dictionary describes it (BS, Border,
// C). The content interpreter strokes it around a Link annotation's appearance.
#pragma once
#include <cstdint>

enum AnnotationBorderStyle : int32_t {
  borderSolid = 0,
  borderDashed = 1,
  borderBeveled = 2,
  borderInset = 3,
  borderUnderline = 4,
};

struct AnnotationBorder {
  AnnotationBorderStyle style = borderSolid;
  double width = 1;
  double* dash = nullptr;  // memAllocN, owned by the annotation
  int32_t dashCount = 0;
  double r = 0, g = 0, b = 1;
};
