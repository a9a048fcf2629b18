/*
 * Ties a font program's name, identity and optional disk cleanup to one reference-counted object.
 */
#include "raster/SplashFontFile.h"

#include "foundation/ByteString.h"
#include "platform/Files.h"
#include "raster/SplashFontFileID.h"

SplashFontFile::SplashFontFile(SplashFontFileID* id, const char* fileName, bool deleteFile)
    : id_(id), fileName_(new ByteString(fileName)), deleteFile_(deleteFile) {}

SplashFontFile::~SplashFontFile() {
  if (deleteFile_) plat::removeFile(fileName_->text());
  delete fileName_;
  delete id_;
}

void SplashFontFile::release() {
  // The count starts at 0, so a release without a retain also deletes.
  if (--refCount_ <= 0) delete this;
}
