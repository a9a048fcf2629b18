// Page drawing above the reader: the members PageNode::render, renderSlice and
// drawAnnotations and EngineDocument::renderPage are defined in interp/PageDrawing.cc (they
// run the content interpreter); this header adds the painting of one annotation.
#pragma once

class ContentInterpreter;
class PageAnnotation;

// Draws an annotation's appearance (and a Link's border) through the interpreter after the
// page content, unless its flags hide it in this mode.
void paintAnnotationAppearance(ContentInterpreter* interpreter, PageAnnotation* annot, bool printing);
