// What is not a path or text: image XObjects and inline images, form XObjects with their
// transparency groups, soft masks installed by gs, PostScript XObjects and OPI proxies; the
// gs parameters, marked content, and annotation appearances. runFormStream is the one place
// where nested content runs with its own resources, matrix and clip.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/Checked.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "interp/AffineMatrix.h"
#include "interp/ContentInterpreter.h"
#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "interp/ImageColorDecoder.h"
#include "interp/OutputDev.h"
#include "interp/ResourceScope.h"
#include "reader/AnnotationBorder.h"
#include "reader/EmbedStream.h"
#include "reader/PdfLexer.h"
#include "reader/Stream.h"
#include "reader/ValueParser.h"

namespace {

// An image dictionary entry by its long name, or by the short name of inline images when
// the long one is absent.
PdfValue* lookupImageKey(PdfDict* dict, const char* longName, const char* shortName, PdfValue* out) {
  // The long name wins when both are present. The empty first result is released before the second
  // lookup writes to the same value. A null short name turns the fallback off.
  dict->lookupValue(longName, out);
  if (out->isNull() && shortName) {
    out->release();
    dict->lookupValue(shortName, out);
  }
  return out;
}

// Width and height of an image or mask: integers of at least 1.
bool readImageSize(PdfDict* dict, int* width, int* height) {
  // Both sizes must be integers; any other type fails. The outputs are written only on success, so
  // callers start them at 0.
  ScopedValue w, h;
  lookupImageKey(dict, "Width", "W", w.ptr());
  lookupImageKey(dict, "Height", "H", h.ptr());
  if (!w->isInt() || !h->isInt() || w->intValue() < 1 || h->intValue() < 1) return false;
  *width = w->intValue();
  *height = h->intValue();
  return true;
}

// Whether the bytes of a row and of the whole image fit in 31 bits, so that devices can
// size their buffers with plain ints.
bool imageBytesFit(int width, int height, int64_t bitsPerPixel) {
  if (bitsPerPixel < 1) return false;
  // Rows are padded to whole bytes: 1001 pixels of 1 bit give (1001 + 7) / 8 = 126 bytes. Once the
  // row is known to fit, the product with the height stays below 2 to the 62nd and cannot overflow
  // 64 bits.
  const int64_t rowBytes = (static_cast<int64_t>(width) * bitsPerPixel + 7) / 8;
  return rowBytes <= INT32_MAX && rowBytes * height <= INT32_MAX;
}

// The invert flag of a stencil mask: a Decode array whose first element is 1. False (and
// *ok cleared) when Decode is neither absent nor an array.
bool readMaskInvert(PdfDict* dict, bool* ok) {
  ScopedValue decode;
  lookupImageKey(dict, "Decode", "D", decode.ptr());
  if (decode->isNull()) return false;
  if (!decode->isArray()) {
    *ok = false;
    return false;
  }
  // Decode [1 0] inverts and [0 1] does not. A first element that is not a number also means no
  // inversion, and *ok stays as it was.
  ScopedValue first;
  decode->arrayValue()->itemAt(0, first.ptr());
  return first->isNumber() && first->numberValue() == 1;
}

// Only a real boolean counts; a missing key or a value of another type gives the fallback.
bool readBool(PdfDict* dict, const char* key, bool fallback) {
  ScopedValue v;
  dict->lookupValue(key, v.ptr());
  return v->isBool() ? v->boolValue() : fallback;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// XObjects

void ContentInterpreter::opXObject(PdfValue* args, int) {
  const char* name = args[0].nameText();
  ScopedValue obj;
  // A failed lookup ends the operator here with no message of its own.
  if (!resources_->lookupXObject(name, obj.ptr())) return;
  if (!obj->isStream() || !obj->streamDict()) {
    reportError(errorPosition(), "XObject '%s' is wrong type", name);
    return;
  }
  PdfDict* dict = obj->streamDict();
  ScopedValue opi;
  dict->lookupValue("OPI", opi.ptr());
  // The proxy opened here is closed at the end of the method, so the branches between must not
  // return early or the device would be left with an open proxy.
  if (opi->isDict()) out_->openOpiProxy(state_, opi->dictValue());

  ScopedValue subtype;
  dict->lookupValue("Subtype", subtype.ptr());
  if (subtype->isNameEqual("Image")) {
    if (out_->wantsNonText()) {
      ScopedValue ref;
      // obj is already resolved, so the unresolved entry is fetched as well: it carries the
      // object's reference, which is passed to the device along with the image data.
      resources_->lookupXObjectRaw(name, ref.ptr());
      drawImage(ref.get(), obj->streamValue(), false);
    }
  } else if (subtype->isNameEqual("Form")) {
    ScopedValue ref;
    resources_->lookupXObjectRaw(name, ref.ptr());
    // Only a form stored as an indirect reference can be handed over whole, because paintForm is
    // given nothing but the reference. Other forms are interpreted here.
    if (out_->canDrawForms() && ref->isRef()) {
      out_->paintForm(ref->refValue());
    } else {
      drawFormXObject(obj.get());
    }
  } else if (subtype->isNameEqual("PS")) {
    ScopedValue level1;
    dict->lookupValue("Level1", level1.ptr());
    out_->passPostScriptXObject(obj->streamValue(), level1->isStream() ? level1->streamValue() : nullptr);
  } else if (subtype->isName()) {
    reportError(errorPosition(), "Unknown XObject subtype '%s'", subtype->nameText());
  } else {
    reportError(errorPosition(), "XObject subtype is missing or wrong type");
  }

  if (opi->isDict()) out_->closeOpiProxy(state_, opi->dictValue());
}

// ---------------------------------------------------------------------------------------
// Images

void ContentInterpreter::lookupImageColorSpace(PdfDict* dict, PdfValue* out) {
  lookupImageKey(dict, "ColorSpace", "CS", out);
  // A name is first tried as a key in the resources. When nothing is found there the name itself
  // stays in out, for the caller to parse. An array or other value is returned as it is.
  if (!out->isName()) return;
  PdfValue resource;
  resources_->lookupColorSpace(out->nameText(), &resource);
  if (resource.isNull()) return;
  out->release();
  *out = resource;
}

// Works in stages that share the flag good: size, depth, colour space, then the mask variant. Once
// good is false the later stages are skipped and control falls to the single error report and the
// clean-up at the end, so new failures should clear the flag and not return.
void ContentInterpreter::drawImage(const PdfValue& ref, Stream* stream, bool inlineImage) {
  PdfDict* dict = stream->streamDict();
  GfxColorSpace* space = nullptr;
  ImageColorDecoder* decoder = nullptr;
  ImageColorDecoder* maskDecoder = nullptr;
  ScopedValue maskValue;
  int width = 0, height = 0;
  bool good = dict && readImageSize(dict, &width, &height);

  int bits = 0;
  StreamColourMode mode = streamCSNone;
  // The stream may know its own depth and colour mode. A depth still 0 afterwards is looked up in
  // the dictionary below, so the stream's answer has priority.
  if (good) stream->queryImageParams(&bits, &mode);

  bool mask = false;
  if (good) {
    ScopedValue v;
    lookupImageKey(dict, "ImageMask", "IM", v.ptr());
    // An absent ImageMask means an ordinary image, but a value that is not a boolean makes the
    // whole image bad.
    if (v->isBool()) {
      mask = v->boolValue();
    } else if (!v->isNull()) {
      good = false;
    }
  }
  if (good && bits == 0) {
    ScopedValue v;
    lookupImageKey(dict, "BitsPerComponent", "BPC", v.ptr());
    if (v->isInt()) {
      // The dictionary's depth is used as it stands. Without one, a stencil mask is taken as 1 bit
      // per pixel, while any other image is rejected.
      bits = v->intValue();
    } else if (mask) {
      bits = 1;
    } else {
      good = false;
    }
  }

  bool drawn = false;
  if (good && mask) {
    const bool invert = readMaskInvert(dict, &good);
    if (good && bits == 1 && imageBytesFit(width, height, 1)) {
      // A mask painted in a Pattern space shows the pattern where it paints.
      const bool pattern = state_->fillPattern && state_->fillColorSpace &&
                           state_->fillColorSpace->kind() == csPattern && out_->wantsNonText();
      if (pattern) {
        out_->fillStencilMaskWithPattern(state_, this, ref, stream, width, height, invert, inlineImage);
      } else {
        out_->paintStencilMask(state_, ref, stream, width, height, invert, inlineImage);
      }
      drawn = true;
    }
  } else if (good) {
    ScopedValue csValue;
    lookupImageColorSpace(dict, csValue.ptr());
    // For the colour space the dictionary comes first, the reverse of the depth: the stream's
    // colour mode is used only when there is no ColorSpace entry. If neither yields a space the
    // image is bad.
    if (!csValue->isNull()) {
      space = parseColorSpace(csValue.get());
    } else if (mode == streamCSDeviceGray) {
      space = new GfxDeviceGrayColorSpace();
    } else if (mode == streamCSDeviceRGB) {
      space = new GfxDeviceRGBColorSpace();
    } else if (mode == streamCSDeviceCMYK) {
      space = new GfxDeviceCMYKColorSpace();
    }
    if (space) {
      ScopedValue decode;
      lookupImageKey(dict, "Decode", "D", decode.ptr());
      // From here on the decoder owns the space, which decides what is deleted at the end.
      decoder = new ImageColorDecoder(bits, decode.get(), space);
      // The size check needs the component count, so it follows the decoder: three components of 8
      // bits make 24 bits per pixel, and 100 pixels make a row of 300 bytes.
      good = decoder->ok && decoder->componentCount >= 1 &&
             imageBytesFit(width, height, static_cast<int64_t>(decoder->componentCount) * bits);
    } else {
      good = false;
    }
  }

  // The decoder exists whenever this block is entered. The order is a priority: an SMask stream,
  // then a Mask array of colour keys, then a Mask stream, then the plain image. An SMask that
  // proves bad does not fall back to Mask; the image is not drawn.
  if (good && !mask) {
    ScopedValue smask;
    dict->lookupValue("SMask", smask.ptr());
    ScopedValue maskEntry;
    dict->lookupValue("Mask", maskEntry.ptr());
    if (smask->isStream()) {
      // A soft mask: a DeviceGray image of its own size.
      PdfDict* maskDict = smask->streamDict();
      int maskWidth = 0, maskHeight = 0;
      // The device calls for separate masks take no inline flag, so an inline image with a mask
      // stream is refused.
      good = !inlineImage && maskDict && readImageSize(maskDict, &maskWidth, &maskHeight);
      ScopedValue maskBits, maskSpaceValue, maskDecode;
      if (good) {
        lookupImageKey(maskDict, "BitsPerComponent", "BPC", maskBits.ptr());
        lookupImageColorSpace(maskDict, maskSpaceValue.ptr());
        good = maskBits->isInt();
      }
      // Parsing is skipped after a failure, which leaves a null space. That lands in the else
      // branch below, where deleting null does nothing.
      GfxColorSpace* maskSpace = good ? GfxColorSpace::parse(maskSpaceValue.get()) : nullptr;
      if (maskSpace && maskSpace->kind() == csDeviceGray) {
        lookupImageKey(maskDict, "Decode", "D", maskDecode.ptr());
        // The mask decoder takes over maskSpace; a space that is not DeviceGray has no such owner
        // and is deleted in the else branch.
        maskDecoder = new ImageColorDecoder(maskBits->intValue(), maskDecode.get(), maskSpace);
        good = maskDecoder->ok && imageBytesFit(maskWidth, maskHeight, maskBits->intValue());
      } else {
        delete maskSpace;
        good = false;
      }
      if (good) {
        out_->paintSoftMaskedImage(state_, ref, stream, width, height, decoder, smask->streamValue(), maskWidth,
                                   maskHeight, maskDecoder);
        drawn = true;
      }
    } else if (maskEntry->isArray()) {
      // A colour-key mask: a minimum and a maximum per component. Any other length does not
      // fit the image, and the image is drawn unmasked.
      PdfArray* a = maskEntry->arrayValue();
      int maskColors[2 * kMaxColorComponents];
      // Three components need six numbers, as in [0 10 0 10 0 10]. A wrong length or an entry that
      // is not a number makes the whole key unusable, and a null pointer then tells the device to
      // paint without it.
      bool usable = a->length() == 2 * decoder->componentCount;
      for (int i = 0; usable && i < a->length(); ++i) {
        double v;
        usable = a->numberAt(i, &v);
        maskColors[i] = saturateToInt(v);
      }
      out_->paintImage(state_, ref, stream, width, height, decoder, usable ? maskColors : nullptr, inlineImage);
      drawn = true;
    } else if (maskEntry->isStream()) {
      // A stencil mask of its own size.
      PdfDict* maskDict = maskEntry->streamDict();
      int maskWidth = 0, maskHeight = 0;
      good = !inlineImage && maskDict && readImageSize(maskDict, &maskWidth, &maskHeight) &&
             imageBytesFit(maskWidth, maskHeight, 1);
      if (good) {
        ScopedValue isMask;
        lookupImageKey(maskDict, "ImageMask", "IM", isMask.ptr());
        // The mask stream must itself be marked as an image mask; an ordinary image in its place
        // makes the image bad.
        good = isMask->isBool() && isMask->boolValue();
      }
      // readMaskInvert can clear good, so the flag has to be tested again before painting.
      const bool invert = good && readMaskInvert(maskDict, &good);
      if (good) {
        out_->paintMaskedImage(state_, ref, stream, width, height, decoder, maskEntry->streamValue(), maskWidth,
                               maskHeight, invert);
        drawn = true;
      }
    } else {
      out_->paintImage(state_, ref, stream, width, height, decoder, nullptr, inlineImage);
      drawn = true;
    }
  }

  // All failures above share this message.
  if (!good) reportError(errorPosition(), "Bad image parameters");
  delete decoder;  // the decoder owns the colour space
  // Without a decoder nobody has taken the space, so it is freed here; with one, freeing it again
  // would be a double delete.
  if (!decoder) delete space;
  delete maskDecoder;
  if (drawn) {
    // An image counts as much work as its pixels, up to a thousand commands.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    // The product is taken in 64 bits before the cap. An image of 20 by 30 counts 600, one of 640
    // by 480 counts 1000.
    const int32_t weight = static_cast<int32_t>(pixels < 1000 ? pixels : 1000);
    commandCount_ += weight;
    totalCommands_ += weight;
  }
}

// Works in three steps that share the lexer's position: the dictionary and ID are parsed, the
// image is drawn from the data that follows, and the unread bytes are skipped so that parsing
// resumes behind EI.
void ContentInterpreter::opBeginImage(PdfValue*, int) {
  Stream* stream = buildInlineImageStream();
  if (!stream) return;
  // An inline image is not an object of its own, so the device gets a null value in place of a
  // reference.
  PdfValue none;
  none.makeNull();
  drawImage(none, stream, true);
  // The rest of the image data, up to and including EI.
  Stream* raw = stream->unfilteredStream();
  int c1 = raw->readByte();
  if (c1 != -1) {
    int c2 = raw->readByte();
    while (c2 != -1 && !(c1 == 'E' && c2 == 'I')) {
      c1 = c2;
      c2 = raw->readByte();
    }
  }
  delete stream;
}

// Returns a stream the caller must delete, or null after reporting an early end of file. The
// dictionary is held in a plain PdfValue because it passes to the new stream; the failure path
// therefore has to release it by hand.
Stream* ContentInterpreter::buildInlineImageStream() {
  PdfValue dict;
  dict.makeDict(xref_);
  ScopedValue obj;
  parser_->readValue(obj.ptr());
  while (!obj->isCommandEqual("ID") && !obj->isEOF()) {
    // A bad key costs one object and the loop goes on: in /W 8 5 /H 8 the 5 is reported and
    // dropped, and /H is still read.
    if (!obj->isName()) {
      reportError(errorPosition(), "Inline image dictionary key must be a name object");
      parser_->readValue(obj.reset());
      continue;
    }
    PdfValue value;
    parser_->readValue(&value);
    if (value.isEOF()) {
      // The end of the file is recorded in obj because the test after the loop looks only there.
      obj.reset()->makeEOF();
      break;
    }
    if (value.isError()) {
      // The dictionary ends at a value that did not parse; the image is still attempted.
      value.release();
      break;
    }
    // The key is copied because obj is reset for the next read. The value passes to the dictionary
    // and is not released here.
    dict.dictValue()->appendEntryCopyKey(obj->nameText(), value);
    parser_->readValue(obj.reset());
  }
  Stream* content = parser_->lexer()->inlineData();
  if (obj->isEOF() || !content) {
    reportError(errorPosition(), "End of file in inline image");
    dict.release();
    return nullptr;
  }
  // The pointer is taken before the dictionary goes into the stream, and applyFilters then reads
  // the filter entries through it.
  PdfDict* d = dict.dictValue();
  Stream* stream = new EmbedStream(content, dict, false, 0);
  return stream->applyFilters(d);
}

// ID is normally consumed while the inline dictionary is read, and EI while the rest of the data
// is skipped. Either one arriving as an operator is out of place and is only reported.
void ContentInterpreter::opImageData(PdfValue*, int) { reportError(errorPosition(), "Internal: got 'ID' operator"); }

void ContentInterpreter::opEndImage(PdfValue*, int) { reportError(errorPosition(), "Internal: got 'EI' operator"); }

// ---------------------------------------------------------------------------------------
// Forms, groups and soft masks

bool ContentInterpreter::readFormFrame(PdfDict* dict, double* bbox, double* matrix, PdfValue* resources) {
  // An unknown form type is reported but does not stop the form.
  ScopedValue formType;
  dict->lookupValue("FormType", formType.ptr());
  if (!formType->isNull() && !(formType->isInt() && formType->intValue() == 1)) {
    reportError(errorPosition(), "Unknown form type");
  }
  ScopedValue box;
  dict->lookupValue("BBox", box.ptr());
  if (!box->isArray()) {
    reportError(errorPosition(), "Bad form bounding box");
    // The caller's value is set even on failure, so that it can be released in the usual way.
    resources->makeNull();
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    // An entry that is not a number counts as 0 and does not reject the form.
    if (!box->arrayValue()->numberAt(i, &bbox[i])) bbox[i] = 0;
  }
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  std::memcpy(matrix, identity, sizeof identity);
  ScopedValue m;
  dict->lookupValue("Matrix", m.ptr());
  if (m->isArray()) {
    for (int i = 0; i < 6; ++i) {
      // Identity holds only when Matrix is not an array. Inside an array an unusable entry becomes
      // 0, not its identity value.
      if (!m->arrayValue()->numberAt(i, &matrix[i])) matrix[i] = 0;
    }
  }
  dict->lookupValue("Resources", resources);
  if (!resources->isDict()) {
    // Anything but a dictionary is turned into null, which the callers pass on as a null resource
    // pointer.
    resources->release();
    resources->makeNull();
  }
  return true;
}

// Reads the frame and the optional transparency group, then leaves the drawing to runFormStream.
// The depth counter is shared with drawSoftMask, so forms inside soft masks and masks inside forms
// add up.
void ContentInterpreter::drawFormXObject(const PdfValue& form) {
  // Forms that draw themselves end here, silently.
  if (formDepth_ > limits::kMaxFormDepth) return;
  PdfDict* dict = form.streamDict();
  double bbox[4], matrix[6];
  ScopedValue resources;
  if (!readFormFrame(dict, bbox, matrix, resources.ptr())) return;

  bool group = false, isolated = false, knockout = false;
  GfxColorSpace* blendingSpace = nullptr;
  ScopedValue groupValue;
  dict->lookupValue("Group", groupValue.ptr());
  // A Group of another kind is ignored and the form is painted directly.
  if (groupValue->isDict() && groupValue->dictValue()->lookupIsName("S", "Transparency")) {
    group = true;
    PdfDict* g = groupValue->dictValue();
    ScopedValue cs;
    g->lookupValue("CS", cs.ptr());
    if (!cs->isNull()) blendingSpace = GfxColorSpace::parse(cs.get());
    isolated = readBool(g, "I", false);
    knockout = readBool(g, "K", false);
  }
  ++formDepth_;
  runFormStream(form, resources->isDict() ? resources->dictValue() : nullptr, matrix, bbox, group, false,
                blendingSpace, isolated, knockout);
  --formDepth_;
  // The blending space is only lent to the run and must outlive it.
  delete blendingSpace;
}

// Takes ownership of blendingSpace and deletes it on every path, the early return included. The
// transfer function stays with the caller, and backdrop is only read.
void ContentInterpreter::drawSoftMask(const PdfValue& groupStream, bool alpha, GfxColorSpace* blendingSpace,
                                      bool isolated, bool knockout, Function* transfer,
                                      const ColorComponents& backdrop) {
  double bbox[4], matrix[6];
  ScopedValue resources;
  if (formDepth_ > limits::kMaxSoftMaskDepth || !readFormFrame(groupStream.streamDict(), bbox, matrix, resources.ptr())) {
    delete blendingSpace;
    return;
  }
  ++formDepth_;
  runFormStream(groupStream, resources->isDict() ? resources->dictValue() : nullptr, matrix, bbox, true, true,
                blendingSpace, isolated, knockout, alpha, transfer, &backdrop);
  --formDepth_;
  delete blendingSpace;
}

bool ContentInterpreter::takeNestedRun() {
  // Forms (or Type 3 glyphs) that draw each other many times over would otherwise take
  // exponential time.
  if (nestedRunsLeft_ <= 0) return false;
  // The message comes with the last run that is still allowed: with 1 left this call reports and
  // returns true, and later calls return false silently. The message thus appears once as the
  // count runs down.
  if (--nestedRunsLeft_ == 0) {
    reportError(errorPosition(), "Too much nested content (limit %d runs); the rest is skipped",
                limits::kMaxNestedContentRuns);
  }
  return true;
}

// Everything pushed before the content is undone after it in reverse order, and the result of a
// group or mask is applied only then, in the state of the surrounding content.
void ContentInterpreter::runFormStream(const PdfValue& content, PdfDict* resources, const double* matrix,
                                       const double* bbox, bool group, bool softMask, GfxColorSpace* blendingSpace,
                                       bool isolated, bool knockout, bool alpha, Function* transfer,
                                       const ColorComponents* backdrop) {
  // This comes before any push, so that a refused run leaves both stacks untouched. An aborted
  // interpreter does not use up a run.
  if (aborted_ || !takeNestedRun()) return;

  pushResources(resources);
  GraphicsState* saved = saveStateStack(false);

  // The matrix goes first because the box is given in form space; clipping before it would place
  // the clip in the outer space. State and device are always changed as a pair.
  state_->concatMatrix(matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]);
  out_->applyMatrix(state_, matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]);

  appendBox(bbox[0], bbox[1], bbox[2], bbox[3]);
  state_->clipBoxToPath();
  out_->clipWithPath(state_);
  state_->resetPath();

  if (group || softMask) {
    // Inside a group painting starts from neutral settings; the outer ones act once, on the
    // finished group. With an outer fill opacity of 0.5, two overlapping shapes are each painted
    // at 1 inside, and 0.5 is back in force when the group is composited.
    if (state_->blendMode != blendNormal) {
      state_->blendMode = blendNormal;
      out_->applyBlendMode(state_);
    }
    if (state_->fillOpacity != 1) {
      state_->fillOpacity = 1;
      out_->applyFillOpacity(state_);
    }
    if (state_->strokeOpacity != 1) {
      state_->strokeOpacity = 1;
      out_->applyStrokeOpacity(state_);
    }
    out_->removeSoftMask(state_);
    out_->openTransparencyGroup(state_, bbox, blendingSpace, isolated, knockout, softMask);
  }

  double savedBase[6];
  std::memcpy(savedBase, baseMatrix_, sizeof savedBase);
  // While the content runs, its base matrix is the CTM with the form matrix already included. It
  // is put back afterwards, since drawAppearance measures its rectangle from it.
  std::memcpy(baseMatrix_, state_->ctm, sizeof baseMatrix_);

  executeContent(content, false);

  if (group || softMask) out_->closeTransparencyGroup(state_);

  std::memcpy(baseMatrix_, savedBase, sizeof baseMatrix_);
  // The group is closed while the inner state is still current. The restore comes before
  // installing or compositing; otherwise the mask would be lost with the inner state, or the group
  // composited with the neutral settings.
  restoreStateStack(saved);
  popResources();

  if (softMask) {
    ColorComponents none;
    out_->installSoftMask(state_, bbox, alpha, transfer, backdrop ? *backdrop : none);
  } else if (group) {
    out_->compositeTransparencyGroup(state_, bbox);
  }
}

// ---------------------------------------------------------------------------------------
// Graphics-state parameters

void ContentInterpreter::opSetExtGState(PdfValue* args, int) {
  const char* name = args[0].nameText();
  ScopedValue obj;
  if (!resources_->lookupExtGState(name, obj.ptr())) return;
  if (!obj->isDict()) {
    reportError(errorPosition(), "ExtGState '%s' is wrong type", name);
    return;
  }
  PdfDict* dict = obj->dictValue();
  if (printCommands_) {
    std::fputs("  gfx state dict: ", stdout);
    obj->dump(stdout);
    std::fputc('\n', stdout);
  }

  // One value is reused for the lookups that follow; each reset drops the old content, so nothing
  // may be kept from v across them. The parameters are independent: a bad one leaves its own
  // setting alone and the rest still apply.
  ScopedValue v;
  if (!dict->lookupValue("BM", v.ptr())->isNull()) {
    BlendMode mode;
    if (GraphicsState::readBlendMode(v.get(), &mode)) {
      state_->blendMode = mode;
      out_->applyBlendMode(state_);
    } else {
      reportError(errorPosition(), "Invalid blend mode in ExtGState");
    }
  }
  // Opacities outside 0..1 (or not finite) would reach the devices' alpha arithmetic.
  if (dict->lookupValue("ca", v.reset())->isNumber()) {
    state_->fillOpacity = clampReal(v->numberValue(), 0, 1);
    out_->applyFillOpacity(state_);
  }
  if (dict->lookupValue("CA", v.reset())->isNumber()) {
    state_->strokeOpacity = clampReal(v->numberValue(), 0, 1);
    out_->applyStrokeOpacity(state_);
  }
  // Remembered because OP also sets the fill overprint when op is absent. With OP true alone both
  // become true; with op false and OP true only the stroke does.
  const bool haveFillOverprint = dict->lookupValue("op", v.reset())->isBool();
  if (haveFillOverprint) {
    state_->fillOverprint = v->boolValue();
    out_->applyFillOverprint(state_);
  }
  if (dict->lookupValue("OP", v.reset())->isBool()) {
    state_->strokeOverprint = v->boolValue();
    out_->applyStrokeOverprint(state_);
    if (!haveFillOverprint) {
      state_->fillOverprint = v->boolValue();
      out_->applyFillOverprint(state_);
    }
  }
  if (dict->lookupValue("SA", v.reset())->isBool()) {
    state_->strokeAdjust = v->boolValue();
    out_->applyStrokeAdjust(state_);
  }

  // Transfer functions: TR2, else TR.
  if (dict->lookupValue("TR2", v.reset())->isNull()) dict->lookupValue("TR", v.reset());
  if (v->isNameEqual("Default") || v->isNameEqual("Identity")) {
    Function* none[4] = {nullptr, nullptr, nullptr, nullptr};
    state_->replaceTransfer(none);
    out_->applyTransfer(state_);
  } else if (v->isArray() && v->arrayValue()->length() == 4) {
    Function* funcs[4] = {nullptr, nullptr, nullptr, nullptr};
    bool all = true;
    for (int i = 0; i < 4 && all; ++i) {
      ScopedValue element;
      v->arrayValue()->itemAt(i, element.ptr());
      funcs[i] = makeFunction(element.get());
      // The loop stops at the first function that cannot be made. The array is applied whole or
      // not at all, and the functions already made are deleted; the unused slots are null.
      all = funcs[i] != nullptr;
    }
    if (all) {
      state_->replaceTransfer(funcs);
      out_->applyTransfer(state_);
    } else {
      for (Function* f : funcs) delete f;
    }
  } else if (v->isName() || v->isDict() || v->isStream()) {
    Function* f = makeFunction(v.get());
    if (f) {
      // A single function fills the first slot only. After replaceTransfer the functions belong to
      // the state and are not deleted here.
      Function* funcs[4] = {f, nullptr, nullptr, nullptr};
      state_->replaceTransfer(funcs);
      out_->applyTransfer(state_);
    }
  } else if (!v->isNull()) {
    reportError(errorPosition(), "Invalid transfer function in ExtGState");
  }

  // Soft mask.
  if (dict->lookupValue("SMask", v.reset())->isNull()) return;
  if (v->isNameEqual("None")) {
    out_->removeSoftMask(state_);
    return;
  }
  if (!v->isDict()) {
    reportError(errorPosition(), "Invalid soft mask in ExtGState");
    return;
  }
  PdfDict* mask = v->dictValue();
  const bool alpha = mask->lookupIsName("S", "Alpha");
  Function* transfer = nullptr;
  ScopedValue tr;
  mask->lookupValue("TR", tr.ptr());
  // Identity names the transfer that changes nothing: no function.
  if (!tr->isNull() && !tr->isNameEqual("Identity")) {
    transfer = makeFunction(tr.get());
    // The mask's transfer maps one number to one number. An unsuitable function is reported and
    // dropped, and the mask is still built without it.
    if (!transfer || transfer->inputCount() != 1 || transfer->outputCount() != 1) {
      reportError(errorPosition(), "Invalid transfer function in soft mask in ExtGState");
      delete transfer;
      transfer = nullptr;
    }
  }
  ColorComponents backdrop;
  ScopedValue bc;
  const bool haveBackdrop = mask->lookupValue("BC", bc.ptr())->isArray();
  if (haveBackdrop) {
    PdfArray* a = bc->arrayValue();
    // Entries beyond the component limit are ignored, and an entry that is not a number leaves its
    // component as it was.
    for (int i = 0; i < a->length() && i < kMaxColorComponents; ++i) {
      double c;
      if (a->numberAt(i, &c)) backdrop.c[i] = realToFixed(c);
    }
  }
  ScopedValue g;
  mask->lookupValue("G", g.ptr());
  ScopedValue groupDict;
  if (g->isStream() && g->streamDict()) g->streamDict()->lookupValue("Group", groupDict.ptr());
  if (!groupDict->isDict()) {
    reportError(errorPosition(), "Invalid soft mask in ExtGState - missing group");
    delete transfer;
    return;
  }
  PdfDict* gd = groupDict->dictValue();
  GfxColorSpace* blendingSpace = nullptr;
  ScopedValue cs;
  if (!gd->lookupValue("CS", cs.ptr())->isNull()) blendingSpace = GfxColorSpace::parse(cs.get());
  const bool isolated = readBool(gd, "I", false);
  const bool knockout = readBool(gd, "K", false);
  // Without BC the backdrop is the initial colour of the group's blending space; this must precede
  // drawSoftMask, which deletes that space.
  if (!haveBackdrop && blendingSpace) blendingSpace->initialColor(&backdrop);
  drawSoftMask(g.get(), alpha, blendingSpace, isolated, knockout, transfer, backdrop);
  delete transfer;
}

// ---------------------------------------------------------------------------------------
// Marked content

void ContentInterpreter::opBeginMarkedContent(PdfValue* args, int numArgs) {
  // Marked content has no effect on painting here; it only appears in the command listing.
  if (!printCommands_) return;
  std::printf("  marked content: %s ", args[0].nameText());
  if (numArgs == 2) args[1].dump(stdout);
  std::fputc('\n', stdout);
}

void ContentInterpreter::opMarkPoint(PdfValue* args, int numArgs) {
  if (!printCommands_) return;
  std::printf("  mark point: %s ", args[0].nameText());
  if (numArgs == 2) args[1].dump(stdout);
  std::fputc('\n', stdout);
}

// ---------------------------------------------------------------------------------------
// Annotation appearances

void ContentInterpreter::drawAppearance(const PdfValue& appearance, const AnnotationBorder* border, double xMin,
                                        double yMin, double xMax, double yMax) {
  double inv[6];
  // A CTM that cannot be inverted gives no way to express the rectangle in current user space, so
  // nothing is drawn.
  if (!invertAffine(state_->ctm, inv)) return;
  // The rectangle from default user space to current user space.
  double toUser[6];
  concatAffine(baseMatrix_, inv, toUser);
  double x0, y0, x1, y1;
  applyAffine(toUser, xMin, yMin, &x0, &y0);
  applyAffine(toUser, xMax, yMax, &x1, &y1);
  // A flip or quarter turn can swap the corners, so they are sorted before widths are taken from
  // them.
  const double ax0 = std::fmin(x0, x1), ax1 = std::fmax(x0, x1);
  const double ay0 = std::fmin(y0, y1), ay1 = std::fmax(y0, y1);

  if (appearance.isStream() && appearance.streamDict()) {
    PdfDict* dict = appearance.streamDict();
    ScopedValue box;
    dict->lookupValue("BBox", box.ptr());
    if (!box->isArray()) {
      reportError(errorPosition(), "Bad form bounding box");
      // A stream with a bad box also ends the border; an appearance that is not a stream at all
      // skips this block and the border is still drawn.
      return;
    }
    double bbox[4];
    for (int i = 0; i < 4; ++i) {
      if (!box->arrayValue()->numberAt(i, &bbox[i])) bbox[i] = 0;
    }
    double m[6] = {1, 0, 0, 1, 0, 0};
    ScopedValue mv;
    dict->lookupValue("Matrix", mv.ptr());
    if (mv->isArray()) {
      for (int i = 0; i < 6; ++i) {
        if (!mv->arrayValue()->numberAt(i, &m[i])) m[i] = 0;
      }
    }
    // The bbox through the form matrix, fitted onto the rectangle.
    const double fxa = bbox[0] * m[0] + bbox[1] * m[2] + m[4], fya = bbox[0] * m[1] + bbox[1] * m[3] + m[5];
    const double fxb = bbox[2] * m[0] + bbox[3] * m[2] + m[4], fyb = bbox[2] * m[1] + bbox[3] * m[3] + m[5];
    const double fx0 = std::fmin(fxa, fxb), fx1 = std::fmax(fxa, fxb);
    const double fy0 = std::fmin(fya, fyb), fy1 = std::fmax(fya, fyb);
    // A box without width or height keeps scale 1, which avoids a division by zero; it is then
    // only moved.
    const double sx = fx1 == fx0 ? 1 : (ax1 - ax0) / (fx1 - fx0);
    const double sy = fy1 == fy0 ? 1 : (ay1 - ay0) / (fy1 - fy0);
    m[0] *= sx;
    m[2] *= sx;
    // Scaling is about the box's lower corner, which then moves to the rectangle's. A box of 0 0
    // 100 50 with an identity matrix on a rectangle from (10, 20) to (60, 45) has both scales 0.5
    // and ends as 0.5 0 0 0.5 10 20.
    m[4] = (m[4] - fx0) * sx + ax0;
    m[1] *= sy;
    m[3] *= sy;
    m[5] = (m[5] - fy0) * sy + ay0;
    ScopedValue resources;
    dict->lookupValue("Resources", resources.ptr());
    runFormStream(appearance, resources->isDict() ? resources->dictValue() : nullptr, m, bbox);
  }

  // The run above has restored the state, so the border is painted in the caller's space and over
  // the appearance. The negated test also turns away a width that is not a number.
  if (!border || !(border->width > 0)) return;
  if (state_->strokeColorSpace->kind() != csDeviceRGB) {
    state_->replaceStrokePattern(nullptr);
    state_->replaceStrokeColorSpace(new GfxDeviceRGBColorSpace());
    out_->applyStrokeColorSpace(state_);
  }
  state_->strokeColor.c[0] = realToFixed(border->r);
  state_->strokeColor.c[1] = realToFixed(border->g);
  state_->strokeColor.c[2] = realToFixed(border->b);
  out_->applyStrokeColor(state_);
  const double* b = baseMatrix_;
  // u and v are the vector (1, 1) carried from default to current user space. A uniform scale of 2
  // gives u = v = 2 and k = sqrt(8 * 0.5) = 2, so a border 1.5 wide is stroked 3 wide.
  const double u = (b[0] + b[2]) * inv[0] + (b[1] + b[3]) * inv[2];
  const double v = (b[0] + b[2]) * inv[1] + (b[1] + b[3]) * inv[3];
  const double k = std::sqrt((u * u + v * v) * 0.5);
  state_->lineWidth = k * border->width;
  out_->applyLineWidth(state_);
  if (border->style == borderDashed && border->dashCount > 0) {
    // The dash lengths are scaled like the width. The array passes to the state and is not freed
    // here.
    double* dash = static_cast<double*>(memAllocN(border->dashCount, sizeof(double)));
    for (int i = 0; i < border->dashCount; ++i) dash[i] = border->dash[i] * k;
    state_->replaceLineDash(dash, border->dashCount, 0);
    out_->applyLineDash(state_);
  }
  state_->resetPath();
  GraphicsPath* path = state_->path;
  path->beginAt(ax0, ay0);
  path->appendLine(ax1, ay0);
  // An underline keeps only the first segment, the edge at the smaller y, and stays open; the
  // other styles go round the rectangle and close it.
  if (border->style != borderUnderline) {
    path->appendLine(ax1, ay1);
    path->appendLine(ax0, ay1);
    path->closeCurrent();
  }
  out_->strokePath(state_);
}
