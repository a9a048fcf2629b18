// Hostile-input limits, in one table. Every limit a file can run into is named here, and a
// tripped limit names itself in its message. Add a limit here rather than a literal in code.
#pragma once
#include <cstdint>

namespace limits {

// Nesting of arrays and dictionaries in the value parser.
constexpr int kMaxValueNesting = 200;
// Re-entrant fetches of indirect objects (a Length or an object stream that resolves
// through itself).
constexpr int kMaxFetchDepth = 16;
// Fetches made inside one fetch, at any depth (a stream's Length, Filter and DecodeParms can
// each be a reference to another stream, so the depth limit alone allows 3^16 fetches).
constexpr int kMaxNestedFetches = 64;
// Depth of the page tree.
constexpr int kMaxPageTreeDepth = 64;
// Cross-reference sections followed through Prev and XRefStm.
constexpr int kMaxXrefSections = 4096;
// Objects a cross-reference table may declare (xref Size, object numbers in the repair scan).
constexpr int32_t kMaxObjects = 8 * 1000 * 1000;
// The repair scan: trailer dictionaries tried (from the last one found), and the bytes one
// of them may span.
constexpr int kMaxRepairTrailerTries = 256;
constexpr int32_t kMaxRepairTrailerBytes = 64 * 1024;
// Object streams whose objects the repair scan recovers.
constexpr int kMaxRepairObjectStreams = 4096;
// Objects an object stream may declare (N).
constexpr int32_t kMaxObjectStreamObjects = 1000 * 1000;
// Parsed objects a document keeps for later fetches: the heap bytes of one kept value, and
// of all of them (past it the cache is emptied).
constexpr int64_t kMaxCachedObjectBytes = 256 * 1024;
constexpr int64_t kMaxObjectCacheBytes = int64_t(4) << 20;
// Length of one string or name token in the lexer.
constexpr int32_t kMaxTokenLength = 64 * 1024 * 1024;
// Outline entries visited.
constexpr int kMaxOutlineItems = 1000 * 1000;
// Characters of one outline title (longer titles are cut).
constexpr int32_t kMaxOutlineTitleLength = 64 * 1024;
// Bytes of outline titles read for one document (titles may share one huge string).
constexpr int64_t kMaxOutlineTitleBytes = int64_t(16) << 20;

// Bytes of one predictor row (Columns x Colors x BitsPerComponent / 8, computed in 64 bits);
// a larger row drops the predictor.
constexpr int64_t kMaxPredictorRowBytes = int64_t(1) << 24;
// Samples of one image row unpacked by the image sample reader (Width x components).
constexpr int64_t kMaxImageRowSamples = int64_t(1) << 26;

// Rasteriser: device coordinates are clamped to +-this before any conversion to integers, so
// that quarter-pixel coordinates (x 4) and pixel sums stay inside 32 bits.
constexpr double kMaxDeviceCoordinate = 268435456.0;  // 2^28
// Points of one raster path (a path, its flattened and dashed forms, a stroke outline).
constexpr int32_t kMaxRasterPathPoints = 1 << 24;
// Edges of one flattened raster path.
constexpr int32_t kMaxRasterEdges = 1 << 23;
// Dash pieces one stroke may produce; a finer dash strokes undashed.
constexpr int64_t kMaxDashSegments = 100000;
// Bytes of one pixmap (page, group, mask, resampled image).
constexpr int64_t kMaxPixmapBytes = int64_t(1) << 31;
// Samples of one resampled image or mask window (the part of a transformed image that lies
// inside the clip); a skew so extreme that the window is larger, or more than 16 times the
// device pixels it serves (and above 2^20), is not drawn.
constexpr int64_t kMaxResampleSamples = int64_t(1) << 26;
// Page rasters of the raster output device: pixels in all and pixels along one side (the
// page size at the requested resolution); a larger page is reported and not rendered.
constexpr int64_t kMaxPagePixels = int64_t(1) << 28;
constexpr int32_t kMaxPageSide = 1 << 18;
// Side of a halftone threshold matrix (from the configuration's screen size and dot radius).
constexpr int32_t kMaxHalftoneSize = 128;

// Font files and the glyph engine.
// Size of one font program: a font file read whole, or an embedded font stream written out
// for the glyph engine.
constexpr int64_t kMaxFontProgramBytes = int64_t(64) << 20;
// Nesting of Type 2 charstring subroutine calls (the format's own limit).
constexpr int kMaxCharstringSubrDepth = 10;
// Bytes of one converted Type 1 charstring (a PostScript string holds at most 65535).
constexpr int kMaxType1CharstringBytes = 65535;
// Charstring bytes interpreted for one glyph, subroutines included.
constexpr int64_t kMaxCharstringWorkPerGlyph = int64_t(1) << 20;
// Charstring bytes interpreted by one font conversion: a fixed allowance plus a multiple
// of the font's size, so that subroutine fan-out cannot make a small font cost hours.
constexpr int64_t kCharstringWorkAllowance = int64_t(16) << 20;
constexpr int64_t kCharstringWorkPerFontByte = 64;
constexpr int64_t kMaxCharstringWorkPerFont = int64_t(1) << 30;
// Converted glyph data one CIDFontType 0 conversion may hold.
constexpr int32_t kMaxConvertedFontBytes = 256 << 20;
// Glyph-image cache of one scaled font; a font whose cells would need more is not cached.
constexpr int64_t kMaxGlyphCacheBytes = int64_t(16) << 20;
// Pixel size of a scaled font (its glyph bitmaps are about this square); larger text gets no
// glyph images.
constexpr double kMaxGlyphPixelSize = 8192;

// Per-stream live memory of a codec.
constexpr int64_t kCodecMemoryBudget = int64_t(256) << 20;
// Row width a fax stream decodes (A0 at 1200 dpi is about 40,000 columns).
constexpr int32_t kMaxCCITTColumns = 1 << 20;
// Scans decoded in one JPEG stream (each scan walks the whole frame).
constexpr int kMaxDCTScans = 1000;
// JPEG 2000, with T.800's bounds where it has them: tiles (Isot is 16-bit, so index 65535 is
// never coded), components (Csiz), bits per sample (PDF's range), decomposition levels,
// code-block exponents (after the + 2) and their sum, magnitude bit-planes decoded per
// coefficient (a 32-bit word), tag-tree values, bits of a code-block length field, and the
// "pclr" entries and bit depth and "cmap" channels that are checked before they are skipped.
constexpr uint32_t kMaxJPXTiles = 65535;
constexpr uint32_t kMaxJPXComponents = 16384;
constexpr int kMaxJPXPrecision = 16;
constexpr int kMaxJPXLevels = 32;
constexpr int kMaxJPXBlockExponent = 10;
constexpr int kMaxJPXBlockExponentSum = 12;
constexpr int kMaxJPXBitPlanes = 31;
constexpr uint32_t kMaxJPXTagValue = 1024;
constexpr int kMaxJPXLengthBits = 32;
constexpr int kMaxJPXPaletteEntries = 1024;
constexpr int kMaxJPXPaletteDepth = 38;
constexpr int kMaxJPXChannels = 16384;

// Functions: nesting of stitching subfunctions, functions built for one function object,
// and samples read by the sampled functions of one function object.
constexpr int kMaxFunctionNesting = 8;
constexpr int kMaxFunctionsPerTree = 1024;
constexpr int64_t kMaxFunctionSamples = int64_t(1) << 23;
// Nested blocks of a PostScript calculator function.
constexpr int kMaxCalculatorNesting = 100;
// Program bytes and compiled entries of one PostScript calculator function.
constexpr int32_t kMaxCalculatorProgramBytes = 1 << 24;
constexpr int32_t kMaxCalculatorCode = 1 << 20;
// Base, alternate and underlying colour spaces inside one colour space.
constexpr int kMaxColorSpaceNesting = 8;
// Points of one path under construction (all subpaths together).
constexpr int32_t kMaxPathPoints = 1 << 22;
// Vertices of a triangle mesh shading and patches of a patch mesh shading.
constexpr int32_t kMaxMeshVertices = 1 << 20;
constexpr int32_t kMaxMeshPatches = 1 << 18;
// Content interpreter: nesting of form XObjects and tiling-pattern cells, and of soft-mask
// groups (counted in the same depth); nested content runs (forms, cells, soft masks,
// appearances) of one interpreter, so that forms that draw each other many times over end
// (the busiest corpus page runs about 5500).
constexpr int kMaxFormDepth = 100;
// Type 3 glyph procedures that show text in a Type 3 font again, inside each other; deeper
// glyphs are skipped (they still advance).
constexpr int kMaxType3Depth = 8;
// Content bytes the Type 3 glyph procedures of one page may read together: devices that do
// not cache glyphs run a procedure for every character, and one procedure may be megabytes
// of data (the rest of the page's Type 3 glyphs are skipped; they still advance).
constexpr int64_t kMaxType3ProcBytesPerPage = int64_t(32) << 20;
// Bytes of the bitmaps of one Type 3 glyph cache of the raster device; glyphs too large for
// it are drawn without the cache.
constexpr int64_t kMaxType3CacheBytes = int64_t(8) << 20;
constexpr int kMaxSoftMaskDepth = 20;
constexpr int32_t kMaxNestedContentRuns = 1 << 14;
// Operators (images count up to 1000) one interpreter runs, nested content included: the
// busiest corpus page runs about 180 000.
constexpr int64_t kMaxPageCommands = int64_t(1) << 26;
// Entries of a line dash array (every saved graphics state copies it); a longer one gives
// a solid line.
constexpr int kMaxLineDashEntries = 1024;
// Cells of one tiling-pattern fill; more (or a step too small to tile with) skips the fill.
constexpr double kMaxTilingCells = 1e6;
// Raster device: a tiling cell of at most this many device pixels is drawn once and copied
// for every tile; a larger one is drawn again for each tile. Tiles placed by one fill; the
// rest are dropped with a report.
constexpr int64_t kMaxTileCellPixels = 1000000;
constexpr int64_t kMaxTilesPerFill = 1000000;
// Filled pieces of the shadings of one page; past it, pieces are filled without further
// subdivision (the busiest corpus page fills about 600 000 at 72 dpi).
constexpr int32_t kMaxShadingPieces = 1 << 22;
// Form fields: levels of the field tree walked through Kids, and Parent links followed for
// an inherited field entry (a tree or chain that leads back to itself ends here).
constexpr int kMaxFieldTreeDepth = 64;
// Generated field appearances: bytes of a field value laid out (the rest is dropped), and
// bytes of one appearance stream (lines and options past it are left out).
constexpr int32_t kMaxFieldTextBytes = 1 << 20;
constexpr int32_t kMaxFieldAppearanceBytes = 1 << 24;
// Nesting of configuration files through include.
constexpr int kMaxConfigIncludeDepth = 16;

// CMaps and ToUnicode CMaps: usecmap nesting (a map that uses itself stops here), levels of
// one CMap's 256-way code tree (2 KiB each), and mappings one ToUnicode parse applies (its
// ranges can repeat without end).
constexpr int kMaxUseCMapDepth = 8;
constexpr int32_t kMaxCMapLevels = 16384;
constexpr int64_t kMaxToUnicodeMappings = int64_t(1) << 20;
// Fonts: bytes of a ToUnicode stream, and CIDs of a CIDToGIDMap stream (CIDs are 16-bit).
constexpr int64_t kMaxToUnicodeStreamBytes = int64_t(16) << 20;
constexpr int32_t kMaxCidToGidEntries = 65536;

// Rendering speed and hostile pages: decoded bytes of one object stream held in memory
// (its objects are parsed from them on demand); different messages reported for one page
// (each is reported once; past this many the rest are left out).
constexpr int64_t kMaxObjectStreamBytes = int64_t(1) << 28;
constexpr int64_t kMaxDistinctMessages = 4096;
// JPEG 2000: samples of an image (all components) that may be decoded, and the memory a
// stream may then hold per sample beyond limits::kCodecMemoryBudget (coefficients and the
// work of code-block decoding; allocations stay fallible).
constexpr int64_t kMaxJPXSamples = int64_t(1) << 28;
constexpr int64_t kJPXBudgetBytesPerSample = 8;
// GDI output device: dirty rectangles of one page kept apart; past it they become one
// rectangle, their union (each new one costs a pass over the list).
constexpr int32_t kMaxDirtyRects = 256;

// Page tree: pages in the page table, and nodes walked (a node that Kids list more than once
// is walked again at each place, so a small file can declare 2^64 pages).
constexpr int32_t kMaxPages = 1 << 18;
constexpr int32_t kMaxPageTreeNodes = 1 << 20;

// Form templates, edit masks and calculation scripts: bytes of a regular expression that
// is converted into a mask, digits of one repetition count in it, and bytes of a mask;
// box coordinates of a field (points) and its font and shrink sizes; seconds a calculation
// script may run, bytes of its answer on standard output, and bytes of its standard error
// that are kept (the rest is read and dropped).
constexpr int32_t kMaxRegexBytes = 4096;
constexpr int kMaxRegexCountDigits = 4;
constexpr int32_t kMaxMaskBytes = 4096;
constexpr double kMaxFieldCoordinate = 14400.0;
constexpr int32_t kMinFieldFontSize = 1;
constexpr int32_t kMaxFieldFontSize = 1000;
constexpr int32_t kMaxFieldShrinkSize = 1000;
constexpr int kScriptRunSeconds = 30;
constexpr int64_t kMaxScriptOutputBytes = int64_t(16) << 20;
constexpr int64_t kMaxScriptErrorBytes = int64_t(64) << 10;

// Editable object model (pdfwriter/): the decoded bytes of one stream held in memory (a
// Flate stream that inflates to more keeps its stored bytes), and the characters of one
// number token.
constexpr int64_t kMaxObjectModelStreamBytes = int64_t(256) << 20;
constexpr int kMaxNumberTokenBytes = 64;
// Bytes the object model may read for one document's objects (parsing them, searching for
// "endstream", loading stream data): this many times the file's size, and at least the
// floor. Objects that refer to one big object many times stop here instead of being read
// over and over.
constexpr int64_t kObjectModelReadFactor = 16;
constexpr int64_t kMinObjectModelReadBytes = int64_t(16) << 20;

// Page text model of the text output device (text extraction and search): characters
// farther than this from the page origin on either axis are dropped like off-page ones
// (the baseline buckets span the spread of the baselines); characters one page keeps
// (later ones are dropped); word examinations of the grouping of one page's words into
// blocks and lines (past it, each word left becomes a block and a line of its own, so
// that a page of millions of glyphs ends in seconds).
constexpr double kMaxTextCoordinate = 1048576.0;  // 2^20 points
constexpr int64_t kMaxTextPageChars = int64_t(1) << 22;
constexpr int64_t kMaxTextCoalescingSteps = int64_t(1) << 27;

// Whole-file rewriters: decoded bytes of one stream that is re-encoded with Flate (a longer
// one is copied as stored, so a decompression bomb costs neither the time nor the memory).
constexpr int64_t kMaxRewriteDecodedStreamBytes = int64_t(256) << 20;

// Form export: bytes of an installed font file that the export measures or embeds (a
// larger file counts as not installed).
constexpr int64_t kMaxExportFontFileBytes = int64_t(64) << 20;

// Colour dropping: operands held for one content command (a longer run refuses the page,
// so no operand is silently dropped).
constexpr int32_t kMaxContentOperands = 1 << 16;

}  // namespace limits
