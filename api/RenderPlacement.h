// The state a rendering export gives a host's device context for one page, and takes back:
// its state saved, MM_TEXT, window origin (0, 0), the viewport origin at the page's place
// (x, y points at the context's logical resolution), text alignment 0; afterwards the saved
// state restored and the mapping mode and both origins set back to what they were.
#pragma once
#include "platform/PlatformTypes.h"

class RenderPlacement {
 public:
  RenderPlacement(plat::HDC dc, double x, double y);
  ~RenderPlacement();
  RenderPlacement(const RenderPlacement&) = delete;
  RenderPlacement& operator=(const RenderPlacement&) = delete;

 private:
  plat::HDC dc_;
  int level_;
  int mapMode_;
  plat::POINT windowOrg_{0, 0};
  plat::POINT viewportOrg_{0, 0};
};

// Whether a resolution can be rendered at (finite and positive).
bool renderPageDpiOk(double dpi);
