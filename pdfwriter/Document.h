// Document: the editable view of one classic PDF file. It reads the header version, finds
// the last "startxref", reads the chain of classic cross-reference sections into an
// XrefTable, reads the newest trailer, checks /Root, /Pages and /Count, and hands out page
// dictionaries by number. The editors (one incremental update each) and the whole-file
// compaction are its members.
//
// A Document never owns its io: the caller builds the BaseIO, then the Document, and
// deletes them in the reverse order. Files with cross-reference streams, hybrid files
// (/XRefStm) and encrypted files are refused when opened.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pdfwriter/ByteIO.h"
#include "pdfwriter/ExportFontRegistry.h"
#include "pdfwriter/PdfObject.h"

namespace PdfParser {

struct XrefEntry {
  int64_t offset = 0;
  uint16_t generation = 0;
  uint16_t section = 0;  // index in sectionOffsets of the section that last wrote the entry
  bool free = false;
  // How often the object was loaded (LoadObject) since the document's objects were last
  // all dropped, up to 65535: more than once means a copy of it may be held twice.
  mutable uint16_t loads = 0;
};

class XrefTable {
 public:
  // Reads the section at the io's position and, through /Prev, the older ones. revision -1
  // reads every section; revision r >= 0 the document as it was after the r-th section
  // (0 the oldest). On a failure the io goes back where it was and the exception passes on.
  XrefTable(BaseIO& io, int revision);

  std::vector<XrefEntry> entries;
  std::deque<int64_t> sectionOffsets;  // the "xref" keywords, oldest first
  int64_t trailerOffset = 0;           // the "trailer" keyword of the section in use
  bool newest = true;                  // the sections in use end with the file's last one
  // What is left of the bytes the document's objects may be read with
  // (limits::kObjectModelReadFactor); loading objects through the table spends it.
  mutable int64_t readBudget = 0;
  // Sets readBudget for a file of fileSize bytes, as opening does.
  void ResetReadBudget(int64_t fileSize);

 private:
  void ReadSections(BaseIO& io, int revision);
};

class Document {
 public:
  // Opens the document (Open); any message thrown while opening passes out unchanged.
  Document(BaseIO* io, int revision);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // table: the cross-reference table of this io already read (and kept up to date by the
  // updates written since), taken over instead of reading the sections again.
  bool Open(int revision, std::unique_ptr<XrefTable> table = nullptr);
  // Loads page n (from 1) into pageCache[n - 1]; false when there is no such page.
  bool GetPage(int n);
  int PageCount() const { return static_cast<int>(pageCache.size()); }
  // The page dictionary after a successful GetPage.
  Dictionary* Page(int n) const { return pageCache[n - 1]; }

  // Editors: each appends one incremental update, or returns false with the file unchanged
  // (FailureMessage says why). Thrown messages (a key that is no name, an object that cannot
  // be read) leave them the same way, with the file unchanged.
  bool SetInfoEntry(const char* key, const char* value, int length);
  bool SetCatalogEntry(const char* key, const void* data, int length);
  bool SetTextAnnotation(int page, const char* text, int length, bool open);
  bool DuplicatePage(int page);
  // Page-content editors (DocumentContentEditors.cc), one update each over every page or
  // one page; true also when nothing needed changing.
  // Gives every page whose /Contents object an earlier page uses a copy of its own.
  bool UnshareContentStreams();
  // Joins the streams of every /Contents array of two or more into one new stream.
  bool MergeContentStreams();
  // Draws content on top of a page inside a restored graphics state, with the registry's
  // fonts of the faces named (created in this file the first time, their number stored in
  // the record) in the page's font resources.
  bool AddPageContent(int page, ExportFontRegistry* registry, const std::vector<std::string>* faces,
                      const char* content, int length);
  // Puts a watermark stream over (or under) a page's content, with the face's font and a
  // half-opaque graphics state /QVB_GS1 in the page's resources.
  bool AddWatermark(int page, ExportFontRegistry* registry, std::string face, const char* content, int length,
                    bool over);
  // Makes the bytes the page's only content stream (a page without /Contents keeps none).
  bool ReplacePageContent(int page, const char* content, int length);
  // The highest n of the font resources /QVB_Fn the page has (its own or inherited), 0 for
  // none, so that a second export numbers its fonts past them; -1 when the page is missing.
  int HighestExportFontNumber(int page);

  // Rebuilds the document's file (or memory) as one revision and reads it from then on;
  // see DocumentCompaction.cc. True once the file is replaced.
  bool CompactRewrite();
  // Writes the compacted document to another file (beside it, then moved over it); the
  // document's own file is not touched.
  bool CompactRewriteTo(const char* target);
  // Writes the compacted form of this document onto out (from its position); false with
  // FailureMessage when an object cannot be read or a reference leads nowhere.
  bool WriteCompacted(BaseIO& out);
  static bool RenumberReferences(Object* object, const std::vector<int>& renumber);

  const std::string& FailureMessage() const { return failure_; }
  bool IsOpen() const { return trailer != nullptr; }

  BaseIO* io;
  int16_t majorVersion = -1;
  int16_t minorVersion = -1;
  Dictionary* trailer = nullptr;
  XrefTable* xref = nullptr;
  std::vector<Dictionary*> pageCache;

 private:
  friend class UpdateWriter;
  // The walk to page n: the page-tree nodes from the root down (path) and the page.
  Dictionary* FindPage(int n, std::vector<Dictionary*>* path, std::string* why);
  // Resolves a slot through this document's table (messages thrown).
  bool Resolve(Object** slot, bool* freeEntry = nullptr);
  Dictionary* RootNode();
  bool Refuse(const std::string& message);
  // Whether an editor may change the file: the document is open at its newest revision (an
  // update to an earlier one would hide the later ones).
  bool Editable();
  void Close();
  // After an editor changed loaded objects: reads the document again, so that it shows the
  // file as it is, with or without the editor's update (the failure message is kept). After
  // an update that was written (committed), the table it brought up to date is kept, so a
  // run of updates does not read every earlier section again each time.
  void ReloadFromFile(bool committed = false);
  // One page edit (DocumentContentEditors.cc): step builds and writes its update.
  template <typename Step>
  bool runPageEdit(Step step);
  // Open's reading of the trailer and the page tree's root over the table in xref.
  void loadTrailerAndPages();
  // Open over a table kept from this document (the header is not read again).
  bool openWithTable(std::unique_ptr<XrefTable> table);
  bool CompactInto(const std::string& target, bool replacingOwnFile);
  static std::string finalPathOf(FileIO& file);

  std::string failure_;
  bool widthTables_ = false;
};

}  // namespace PdfParser
