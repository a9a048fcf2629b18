// The page content of a form export: the field texts as PDF text operators inside text
// blocks drawn in the page's rotation frame and clipped to the page, barcodes in blocks of
// their own between them (formexport/BarcodeCapture.h), every block closed at the page's
// end. Text is measured with the export font registry's widths, single lines are justified,
// multi-line fields wrapped, and texts written as escaped literal strings. Numbers are
// written in the C locale with two decimals.
#pragma once
#include <string>
#include <vector>

#include "formexport/ExportFonts.h"
#include "formexport/FormField.h"

namespace QVBVorn {

// The rotation frame of a page: its size as displayed (whole points), the translation and
// the cosine, sine and negated sine of its rotation as "%.2f" texts ("-0.00" written
// "0.00").
struct PageFrame {
  int width = 0;
  int height = 0;
  int rotation = 0;
  int tx = 0;
  int ty = 0;
  std::string cosText;
  std::string sinText;
  std::string negSinText;
};
// width and height as the page is displayed (swapped for Rotate 90 and 270), rotation the
// page's Rotate (0 to 359).
PageFrame makePageFrame(int width, int height, int rotation);
// "q\n<c> <s> <n> <c> <tx> <ty> cm\n0 0 <w> <h> re\nW\nn\n": a saved state in the frame,
// clipped to the page.
std::string frameOpening(const PageFrame& frame);

// The working state of one page's new content.
struct PageContent {
  PageFrame frame;
  std::string content;
  std::vector<std::string> usedFaces;  // registry keys, each once, in order of first use
  std::vector<std::string> blocks;     // "BT" and "BARCODE", in order of writing
  bool textBlockOpen = false;
  // The face selected in the open text block; none is held apart from any face name.
  bool faceSelected = false;
  std::string currentFace;

  // Empties everything but the frame, for the next page.
  void clear();
};

// Two decimals in the C locale, as "%.2f" writes them ("-0.00" kept); a value that is not
// finite is written 0.00.
std::string formatFixed2(double value);

// Appends the bytes of text up to its first NUL as the inside of a literal string: "(",
// ")" and "\" escaped with "\", white space and graphic bytes as they are, every other byte
// as "\" and three octal digits.
void appendEscapedText(std::string* out, const char* text, size_t length);
std::string escapeLiteralText(const std::string& text);

// The advance of a byte at size points, and the width of a text (bytes of zero or negative
// width count as "X"), in single precision; the descent term |yMin| x 0.001 x size.
float exportCharWidth(const ExportFontRecord& record, unsigned char byte, float size);
float exportTextWidth(const ExportFontRecord& record, const std::string& text, float size);
float exportDescent(const ExportFontRecord& record, float size);

// Opens a text block unless one is open: the frame, clip, zero word and character spacing,
// black fill and BT.
void openTextBlock(PageContent* page);
// Selects the record of the key in the open text block (" 1 Tf", the size lies in the text
// matrix) unless it is selected already, and lists the key as used. Null when the registry
// has no such record (nothing written).
const ExportFontRecord* selectExportFont(PageContent* page, const ExportFontRegistry& registry,
                                         const std::string& key);

// The content of one Text and one CID field. False when the field's font cannot be had (the
// OCR face not installed, reported): the export must fail. Invisible fields and empty
// values write nothing. Justifications outside 0-4 (0-2 for CID) and CID rotations other
// than 0, 90, 180, 270 count as 0.
bool writeTextFieldContent(PageContent* page, ExportFonts* registry, const Text& field);
bool writeCIDFieldContent(PageContent* page, ExportFonts* registry, const CID& field);
// Closes an open text block ("ET\nQ\n"); once after the page's last field.
void endPageContent(PageContent* page);

// One line of a wrapped text: its first byte and length in the text, and whether it ended
// at a blank that did not fit (which belongs to no line).
struct FieldTextLine {
  int start = 0;
  int length = 0;
  bool brokenAtBlank = false;
};
// Wraps text (up to its first NUL) into lines of at most width points at size points, in
// whole tenths of a point: words move to a new line when they do not fit, a word longer
// than the line is cut where its next byte does not fit, a line feed starts a new line.
// The list is emptied first; an empty text gives one empty line.
void wrapFieldText(const ExportFontRecord& record, int size, float width, const char* text,
                   std::vector<FieldTextLine>* lines);

}  // namespace QVBVorn
