// File and path helpers of the engine: home folder, folder part of a path, joining a folder
// and a name into a full path, reading a text line with any line ending, temporary files,
// and the byte-writer callback used by the font converters and the output devices.
#pragma once
#include <cstdio>
#include <memory>

class ByteString;

// A new string with HOME, or "." when it is not set.
ByteString* homeDirectory();

// A new string with the folder part of a path: before the last "/", else before the last
// backslash, else up to and including the last ":", else empty.
ByteString* directoryOfPath(const char* path);

// Replaces folder, in place, with the full path of folder + "/" + name; returns folder.
ByteString* joinPath(ByteString* folder, const char* name);

// Reads one line with its ending (LF, CR or CR LF) into buffer (at most size - 1 bytes and a
// NUL). Null when nothing could be read.
char* readTextLine(char* buffer, int size, FILE* file);

// readTextLine over a file read in large blocks: the same lines, without a locked character
// read per byte. For whole data files read from start to end.
class TextLineReader {
 public:
  explicit TextLineReader(FILE* file) : file_(file), block_(new char[kBlock]) {}
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;
  char* next(char* buffer, int size);
  // The same line as next, without its NUL: *line points at its bytes, inside the reader's
  // block when the line lies there whole (valid until the next call), else copied into
  // buffer. The line's length, 0 at the end.
  int nextSpan(char* buffer, int size, const char** line);

 private:
  int nextInto(char* buffer, int size);
  int peek();
  bool fill();

  static constexpr int kBlock = 65536;
  FILE* file_;
  std::unique_ptr<char[]> block_;
  int pos_ = 0, end_ = 0;
};

// Creates a new file exclusively (mode 0600) named TEMPDIR/x<time + i><extension> for the
// first i from 0 to 999 whose name is free, in the folder of TEMP, else TMPDIR, else /tmp.
// On success the caller owns the name and the open file.
bool createTempFile(ByteString** name, FILE** file, const char* mode, const char* extension);

// Writes length bytes to an open file (a FILE* passed as the stream). A short or failed
// write sets the file's error indicator, which callers check with ferror before they take
// the output as complete.
void writeBytesToFile(void* stream, const char* bytes, int length);
