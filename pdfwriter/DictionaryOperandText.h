// Content-stream text of dictionary operands (marked-content property lists and the like),
// for the content rewriters that re-emit a page operator by operator: a compact form of its
// own, one blank after each value and no line breaks, e.g. "<</MCID 3 >> ".
#pragma once
#include <string>

class ByteString;
class PdfDict;
class PdfValue;

// Appends "<<", then per entry in stored order "/" + the key, a blank and the value (a
// reference resolved) with a blank after it, then ">> ". Values: "true"/"false", integers
// in decimal, reals with four decimals (more where four do not read back the same value),
// names and keys with the bytes a name cannot hold as "#" and two hexadecimal digits,
// strings as by appendEscapedString, "null", arrays "[" elements separated by blanks "]",
// nested dictionaries in this same form; a reference that does not resolve, or that
// resolves to a stream, as "N G R"; anything else, and values nested past the value
// nesting limit, as "null".
void writeDictionaryText(PdfDict* dict, std::string* text);

// "(" + the bytes + ")": "(", ")" and the backslash escaped with a backslash, CR and LF as
// "\r" and "\n" (a raw CR would read back as LF), blank, tab, form feed and the printable
// ASCII bytes as they are, every other byte as a backslash and three octal digits.
void appendEscapedString(const ByteString* s, std::string* text);

// "/" + the name, with white space, control and high bytes, "#" and the delimiters written
// as "#" and two upper-case hexadecimal digits.
void appendEscapedName(const char* name, std::string* text);

// One operand value in the form above, without the blank after it (arrays and dictionaries
// nested in the same form).
void appendOperandValue(const PdfValue& value, std::string* text);
// A real number in the form above: four decimals, more where four do not read back.
void appendOperandReal(double v, std::string* text);
