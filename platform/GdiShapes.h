// Shapes drawn in one call. Rectangle fills the box with the selected brush and outlines it
// with the selected pen, both inside the box's left and top edges and short of its right and
// bottom edges, as GDI draws it; on a metafile context it becomes an EMR_RECTANGLE record
// holding the box as given.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);

}  // namespace plat
