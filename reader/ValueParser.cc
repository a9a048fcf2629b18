#include "reader/ValueParser.h"

#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/MemStream.h"
#include "reader/PdfLexer.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"

namespace {

// Whether the dictionary's first filter is Crypt; *identity tells whether its crypt filter
// (the Name of its DecodeParms, "Identity" by default) is Identity.
bool firstFilterIsCrypt(PdfDict* dict, bool* identity) {
  PdfValue filter, first, params, firstParams;
  dict->lookupValue("Filter", &filter);
  bool crypt = false;
  if (filter.isNameEqual("Crypt")) {
    crypt = true;
    dict->lookupValue("DecodeParms", &firstParams);
  } else if (filter.isArray() && filter.arrayValue()->itemAt(0, &first)->isNameEqual("Crypt")) {
    crypt = true;
    dict->lookupValue("DecodeParms", &params);
    if (params.isArray()) params.arrayValue()->itemAt(0, &firstParams);
  }
  *identity = true;
  if (crypt && firstParams.isDict()) {
    PdfValue name;
    firstParams.dictValue()->lookupValue("Name", &name);
    *identity = !name.isName() || std::strcmp(name.nameText(), "Identity") == 0;
    name.release();
  }
  filter.release();
  first.release();
  params.release();
  firstParams.release();
  return crypt;
}

// The keywords around indirect objects never occur inside a value: an array or dictionary
// that meets one was left open, and ends there (so that one damaged object does not take in
// the rest of the file).
bool endsObject(const PdfValue& token) { return token.isCommandEqual("endobj") || token.isCommandEqual("obj"); }

}  // namespace

ValueParser::ValueParser(XrefResolver* xref, PdfLexer* lexer, bool allowStreams)
    : xref_(xref), lexer_(lexer), allowStreams_(allowStreams), inlineImage_(0) {
  lexer_->nextToken(&buf1_);
  lexer_->nextToken(&buf2_);
}

ValueParser::~ValueParser() {
  buf1_.release();
  buf2_.release();
  delete lexer_;
}

void ValueParser::advance() {
  if (inlineImage_ > 0) {
    inlineImage_ = inlineImage_ == 1 ? 2 : 0;
  } else if (buf2_.isCommandEqual("ID")) {
    lexer_->readChar();  // the white space after ID
    inlineImage_ = 1;
  }
  buf1_.release();
  buf1_ = buf2_;
  if (inlineImage_ > 0) {
    buf2_.makeNull();
  } else {
    lexer_->nextToken(&buf2_);
  }
}

PdfValue* ValueParser::readValue(PdfValue* dest, bool simpleOnly, const unsigned char* fileKey,
                                 StreamCipher cipher, int keyLength, int32_t objNum, int32_t objGen) {
  return readValueAt(dest, simpleOnly, fileKey, cipher, keyLength, objNum, objGen, 0);
}

void ValueParser::skipContainer() {
  int depth = 0;
  do {
    if (buf1_.isCommandEqual("[") || buf1_.isCommandEqual("<<")) {
      ++depth;
    } else if (buf1_.isCommandEqual("]") || buf1_.isCommandEqual(">>")) {
      --depth;
    } else if (buf1_.isEOF()) {
      return;
    }
    advance();
  } while (depth > 0);
}

PdfValue* ValueParser::readValueAt(PdfValue* dest, bool simpleOnly, const unsigned char* fileKey,
                                   StreamCipher cipher, int keyLength, int32_t objNum, int32_t objGen,
                                   int depth) {
  if (inlineImage_ == 2) {
    buf1_.release();
    buf2_.release();
    lexer_->nextToken(&buf1_);
    lexer_->nextToken(&buf2_);
    inlineImage_ = 0;
  }

  if (!simpleOnly && (buf1_.isCommandEqual("[") || buf1_.isCommandEqual("<<"))) {
    if (depth >= limits::kMaxValueNesting) {
      reportError(lexer_->position(), "Arrays and dictionaries nested too deeply (limit %d)",
                  limits::kMaxValueNesting);
      skipContainer();
      return dest->makeError();
    }
    if (buf1_.isCommandEqual("[")) {
      advance();
      dest->makeArray(xref_);
      while (!buf1_.isCommandEqual("]")) {
        if (buf1_.isEOF()) {
          reportError(lexer_->position(), "End of file inside array");
          break;
        }
        if (endsObject(buf1_)) {
          reportError(lexer_->position(), "End of object inside array");
          return dest;
        }
        PdfValue element;
        readValueAt(&element, false, fileKey, cipher, keyLength, objNum, objGen, depth + 1);
        dest->arrayValue()->append(element);
      }
      advance();
      return dest;
    }

    advance();
    dest->makeDict(xref_);
    if (originNum_ >= 0) dest->dictValue()->setOrigin(ObjRef{originNum_, originGen_}, originCount_++);
    while (!buf1_.isCommandEqual(">>") && !buf1_.isEOF()) {
      if (endsObject(buf1_)) {
        reportError(lexer_->position(), "End of object inside dictionary");
        return dest;
      }
      if (!buf1_.isName()) {
        reportError(lexer_->position(), "Dictionary key must be a name object");
        advance();
        continue;
      }
      char* key = dupString(buf1_.nameText());
      advance();
      if (buf1_.isEOF() || buf1_.isError()) {
        memFree(key);
        break;
      }
      PdfValue value;
      readValueAt(&value, false, fileKey, cipher, keyLength, objNum, objGen, depth + 1);
      dest->dictValue()->appendEntry(key, value);
    }
    if (buf1_.isEOF()) reportError(lexer_->position(), "End of file inside dictionary");
    // A stream is an indirect object of its own, never an element of another value, so
    // streams (and the fetches their Length needs) start only at the top level.
    if (allowStreams_ && depth == 0 && buf2_.isCommandEqual("stream")) {
      Stream* stream = buildStream(dest, fileKey, cipher, keyLength, objNum, objGen);
      if (stream) {
        dest->makeStream(stream);
      } else {
        dest->makeError();
      }
    } else {
      advance();
    }
    return dest;
  }

  if (buf1_.isInt()) {
    int32_t num = buf1_.intValue();
    advance();
    if (buf1_.isInt() && buf2_.isCommandEqual("R")) {
      dest->makeRef(num, buf1_.intValue());
      advance();
      advance();
    } else {
      dest->makeInt(num);
    }
    return dest;
  }

  if (buf1_.isString() && fileKey) {
    ByteString* s = buf1_.stringValue();
    PdfValue noDict;
    noDict.makeNull();
    Stream* plain = new DecryptStream(new MemStream(s->text(), 0, static_cast<uint32_t>(s->length()), noDict),
                                      fileKey, cipher, keyLength, objNum, objGen);
    plain->rewind();
    ByteString* out = new ByteString();
    unsigned char chunk[256];
    int n;
    while ((n = plain->readBlock(chunk, sizeof chunk)) > 0) out->appendBytes(reinterpret_cast<char*>(chunk), n);
    delete plain;
    dest->makeString(out);
  } else {
    buf1_.copyTo(dest);
  }
  advance();
  return dest;
}

namespace {

// A dictionary holding the stream's Filter and DecodeParms without their first (Crypt)
// element, for the filter factory.
void filtersWithoutCrypt(PdfDict* dict, XrefResolver* xref, PdfValue* out) {
  out->makeDict(xref);
  PdfValue filter, params;
  dict->lookupValue("Filter", &filter);
  dict->lookupValue("DecodeParms", &params);
  if (filter.isArray() && filter.arrayValue()->length() > 1) {
    PdfValue rest, restParams;
    rest.makeArray(xref);
    for (int i = 1; i < filter.arrayValue()->length(); ++i) {
      PdfValue v;
      rest.arrayValue()->append(*filter.arrayValue()->rawItemAt(i, &v));
    }
    out->dictValue()->appendEntryCopyKey("Filter", rest);
    if (params.isArray()) {
      restParams.makeArray(xref);
      for (int i = 1; i < params.arrayValue()->length(); ++i) {
        PdfValue v;
        restParams.arrayValue()->append(*params.arrayValue()->rawItemAt(i, &v));
      }
      out->dictValue()->appendEntryCopyKey("DecodeParms", restParams);
    }
  }
  filter.release();
  params.release();
}

}  // namespace

Stream* ValueParser::buildStream(PdfValue* dict, const unsigned char* fileKey, StreamCipher cipher, int keyLength,
                                 int32_t objNum, int32_t objGen) {
  lexer_->skipLine();
  int64_t start = lexer_->position();

  PdfValue lengthValue;
  dict->dictValue()->lookupValue("Length", &lengthValue);
  if (!lengthValue.isInt() || lengthValue.intValue() < 0) {
    reportError(lexer_->position(), "Bad 'Length' attribute in stream");
    lengthValue.release();
    dict->release();
    return nullptr;
  }
  int64_t length = lengthValue.intValue();

  Stream* current = lexer_->currentStream();
  // Only a base stream can be positioned and cut into a sub-stream.
  if (start < 0 || !current || current->rootStream() != current) {
    dict->release();
    return nullptr;
  }
  BaseStream* base = current->rootStream();
  uint32_t end;
  if (xref_ && xref_->findStreamEnd(static_cast<uint32_t>(start), &end)) {
    // A repaired file: the data runs to the "endstream" line found by the scan, unless the
    // Length ends in the white space just before that line, which shows it is right.
    int64_t scanned = end - start;
    int64_t gap = scanned - length;
    bool lengthFits = gap >= 0 && gap <= 32;
    if (lengthFits && gap > 0) {
      current->setPos(static_cast<uint32_t>(start + length), 0);
      for (int64_t i = 0; i < gap && lengthFits; ++i) lengthFits = PdfLexer::isWhite(current->readByte());
    }
    if (!lengthFits) length = scanned;
  }
  int64_t after = start + length;
  if (after > UINT32_MAX) after = UINT32_MAX;
  current->setPos(static_cast<uint32_t>(after), 0);
  lexer_->dropReadAhead();

  advance();
  advance();
  if (buf1_.isCommandEqual("endstream")) {
    advance();
  } else {
    reportError(lexer_->position(), "Missing 'endstream'");
    length += 5000;
  }
  if (start + length > UINT32_MAX) length = UINT32_MAX - start;

  // Streams behind an Identity crypt filter, and metadata that the document leaves in
  // clear, are stored unencrypted; the Crypt entry itself is not a decoding filter.
  bool identity = false;
  bool skipCrypt = fileKey && firstFilterIsCrypt(dict->dictValue(), &identity);
  // Cross-reference streams are never encrypted.
  bool decrypt = fileKey && !(skipCrypt && identity) && !dict->dictValue()->isOfType("XRef") &&
                 !(xref_ && !xref_->encryptMetadata && dict->dictValue()->isOfType("Metadata"));

  Stream* stream = base->makeSubStream(static_cast<uint32_t>(start), true, static_cast<uint32_t>(length), *dict);
  dict->makeNone();  // moved into the stream
  if (!stream) return nullptr;
  if (decrypt) stream = new DecryptStream(stream, fileKey, cipher, keyLength, objNum, objGen);
  PdfDict* streamDict = stream->streamDict();
  if (skipCrypt) {
    PdfValue rest;
    filtersWithoutCrypt(streamDict, xref_, &rest);
    stream = stream->applyFilters(rest.dictValue());
    rest.release();
  } else {
    stream = stream->applyFilters(streamDict);
  }
  return stream;
}
