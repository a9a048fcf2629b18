// The XML form-template reader: one Expat parser (ExpatParser), the handler base with one
// virtual operation per parser event (CExpatHandler), and the reader that knows the
// template's vocabulary and fills a form model (CParserHandlers). Unknown elements and
// attributes are skipped; a page outside the document, a field before any page, a box
// coordinate that is no finite number and any entity declaration stop the reading.
#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

#include "formexport/ExportFormModel.h"

namespace QVBVorn {

class CExpatHandler;

class ExpatParser {
 public:
  ExpatParser() = default;
  ~ExpatParser() { release(); }
  ExpatParser(const ExpatParser&) = delete;
  ExpatParser& operator=(const ExpatParser&) = delete;

  // Makes the parser (no given encoding) with the events connected and the parameter-entity
  // parsing mode set (1: unless standalone). External entities are never read, and an
  // entity declaration stops the parse.
  bool create(int paramEntityParsing);
  void attachHandler(CExpatHandler* handler);
  // An input buffer of length bytes filled with zeros, or null.
  void* getBuffer(int length);
  bool parseBuffer(int length, bool isFinal);
  void release();

  // After a failed parse: Expat's message with the line and column, or the entity refusal.
  std::string errorText() const;
  // Stops the parse from inside a handler.
  void stop();

  // The handler attached, and the entity declaration that stopped the parse (from the
  // event forwarders).
  CExpatHandler* handler() const { return handler_; }
  void refuseEntity(const char* name);

 private:
  void* parser_ = nullptr;  // the Expat parser (kept opaque: its header stays in the .cc)
  CExpatHandler* handler_ = nullptr;
  std::string entityName_;  // the entity whose declaration stopped the parse
  long entityLine_ = 0;
};

class CExpatHandler {
 public:
  virtual ~CExpatHandler() = default;
  virtual void startElement(const char* name, const char** atts) { (void)name, (void)atts; }
  virtual void endElement(const char* name) { (void)name; }
  virtual void characterData(const char* s, int len) { (void)s, (void)len; }
  virtual void processingInstruction(const char* target, const char* data) { (void)target, (void)data; }
  // External entities (the template's DTD) are never read: 1, go on.
  virtual int externalEntityRef(ExpatParser* parser, const char* context, const char* base,
                                const char* systemId, const char* publicId) {
    (void)parser, (void)context, (void)base, (void)systemId, (void)publicId;
    return 1;
  }

  ExpatParser* parser = nullptr;
};

class CParserHandlers : public CExpatHandler {
 public:
  CParserHandlers(int pageCount, ExportFormModel* model);

  void startElement(const char* name, const char** atts) override;
  void endElement(const char* name) override;
  void characterData(const char* s, int len) override;
  void processingInstruction(const char* target, const char* data) override;

  bool failed = false;
  std::string failure;  // why, when failed
  ExportFormModel* model;
  std::string elementName;
  int currentPage = -1;
  int pageCount;

 private:
  Field* lastField() const;
  void fail(const std::string& why);
  void flushPendingText();
  // The mask made for a regular expression (null when it makes none): templates repeat
  // their expressions field after field, and the conversion depends on the text alone.
  const std::string* maskFor(const std::string& regex);

  std::string pendingUtf8_;  // a character of a value split between two chunks
  std::unordered_map<std::string, std::pair<bool, std::string>> masks_;
};

// Reads a template for a document of pageCount pages into the model, as the exports do: a
// text of 8 bytes or fewer is no template (true, nothing read); a template that does not
// name "xml_pdf_form_2.dtd", malformed XML and the reader's refusals give false, with the
// reason reported (reportError) and in *failure. Fields read before an error stay.
bool readFormTemplate(const char* text, size_t length, int pageCount, ExportFormModel* model,
                      std::string* failure = nullptr);

}  // namespace QVBVorn
