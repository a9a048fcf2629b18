// Document::CompactRewrite: the file rebuilt as one revision. Every object in use is read,
// renumbered 1 to n in the order of its old number (generation 0), stream data is copied
// byte for byte, and one classic table and trailer are written.
//
// Over a file the new bytes never overwrite the old ones: they go to a new file beside the
// document (a unique name, CREATE_NEW, the document's permissions and owner), which is
// flushed, opened as a Document and checked for the page count, and only then moved over
// the document's file (MoveFileExA, the folder flushed). A link is followed, so the file it
// names is the one replaced. Any failure before the move deletes the new file and leaves the
// document untouched. Over memory the bytes are checked the same way and copied in place.
#include <memory>
#include <random>

#include "pdfwriter/Document.h"
#include "pdfwriter/ObjectParser.h"
#include "platform/Files.h"

namespace PdfParser {

namespace {

constexpr int64_t kMaxTableOffset = 9999999999LL;

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string tableLine(int64_t offset) {
  char line[32];
  std::snprintf(line, sizeof line, "%010lld 00000 n\r\n", static_cast<long long>(offset));
  return line;
}

// A new file for the compacted bytes, in the folder of the file it will replace: "qvb",
// random hex digits, ".tmp".
plat::HANDLE createBeside(const std::string& target, std::string* name) {
  std::random_device seed;
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
  const std::string folder = folderOf(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    char part[32];
    std::snprintf(part, sizeof part, "qvb%012llx.tmp", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
    *name = folder + "/" + part;
    plat::HANDLE h = plat::CreateFileA(name->c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE, 0, nullptr,
                                       plat::CREATE_NEW, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != plat::INVALID_HANDLE_VALUE) return h;
    if (plat::GetLastError() != plat::ERROR_FILE_EXISTS) return plat::INVALID_HANDLE_VALUE;
  }
  return plat::INVALID_HANDLE_VALUE;
}

// Deletes the new file unless it was moved into place.
class NewFile {
 public:
  ~NewFile() {
    if (handle != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(handle);
    if (!name.empty()) plat::DeleteFileA(name.c_str());
  }
  plat::HANDLE handle = plat::INVALID_HANDLE_VALUE;
  std::string name;
};

std::string lastErrorText() { return FileErrorText(plat::GetLastError()); }

}  // namespace

bool Document::RenumberReferences(Object* object, const std::vector<int>& renumber) {
  if (!object) return true;
  if (object->objectNumber != 0) {
    const int n = object->objectNumber;
    if (n < 0 || n >= static_cast<int>(renumber.size()) || renumber[n] == 0) return false;
    object->objectNumber = renumber[n];
    object->generation = 0;
  }
  if (Dictionary* d = object->Kind() == ObjectKind::Dictionary || object->Kind() == ObjectKind::Stream
                          ? static_cast<Dictionary*>(object)
                          : nullptr) {
    for (auto& e : d->entries) {
      if (!RenumberReferences(e.second, renumber)) return false;
    }
  } else if (Array* a = AsArray(object)) {
    for (Object* item : a->items) {
      if (!RenumberReferences(item, renumber)) return false;
    }
  }
  return true;
}

bool Document::WriteCompacted(BaseIO& out) {
  failure_.clear();
  if (!IsOpen()) return Refuse("The document is not open.");
  const std::vector<XrefEntry>& entries = xref->entries;
  std::vector<int> renumber(entries.size(), 0);
  std::vector<std::unique_ptr<Object>> objects;
  for (size_t number = 0; number < entries.size(); ++number) {
    const XrefEntry& entry = entries[number];
    if (entry.free) continue;
    std::string error;
    std::unique_ptr<Object> o;
    const std::string mismatch =
        "Object " + std::to_string(number) + " is not at the offset its cross reference entry gives.";
    if (!HeaderAt(*io, entry.offset, static_cast<int>(number), entry.generation)) return Refuse(mismatch);
    if (io->Seek(entry.offset, kSeekStart) == entry.offset) o.reset(ParseObject(*io, &error, xref));
    if (!o) return Refuse("Object " + std::to_string(number) + " cannot be read: " + (error.empty() ? "it lies outside the file." : error));
    if (o->objectNumber != static_cast<int>(number) || o->generation != entry.generation) return Refuse(mismatch);
    o->generation = 0;
    objects.push_back(std::move(o));
    renumber[number] = static_cast<int>(objects.size());
  }
  for (auto& o : objects) {
    const int old = o->objectNumber;
    if (!RenumberReferences(o.get(), renumber)) {
      return Refuse("Object " + std::to_string(old) + " refers to an object that is not in use.");
    }
  }
  std::unique_ptr<Dictionary> tail(new Dictionary(*trailer));
  tail->Erase("/Prev");
  const int n = static_cast<int>(objects.size());
  if (tail->Get("/Size")) tail->Set("/Size", new Number(n + 1));
  if (!RenumberReferences(tail.get(), renumber)) return Refuse("The trailer refers to an object that is not in use.");

  const int64_t start = out.Seek(0, kSeekCurrent) < 0 ? 0 : out.Seek(0, kSeekCurrent);
  auto position = [&]() {
    const int64_t p = out.Seek(0, kSeekCurrent);
    return (p < 0 ? 0 : p) - start;
  };
  Put(out, "%PDF-" + std::to_string(majorVersion) + "." + std::to_string(minorVersion) + "\n%\xE2\xE3\xCF\xD3\r\n");
  std::vector<int64_t> offsets;
  offsets.reserve(objects.size());
  const int64_t fileSize = io->Size();
  for (auto& o : objects) {
    offsets.push_back(position());
    if (Stream* s = AsStream(o.get())) {
      if (s->dataLength < 0 || s->dataOffset < 0 || s->dataLength > fileSize - s->dataOffset) {
        return Refuse("The data of a stream lies outside the file.");
      }
      Put(out, std::to_string(s->objectNumber) + " 0 obj\r\n");
      Dictionary entriesOnly(*s);
      entriesOnly.Write(out);
      Put(out, "\r\nstream\r\n");
      io->Seek(s->dataOffset, kSeekStart);
      if (out.CopyFrom(*io, s->dataLength) != s->dataLength) return Refuse("The data of a stream could not be copied.");
      Put(out, "\r\nendstream\r\nendobj");
    } else {
      o->WriteTopLevel(out);
    }
    Put(out, "\r\n");
  }
  const int64_t table = position();
  if (table > kMaxTableOffset) return Refuse("The file is too large for a cross reference table.");
  Put(out, "xref\r\n0 " + std::to_string(n + 1) + "\r\n0000000000 65535 f\r\n");
  for (int64_t offset : offsets) Put(out, tableLine(offset));
  Put(out, "trailer\r\n");
  tail->Write(out);
  Put(out, "\r\nstartxref\r\n" + std::to_string(table) + "\r\n%%EOF");
  return true;
}

bool Document::CompactRewrite() {
  if (!Editable()) return false;
  FileIO* file = dynamic_cast<FileIO*>(io);
  if (file) {
    if (!file->IsOpen()) return Refuse("The document's file is not open.");
    return CompactInto(finalPathOf(*file), true);
  }
  MemoryIO rebuilt;
  rebuilt.Reserve(io->Size());
  if (!WriteCompacted(rebuilt)) return false;
  const int pages = PageCount();
  try {
    Document check(&rebuilt, -1);
    if (check.PageCount() != pages) return Refuse("The compacted document does not have the document's page count.");
  } catch (const std::string& message) {
    return Refuse("The compacted document does not open: " + message);
  }
  rebuilt.Seek(0, kSeekStart);
  io->Seek(0, kSeekStart);
  if (io->CopyFrom(rebuilt, rebuilt.Size()) != rebuilt.Size() || !io->Truncate()) {
    return Refuse("The compacted bytes could not be copied into place.");
  }
  try {
    Open(-1);
  } catch (const std::string& message) {
    Close();
    return Refuse("The compacted document could not be reopened: " + message);
  }
  return true;
}

bool Document::CompactRewriteTo(const char* target) {
  failure_.clear();
  if (!IsOpen()) return Refuse("The document is not open.");
  if (!target || !*target) return Refuse("No file to write was named.");
  return CompactInto(plat::existingFinalPath(target), false);
}

std::string Document::finalPathOf(FileIO& file) {
  std::string out(plat::GetFinalPathNameByHandleA(file.Handle(), nullptr, 0, plat::FILE_NAME_NORMALIZED), '\0');
  const plat::DWORD n =
      out.empty() ? 0 : plat::GetFinalPathNameByHandleA(file.Handle(), &out[0], static_cast<plat::DWORD>(out.size()), 0);
  if (n == 0 || n >= out.size()) return plat::existingFinalPath(file.Path());
  out.resize(n);
  return out;
}

bool Document::CompactInto(const std::string& target, bool replacingOwnFile) {
  MemoryIO rebuilt;
  rebuilt.Reserve(io->Size());
  if (!WriteCompacted(rebuilt)) return false;
  const int pages = PageCount();

  NewFile made;
  made.handle = createBeside(target, &made.name);
  if (made.handle == plat::INVALID_HANDLE_VALUE) {
    made.name.clear();
    return Refuse("The new file could not be made beside " + target + ". " + lastErrorText());
  }
  // It takes the place of the target, so it takes its permissions and owner first.
  if (!plat::copyFilePermissions(target.c_str(), made.handle) && plat::GetLastError() != plat::ERROR_FILE_NOT_FOUND) {
    return Refuse("The new file could not take the permissions of " + target + ". " + lastErrorText());
  }
  for (int64_t done = 0; done < rebuilt.Size();) {
    const int64_t ask = std::min<int64_t>(rebuilt.Size() - done, int64_t(1) << 30);
    plat::DWORD put = 0;
    if (!plat::WriteFile(made.handle, rebuilt.Data() + done, static_cast<plat::DWORD>(ask), &put, nullptr)) {
      return Refuse("Writing the compacted file failed. " + lastErrorText());
    }
    if (put != ask) return Refuse("Writing the compacted file failed. " + FileErrorText(plat::ERROR_WRITE_FAULT));
    done += put;
  }
  if (!plat::FlushFileBuffers(made.handle)) return Refuse("Flushing the compacted file failed. " + lastErrorText());
  plat::HANDLE written = made.handle;
  made.handle = plat::INVALID_HANDLE_VALUE;
  if (!plat::CloseHandle(written)) return Refuse("Closing the compacted file failed. " + lastErrorText());

  // The new file must open as a document with the same pages before it replaces anything.
  try {
    FileIO check(made.name.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ);
    Document reopened(&check, -1);
    if (reopened.PageCount() != pages) return Refuse("The compacted file does not have the document's page count.");
  } catch (const std::string& message) {
    return Refuse("The compacted file does not open: " + message);
  }

  FileIO* file = replacingOwnFile ? dynamic_cast<FileIO*>(io) : nullptr;
  std::string ownName;
  plat::DWORD access = 0, share = 0;
  if (file) {
    ownName = file->Path();
    access = file->Access();
    share = file->Share();
    file->Close();
  }
  if (!plat::MoveFileExA(made.name.c_str(), target.c_str(), plat::MOVEFILE_REPLACE_EXISTING | plat::MOVEFILE_WRITE_THROUGH)) {
    const plat::DWORD error = plat::GetLastError();
    // A move whose folder could not be flushed has still been made.
    if (plat::DeleteFileA(made.name.c_str()) || plat::GetLastError() != plat::ERROR_FILE_NOT_FOUND) {
      made.name.clear();
      if (file && file->Open(ownName.c_str(), access, share) != 0) Close();
      return Refuse("Moving the compacted file over " + target + " failed. " + FileErrorText(error));
    }
  }
  made.name.clear();  // it is the target now
  if (!file) return true;
  // The document reads the new file from now on. The file is compacted whatever follows,
  // so the result stays true; a document that cannot reopen is closed, with the reason.
  if (file->Open(ownName.c_str(), access, share) != 0) {
    Close();
    failure_ = "The compacted file could not be reopened. " + FileErrorText(file->LastError());
    return true;
  }
  try {
    Open(-1);
  } catch (const std::string& message) {
    Close();
    failure_ = "The compacted file could not be reopened: " + message;
  }
  return true;
}

}  // namespace PdfParser
