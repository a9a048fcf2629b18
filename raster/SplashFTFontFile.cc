/*
 * Opens FreeType faces on font programs held in files, in memory or in pieces, and maps character
 * codes to glyph indices for the fonts scaled from them. Each factory opens its face first and
 * builds the object only on success; the object then takes over whatever FreeType goes on reading
 * from. That source must outlive the face, so the destructor closes the face in its body, before
 * members are destroyed. Two stream sources answer FreeType's read callback: one keeps a block of
 * the file, the other joins byte ranges.
 */
#include "raster/SplashFTFontFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fontfile/FoFiTrueType.h"
#include "foundation/Memory.h"
#include "platform/Files.h"
#include "raster/SplashFTFont.h"
#include "raster/SplashFTLibrary.h"

#include <utility>

namespace {
FT_Face openFace(SplashFTLibrary* library, const char* fileName) {
  FT_Face face;
  if (FT_New_Face(library->library(), fileName, 0, &face)) return nullptr;
  return face;
}

// A face reading the program's bytes in place: they must stay where they are while it lives
// (moving the vector keeps its block).
FT_Face openFace(SplashFTLibrary* library, const SplashFontProgram& program) {
  FT_Face face;
  // An empty program is turned away before its data pointer reaches FreeType.
  if (program.empty() || FT_New_Memory_Face(library->library(), program.data(),
                                            static_cast<FT_Long>(program.size()), 0, &face)) {
    return nullptr;
  }
  return face;
}

unsigned long readPieces(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  const SplashFontPieces* pieces = static_cast<const SplashFontPieces*>(stream->descriptor.pointer);
  // A count of 0 asks for a seek: 0 when the offset lies within the font.
  if (count == 0) return offset <= pieces->size() ? 0 : 1;
  return pieces->read(offset, buffer, count);
}

// Declared ahead because open stores it in the stream record, while its body needs the complete
// class.
unsigned long readFileBlocks(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count);
}  // namespace

// A font file FreeType reads through a stream of positioned reads, with one block kept: a
// mapped file would bring the pages around every glyph it touches into the process (some
// 64 KB a fault), about a quarter of each substituted font on a text page, where FreeType
// needs a few tables and the glyphs drawn.
class SplashFontFileReader {
 public:
  static std::unique_ptr<SplashFontFileReader> open(const char* fileName) {
    FILE* f = std::fopen(fileName, "rb");
    if (!f) return nullptr;
    // The reader owns the file from here on, so every early return below closes it.
    std::unique_ptr<SplashFontFileReader> reader(new SplashFontFileReader(f));
    if (std::fseek(f, 0, SEEK_END) != 0) return nullptr;
    const long size = std::ftell(f);
    // Also catches the -1 that ftell gives on failure. The upper bound keeps sizes and block
    // numbers within a 32-bit long.
    if (size <= 0 || size > 0x7FFFFFFF) return nullptr;
    reader->size_ = static_cast<unsigned long>(size);
    std::memset(&reader->stream_, 0, sizeof reader->stream_);
    reader->stream_.size = reader->size_;
    // The record points back at the reader that contains it. The reader lives on the heap, so
    // handing on the unique_ptr does not change this address.
    reader->stream_.descriptor.pointer = reader.get();
    reader->stream_.read = readFileBlocks;
    return reader;
  }
  ~SplashFontFileReader() { std::fclose(file_); }
  FT_Stream stream() { return &stream_; }

  // A request inside one block is served from the kept block, which is loaded if needed; one that
  // crosses a block boundary is read straight into the caller's buffer. Returns the bytes
  // delivered, fewer than asked at the end of the file.
  unsigned long read(unsigned long offset, unsigned char* buffer, unsigned long count) {
    // A count of 0 asks for a seek: 0 when the offset lies within the file.
    if (count == 0) return offset <= size_ ? 0 : 1;
    if (offset >= size_) return 0;
    // Cut to the file before the block numbers are worked out, so offset + count - 1 is the last
    // byte wanted and cannot overflow.
    count = std::min<unsigned long>(count, size_ - offset);
    const unsigned long first = offset / kBlock, last = (offset + count - 1) / kBlock;
    // Offset 4000 with count 200 touches blocks 0 and 1 and is read directly, leaving the kept
    // block alone. Offset 5000 with count 100 lies in block 1, at 904 within it.
    if (first != last) {
      const int64_t n = plat::readFileAt(file_, buffer, static_cast<int64_t>(count), offset);
      return n > 0 ? static_cast<unsigned long>(n) : 0;
    }
    if (static_cast<long>(first) != blockIndex_) {
      const int64_t n = plat::readFileAt(file_, block_, kBlock, first * kBlock);
      if (n <= 0) return 0;
      blockIndex_ = static_cast<long>(first);
      // May be less than kBlock, as for the last block of the file.
      blockLength_ = static_cast<unsigned long>(n);
    }
    const unsigned long within = offset - first * kBlock;
    // Checked before the subtraction below, which would wrap around in unsigned arithmetic.
    if (within >= blockLength_) return 0;
    const unsigned long n = std::min(count, blockLength_ - within);
    std::memcpy(buffer, block_ + within, n);
    return n;
  }

 private:
  static constexpr unsigned long kBlock = 4096;
  explicit SplashFontFileReader(FILE* file) : file_(file) {}
  FILE* file_;
  unsigned long size_ = 0;
  FT_StreamRec stream_;
  unsigned char block_[kBlock];
  // No block number is negative, so -1 makes the first small read load its block.
  long blockIndex_ = -1;
  unsigned long blockLength_ = 0;
};

namespace {
unsigned long readFileBlocks(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  return static_cast<SplashFontFileReader*>(stream->descriptor.pointer)->read(offset, buffer, count);
}

// Builds a table of 256 glyph indices by looking up each code's glyph name in the face. A code
// without a name gets 0, as does a name the face lacks. The SplashFTFontFile that receives the
// table frees it.
uint16_t* type1Map(FT_Face face, const char* const* encoding) {
  uint16_t* map = static_cast<uint16_t*>(memAllocN(256, sizeof(uint16_t)));
  for (int c = 0; c < 256; ++c) {
    map[c] = encoding && encoding[c]
                 ? static_cast<uint16_t>(FT_Get_Name_Index(face, const_cast<char*>(encoding[c])))
                 : 0;
  }
  return map;
}
}  // namespace

// The face must be open before the map can be made, since the names are looked up in it. Passing
// false for trueType lets glyphIndex return 0 for codes without a glyph instead of refusing them.
SplashFTFontFile* SplashFTFontFile::fromType1File(SplashFTLibrary* library, SplashFontFileID* id,
                                                  const char* fileName, bool deleteFile,
                                                  const char* const* encoding) {
  FT_Face face = openFace(library, fileName);
  if (!face) return nullptr;
  return new SplashFTFontFile(library, id, fileName, deleteFile, face, type1Map(face, encoding), 256, false);
}

SplashFTFontFile* SplashFTFontFile::fromType1Program(SplashFTLibrary* library, SplashFontFileID* id,
                                                     SplashFontProgram* program, const char* const* encoding) {
  FT_Face face = openFace(library, *program);
  if (!face) return nullptr;
  SplashFTFontFile* file = new SplashFTFontFile(library, id, "", false, face, type1Map(face, encoding), 256, false);
  // Moved only after the face is open: the bytes keep their address, so the face's pointers hold,
  // and on failure the program stays with the caller.
  file->program_ = std::move(*program);
  return file;
}

// On success the new object owns codeToGid and frees it with memFree; when null is returned the
// caller still owns it. The same holds for the other factories that take a map.
SplashFTFontFile* SplashFTFontFile::fromProgram(SplashFTLibrary* library, SplashFontFileID* id,
                                                SplashFontProgram* program, uint16_t* codeToGid, int mapLength,
                                                bool trueType) {
  FT_Face face = openFace(library, *program);
  if (!face) return nullptr;
  SplashFTFontFile* file = new SplashFTFontFile(library, id, "", false, face, codeToGid, mapLength, trueType);
  file->program_ = std::move(*program);
  return file;
}

// Glyph 0 is a valid answer here, as trueType is false, and codes past the end of the map are used
// as glyph indices themselves.
SplashFTFontFile* SplashFTFontFile::fromCidFile(SplashFTLibrary* library, SplashFontFileID* id,
                                                const char* fileName, bool deleteFile,
                                                uint16_t* codeToGid, int mapLength) {
  FT_Face face = openFace(library, fileName);
  if (!face) return nullptr;
  return new SplashFTFontFile(library, id, fileName, deleteFile, face, codeToGid, mapLength,
                              false);
}

SplashFTFontFile* SplashFTFontFile::fromTrueTypeFile(SplashFTLibrary* library,
                                                     SplashFontFileID* id, const char* fileName,
                                                     bool deleteFile, uint16_t* codeToGid,
                                                     int mapLength) {
  std::unique_ptr<SplashFontFileReader> reader = SplashFontFileReader::open(fileName);
  if (!reader) return nullptr;
  FT_Open_Args args;
  // Zeroing leaves the unused fields null; the flag below then makes FreeType read from the stream
  // and not from a path name.
  std::memset(&args, 0, sizeof args);
  args.flags = FT_OPEN_STREAM;
  args.stream = reader->stream();
  FT_Face face;
  // On failure the local reader closes the file as it goes out of scope.
  if (FT_Open_Face(library->library(), &args, 0, &face)) return nullptr;
  SplashFTFontFile* file = new SplashFTFontFile(library, id, fileName, deleteFile, face, codeToGid, mapLength,
                                                true);
  file->reader_ = std::move(reader);
  return file;
}

SplashFTFontFile* SplashFTFontFile::fromTrueTypePieces(SplashFTLibrary* library, SplashFontFileID* id,
                                                       std::unique_ptr<SplashFontPieces>* pieces,
                                                       uint16_t* codeToGid, int mapLength) {
  // Takes a pointer to the unique_ptr so that ownership moves only once the face is open; until
  // then a null return leaves the pieces with the caller. Empty fonts and those over 0x7FFFFFFF
  // bytes are refused.
  if (!*pieces || (*pieces)->size() == 0 || (*pieces)->size() > 0x7FFFFFFF) return nullptr;
  FT_Open_Args args;
  std::memset(&args, 0, sizeof args);
  args.flags = FT_OPEN_STREAM;
  args.stream = (*pieces)->stream();
  FT_Face face;
  if (FT_Open_Face(library->library(), &args, 0, &face)) return nullptr;
  SplashFTFontFile* file = new SplashFTFontFile(library, id, "", false, face, codeToGid, mapLength, true);
  file->pieces_ = std::move(*pieces);
  return file;
}

// Takes ownership of source, whose bytes the pieces may point into, so it is deleted only with
// this object.
SplashFontPieces::SplashFontPieces(FoFiTrueType* source) : source_(source) {
  std::memset(&stream_, 0, sizeof stream_);
}

// Rebuilds the record with the size collected so far, so call it after the last collect and not
// again while a face is reading through it.
FT_Stream SplashFontPieces::stream() {
  std::memset(&stream_, 0, sizeof stream_);
  stream_.size = static_cast<unsigned long>(size_);
  stream_.descriptor.pointer = this;
  stream_.read = readPieces;
  return &stream_;
}

SplashFontPieces::~SplashFontPieces() {
  delete source_;
}

// Output callback that appends a run of bytes to the font. Runs lying inside the source's own
// block are recorded by address without copying; others may not outlast the call, so they are
// copied into owned_.
void SplashFontPieces::collect(void* stream, const char* data, int length) {
  SplashFontPieces* p = static_cast<SplashFontPieces*>(stream);
  if (length <= 0) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* block = p->source_ ? p->source_->bytes() : nullptr;
  const bool inBlock = block && bytes >= block && bytes + length <= block + p->source_->length();
  if (inBlock) {
    p->pieces_.push_back({p->size_, static_cast<uint64_t>(length), bytes, 0});
  } else if (!p->pieces_.empty() && !p->pieces_.back().block) {
    // Copied bytes that follow copied bytes join their piece.
    p->owned_.insert(p->owned_.end(), bytes, bytes + length);
    // After 100 bytes from the block, copied runs of 12 and 4 bytes make one piece with start 100
    // and length 16, and size_ ends at 116.
    p->pieces_.back().length += static_cast<uint64_t>(length);
  } else {
    // Keeps an offset into owned_ rather than a pointer, because later insertions may move the
    // vector's storage.
    p->pieces_.push_back({p->size_, static_cast<uint64_t>(length), nullptr, p->owned_.size()});
    p->owned_.insert(p->owned_.end(), bytes, bytes + length);
  }
  p->size_ += static_cast<uint64_t>(length);
}

// True when the collected font is the source itself: a single piece that begins at the block's
// first byte and has its full length.
bool SplashFontPieces::unchanged() const {
  return source_ && pieces_.size() == 1 && pieces_[0].block == source_->bytes() &&
         pieces_[0].length == static_cast<uint64_t>(source_->length());
}

// Copies from as many pieces as the request spans and returns the bytes copied, fewer than count
// when the font ends first.
unsigned long SplashFontPieces::read(unsigned long offset, unsigned char* buffer, unsigned long count) const {
  if (offset >= size_) return 0;
  // The last piece starting at or before offset.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), static_cast<uint64_t>(offset),
                             [](uint64_t off, const Piece& piece) { return off < piece.start; });
  // Pieces start at 0 and follow each other without gaps, and offset is below size_, so there is
  // always one to step back to. With starts 0 and 100, offset 99 finds piece 0 and offset 100
  // finds piece 1.
  size_t i = static_cast<size_t>(it - pieces_.begin()) - 1;
  unsigned long done = 0;
  uint64_t at = offset;
  while (done < count && i < pieces_.size()) {
    const Piece& piece = pieces_[i];
    const uint64_t within = at - piece.start;
    // Only the first piece can be entered midway; after it, at equals the next piece's start. With
    // pieces of 100 and 16 bytes, reading 20 at offset 90 takes 10 from each.
    const uint64_t take = std::min<uint64_t>(piece.length - within, count - done);
    const unsigned char* from = piece.block ? piece.block + within : owned_.data() + piece.ownedAt + within;
    std::memcpy(buffer + done, from, static_cast<size_t>(take));
    done += static_cast<unsigned long>(take);
    at += take;
    ++i;
  }
  return done;
}

// Without a map the length is stored as 0, whatever was passed, and glyphIndex then uses each code
// as its glyph index.
SplashFTFontFile::SplashFTFontFile(SplashFTLibrary* library, SplashFontFileID* id,
                                   const char* fileName, bool deleteFile, FT_Face face,
                                   uint16_t* codeToGid, int mapLength, bool trueType)
    : SplashFontFile(id, fileName, deleteFile),
      library_(library),
      face_(face),
      codeToGid_(codeToGid),
      mapLength_(codeToGid ? mapLength : 0),
      trueType_(trueType) {}

SplashFTFontFile::~SplashFTFontFile() {
  // Sizes made for scaled fonts are freed with them; the face goes before the file part
  // may remove the file from disk.
  if (face_) FT_Done_Face(face_);
  memFree(codeToGid_);
}

SplashFont* SplashFTFontFile::createFont(const double* glyphMatrix, const double* textMatrix) {
  return SplashFTFont::create(this, glyphMatrix, textMatrix);
}

// Gives -1 for no glyph, which renderGlyph and glyphOutline treat as failure. With a map of 256
// entries, code 300 gives glyph 300. A code mapped to 0 gives -1 in a TrueType font and 0 in the
// others.
int SplashFTFontFile::glyphIndex(int code) const {
  if (code < 0) return -1;
  int gid = codeToGid_ && code < mapLength_ ? codeToGid_[code] : code;
  if (trueType_ && gid == 0) return -1;
  return gid;
}
