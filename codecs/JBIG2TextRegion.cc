// JBIG2Stream: symbol dictionaries (T.88 6.5, 7.4.2), text region decoding (T.88 6.4) and
// the text region segment (T.88 7.4.3).
#include <cstring>

#include "codecs/JBIG2Stream.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"

// Decodes JBIG2 symbol dictionaries and text regions, in Huffman or arithmetic coding. Both
// segment readers parse their flags, gather symbols and custom code tables through readReferred,
// and prepare the decoders before reading data. readTextRegion draws symbol instances from a
// TextRegionParams; the text region segment uses it for a region, and the dictionary reader uses
// it for symbols built from several others. Decoder position and statistics are members of the
// stream shared by these methods, so fields must be read exactly in coded order: a skipped or
// extra read shifts everything after it.
struct JBIG2Stream::TextRegionParams {
  bool huff = false;
  bool refine = false;
  int64_t w = 0, h = 0;
  uint32_t numInstances = 0;
  // Base-2 logarithm of the strip height: the segment's two-bit field gives 0 to 3, so strips of
  // 1, 2, 4 or 8 positions.
  int logStrips = 0;
  uint32_t numSyms = 0;
  // Borrowed from the caller's list, which must outlive the decode. Entries are looked up by
  // symbol ID after a check against numSyms.
  JBIG2Bitmap* const* syms = nullptr;
  const JBIG2HuffmanTable* symIdTable = nullptr;  // null: symbol IDs are plain bits
  int symCodeLen = 0;
  int defPixel = 0;
  int combOp = 0;
  bool transposed = false;
  // Corner of an instance that its T position refers to: 0 bottom left, 1 top left, 2 bottom
  // right, 3 top right.
  int refCorner = 0;
  int sOffset = 0;
  const JBIG2HuffmanTable *fs = nullptr, *ds = nullptr, *dt = nullptr, *rdw = nullptr, *rdh = nullptr,
                          *rdx = nullptr, *rdy = nullptr, *rsize = nullptr;
  int rTempl = 0;
  int ratx[2] = {-1, -1}, raty[2] = {-1, -1};
  // When set, the instances are drawn onto this bitmap (which the caller keeps) instead of
  // a new one of w x h.
  JBIG2Bitmap* onto = nullptr;
};

namespace {

// The smallest n with 2^n >= count (0 for 0 or 1).
int codeLength(uint64_t count) {
  // For 5 symbols the loop stops at n = 3, as 4 < 5 but 8 >= 5. A lone symbol therefore has an ID
  // of zero bits.
  int n = 0;
  while ((uint64_t(1) << n) < count) ++n;
  return n;
}

// Plain division rounds toward zero, which would put negative odd values one too high: -3 must
// give -2, not -1. Here -((3 + 1) / 2) = -2, and -4 still gives -2.
int64_t floorHalf(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Standard tables are shared and not deleted here, unlike the symbol ID table, which its reader's
// caller deletes.
const JBIG2HuffmanTable* stdTable(int index) { return JBIG2HuffmanTable::standard(index); }

enum { tableA = 1, tableB, tableC, tableD, tableE, tableF, tableG, tableH, tableI, tableJ, tableK, tableL, tableM,
       tableN, tableO };

// The code tables a segment refers to, handed out in order for the custom selectors.
struct CustomTables {
  // Borrowed pointers into the referred segments. Eight is enough for a text region, which has
  // eight selectors that can each ask for a custom table; a dictionary has four.
  const JBIG2HuffmanTable* tables[8];
  int n = 0;
  int next = 0;
  void add(const JBIG2HuffmanTable* t) {
    if (n < 8) tables[n++] = t;
  }
  // Returns null once the tables run out, which the callers report as a missing code table. Since
  // each call moves on by one, the selectors must be resolved in their coded order.
  const JBIG2HuffmanTable* take() { return next < n ? tables[next++] : nullptr; }
};

}  // namespace

// What the referred segments supply to the segment being read. The symbols stay the property of
// their dictionaries, so this must not outlive them.
struct JBIG2Stream::Referred {
  explicit Referred(JBIG2MemoryBudget* budget) : syms(budget, false) {}
  JBIG2BitmapList syms;
  CustomTables tables;
  JBIG2SymbolDict* lastDict = nullptr;  // the last symbol dictionary, for context reuse
};

// Works in two passes, so that the symbol limit is checked on the total before anything is
// appended. A reference that can't be found is reported and skipped, not fatal. Symbols are
// appended in reference order, and that order defines their IDs: with dictionaries of 3 and 4
// symbols, ID 3 is the first symbol of the second one.
bool JBIG2Stream::readReferred(const uint32_t* refs, uint32_t nRefs, const char* what, uint64_t maxSymbols,
                               Referred* out) {
  // 64 bits wide, so adding up many dictionary sizes can't wrap round below the limit.
  uint64_t count = 0;
  for (uint32_t i = 0; i < nRefs; ++i) {
    JBIG2Segment* seg = findSegment(refs[i]);
    if (!seg) {
      reportError(errPos(), "Invalid segment reference in JBIG2 %s", what);
    } else if (seg->segmentKind() == jbig2SegSymbolDict) {
      out->lastDict = static_cast<JBIG2SymbolDict*>(seg);
      count += out->lastDict->symbols.size();
    } else if (seg->segmentKind() == jbig2SegCodeTable) {
      out->tables.add(static_cast<JBIG2CodeTable*>(seg)->table());
    }
  }
  if (count > maxSymbols) {
    reportError(errPos(), "Too many symbols in JBIG2 %s", what);
    return false;
  }
  for (uint32_t i = 0; i < nRefs; ++i) {
    JBIG2Segment* seg = findSegment(refs[i]);
    // Missing segments were already reported in the first pass, so they are passed over silently.
    if (!seg || seg->segmentKind() != jbig2SegSymbolDict) continue;
    const JBIG2BitmapList& from = static_cast<JBIG2SymbolDict*>(seg)->symbols;
    for (uint32_t k = 0; k < from.size(); ++k)
      if (!out->syms.append(from.at(k))) {
        tooLarge();
        return false;
      }
  }
  return true;
}

// Reads one integer with whichever coder the segment uses; the other coder's argument is ignored.
// False means that no value came, which at some call sites is the out-of-band mark that ends a
// strip or height class.
bool JBIG2Stream::decodeTextInt(bool huff, const JBIG2HuffmanTable* table, MQContextTable* stats, int32_t* value) {
  return huff ? huff_.decodeInt(value, table) : arith_.decodeInteger(value, stats);
}

// ---------------------------------------------------------------- text region decoding

JBIG2Bitmap* JBIG2Stream::readTextRegion(const TextRegionParams& p) {
  JBIG2Bitmap* bm = p.onto ? p.onto : newBitmap(p.w, p.h);
  if (!bm) return nullptr;
  if (p.defPixel && !p.onto) bm->fill(1);
  const int64_t strips = int64_t(1) << p.logStrips;
  const bool huff = p.huff;
  // Previous values stay where a decode fails (only the strip's end is out of band).
  int32_t dt = 0, dfs = 0, ids = 0, curT = 0, rdw = 0, rdh = 0, rdx = 0, rdy = 0, bmSize = 0, ri = 0;
  decodeTextInt(huff, p.dt, intStats_[iadt], &dt);
  // The first value is negated, and each strip then adds its own step. With strips of 4, a first
  // dt of 3 gives -12, and a following dt of 5 moves the first strip to T = 8.
  int64_t stripT = -static_cast<int64_t>(dt) * strips;
  int64_t firstS = 0;
  uint32_t instances = 0;
  bool badSymbol = false;
  while (instances < p.numInstances) {
    decodeTextInt(huff, p.dt, intStats_[iadt], &dt);
    stripT += static_cast<int64_t>(dt) * strips;
    decodeTextInt(huff, p.fs, intStats_[iafs], &dfs);
    // A strip's start is relative to the start of the strip before it, not to where that strip
    // ended, so firstS is kept apart from curS.
    firstS += dfs;
    int64_t curS = firstS;
    for (;;) {
      // With strips of one position no offset is coded, so reading one would consume bits of the
      // symbol ID.
      if (strips > 1) {
        if (huff)
          curT = static_cast<int32_t>(huff_.readBits(p.logStrips));
        else
          arith_.decodeInteger(&curT, intStats_[iait]);
      } else {
        curT = 0;
      }
      const int64_t t = stripT + curT;
      uint32_t id;
      if (huff) {
        // A failed ID decode becomes 0xFFFFFFFF, which is out of range for the symbol list and so
        // ends up as a null symbol below.
        int32_t v = 0;
        if (p.symIdTable)
          id = huff_.decodeInt(&v, p.symIdTable) ? static_cast<uint32_t>(v) : 0xFFFFFFFF;
        else
          id = huff_.readBits(p.symCodeLen);
      } else {
        id = arith_.decodeSymbolId(p.symCodeLen, &iaidStats_);
      }
      if (p.refine) {
        if (huff)
          ri = static_cast<int32_t>(huff_.readBit());
        else
          arith_.decodeInteger(&ri, intStats_[iari]);
      } else {
        ri = 0;
      }
      JBIG2Bitmap* sym = id < p.numSyms ? p.syms[id] : nullptr;
      // A bad ID is reported once per region. Decoding goes on without drawing that instance,
      // since its remaining fields still have to be read.
      if (!sym && !badSymbol) {
        reportError(errPos(), "Invalid symbol number in JBIG2 text region");
        badSymbol = true;
      }
      JBIG2Bitmap* instance = sym;
      JBIG2Bitmap* refined = nullptr;
      // A refined instance codes size and position changes, then a bitmap that corrects the chosen
      // symbol.
      if (ri) {
        decodeTextInt(huff, p.rdw, intStats_[iardw], &rdw);
        decodeTextInt(huff, p.rdh, intStats_[iardh], &rdh);
        decodeTextInt(huff, p.rdx, intStats_[iardx], &rdx);
        decodeTextInt(huff, p.rdy, intStats_[iardy], &rdy);
        int64_t start = 0;
        // In Huffman mode the refinement bitmap is an arithmetic-coded block of bmSize bytes
        // inside the Huffman data. The Huffman reader is reset before the offset is taken, so that
        // the block's start is known for the seek afterwards.
        if (huff) {
          huff_.decodeInt(&bmSize, p.rsize);
          huff_.reset();
          start = dataOffset();
          startArithLimited(bmSize > 0 ? bmSize : 0);
        }
        // The size change is split evenly around the symbol, then shifted. A symbol 20 wide with
        // rdw = -3 and rdx = 1 is refined to a width of 17 at offset floorHalf(-3) + 1 = -1.
        if (sym) {
          refined = readRefinementBitmap(sym->width() + static_cast<int64_t>(rdw), sym->height() + static_cast<int64_t>(rdh),
                                         p.rTempl, false, sym, floorHalf(rdw) + rdx, floorHalf(rdh) + rdy, p.ratx, p.raty);
          if (!refined) break;  // too large: reading stops
        }
        // The Huffman data resumes right after the refinement data.
        if (huff) seekData(start + (bmSize > 0 ? bmSize : 0));
        instance = refined;
      }
      // An instance costs its decisions (some 64) and the pixels it covers (at most the
      // region's).
      const int64_t area = instance ? static_cast<int64_t>(instance->width()) * instance->height() : 0;
      // Capping the area by the region's keeps a large symbol, mostly clipped away, from being
      // charged in full. A 16 x 16 instance in a larger region costs 64 + 256 / 8 = 96.
      if (!chargeWork(64 + (area < p.w * p.h ? area : p.w * p.h) / 8)) {
        delete refined;
        break;
      }
      if (instance) {
        const int64_t iw = instance->width(), ih = instance->height();
        if (!p.transposed) {
          // T names the top or the bottom row, depending on the corner. For a bottom corner with t
          // = 50 and a height of 10, the top is 41, so the last row lands on 50. Left and right
          // corners need no distinction here, because curS is the left edge for both.
          const int64_t top = (p.refCorner == 1 || p.refCorner == 3) ? t : t - (ih - 1);
          bm->combine(instance, curS, top, p.combOp);
          // curS moves to the instance's last column, not past it. An 8 wide symbol at 100 leaves
          // 107, so a step of 1 puts the next one at 108, directly beside it.
          curS += iw - 1;
        } else {
          // When transposed, S runs down the page and T across it, so the corner's left or right
          // side now matters and the height advances curS.
          const int64_t left = (p.refCorner == 0 || p.refCorner == 1) ? t : t - (iw - 1);
          bm->combine(instance, left, curS, p.combOp);
          curS += ih - 1;
        }
      }
      // Frees just the refined copy made for this instance; a plain symbol leaves this pointer
      // null and stays with its dictionary.
      delete refined;
      ++instances;
      // The strip ends on the out-of-band value, which conforming data also codes after the
      // last instance (a dictionary's data goes on after it); data that never gives it
      // stops at the instance count.
      if (!decodeTextInt(huff, p.ds, intStats_[iads], &ids) || instances >= p.numInstances) break;
      curS += static_cast<int64_t>(p.sOffset) + ids;
    }
    // The breaks above leave just the strip, so a stop of the whole stream has to be tested here
    // to end the region.
    if (stopReading_) break;
  }
  return bm;
}

// ---------------------------------------------------------------- symbol dictionary

bool JBIG2Stream::readSymbolDictSeg(uint32_t segNum, const uint32_t* refs, uint32_t nRefs) {
  uint32_t flags, numExSyms, numNewSyms;
  int atx[4] = {0, 0, 0, 0}, aty[4] = {0, 0, 0, 0};
  int ratx[2] = {-1, -1}, raty[2] = {-1, -1};
  if (!readUWord(&flags)) {
    eofError();
    return false;
  }
  const bool huff = flags & 1;
  const bool refAgg = (flags >> 1) & 1;
  const int huffDH = (flags >> 2) & 3, huffDW = (flags >> 4) & 3;
  const int huffBMSize = (flags >> 6) & 1, huffAggInst = (flags >> 7) & 1;
  const bool contextUsed = (flags >> 8) & 1, contextRetained = (flags >> 9) & 1;
  const int sdTempl = (flags >> 10) & 3, sdrTempl = (flags >> 12) & 1;
  // Template 0 has four adaptive pixels and the other templates one. Huffman dictionaries code
  // none, so the read must be skipped for them or the counts below would be read from the wrong
  // place.
  bool ok = huff || readATPixels(sdTempl == 0 ? 4 : 1, atx, aty);
  ok = ok && (!refAgg || sdrTempl != 0 || readATPixels(2, ratx, raty));
  if (!ok || !readULong(&numExSyms) || !readULong(&numNewSyms)) {
    eofError();
    return false;
  }

  // Input symbols, code tables and the dictionary whose statistics may be reused.
  if (numNewSyms > jbig2limits::kMaxSymbols) {
    reportError(errPos(), "Too many symbols in JBIG2 symbol dictionary");
    return false;
  }
  Referred referred(&budget_);
  if (!readReferred(refs, nRefs, "symbol dictionary", jbig2limits::kMaxSymbols - numNewSyms, &referred)) return false;
  JBIG2BitmapList& allSyms = referred.syms;  // input symbols, then the new ones
  CustomTables& custom = referred.tables;
  JBIG2SymbolDict* inputDict = referred.lastDict;
  const uint64_t numInputSyms = allSyms.size();
  // The ID length covers the new symbols from the start, though they are not decoded yet, so it
  // stays fixed: 5 input and 4 new symbols make 9, hence 4 bits.
  const int symCodeLen = codeLength(numInputSyms + numNewSyms);

  // Huffman tables.
  const JBIG2HuffmanTable *dhTable = nullptr, *dwTable = nullptr, *bmSizeTable = nullptr, *aggInstTable = nullptr;
  if (huff) {
    // Custom tables are taken in the order height, width, bitmap size, aggregate count. Reordering
    // these statements would hand tables to the wrong selectors.
    dhTable = huffDH == 0 ? stdTable(tableD) : huffDH == 1 ? stdTable(tableE) : custom.take();
    dwTable = huffDW == 0 ? stdTable(tableB) : huffDW == 1 ? stdTable(tableC) : custom.take();
    bmSizeTable = huffBMSize == 0 ? stdTable(tableA) : custom.take();
    aggInstTable = huffAggInst == 0 ? stdTable(tableA) : custom.take();
    if (!dhTable || !dwTable || !bmSizeTable || !aggInstTable) {
      reportError(errPos(), "Missing code table in JBIG2 symbol dictionary");
      return false;
    }
  }

  // Decoder set-up.
  const bool reuse = contextUsed && inputDict;
  if (huff) {
    huff_.reset();
  } else {
    if (!resetGenericStats(sdTempl, reuse ? inputDict->genericStats : nullptr) || !resetIntStats(symCodeLen)) return false;
    startArith();
  }
  if (refAgg && !resetRefinementStats(sdrTempl, reuse ? inputDict->refinementStats : nullptr)) return false;

  // Each new symbol goes into both this list and allSyms. This one holds it until export, while
  // allSyms makes it available by ID to the symbols decoded after it.
  JBIG2BitmapList newSyms(&budget_);
  // Widths of the symbols of the current height class (Huffman without refinement).
  JBIG2BitmapList classSyms(&budget_, false);
  uint32_t* classWidths = nullptr;
  uint32_t classWidthsCap = 0;
  // Exits from the decoding loop must go through here, since classWidths is raw memory with no
  // owner to free it. A null message means that nothing more is to be reported.
  auto fail = [&](const char* msg) {
    if (msg) reportError(errPos(), "%s", msg);
    memFree(classWidths);
    return false;
  };

  int64_t classHeight = 0;
  int32_t dh = 0, dw = 0, aggInst = 0, rdx = 0, rdy = 0, bmSize = 0;
  uint32_t steps = 0;
  while (newSyms.size() < numNewSyms) {
    // Each height class normally adds a symbol; a few idle classes are let through.
    if (++steps > numNewSyms + jbig2limits::kMaxIdleSteps) return fail("Bad height class in JBIG2 symbol dictionary");
    decodeTextInt(huff, dhTable, intStats_[iadh], &dh);
    // A negative step must leave a height of at least 1: from 10, a step of -9 is accepted and -10
    // is refused.
    if (dh < 0 && -static_cast<int64_t>(dh) >= classHeight) return fail("Bad delta-height value in JBIG2 symbol dictionary");
    classHeight += dh;
    int64_t symWidth = 0, totalWidth = 0;
    uint32_t classCount = 0;
    for (;;) {
      if (!decodeTextInt(huff, dwTable, intStats_[iadw], &dw)) break;  // out of band: the class ends
      if (dw < 0 && -static_cast<int64_t>(dw) >= symWidth) return fail("Bad delta-width value in JBIG2 symbol dictionary");
      // Symbols with Huffman coding and no refinement wait in classCount until the class ends; the
      // others are already in newSyms and leave classCount at 0. The sum is right for both.
      if (newSyms.size() + classCount >= numNewSyms) return fail("Too many symbols in JBIG2 symbol dictionary");
      symWidth += dw;
      totalWidth += symWidth;
      // totalWidth is limited too, because a Huffman class is stored as a single bitmap of that
      // width. Checking at each symbol also keeps the sums far from overflow.
      if (symWidth > bitmapLimit() || totalWidth > bitmapLimit()) {
        tooLarge();
        return fail(nullptr);
      }
      if (huff && !refAgg) {
        if (classCount == classWidthsCap) {
          uint32_t cap = classWidthsCap ? classWidthsCap * 2 : 64;
          // The result goes to a separate pointer, so that on failure classWidths still holds the
          // old block for fail to free.
          uint32_t* p = static_cast<uint32_t*>(tryMemRealloc(classWidths, static_cast<int64_t>(cap) * sizeof(uint32_t)));
          if (!p) {
            tooLarge();
            return fail(nullptr);
          }
          classWidths = p;
          classWidthsCap = cap;
        }
        classWidths[classCount++] = static_cast<uint32_t>(symWidth);
        // No pixels follow here: the class's bitmap comes after all its widths.
        continue;
      }
      JBIG2Bitmap* sym = nullptr;
      if (refAgg) {
        if (!decodeTextInt(huff, aggInstTable, intStats_[iaai], &aggInst)) break;  // out of band
        // A single instance is coded in short form, with an ID and an offset but no strip data or
        // size changes; its size is that of the new symbol.
        if (aggInst == 1) {
          uint32_t id = huff ? huff_.readBits(symCodeLen) : arith_.decodeSymbolId(symCodeLen, &iaidStats_);
          decodeTextInt(huff, stdTable(tableO), intStats_[iardx], &rdx);
          decodeTextInt(huff, stdTable(tableO), intStats_[iardy], &rdy);
          int64_t start = 0;
          if (huff) {
            huff_.decodeInt(&bmSize, stdTable(tableA));
            huff_.reset();
            start = dataOffset();
            startArithLimited(bmSize > 0 ? bmSize : 0);
          }
          // allSyms grows with each finished symbol, so an ID may name an input symbol or an
          // earlier new one, but not the symbol being decoded.
          if (id >= allSyms.size()) return fail("Invalid symbol reference in JBIG2 symbol dictionary");
          sym = readRefinementBitmap(symWidth, classHeight, sdrTempl, false, allSyms.at(id), rdx, rdy, ratx, raty);
          if (huff) seekData(start + (bmSize > 0 ? bmSize : 0));
        } else {
          if (aggInst <= 0 || static_cast<uint32_t>(aggInst) > jbig2limits::kMaxTextInstances)
            return fail("Bad aggregate instance count in JBIG2 symbol dictionary");
          // Fields not set here keep their defaults: strips of one position, a blank background,
          // OR combination, and no ID table, so Huffman IDs are read as plain bits.
          TextRegionParams p;
          p.huff = huff;
          p.refine = true;
          p.w = symWidth;
          p.h = classHeight;
          p.numInstances = static_cast<uint32_t>(aggInst);
          p.numSyms = allSyms.size();
          // Fetched anew for each aggregate, along with the count, because allSyms grows between
          // them.
          p.syms = allSyms.items();
          p.symCodeLen = symCodeLen;
          p.refCorner = 1;
          p.fs = stdTable(tableF);
          p.ds = stdTable(tableH);
          p.dt = stdTable(tableK);
          p.rdw = p.rdh = p.rdx = p.rdy = stdTable(tableO);
          p.rsize = stdTable(tableA);
          p.rTempl = sdrTempl;
          p.ratx[0] = ratx[0];
          p.ratx[1] = ratx[1];
          p.raty[0] = raty[0];
          p.raty[1] = raty[1];
          sym = readTextRegion(p);
        }
      } else {
        sym = readGenericBitmap(false, symWidth, classHeight, sdTempl, false, nullptr, atx, aty, 0);
      }
      // A bitmap that came back although reading has stopped may be incomplete, so it is dropped
      // instead of joining the dictionary.
      if (!sym || stopReading_) {
        delete sym;
        return fail(nullptr);
      }
      if (!newSyms.append(sym) || !allSyms.append(sym)) {
        tooLarge();
        return fail(nullptr);
      }
    }
    if (huff && !refAgg) {
      // The collective bitmap of the class, cut into its symbols left to right.
      if (!huff_.decodeInt(&bmSize, bmSizeTable)) bmSize = 0;
      if (bmSize < 0) return fail("Bad bitmap size in JBIG2 symbol dictionary");
      huff_.reset();
      JBIG2Bitmap* collective;
      // Size 0 means that the rows are stored uncompressed, one byte after another; any other size
      // is the byte length of a compressed bitmap.
      if (bmSize == 0) {
        collective = newBitmap(totalWidth, classHeight);
        if (collective && collective->hasData()) {
          const int line = collective->bytesPerRow();
          // The inner break leaves just the row, so the null set on a short read is what ends this
          // loop as well.
          for (int y = 0; collective && y < collective->height(); ++y) {
            uint8_t* row = collective->row(y);
            for (int i = 0; i < line; ++i) {
              uint32_t c;
              if (!readUByte(&c)) {
                eofError();
                delete collective;
                collective = nullptr;
                break;
              }
              row[i] = static_cast<uint8_t>(c);
            }
            // Pixels past the width stay 0 in every bitmap.
            if (collective && (totalWidth & 7)) row[line - 1] &= static_cast<uint8_t>(0xFF00 >> (totalWidth & 7));
          }
        }
      } else {
        int64_t start = dataOffset();
        collective = readGenericBitmap(true, totalWidth, classHeight, 0, false, nullptr, atx, aty, bmSize);
        // Continues at the coded end of the bitmap, however many bytes its decoder consumed.
        seekData(start + bmSize);
      }
      if (!collective) return fail(nullptr);
      int64_t x = 0;
      for (uint32_t i = 0; i < classCount; ++i) {
        // Widths of 5, 7 and 4 are cut at x = 0, 5 and 12. The slices outlive the collective
        // bitmap, which is deleted after the loop.
        JBIG2Bitmap* sym = collective->slice(x, 0, classWidths[i], classHeight, bitmapLimit());
        x += classWidths[i];
        if (!sym || !newSyms.append(sym) || !allSyms.append(sym)) {
          delete collective;
          tooLarge();
          return fail(nullptr);
        }
      }
      delete collective;
    }
  }
  memFree(classWidths);

  // Exported symbols: runs alternate between not exported and exported.
  JBIG2SymbolDict* dict = new JBIG2SymbolDict(segNum, &budget_);
  const uint32_t total = allSyms.size();
  const uint32_t numInput = static_cast<uint32_t>(numInputSyms);
  uint32_t i = 0;
  // The first run is of symbols not exported. With 3 input and 4 new symbols, runs of 3 and 4
  // export just the new ones.
  int exFlag = 0;
  steps = 0;
  int32_t run = 0;
  while (i < total) {
    // Zero-length runs are legal but make no progress, so steps bounds them. The sign is tested
    // before the casts to unsigned, where a negative run would look huge.
    if (++steps > total + jbig2limits::kMaxIdleSteps || !decodeTextInt(huff, stdTable(tableA), intStats_[iaex], &run) ||
        run < 0 || static_cast<uint32_t>(run) > total - i ||
        (exFlag && dict->symbols.size() + static_cast<uint32_t>(run) > numExSyms)) {
      reportError(errPos(), "Bad export flags in JBIG2 symbol dictionary");
      delete dict;
      return false;
    }
    if (exFlag) {
      for (uint32_t k = i; k < i + static_cast<uint32_t>(run); ++k) {
        // New symbols move into the dictionary; input symbols belong to theirs and are copied.
        JBIG2Bitmap* bm = k < numInput ? allSyms.at(k)->copy() : newSyms.take(k - numInput);
        if (!bm || !dict->symbols.append(bm)) {
          delete dict;
          tooLarge();
          return false;
        }
      }
    }
    i += static_cast<uint32_t>(run);
    exFlag ^= 1;
  }
  // Copies the adapted statistics so that a later dictionary can start from them, through the
  // reuse test above. Huffman dictionaries keep none.
  if (!huff && contextRetained) {
    dict->genericStats = genericStats_.copy();
    if (refAgg) dict->refinementStats = refinementStats_.copy();
  }
  return keepSegment(dict);
}

// ---------------------------------------------------------------- text region segment

// The symbol-ID Huffman table of a text region (T.88 7.4.3.1.7), or null when it is bad.
JBIG2HuffmanTable* JBIG2Stream::readSymbolIdTable(uint32_t numSyms) {
  huff_.reset();
  JBIG2HuffmanEntry runRows[35];
  // Each of the 35 run codes has a four-bit length; build derives the codes from the lengths.
  for (int i = 0; i < 35; ++i) runRows[i] = {i, huff_.readBits(4), 0, 0};
  JBIG2HuffmanTable* runTable = JBIG2HuffmanTable::build(runRows, 35);
  if (!runTable) return nullptr;
  // The extra row means that even a region with no symbols asks for a non-empty block.
  JBIG2HuffmanEntry* rows = static_cast<JBIG2HuffmanEntry*>(tryMemAlloc((static_cast<int64_t>(numSyms) + 1) * sizeof(JBIG2HuffmanEntry)));
  if (!rows) {
    delete runTable;
    return nullptr;
  }
  bool ok = true;
  uint32_t i = 0;
  uint32_t prevLen = 0;
  while (ok && i < numSyms) {
    int32_t code;
    if (!huff_.decodeInt(&code, runTable)) {
      ok = false;
      break;
    }
    uint32_t len = 0, repeat = 1;
    if (code < 32) {
      len = static_cast<uint32_t>(code);
    } else if (code == 32) {
      // Code 32 repeats the previous length 3 to 6 times, so it can't come first.
      if (i == 0) {
        ok = false;
        break;
      }
      len = prevLen;
      repeat = 3 + huff_.readBits(2);
    } else if (code == 33) {
      // Codes 33 and 34 write runs of length 0, for symbols with no code: 3 to 10 of them here, 11
      // to 138 below.
      repeat = 3 + huff_.readBits(3);
    } else {
      repeat = 11 + huff_.readBits(7);
    }
    // A run that goes past the last symbol is cut: with 10 symbols, a run of 6 starting at 8 fills
    // just rows 8 and 9.
    for (uint32_t k = 0; k < repeat && i < numSyms; ++k, ++i) rows[i] = {static_cast<int64_t>(i), len, 0, 0};
    prevLen = len;
  }
  delete runTable;
  JBIG2HuffmanTable* table = ok ? JBIG2HuffmanTable::build(rows, static_cast<int>(numSyms)) : nullptr;
  memFree(rows);
  huff_.reset();
  return table;
}

// Reads the segment header, then the symbol ID table if Huffman-coded, then the instances. Errors
// found before decoding starts return without drawing anything.
void JBIG2Stream::readTextRegionSeg(uint32_t segNum, bool imm, const uint32_t* refs, uint32_t nRefs) {
  uint32_t w, h, x, y, segInfoFlags, flags, huffFlags = 0, numInstances;
  TextRegionParams p;
  if (!readRegionInfo(&w, &h, &x, &y, &segInfoFlags) || !readUWord(&flags)) {
    eofError();
    return;
  }
  p.huff = flags & 1;
  p.refine = (flags >> 1) & 1;
  p.logStrips = (flags >> 2) & 3;
  p.refCorner = (flags >> 4) & 3;
  p.transposed = (flags >> 6) & 1;
  p.combOp = (flags >> 7) & 3;
  p.defPixel = (flags >> 9) & 1;
  p.sOffset = static_cast<int>((flags >> 10) & 0x1F);
  // Extends the sign of a five-bit field: 0x1F becomes 31 - 32 = -1, and 0x10 becomes -16.
  if (p.sOffset & 0x10) p.sOffset -= 0x20;
  p.rTempl = (flags >> 15) & 1;
  // The Huffman flags, adaptive pixels and instance count follow one another, and the first two
  // are present just when their conditions hold, so this order is fixed.
  bool ok = !p.huff || readUWord(&huffFlags);
  ok = ok && (!p.refine || p.rTempl != 0 || readATPixels(2, p.ratx, p.raty));
  if (!ok || !readULong(&numInstances)) {
    eofError();
    return;
  }
  if (numInstances > jbig2limits::kMaxTextInstances) {
    reportError(errPos(), "Too many instances in JBIG2 text region");
    return;
  }
  p.numInstances = numInstances;

  // Symbols of the referred dictionaries, in order, and the code tables.
  Referred referred(&budget_);
  if (!readReferred(refs, nRefs, "text region", jbig2limits::kMaxSymbols, &referred)) return;
  JBIG2BitmapList& syms = referred.syms;
  CustomTables& custom = referred.tables;
  p.numSyms = syms.size();
  p.syms = syms.items();
  p.symCodeLen = codeLength(p.numSyms);

  if (p.huff) {
    const int fs = huffFlags & 3, ds = (huffFlags >> 2) & 3, dt = (huffFlags >> 4) & 3;
    const int rdw = (huffFlags >> 6) & 3, rdh = (huffFlags >> 8) & 3, rdx = (huffFlags >> 10) & 3;
    const int rdy = (huffFlags >> 12) & 3, rsize = (huffFlags >> 14) & 1;
    // Custom tables are taken in the order of these statements, which must not change. Selectors
    // that take none leave the next table for the one after.
    p.fs = fs == 0 ? stdTable(tableF) : fs == 1 ? stdTable(tableG) : custom.take();
    p.ds = ds == 0 ? stdTable(tableH) : ds == 1 ? stdTable(tableI) : ds == 2 ? stdTable(tableJ) : custom.take();
    p.dt = dt == 0 ? stdTable(tableK) : dt == 1 ? stdTable(tableL) : dt == 2 ? stdTable(tableM) : custom.take();
    p.rdw = rdw == 0 ? stdTable(tableN) : rdw == 1 ? stdTable(tableO) : custom.take();
    p.rdh = rdh == 0 ? stdTable(tableN) : rdh == 1 ? stdTable(tableO) : custom.take();
    p.rdx = rdx == 0 ? stdTable(tableN) : rdx == 1 ? stdTable(tableO) : custom.take();
    p.rdy = rdy == 0 ? stdTable(tableN) : rdy == 1 ? stdTable(tableO) : custom.take();
    p.rsize = rsize == 0 ? stdTable(tableA) : custom.take();
    // The refinement tables matter just when instances are refined, so a missing one is otherwise
    // ignored.
    if (!p.fs || !p.ds || !p.dt || (p.refine && (!p.rdw || !p.rdh || !p.rdx || !p.rdy || !p.rsize))) {
      reportError(errPos(), "Missing code table in JBIG2 text region");
      return;
    }
  }
  if (!pageReady(imm)) return;

  JBIG2HuffmanTable* symIdTable = nullptr;
  if (p.huff) {
    // The table lies directly before the instance data, so it must be read after the header and
    // before readTextRegion. From here on, each way out has to delete it.
    symIdTable = readSymbolIdTable(p.numSyms);
    if (!symIdTable) {
      reportError(errPos(), "Bad symbol ID table in JBIG2 text region");
      return;
    }
    p.symIdTable = symIdTable;
  } else {
    if (!resetIntStats(p.symCodeLen)) return;
    startArith();
  }
  if (p.refine && !resetRefinementStats(p.rTempl, nullptr)) {
    delete symIdTable;
    return;
  }
  p.w = w;
  p.h = h;
  // An immediate region laid over the whole page by OR, whose instances go by OR into a
  // blank region, leaves on the page what its instances drawn straight onto the page
  // leave: the page's edges clip them as the region's would. The region's memory and the
  // placement's work are charged as if it were made and placed.
  if (imm && (segInfoFlags & 7) == jbig2CombOr && p.combOp == jbig2CombOr && !p.defPixel && page_ &&
      page_->hasData() && x == 0 && y == 0 && w >= static_cast<uint32_t>(page_->width()) &&
      h >= static_cast<uint32_t>(page_->height()) && !(pageH_ == 0xFFFFFFFF && h > static_cast<uint32_t>(page_->height()))) {
    // No region bitmap is made on this path, so its memory is charged just for the time of
    // decoding and credited back afterwards. A negative result means that the region would not
    // have fitted.
    const int64_t charged = JBIG2Bitmap::chargeFor(&budget_, w, h, bitmapLimit());
    if (charged < 0) {
      tooLarge();
    } else {
      p.onto = page_;
      if (readTextRegion(p)) chargeWork(static_cast<int64_t>(w) * h / 8);
      budget_.credit(charged);
    }
    delete symIdTable;
    return;
  }
  // The ID table is needed just for decoding and can go before the region is placed. finishRegion
  // then receives the bitmap, even if decoding stopped early.
  JBIG2Bitmap* bm = readTextRegion(p);
  delete symIdTable;
  if (bm) finishRegion(bm, segNum, imm, x, y, segInfoFlags & 7);
}
