// The editing exports: in-place edits of the file behind a document handle (the engine
// document closed, the file edited or rewritten, the document opened again under the same
// entry) and the copy of a document's bytes to another file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/LibraryLock.h"
#include "pdfwriter/EditFile.h"
#include "pdfwriter/RewriteFile.h"
#include "platform/Files.h"
#include "reader/EngineDocument.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"

namespace {

// The library lock around an editor and the closing of its file.
class LibraryEditLock : public PdfParser::EditLock {
 public:
  void Enter() override { LibraryLock::enter(); }
  void Leave() override { LibraryLock::leave(); }
};

// Whether the entry's document is one the exports may work on: it opened, and has its
// catalog and cross-reference table.
bool usable(const DocEntry& entry) {
  const EngineDocument* d = entry.document;
  return d && d->ok && d->catalog && d->xref;
}

bool encrypted(const DocEntry& entry) {
  PdfValue& trailer = entry.document->xref->trailer;
  return entry.document->xref->encrypted || (trailer.isDict() && trailer.dictValue()->hasKey("Encrypt"));
}

// Opens the entry's file again with its passwords and sharing mode, in place of the
// document the edit closed. True when the new document is usable.
bool reopen(DocEntry& entry, const std::string& fileName) {
  EngineDocument* rebuilt = nullptr;
  try {
    PasswordCopy owner(entry.ownerPassword.c_str()), user(entry.userPassword.c_str());
    rebuilt = new EngineDocument(new ByteString(fileName.c_str()), owner.get(), user.get(), nullptr, entry.shareMode);
  } catch (...) {
    rebuilt = nullptr;
  }
  if (!rebuilt) {
    // No memory for even a failed document: an empty one keeps the entry's promise of a
    // document that answers "not ok".
    try {
      rebuilt = new EngineDocument(new ByteString(""), nullptr, nullptr, nullptr, plat::_SH_DENYNO);
    } catch (...) {
      return false;
    }
  }
  entry.replaceDocument(rebuilt);
  return usable(entry);
}

// The pattern of every in-place edit: checks, close, edit, reopen. edit runs with the kept
// file name while no engine document reads the file, and fills why when it fails. A false
// answer always comes with its reason reported last (reportError, after the messages the
// reopening may bring), so a host's error hook learns why the edit did not happen.
// encryptedText is the refusal of an encrypted document, in the words of the editor or
// rewriter that would refuse it.
template <typename Edit>
bool editInPlace(unsigned long handle, const char* encryptedText, Edit edit) {
  std::string why;
  bool ok = false;
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry) {
      why = "No document is open under this handle.";
    } else if (!usable(*entry)) {
      why = "The document did not open properly.";
    } else if (entry->memoryStream || !entry->document->fileName) {
      // A memory document has no file to edit; an encrypted one is never rewritten in clear.
      why = "A document opened from memory has no file to edit.";
    } else if (encrypted(*entry)) {
      why = encryptedText;
    } else {
      const std::string fileName(entry->document->fileName->data(),
                                 static_cast<size_t>(entry->document->fileName->length()));
      delete entry->document;
      entry->document = nullptr;
      try {
        ok = edit(fileName, &why);
      } catch (const std::bad_alloc&) {
        ok = false;
        why = "Out of memory.";
      } catch (...) {
        ok = false;
      }
      if (!ok && why.empty()) why = "The edit failed.";
      if (!reopen(*entry, fileName) && ok) {
        ok = false;
        why = "The edited file does not open again.";
      }
    }
  } catch (...) {
    ok = false;
    if (why.empty()) why = "The edit failed.";
  }
  if (!ok) reportError(-1, "%s", why.c_str());
  return ok;
}

bool editThroughModel(unsigned long handle, const PdfParser::Editor& editor) {
  return editInPlace(handle, "Document is encrypted.", [&](const std::string& fileName, std::string* why) {
    LibraryEditLock lock;
    return PdfParser::EditFile(fileName.c_str(), editor, why, &lock);
  });
}

template <typename Rewrite>
bool rewriteWhole(unsigned long handle, Rewrite rewrite) {
  return editInPlace(handle, "the document is encrypted", [&](const std::string& fileName, std::string* why) {
    LibraryLock::Guard hold;
    RewriteReport report;
    const bool ok = rewrite(fileName.c_str(), &report);
    if (!ok) *why = report.message;
    return ok;
  });
}

// Every byte of the document, from the first byte of its file or buffer, into memory that
// may be refused (then false).
bool readWholeDocument(EngineDocument* document, std::vector<unsigned char>* bytes) {
  BaseStream* stream = document->stream;
  if (!stream) return false;
  PdfValue none;
  none.makeNull();
  std::unique_ptr<Stream> whole(stream->makeSubStream(0, false, 0, none));
  if (!whole) return false;
  whole->rewind();
  unsigned char block[65536];
  bool ok = true;
  try {
    for (int n; (n = whole->readBlock(block, sizeof block)) > 0;) bytes->insert(bytes->end(), block, block + n);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  whole->finish();
  return ok;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside target, by a name no other file has; INVALID_HANDLE_VALUE when none
// can be made.
plat::HANDLE createBeside(const std::string& target, std::string* name) {
  static uint32_t counter = 0;
  const std::string folder = folderOf(target);
  uint64_t seed = static_cast<uint64_t>(plat::currentTimeSeconds()) * 2654435761u ^ reinterpret_cast<uintptr_t>(name);
  for (int attempt = 0; attempt < 64; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL + ++counter;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(seed));
    *name = folder + "/.qvb" + std::string(suffix, 12) + ".tmp";
    plat::HANDLE h = plat::CreateFileA(name->c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_NEW, 0, nullptr);
    if (h != plat::INVALID_HANDLE_VALUE) return h;
    if (plat::GetLastError() != plat::ERROR_FILE_EXISTS) break;
  }
  return plat::INVALID_HANDLE_VALUE;
}

bool writeAll(plat::HANDLE file, const std::vector<unsigned char>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    const plat::DWORD chunk = static_cast<plat::DWORD>(left > (1u << 30) ? (1u << 30) : left);
    plat::DWORD written = 0;
    if (!plat::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written != chunk) return false;
    done += chunk;
  }
  return true;
}

}  // namespace

namespace QVBVorn {

bool SetInfoString(unsigned long handle, const char* key, int length, const char* value) {
  return editThroughModel(handle, [&](PdfParser::Document& d) { return d.SetInfoEntry(key, value, length); });
}

bool SetCatalogValue(unsigned long handle, const char* key, int length, const void* value) {
  return editThroughModel(handle, [&](PdfParser::Document& d) { return d.SetCatalogEntry(key, value, length); });
}

bool SetAnnotation(unsigned long handle, long page, int length, const char* text, bool open) {
  if (page < 1 || page > INT32_MAX) {
    reportError(-1, "Page %ld is not a page number.", page);
    return false;
  }
  return editThroughModel(handle, [&](PdfParser::Document& d) {
    return d.SetTextAnnotation(static_cast<int>(page), text, length, open);
  });
}

bool DuplicatePagePDF(unsigned long handle, long page, long) {
  if (page < 1 || page > INT32_MAX) {
    reportError(-1, "Page %ld is not a page number.", page);
    return false;
  }
  return editThroughModel(handle, [&](PdfParser::Document& d) { return d.DuplicatePage(static_cast<int>(page)); });
}

bool CompactPDF(unsigned long handle) {
  return editThroughModel(handle, [](PdfParser::Document& d) { return d.CompactRewrite(); });
}

bool Compact(unsigned long handle) {
  return rewriteWhole(handle, [](const char* name, RewriteReport* report) { return compactFile(name, report); });
}

bool EmbedBase14Fonts(unsigned long handle) {
  return rewriteWhole(handle,
                      [](const char* name, RewriteReport* report) { return embedNonEmbeddedFonts(name, report); });
}

bool CopyPDF(unsigned long handle, const char* path, bool failIfExists) {
  // Each refusal reports its reason, as the in-place edits do.
  auto refuse = [](const char* why) {
    reportError(-1, "%s", why);
    return false;
  };
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry) return refuse("No document is open under this handle.");
    if (!usable(*entry)) return refuse("The document did not open properly.");
    if (!path || !*path) return refuse("No file name was given for the copy.");
    EngineDocument* document = entry->document;
    // The document's own file is never its copy's target (the copy would replace what it
    // copies, and the document reads it).
    if (document->fileName && !entry->memoryStream && plat::sameFile(document->fileName->data(), path)) {
      return refuse("The copy would replace the document's own file.");
    }
    const std::string target = plat::finalPathOf(path);
    if (failIfExists && plat::fileExists(target.c_str())) return refuse("The file for the copy exists already.");
    std::vector<unsigned char> bytes;
    if (!readWholeDocument(document, &bytes)) return refuse("The document's bytes cannot be read.");

    std::string temp;
    plat::HANDLE file = createBeside(target, &temp);
    if (file == plat::INVALID_HANDLE_VALUE) return refuse("No new file can be created beside the copy's place.");
    bool ok = writeAll(file, bytes) && plat::FlushFileBuffers(file);
    if (!plat::CloseHandle(file)) ok = false;
    if (!ok) {
      plat::DeleteFileA(temp.c_str());
      return refuse("The copy cannot be written.");
    }
    plat::adoptFileMode(plat::fileExists(target.c_str()) ? target.c_str() : nullptr, temp.c_str());
    // Published whole or not at all; with failIfExists a file made meanwhile stays.
    if (!plat::MoveFileExA(temp.c_str(), target.c_str(), failIfExists ? 0 : plat::MOVEFILE_REPLACE_EXISTING)) {
      plat::DeleteFileA(temp.c_str());
      return refuse("The copy cannot be moved into its place.");
    }
    return true;
  } catch (...) {
    return refuse("The copy failed.");
  }
}

}  // namespace QVBVorn
