/*
 * Turns PDF destinations and action dictionaries into objects that own their strings and
 * destinations. fromActionDictionary picks a class by the S name, and the constructor of that
 * class reads the remaining values. A constructor that finds nothing usable leaves its members
 * null or unset; the two factory functions then ask isValid, delete a useless action and return
 * null. LinkDestination works in a similar way through ok, which readDestination checks. The F
 * entries of go-to-remote and launch actions pass through linkFileSpecPath, which rewrites them as
 * Windows paths.
 */
#include "reader/LinkAction.h"

#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"

namespace {

// Reads a destination value into a named destination or a destination array.
void readDestination(const PdfValue& dest, LinkDestination** destination, ByteString** named) {
  // At most one of the two outputs is set, and both stay as they were on failure, so callers pass
  // pointers that are already null. The new object belongs to the caller.
  if (dest.isName()) {
    *named = new ByteString(dest.nameText());
  } else if (dest.isString()) {
    *named = ByteString::duplicate(dest.stringValue());
  } else if (dest.isArray()) {
    LinkDestination* d = new LinkDestination(dest.arrayValue());
    if (d->ok) {
      *destination = d;
    } else {
      delete d;
    }
  } else {
    reportError(-1, "Illegal annotation destination");
  }
}

}  // namespace

LinkDestination::LinkDestination(PdfArray* array)
    : kind(destFit),
      pageIsRef(false),
      pageRef{-1, -1},
      pageNumber(0),
      left(0),
      bottom(0),
      right(0),
      top(0),
      zoom(0),
      changeLeft(false),
      changeTop(false),
      changeZoom(false),
      ok(false) {
  // The early returns below leave ok false; it is set only when the end is reached.
  int length = array->length();
  if (length < 2) {
    reportError(-1, "Annotation destination array is too short");
    return;
  }
  // Read without resolving, because a reference to the page object is itself the value wanted.
  const PdfValue& page = array->rawRef(0);
  if (page.isInt()) {
    // Page indexes in the file count from 0, so 4 becomes 5. The largest value is kept as it is,
    // since adding 1 would overflow.
    pageNumber = page.intValue() < INT32_MAX ? page.intValue() + 1 : INT32_MAX;
  } else if (page.isRef()) {
    pageIsRef = true;
    pageRef = page.refValue();
  } else {
    reportError(-1, "Bad annotation destination");
    return;
  }

  PdfValue type;
  array->itemAt(1, &type);
  static const struct {
    const char* name;
    LinkDestinationKind kind;
  } kKinds[] = {{"XYZ", destXYZ},   {"Fit", destFit},   {"FitH", destFitH},   {"FitV", destFitV},
                {"FitR", destFitR}, {"FitB", destFitB}, {"FitBH", destFitBH}, {"FitBV", destFitBV}};
  bool known = false;
  for (const auto& k : kKinds) {
    if (type.isNameEqual(k.name)) {
      kind = k.kind;
      known = true;
      break;
    }
  }
  type.release();
  if (!known) {
    reportError(-1, "Unknown annotation destination type");
    return;
  }

  switch (kind) {
    case destXYZ: {
      double* values[3] = {&left, &top, &zoom};
      bool* changes[3] = {&changeLeft, &changeTop, &changeZoom};
      // A missing or null entry means that the value is left unchanged, so its change flag stays
      // false: [page /XYZ null 700] sets only top and changeTop. Anything else that is not a
      // number makes the whole destination invalid.
      for (int i = 0; i < 3; ++i) {
        PdfValue v;
        array->itemAt(2 + i, &v);
        bool isNull = 2 + i >= length || v.isNull();
        bool isNumber = v.isNumber();
        if (isNumber) *values[i] = v.numberValue();
        v.release();
        if (isNull) continue;
        if (!isNumber) {
          reportError(-1, "Bad annotation destination position");
          return;
        }
        *changes[i] = true;
      }
      break;
    }
    case destFit:
    case destFitB:
      break;
    case destFitH:
    case destFitBH:
    case destFitV:
    case destFitBV: {
      if (length < 3) {
        reportError(-1, "Annotation destination array is too short");
        return;
      }
      double* value = (kind == destFitH || kind == destFitBH) ? &top : &left;
      // A value that is not a number does not lose the link: the kind falls back to destFit and
      // the destination stays valid.
      if (!array->numberAt(2, value)) {
        reportError(-1, "Bad annotation destination position");
        kind = destFit;
      }
      break;
    }
    case destFitR: {
      if (length < 6) {
        reportError(-1, "Annotation destination array is too short");
        return;
      }
      double* values[4] = {&left, &bottom, &right, &top};
      // All four must be numbers. One bad value turns the kind into destFit, though numbers
      // already read stay in their fields.
      for (int i = 0; i < 4; ++i) {
        if (!array->numberAt(2 + i, values[i])) {
          reportError(-1, "Bad annotation destination position");
          kind = destFit;
        }
      }
      break;
    }
  }
  ok = true;
}

// ---------------------------------------------------------------------------------------

LinkAction::~LinkAction() {}

LinkAction* LinkAction::fromDestination(const PdfValue& dest) {
  LinkAction* action = new LinkGoTo(dest);
  if (!action->isValid()) {
    delete action;
    return nullptr;
  }
  return action;
}

LinkAction* LinkAction::fromActionDictionary(const PdfValue& actionValue) {
  if (!actionValue.isDict()) {
    reportError(-1, "Bad annotation action");
    return nullptr;
  }
  PdfDict* dict = actionValue.dictValue();
  PdfValue s;
  dict->lookupValue("S", &s);
  if (!s.isName()) {
    reportError(-1, "Bad annotation action");
    s.release();
    return nullptr;
  }
  // type points into s, so s is released only after the action has been built.
  const char* type = s.nameText();
  LinkAction* action;
  PdfValue a, b;
  if (!std::strcmp(type, "GoTo")) {
    action = new LinkGoTo(*dict->lookupValue("D", &a));
  } else if (!std::strcmp(type, "GoToR")) {
    dict->lookupValue("F", &a);
    dict->lookupValue("D", &b);
    action = new LinkGoToR(a, b);
  } else if (!std::strcmp(type, "Launch")) {
    action = new LinkLaunch(actionValue);
  } else if (!std::strcmp(type, "URI")) {
    action = new LinkURI(*dict->lookupValue("URI", &a));
  } else if (!std::strcmp(type, "Named")) {
    action = new LinkNamed(*dict->lookupValue("N", &a));
  } else if (!std::strcmp(type, "Movie")) {
    // Fetched raw, since LinkMovie wants the reference to the annotation and not the annotation
    // itself.
    dict->lookupRaw("Annot", &a);
    dict->lookupValue("T", &b);
    action = new LinkMovie(a, b);
  } else {
    action = new LinkUnknown(type);
  }
  a.release();
  b.release();
  s.release();
  if (!action->isValid()) {
    delete action;
    return nullptr;
  }
  return action;
}

LinkGoTo::LinkGoTo(const PdfValue& dest) { readDestination(dest, &destination, &namedDestination); }

LinkGoTo::~LinkGoTo() {
  delete destination;
  delete namedDestination;
}

LinkGoToR::LinkGoToR(const PdfValue& fileSpec, const PdfValue& dest) {
  fileName = linkFileSpecPath(fileSpec);
  readDestination(dest, &destination, &namedDestination);
}

LinkGoToR::~LinkGoToR() {
  delete fileName;
  delete destination;
  delete namedDestination;
}

LinkLaunch::LinkLaunch(const PdfValue& action) {
  PdfDict* dict = action.dictValue();
  PdfValue f;
  // F at the top level wins, and Win is consulted only when F is null. An F that is present but
  // unusable leaves fileName null, and the action is then dropped.
  if (!dict->lookupValue("F", &f)->isNull()) {
    fileName = linkFileSpecPath(f);
  } else {
    PdfValue win;
    if (dict->lookupValue("Win", &win)->isDict()) {
      PdfValue v;
      // The Win strings are taken as they stand, without the path rewriting of linkFileSpecPath.
      if (win.dictValue()->lookupValue("F", &v)->isString()) fileName = ByteString::duplicate(v.stringValue());
      v.release();
      if (win.dictValue()->lookupValue("P", &v)->isString()) parameters = ByteString::duplicate(v.stringValue());
      v.release();
    } else {
      reportError(-1, "Bad launch-type link action");
    }
    win.release();
  }
  f.release();
}

LinkLaunch::~LinkLaunch() {
  delete fileName;
  delete parameters;
}

LinkURI::LinkURI(const PdfValue& value) {
  if (value.isString()) {
    uri = ByteString::duplicate(value.stringValue());
  } else {
    reportError(-1, "Illegal URI-type link");
  }
}

LinkURI::~LinkURI() { delete uri; }

LinkNamed::LinkNamed(const PdfValue& value) {
  if (value.isName()) name = new ByteString(value.nameText());
}

LinkNamed::~LinkNamed() { delete name; }

LinkMovie::LinkMovie(const PdfValue& annot, const PdfValue& titleValue) {
  // The annotation reference wins over the title; either one alone makes the action valid.
  if (annot.isRef()) {
    annotRef = annot.refValue();
  } else if (titleValue.isString()) {
    title = ByteString::duplicate(titleValue.stringValue());
  } else {
    reportError(-1, "Movie action is missing both the Annot and T keys");
  }
}

LinkMovie::~LinkMovie() { delete title; }

LinkUnknown::LinkUnknown(const char* type) : actionType(new ByteString(type)) {}

LinkUnknown::~LinkUnknown() { delete actionType; }

// ---------------------------------------------------------------------------------------

ByteString* linkFileSpecPath(const PdfValue& fileSpec) {
  ByteString* name = nullptr;
  if (fileSpec.isString()) {
    name = ByteString::duplicate(fileSpec.stringValue());
  } else if (fileSpec.isDict()) {
    PdfValue v;
    // The DOS entry is preferred, and F is tried only when DOS is no string.
    if (fileSpec.dictValue()->lookupValue("DOS", &v)->isString()) {
      name = ByteString::duplicate(v.stringValue());
    } else {
      v.release();
      if (fileSpec.dictValue()->lookupValue("F", &v)->isString()) name = ByteString::duplicate(v.stringValue());
    }
    v.release();
  }
  if (!name) {
    reportError(-1, "Illegal file spec in link");
    return nullptr;
  }

  int from = 0;
  int n = name->length();
  // The start of an absolute path decides its form: //dir/f becomes \dir\f, /c/dir/f becomes
  // c:\dir\f, and /server/share/f becomes \\server\share\f. A lone name such as /f has no second
  // slash and becomes \f.
  if (n > 0 && name->byteAt(0) == '/') {
    char c1 = n > 1 ? name->byteAt(1) : '\0';
    bool letter = (c1 >= 'A' && c1 <= 'Z') || (c1 >= 'a' && c1 <= 'z');
    if (c1 == '/') {
      name->eraseRange(1, 1);
    } else if (letter && (n == 2 || name->byteAt(2) == '/')) {
      name->setByteAt(0, c1);
      name->setByteAt(1, ':');
      from = 2;
    } else {
      bool unc = false;
      // A slash after a backslash is an escaped part of the name, so it does not count as the
      // separator after a server name.
      for (int j = 2; j < n && !unc; ++j) unc = name->byteAt(j) == '/' && name->byteAt(j - 1) != '\\';
      if (unc) {
        name->setByteAt(0, '\\');
        name->insertChar(0, '\\');
        from = 2;
      }
    }
  }
  // The length is read anew each time because erasing shortens the string. For a\/b the backslash
  // goes and i moves past the slash, giving a/b, while a plain a/b gives a\b.
  for (int i = from; i < name->length(); ++i) {
    if (name->byteAt(i) == '\\' && i + 1 < name->length() && name->byteAt(i + 1) == '/') {
      name->eraseRange(i, 1);  // the slash after it stays a slash
    } else if (name->byteAt(i) == '/') {
      name->setByteAt(i, '\\');
    }
  }
  return name;
}
