// The inverse DCT of the JPEG decoder: 8 x 8 dequantised coefficients (natural order, each
// within 16 bits) to 8 x 8 samples. DCTStream calls dctInverseTransform; the reference form
// is kept for the differential test of the fast one.
#pragma once
#include <cstdint>

// Bit r of rowMask is set when row r of the block may hold a non-zero coefficient (the other
// rows are zero). The samples go to out, stride bytes apart from line to line.
void dctInverseTransform(const int32_t* in, uint8_t* out, int stride, unsigned rowMask);

// A block whose only non-zero coefficient is the DC one.
void dctInverseTransformDC(int32_t dc, uint8_t* out, int stride);

// The straightforward 64-bit form of dctInverseTransform, for any block.
void dctInverseTransformReference(const int32_t* in, uint8_t* out, int stride);

// The vector form with 4 or 8 lanes, for tests: false (nothing written) when the block's
// coefficients are beyond its range or the processor lacks the lanes.
bool dctInverseTransformLanes(const int32_t* in, uint8_t* out, int stride, int lanes);
