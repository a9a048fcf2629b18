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
// Depth of the page tree.
constexpr int kMaxPageTreeDepth = 64;
// Cross-reference sections followed through Prev and XRefStm.
constexpr int kMaxXrefSections = 4096;
// Objects a cross-reference table may declare (xref Size, object numbers in the repair scan).
constexpr int32_t kMaxObjects = 8 * 1000 * 1000;
// Objects an object stream may declare (N).
constexpr int32_t kMaxObjectStreamObjects = 1000 * 1000;
// Length of one string or name token in the lexer.
constexpr int32_t kMaxTokenLength = 64 * 1024 * 1024;
// Outline entries visited.
constexpr int kMaxOutlineItems = 1000 * 1000;

// Bytes of one predictor row (Columns x Colors x BitsPerComponent / 8, computed in 64 bits);
// a larger row drops the predictor.
constexpr int64_t kMaxPredictorRowBytes = int64_t(1) << 24;
// Samples of one image row unpacked by the image sample reader (Width x components).
constexpr int64_t kMaxImageRowSamples = int64_t(1) << 26;

// Per-stream live memory of a codec.
constexpr int64_t kCodecMemoryBudget = int64_t(256) << 20;

}  // namespace limits
