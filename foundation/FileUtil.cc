/*
 * Builds paths, reads text lines, creates temporary files and writes raw bytes. TextLineReader
 * serves lines from one block: nextSpan points into it when the line can be settled there, and
 * otherwise falls back to nextInto, the copying loop that next also uses. Both advance the same
 * pos_, so their calls can be mixed. The block is read ahead of the lines returned, so other reads
 * of the same FILE in between would miss bytes.
 */
#include "foundation/FileUtil.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ByteString.h"
#include "platform/Files.h"

ByteString* homeDirectory() {
  const char* home = plat::getEnvironmentVariable("HOME");
  return new ByteString(home ? home : ".");
}

// The separators are tried in order, not by position: "a/b\c" gives "a". A colon is kept, so
// "C:file" gives "C:", while "/file" gives an empty string.
ByteString* directoryOfPath(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash) return new ByteString(path, static_cast<int>(slash - path));
  const char* backslash = std::strrchr(path, '\\');
  if (backslash) return new ByteString(path, static_cast<int>(backslash - path));
  const char* colon = std::strrchr(path, ':');
  if (colon) return new ByteString(path, static_cast<int>(colon - path + 1));
  return new ByteString();
}

ByteString* joinPath(ByteString* folder, const char* name) {
  ByteString joined(*folder);
  joined.appendChar('/')->appendCString(name);
  // Size query first, then the real call: no fixed-size buffer, so long paths work.
  plat::DWORD needed = plat::GetFullPathNameA(joined.text(), 0, nullptr, nullptr);
  if (needed == 0) {
    *folder = joined;
    return folder;
  }
  std::vector<char> buf(needed);
  plat::DWORD n = plat::GetFullPathNameA(joined.text(), needed, buf.data(), nullptr);
  // On success the count leaves out the NUL that needed includes, so n >= needed means the path
  // did not fit; the plain joined path is then used.
  if (n == 0 || n >= needed) {
    *folder = joined;
    return folder;
  }
  folder->makeEmpty()->appendBytes(buf.data(), static_cast<int>(n));
  return folder;
}

char* readTextLine(char* buffer, int size, FILE* file) {
  if (size <= 1) return nullptr;
  int n = 0;
  while (n < size - 1) {
    int c = std::fgetc(file);
    if (c == EOF) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
    if (c == '\r') {
      int c2 = std::fgetc(file);
      // An LF that finds no room is pushed back like any other byte, and the next call starts with
      // it.
      if (c2 == '\n' && n < size - 1) {
        buffer[n++] = '\n';
      } else if (c2 != EOF) {
        std::ungetc(c2, file);
      }
      break;
    }
  }
  buffer[n] = '\0';
  return n ? buffer : nullptr;
}

bool TextLineReader::fill() {
  pos_ = 0;
  end_ = static_cast<int>(std::fread(block_.get(), 1, kBlock, file_));
  return end_ > 0;
}

int TextLineReader::peek() {
  if (pos_ >= end_ && !fill()) return EOF;
  // The cast keeps a 0xFF byte distinct from EOF.
  return static_cast<unsigned char>(block_[pos_]);
}

char* TextLineReader::next(char* buffer, int size) {
  if (size <= 1) return nullptr;
  const int n = nextInto(buffer, size);
  buffer[n] = '\0';
  return n ? buffer : nullptr;
}

int TextLineReader::nextSpan(char* buffer, int size, const char** line) {
  if (size <= 1) return 0;
  if (pos_ < end_) {
    const char* from = block_.get() + pos_;
    const int inBlock = end_ - pos_;
    const int room = std::min(inBlock, size - 1);
    int k = 0;
    while (k < room && from[k] != '\n' && from[k] != '\r') ++k;
    // Stays -1 when the block alone cannot settle the line; nothing is consumed then, and nextInto
    // starts again from the same pos_.
    int n = -1;
    if (k < room) {
      // With "abc\r\n" and size 10, k is 3, n becomes 4, and the LF makes it 5.
      n = k + 1;
      // A CR takes a following LF when there is room for it; a CR at the block's end needs
      // the next block for that look.
      if (from[k] == '\r' && n < size - 1) {
        if (n < inBlock) {
          if (from[n] == '\n') ++n;
        } else {
          n = -1;
        }
      }
    } else if (k == size - 1) {
      n = k;  // cut at the buffer's size, as next cuts it
    }
    if (n > 0) {
      pos_ += n;
      *line = from;
      return n;
    }
  }
  *line = buffer;
  return nextInto(buffer, size);
}

int TextLineReader::nextInto(char* buffer, int size) {
  // The rules of readTextLine, with a look at the next byte in place of ungetc; the bytes up
  // to a line end are copied from the block in one go.
  int n = 0;
  while (n < size - 1) {
    if (pos_ >= end_ && !fill()) break;
    const char* from = block_.get() + pos_;
    const int room = std::min(end_ - pos_, size - 1 - n);
    int k = 0;
    while (k < room && from[k] != '\n' && from[k] != '\r') ++k;
    std::memcpy(buffer + n, from, static_cast<size_t>(k));
    n += k;
    pos_ += k;
    // Either the block is used up or the buffer is full; the loop's own tests tell which.
    if (k == room) continue;
    // The byte is taken out first because peek may refill the block and reset pos_.
    const char c = block_[pos_++];
    buffer[n++] = c;
    if (c == '\r' && peek() == '\n' && n < size - 1) {
      ++pos_;
      buffer[n++] = '\n';
    }
    break;
  }
  return n;
}

bool createTempFile(ByteString** name, FILE** file, const char* mode, const char* extension) {
  std::string prefix = plat::temporaryFolder() + "/x";
  int32_t t = static_cast<int32_t>(static_cast<uint32_t>(plat::currentTimeSeconds()));
  for (int i = 0; i < 1000; ++i) {
    // Added as unsigned so that passing the largest int32 wraps instead of overflowing a signed
    // value.
    int32_t stamp = static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(i));
    ByteString* candidate = new ByteString(prefix.c_str());
    candidate->appendFormat("{0:d}", stamp);
    if (extension) candidate->appendCString(extension);
    plat::CreateResult result;
    FILE* f = plat::createNewFile(candidate->text(), mode, &result);
    if (f) {
      *name = candidate;
      *file = f;
      return true;
    }
    delete candidate;
    // Only a taken name is worth another try; any other failure ends the search.
    if (result != plat::CreateResult::Exists) return false;
  }
  return false;
}

void writeBytesToFile(void* stream, const char* bytes, int length) {
  // A negative length would turn into a huge size_t in the call below.
  if (length <= 0) return;
  std::fwrite(bytes, 1, static_cast<size_t>(length), static_cast<FILE*>(stream));
}
