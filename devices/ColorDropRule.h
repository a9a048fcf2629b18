// The colour-dropping rule shared by the colour-dropping devices of every road (raster, GDI,
// PostScript): what is black or grey on a page stays, coloured ink goes, so that forms print
// without their coloured backgrounds, boxes and guide texts. Each device applies it to the
// fill or stroke colour before its own colour operation.
#pragma once

class GraphicsState;

// Replaces the state's fill colour (fill true) or stroke colour in place: a DeviceRGB colour
// whose three values are not all equal becomes white; a DeviceCMYK or Separation colour with
// any cyan, magenta or yellow becomes no ink. Colours of every other kind of space pass
// unchanged. The replacement stays in the state until the content sets a new colour.
void dropColorIfColoured(GraphicsState* state, bool fill);
