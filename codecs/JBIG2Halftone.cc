// JBIG2Stream: pattern dictionaries (T.88 6.7, 7.4.4) and halftone regions (T.88 6.6,
// 7.4.5).
#include "codecs/JBIG2Stream.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"

// Decodes all patterns as one wide bitmap and slices it into grayMax + 1 pieces, which
// readHalftoneRegionSeg later picks by gray value. The dictionary is kept only when every slice
// succeeds.
void JBIG2Stream::readPatternDictSeg(uint32_t segNum) {
  uint32_t flags, patW, patH, grayMax;
  if (!readUByte(&flags) || !readUByte(&patW) || !readUByte(&patH) || !readULong(&grayMax)) {
    eofError();
    return;
  }
  const bool mmr = flags & 1;
  const int templ = (flags >> 1) & 3;
  if (patW == 0 || patH == 0) {
    reportError(errPos(), "Bad size in JBIG2 pattern dictionary");
    return;
  }
  // In 32 bits a grayMax of 0xFFFFFFFF would wrap to 0 patterns.
  const int64_t numPatterns = static_cast<int64_t>(grayMax) + 1;
  // The first adaptive pixel lies one pattern width to the left, on the same spot of the
  // neighbouring pattern.
  int atx[4] = {-static_cast<int>(patW), -3, 2, -2};
  int aty[4] = {0, -1, -2, -2};
  if (!startGeneric(mmr, templ)) return;
  // The patterns side by side in one bitmap (its width is bounded like any bitmap's).
  JBIG2Bitmap* collective =
      readGenericBitmap(mmr, numPatterns * patW, patH, templ, false, nullptr, atx, aty, dataLeft());
  if (!collective) return;
  JBIG2PatternDict* dict = new JBIG2PatternDict(segNum, &budget_);
  for (int64_t i = 0; i < numPatterns; ++i) {
    // With patW 8, pattern 3 is columns 24 to 31.
    JBIG2Bitmap* pat = collective->slice(i * patW, 0, patW, patH, bitmapLimit());
    if (!pat || !dict->patterns.append(pat)) {
      delete collective;
      delete dict;
      tooLarge();
      return;
    }
  }
  delete collective;
  keepSegment(dict);
}

// Rebuilds a gray value for each grid cell from bit planes, then draws the pattern of that number
// at the cell's place. The checks come before the first allocation, so their returns have nothing
// to free.
void JBIG2Stream::readHalftoneRegionSeg(uint32_t segNum, bool imm, const uint32_t* refs, uint32_t nRefs) {
  uint32_t w, h, x, y, segInfoFlags, flags, gridW, gridH, gridXu, gridYu, stepX, stepY;
  if (!readRegionInfo(&w, &h, &x, &y, &segInfoFlags) || !readUByte(&flags) || !readULong(&gridW) ||
      !readULong(&gridH) || !readULong(&gridXu) || !readULong(&gridYu) || !readUWord(&stepX) || !readUWord(&stepY)) {
    eofError();
    return;
  }
  const bool mmr = flags & 1;
  const int templ = (flags >> 1) & 3;
  const bool enableSkip = (flags >> 3) & 1;
  const int combOp = (flags >> 4) & 7;
  const int defPixel = (flags >> 7) & 1;
  // The offsets are signed and count 1/256 pixels; 64 bits give the grid products below room.
  const int64_t gridX = static_cast<int32_t>(gridXu), gridY = static_cast<int32_t>(gridYu);
  if (w == 0 || h == 0 || w >= 0x7FFFFFFFu / h) {
    reportError(errPos(), "Bad bitmap size in JBIG2 halftone segment");
    return;
  }
  // gridH is tested first because it divides. A gridW of 0 passes: it gives no cells and a region
  // of default pixels.
  if (gridH == 0 || gridW >= 0x7FFFFFFFu / gridH || static_cast<uint64_t>(gridW) * gridH > jbig2limits::kMaxHalftoneCells) {
    reportError(errPos(), "Bad grid size in JBIG2 halftone segment");
    return;
  }
  JBIG2Segment* seg = nRefs == 1 ? findSegment(refs[0]) : nullptr;
  // The kind must be checked before the cast, and a non-empty list keeps at(0) and numPatterns - 1
  // valid.
  if (!seg || seg->segmentKind() != jbig2SegPatternDict || static_cast<JBIG2PatternDict*>(seg)->patterns.size() == 0) {
    reportError(errPos(), "Bad symbol dictionary reference in JBIG2 halftone segment");
    return;
  }
  const JBIG2BitmapList& patterns = static_cast<JBIG2PatternDict*>(seg)->patterns;
  const uint32_t numPatterns = patterns.size();
  // The fewest bits that can number the patterns: 5 for 17 patterns, 0 for one, when no plane is
  // read and cells use pattern 0.
  int bpp = 0;
  while (bpp < 32 && (uint64_t(1) << bpp) < numPatterns) ++bpp;
  const int64_t cells = static_cast<int64_t>(gridW) * gridH;
  // readPatternDictSeg cuts its patterns to one size, so the first speaks for the rest.
  const int64_t patW = patterns.at(0)->width(), patH = patterns.at(0)->height();
  if (cells * patW * patH > jbig2limits::kMaxHalftoneDrawPixels) {
    reportError(errPos(), "Bad grid size in JBIG2 halftone segment");
    return;
  }
  if (!pageReady(imm) || !startGeneric(mmr, templ)) return;

  JBIG2Bitmap* bm = newBitmap(w, h);
  if (!bm) return;
  bm->fill(defPixel);
  // With gridX 0, stepX 1024 and stepY 0, column 3 starts at 3072 >> 8 = pixel 12.
  auto cellX = [&](int64_t m, int64_t n) { return (gridX + m * stepY + n * stepX) >> 8; };
  auto cellY = [&](int64_t m, int64_t n) { return (gridY + m * stepX - n * stepY) >> 8; };

  // Cells whose pattern lies wholly outside the region are skipped (T.88 6.6.5.1).
  JBIG2Bitmap* skip = nullptr;
  if (enableSkip) {
    skip = newBitmap(gridW, gridH);
    if (!skip) {
      delete bm;
      return;
    }
    for (int64_t m = 0; m < gridH; ++m)
      for (int64_t n = 0; n < gridW; ++n) {
        int64_t cx = cellX(m, n), cy = cellY(m, n);
        // With patW 8, a cell at cx -8 is skipped, while one at -7 still shows a column.
        if (cx + patW <= 0 || cx >= w || cy + patH <= 0 || cy >= h) skip->setPixel(static_cast<int>(n), static_cast<int>(m));
      }
  }

  // The gray-scale values (T.88 C.5): the planes from the most significant down, each
  // undoing the Gray coding of the one above.
  const int64_t grayBytes = cells * static_cast<int64_t>(sizeof(uint32_t));
  uint32_t* gray = nullptr;
  if (cells > 0) {
    // Remembered apart from the allocation, so that a failure credits only what was charged.
    bool charged = budget_.charge(grayBytes);
    if (charged) gray = static_cast<uint32_t*>(tryMemAllocZeroed(cells, sizeof(uint32_t)));
    if (!gray) {
      if (charged) budget_.credit(grayBytes);
      delete skip;
      delete bm;
      tooLarge();
      return;
    }
  }
  int atx[4] = {templ <= 1 ? 3 : 2, -3, 2, -2};
  int aty[4] = {-1, -1, -2, -2};
  bool ok = true;
  for (int j = bpp - 1; ok && j >= 0 && cells > 0; --j) {
    JBIG2Bitmap* plane = readGenericBitmap(mmr, gridW, gridH, templ, false, skip, atx, aty, -1);
    if (!plane) {
      ok = false;
      break;
    }
    for (int64_t m = 0, i = 0; m < gridH && plane->hasData(); ++m) {
      const uint8_t* row = plane->row(static_cast<int>(m));
      for (int64_t n = 0; n < gridW; ++n, ++i) {
        uint32_t v = gray[i];
        // v & 1 is the bit just decoded for the plane above. Plane bits 1, 1, 0 give 1, then 1 ^ 1
        // = 0, then 0 ^ 0 = 0: value 4.
        gray[i] = (v << 1) | (((row[n >> 3] >> (7 - (n & 7))) & 1u) ^ (v & 1));
      }
    }
    delete plane;
  }

  ok = ok && chargeWork(cells * (1 + patW * patH / 8));
  if (ok) {
    for (int64_t m = 0, i = 0; m < gridH; ++m) {
      // Cell positions step along the row by the grid vector.
      int64_t gx = gridX + m * stepY, gy = gridY + m * stepX;
      // i advances in the loop header, so skipped cells keep gray in step too.
      for (int64_t n = 0; n < gridW; ++n, ++i, gx += stepX, gy -= stepY) {
        if (skip && skip->pixel(n, m)) continue;
        // Values past the dictionary take its last pattern.
        uint32_t v = gray ? gray[i] : 0;
        // Five patterns need 3 bits, so values 5 to 7 can occur; they become 4.
        if (v >= numPatterns) v = numPatterns - 1;
        bm->combine(patterns.at(v), gx >> 8, gy >> 8, combOp);
      }
    }
  }
  if (gray) {
    memFree(gray);
    budget_.credit(grayBytes);
  }
  delete skip;
  if (!ok) {
    delete bm;
    return;
  }
  finishRegion(bm, segNum, imm, x, y, segInfoFlags & 7);
}
