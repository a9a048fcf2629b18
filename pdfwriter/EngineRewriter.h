// EngineRewriter: rewrites a document that the engine has opened as one compact classic
// revision into a byte sink. Only the objects reachable from the trailer's Root and Info
// are kept, renumbered 1 to n in depth-first order of first reference; image streams,
// Flate streams and streams that do not decode cleanly keep their stored bytes, every
// other stream is decoded and compressed with Flate; one cross-reference table and a
// trailer with Root, Info and ID follow. Every value is printed by PdfValue::dump.
//
// The font pass (embedStandardFonts), run before write, gives every non-embedded simple
// font whose name maps to one of the 14 standard fonts a font descriptor, and where the
// engine settings name a TrueType display file for it, that file as FontFile2.
//
// Nothing here touches the disk but the display font files the font pass reads; the ends
// that write a file beside the document and move it over it are in RewriteFile.h.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reader/PdfValue.h"

class EngineDocument;
class PdfDict;
class XrefResolver;

// Why a rewrite did not happen (none when it did).
enum class RewriteRefusal : int32_t {
  none = 0,
  notOpen = 1,           // the engine did not open the document
  encrypted = 2,         // the trailer has Encrypt
  unreadableObject = 3,  // a reachable object in use cannot be read, or holds tokens that are no value
  noCatalog = 4,         // the Root is no dictionary
  tooLarge = 5,          // offsets or lengths beyond what a classic table holds
  writeFailed = 6,       // the sink refused bytes
  compressFailed = 7,    // zlib failed
  fileFailed = 8,        // the new file could not be made, flushed or moved (RewriteFile)
  checkFailed = 9,       // the new file did not reopen with the same pages (RewriteFile)
  noPages = 10,          // the engine finds no page
};

// A short fixed name of a refusal ("encrypted", "unreadable-object"...), for counts.
const char* rewriteRefusalName(RewriteRefusal refusal);

struct EngineRewriteStats {
  int32_t objectsWritten = 0;
  int32_t streamsReencoded = 0;
  // Streams copied with their stored bytes: images, Flate, other codecs, and those below.
  int32_t streamsStored = 0;
  // Streams stored because decoding them reported an error or ran past the size limit.
  int32_t streamsUndecodable = 0;
  // References to free or undefined objects, written as null.
  int32_t nullReferences = 0;
  int32_t descriptorsAdded = 0;
  int32_t fontsEmbedded = 0;
  // Font programs embedded (one per display file, however many fonts share it).
  int32_t fontProgramsEmbedded = 0;
};

class EngineRewriter {
 public:
  // The document stays the caller's and must stay open while the rewriter lives.
  explicit EngineRewriter(EngineDocument* doc);
  ~EngineRewriter();
  EngineRewriter(const EngineRewriter&) = delete;
  EngineRewriter& operator=(const EngineRewriter&) = delete;

  // Whether the document can be rewritten at all (it opened, it is not encrypted); false
  // with refusal() set. The other calls check it too.
  bool checkDocument();

  // The font pass over every page's fonts (the page's resources, inherited ones included,
  // and those of the forms they draw). Fonts that lack a piece keep what the pass gave
  // them; false only when the document is refused (see refusal()).
  bool embedStandardFonts();

  // Writes the whole new file to out (positioned at its start); false with refusal() and
  // message() set when the document is refused or a write fails. Run once.
  bool write(FILE* out);

  RewriteRefusal refusal() const { return refusal_; }
  const std::string& message() const { return message_; }
  const EngineRewriteStats& stats() const { return stats_; }

 private:
  // An object of the old file (or one the rewrite adds) as the rewrite holds it.
  struct Held {
    PdfValue value;
    int32_t gen = 0;
    // The value is the rewrite's own (a fetch from an object stream shares its containers
    // with the resolver's cache, so it is copied before the font pass changes it).
    bool owned = false;
  };
  // Per object number: the new number (0 none yet) and the generation it was taken with.
  struct Slot {
    int32_t newNumber = 0;
    int32_t gen = 0;
  };

  void refuse(RewriteRefusal why, const std::string& text);
  // Whether (num, gen) names an object in use (not free, defined, generation matching).
  bool inUse(int32_t num, int32_t gen) const;
  // The held object for a reference in use, fetched at the first call; null for a
  // reference to a free or undefined object, for structure streams of the old file
  // (object and cross-reference streams), and for an object that cannot be read (which
  // also refuses the rewrite when mustRead is set).
  Held* hold(int32_t num, int32_t gen, bool mustRead);
  bool storedAsNull(int32_t num, int32_t gen);
  void prefetchObjectStream(int32_t num);
  int32_t addObject(const PdfValue& value);

  // Numbering: every object reachable from the value gets the next number, depth first in
  // the order of first reference, by an explicit work stack.
  bool collectReferencedObjects(const PdfValue& start);
  bool numberReference(int32_t num, int32_t gen, std::vector<struct WalkFrame>* stack);
  // A copy of the value whose references carry the new numbers (null for references to
  // objects that are not written); values with no written form become null.
  void walkDictionaryReferences(const PdfValue& source, PdfValue* out, int depth);
  int32_t newNumberOf(const PdfValue& ref) const;

  bool writeObject(FILE* out, const Held& object);
  bool writeStream(FILE* out, const PdfValue& value);
  bool writeStoredStream(FILE* out, const PdfValue& value);
  bool writeStreamDict(FILE* out, PdfDict* dict, bool reencoded, bool filterInF, int64_t length);

  // Font pass.
  PdfDict* editableDict(const PdfValue& raw);
  void ensureOwned(Held* held);
  PdfDict* pageResources(PdfDict* page);
  void embedInResources(PdfDict* resources, int depth);
  void embedFont(PdfDict* font, const char* tag, ObjRef id);
  int32_t embeddedProgramFor(const char* path);
  void pinEncodingAndWidths(PdfDict* font, const std::vector<std::string>& names, const std::vector<bool>& named,
                            const double* advances);

  EngineDocument* doc_;
  XrefResolver* xref_;
  RewriteRefusal refusal_ = RewriteRefusal::none;
  std::string message_;
  EngineRewriteStats stats_;
  bool written_ = false;
  // The old object being written (0 for one the rewrite adds), for messages.
  ObjRef currentObject_{0, 0};

  // Buffers of the embedded font programs (memory streams read them in place); declared
  // before the held objects so that those streams go first.
  std::vector<std::unique_ptr<std::vector<char>>> programs_;
  std::unordered_map<std::string, int32_t> programObjects_;
  std::unordered_map<int32_t, Held> held_;
  // Objects of an object stream parsed for another of its objects, not yet reached.
  std::unordered_map<int32_t, PdfValue> prefetched_;
  std::vector<Slot> slots_;
  // The old numbers in new-number order.
  std::vector<int32_t> order_;
  // Numbers of the objects the rewrite adds, from the resolver's entry count up.
  int32_t nextAdded_;
  std::unordered_set<int32_t> fontsDone_;
  std::unordered_set<int32_t> formsDone_;
};
