// The fields of a form template: text fields (with fonts and edit masks), barcodes and CID
// fields, each with its page, box, ref and value. The template reader makes them, the form
// model owns them, the script runner and the export read and change them.
#pragma once
#include <cstdint>
#include <string>

#include "platform/PlatformTypes.h"

namespace QVBVorn {

enum FormFieldKind { kFieldText = 0, kFieldBarcode = 1, kFieldCID = 2 };
enum TextJustification { kJustifyLeft = 0, kJustifyRight = 1, kJustifyCenter = 2, kJustifyDecimal = 3,
                         kJustifyDecimalNoPoint = 4 };
enum TextCase { kCaseUpper = 0, kCaseLower = 1, kCaseNone = 2 };
enum VerticalAlignment { kAlignBottom = 0, kAlignBaseline = 1 };
enum BarcodeSymbology { kCode39 = 0, kPDF417 = 1, kInt2of5 = 2, kQRCode = 3 };

// Whether a ref can stand as a variable name in the calculation script's program: letters,
// digits and "_" not starting with a digit, and not a reserved word of the language.
bool isScriptIdentifier(const std::string& ref);

class Field {
 public:
  virtual ~Field() = default;

  // Appends the line "ref='value'\n" for the calculation script's program (quotes and
  // backslashes escaped, empty-slot marks dropped, an unfilled masked value written empty)
  // and returns the bytes appended. A ref that is no plain variable name
  // (isScriptIdentifier) is never written as code: such a field gets no line and 0.
  int writeScriptLine(std::string* script) const;

  int kind;
  int indexOnPage = 0;
  int page = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  std::string ref;
  std::string value;

 protected:
  explicit Field(int k) : kind(k) {}
};

class Text : public Field {
 public:
  Text() : Field(kFieldText) {}

  // The mask applies when there is one and the template does not override it.
  bool maskInForce() const { return !mask.empty() && !overrideMask; }

  // Replaces the range between *caret and end of value by text[0 .. length) (text may be
  // null: a deletion), under the mask when it is in force, then applies the case and, for
  // right and decimal fields without a mask, the grouping of digits. Updates *caret; true
  // when the value changed.
  bool editValue(int* caret, int end, const char* text, int length);

  int justification = kJustifyLeft;
  int textCase = kCaseNone;
  int verticalAlignment = kAlignBottom;
  bool multiline = false;
  bool visible = true;
  bool editable = true;
  bool insertCommas = true;
  bool insertCommasLocked = false;
  bool negativesInParenthesis = true;
  bool negativesInParenthesisLocked = false;
  bool checkbox = false;
  bool overrideMask = false;
  int link = 0;
  std::string fontName;
  int fontSize = 12;
  bool bold = false, italic = false;
  bool fontLocked = false;
  bool autoshrink = false;
  int shrinkSize = 0;
  std::string regex;
  std::string description;
  bool required = false;
  std::string mask;

 private:
  void groupDigits(int* caret);
};

class Barcode : public Field {
 public:
  Barcode() : Field(kFieldBarcode) {}

  // Draws the symbol of the value into dc within the box times scale (each side truncated
  // toward zero), through the barcode library at 600 dpi, inside SaveDC/RestoreDC. The
  // library's result: false when it refused the value, and for a symbology outside 0-3.
  bool draw(plat::HDC dc, float scale) const;
  int symbology = kCode39;
  int16_t rotate = 0;
  int errorCorrectionLevel = 4;
  int macro = 0;
  int eccLevel = 0;
  bool quietZone = true;
};

class CID : public Field {
 public:
  CID() : Field(kFieldCID) {}
  int justification = kJustifyLeft;
  bool visible = true;
  std::string cidRef;
  std::string fontName;
  int fontSize = 6;
  bool bold = false, italic = false;
  int16_t rotate = 0;
};

}  // namespace QVBVorn
