// Colour dropping: every page's content is read with the engine, re-emitted token by token
// with the chromatic colours of the colour operators turned into no ink, and stored as the
// page's only content stream, one incremental update per page. Inline images are copied
// byte for byte; images, shadings and forms keep their colours.
#pragma once
#include <string>

#include "pdfwriter/EditFile.h"

class PdfDict;
class Stream;
class XrefResolver;

// The re-emitted text of one content (takes the stream over); resources give the colour
// spaces that /name cs looks up (may be null). False with *why when a command holds more
// operands than limits::kMaxContentOperands.
bool dropColourText(XrefResolver* xref, Stream* content, PdfDict* resources, std::string* out, std::string* why);

// Rewrites every page of the file; pages without content are left alone. True when every
// page with content was replaced. A failure leaves the file as it was (the updates already
// appended are cut off again), with *message saying why.
bool dropColourContent(const char* fileName, std::string* message = nullptr, PdfParser::EditLock* lock = nullptr);
