#include "raster/SplashFTFontFile.h"

#include <algorithm>
#include <cstring>

#include "fontfile/FoFiTrueType.h"
#include "foundation/Memory.h"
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
  file->program_ = std::move(*program);
  return file;
}

SplashFTFontFile* SplashFTFontFile::fromProgram(SplashFTLibrary* library, SplashFontFileID* id,
                                                SplashFontProgram* program, uint16_t* codeToGid, int mapLength,
                                                bool trueType) {
  FT_Face face = openFace(library, *program);
  if (!face) return nullptr;
  SplashFTFontFile* file = new SplashFTFontFile(library, id, "", false, face, codeToGid, mapLength, trueType);
  file->program_ = std::move(*program);
  return file;
}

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
  FT_Face face = openFace(library, fileName);
  if (!face) return nullptr;
  return new SplashFTFontFile(library, id, fileName, deleteFile, face, codeToGid, mapLength,
                              true);
}

SplashFTFontFile* SplashFTFontFile::fromTrueTypePieces(SplashFTLibrary* library, SplashFontFileID* id,
                                                       std::unique_ptr<SplashFontPieces>* pieces,
                                                       uint16_t* codeToGid, int mapLength) {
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

SplashFontPieces::SplashFontPieces(FoFiTrueType* source) : source_(source) {
  std::memset(&stream_, 0, sizeof stream_);
}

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
    p->pieces_.back().length += static_cast<uint64_t>(length);
  } else {
    p->pieces_.push_back({p->size_, static_cast<uint64_t>(length), nullptr, p->owned_.size()});
    p->owned_.insert(p->owned_.end(), bytes, bytes + length);
  }
  p->size_ += static_cast<uint64_t>(length);
}

bool SplashFontPieces::unchanged() const {
  return source_ && pieces_.size() == 1 && pieces_[0].block == source_->bytes() &&
         pieces_[0].length == static_cast<uint64_t>(source_->length());
}

unsigned long SplashFontPieces::read(unsigned long offset, unsigned char* buffer, unsigned long count) const {
  if (offset >= size_) return 0;
  // The last piece starting at or before offset.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), static_cast<uint64_t>(offset),
                             [](uint64_t off, const Piece& piece) { return off < piece.start; });
  size_t i = static_cast<size_t>(it - pieces_.begin()) - 1;
  unsigned long done = 0;
  uint64_t at = offset;
  while (done < count && i < pieces_.size()) {
    const Piece& piece = pieces_[i];
    const uint64_t within = at - piece.start;
    const uint64_t take = std::min<uint64_t>(piece.length - within, count - done);
    const unsigned char* from = piece.block ? piece.block + within : owned_.data() + piece.ownedAt + within;
    std::memcpy(buffer + done, from, static_cast<size_t>(take));
    done += static_cast<unsigned long>(take);
    at += take;
    ++i;
  }
  return done;
}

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

int SplashFTFontFile::glyphIndex(int code) const {
  if (code < 0) return -1;
  int gid = codeToGid_ && code < mapLength_ ? codeToGid_[code] : code;
  if (trueType_ && gid == 0) return -1;
  return gid;
}
