/*
 * Shifts a device context to a page's place for one object's lifetime, so an exception during
 * drawing also puts it back.
 */
#include "api/RenderPlacement.h"

#include <cmath>

#include "foundation/Checked.h"
#include "platform/DeviceContext.h"

RenderPlacement::RenderPlacement(plat::HDC dc, double x, double y) : dc_(dc) {
  level_ = plat::SaveDC(dc);
  mapMode_ = plat::SetMapMode(dc, plat::MM_TEXT);
  plat::SetWindowOrgEx(dc, 0, 0, &windowOrg_);
  const double dpiX = plat::GetDeviceCaps(dc, plat::LOGPIXELSX), dpiY = plat::GetDeviceCaps(dc, plat::LOGPIXELSY);
  // Fractions drop toward zero: x = 10 at 96 dpi is 13.33, so 13 pixels.
  plat::SetViewportOrgEx(dc, saturateToInt(std::trunc(dpiX * x / 72)), saturateToInt(std::trunc(dpiY * y / 72)),
                         &viewportOrg_);
  plat::SetTextAlign(dc, 0);
}

RenderPlacement::~RenderPlacement() {
  // SaveDC gives 0 on failure; the values set back below then still undo the mapping mode and
  // origins.
  if (level_ > 0) plat::RestoreDC(dc_, level_);
  if (mapMode_ != 0) plat::SetMapMode(dc_, mapMode_);
  plat::SetWindowOrgEx(dc_, windowOrg_.x, windowOrg_.y, nullptr);
  plat::SetViewportOrgEx(dc_, viewportOrg_.x, viewportOrg_.y, nullptr);
}

bool renderPageDpiOk(double dpi) { return std::isfinite(dpi) && dpi > 0; }
