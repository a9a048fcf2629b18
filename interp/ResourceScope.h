// ResourceScope: one level of resources (page, form, pattern cell, Type 3 glyph) with the
// entries the content operators look names up in. Scopes form a chain from the innermost
// outward; each look-up uses the first scope whose entry of the right kind is a dictionary
// holding the name.
#pragma once
#include "reader/PdfValue.h"

class FontResourceTable;
class GfxFontCache;
class GfxFont;
class GfxPattern;
class GfxShading;
class XrefResolver;

class ResourceScope {
 public:
  // resources may be null (a scope without resources).
  // Fonts of stable identity come from (and go into) fontCache when it is given.
  ResourceScope(XrefResolver* xref, PdfDict* resources, ResourceScope* enclosing, GfxFontCache* fontCache = nullptr);
  ~ResourceScope();
  ResourceScope(const ResourceScope&) = delete;
  ResourceScope& operator=(const ResourceScope&) = delete;

  // The resolved XObject; false after "XObject '%s' is unknown".
  bool lookupXObject(const char* name, PdfValue* out) const;
  // The XObject as stored (a reference stays a reference); same message.
  bool lookupXObjectRaw(const char* name, PdfValue* out) const;
  // The resolved colour space, or a null value (no message) when no scope has the name.
  void lookupColorSpace(const char* name, PdfValue* out) const;
  // A new pattern, or null (after "Unknown pattern '%s'" when no scope has the name).
  GfxPattern* lookupPattern(const char* name) const;
  // A new shading, or null (after "Unknown shading '%s'" when no scope has the name).
  GfxShading* lookupShading(const char* name) const;
  // The resolved graphics-state dictionary; false after "ExtGState '%s' is unknown".
  bool lookupExtGState(const char* name, PdfValue* out) const;
  // The font of a tag from the first scope whose font table holds it, or null.
  GfxFont* lookupFont(const char* tag) const;

  ResourceScope* enclosing() const { return enclosing_; }

 private:
  enum Kind { kXObject, kColorSpace, kPattern, kShading, kExtGState, kKindCount };
  // The dictionary of the innermost scope whose entry of the kind holds the name, or null.
  PdfDict* find(Kind kind, const char* name) const;
  // The entry (as stored when raw, else resolved); false after the message (a format with
  // the name) when no scope has it.
  bool lookupReported(Kind kind, const char* name, bool raw, const char* message, PdfValue* out) const;

  PdfValue entries_[kKindCount];
  FontResourceTable* fonts_ = nullptr;
  ResourceScope* enclosing_;
};
