// Link actions and destinations: what an outline item (or a link) does. A destination array
// becomes a LinkDestination; an action dictionary becomes one of the LinkAction classes.
// File specifications of go-to-remote and launch actions become Windows path names.
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

class ByteString;

enum LinkActionCode {
  linkGoTo = 0,
  linkGoToR = 1,
  linkLaunch = 2,
  linkURI = 3,
  linkNamed = 4,
  linkMovie = 5,
  linkUnknown = 6,
};

enum LinkDestinationKind {
  destXYZ = 0,
  destFit = 1,
  destFitH = 2,
  destFitV = 3,
  destFitR = 4,
  destFitB = 5,
  destFitBH = 6,
  destFitBV = 7,
};

class LinkDestination {
 public:
  explicit LinkDestination(PdfArray* array);

  LinkDestinationKind kind;
  bool pageIsRef;
  // The page object when pageIsRef; otherwise pageNumber (from 1) is used.
  ObjRef pageRef;
  int32_t pageNumber;
  double left, bottom, right, top, zoom;
  bool changeLeft, changeTop, changeZoom;
  bool ok;
};

class LinkAction {
 public:
  virtual ~LinkAction();
  virtual bool isValid() const = 0;
  virtual LinkActionCode actionKind() const = 0;

  // A go-to action for a destination value, or null when it is not valid.
  static LinkAction* fromDestination(const PdfValue& dest);
  // The action described by an action dictionary, or null.
  static LinkAction* fromActionDictionary(const PdfValue& action);
};

class LinkGoTo : public LinkAction {
 public:
  explicit LinkGoTo(const PdfValue& dest);
  ~LinkGoTo() override;
  bool isValid() const override { return destination || namedDestination; }
  LinkActionCode actionKind() const override { return linkGoTo; }

  LinkDestination* destination = nullptr;
  ByteString* namedDestination = nullptr;
};

class LinkGoToR : public LinkAction {
 public:
  LinkGoToR(const PdfValue& fileSpec, const PdfValue& dest);
  ~LinkGoToR() override;
  bool isValid() const override { return fileName && (destination || namedDestination); }
  LinkActionCode actionKind() const override { return linkGoToR; }

  ByteString* fileName = nullptr;
  LinkDestination* destination = nullptr;
  ByteString* namedDestination = nullptr;
};

class LinkLaunch : public LinkAction {
 public:
  explicit LinkLaunch(const PdfValue& action);
  ~LinkLaunch() override;
  bool isValid() const override { return fileName != nullptr; }
  LinkActionCode actionKind() const override { return linkLaunch; }

  ByteString* fileName = nullptr;
  ByteString* parameters = nullptr;
};

class LinkURI : public LinkAction {
 public:
  explicit LinkURI(const PdfValue& uri);
  ~LinkURI() override;
  bool isValid() const override { return uri != nullptr; }
  LinkActionCode actionKind() const override { return linkURI; }

  ByteString* uri = nullptr;
};

class LinkNamed : public LinkAction {
 public:
  explicit LinkNamed(const PdfValue& name);
  ~LinkNamed() override;
  bool isValid() const override { return name != nullptr; }
  LinkActionCode actionKind() const override { return linkNamed; }

  ByteString* name = nullptr;
};

class LinkMovie : public LinkAction {
 public:
  LinkMovie(const PdfValue& annot, const PdfValue& title);
  ~LinkMovie() override;
  bool isValid() const override { return annotRef.num >= 0 || title; }
  LinkActionCode actionKind() const override { return linkMovie; }

  ObjRef annotRef = {-1, -1};
  ByteString* title = nullptr;
};

class LinkUnknown : public LinkAction {
 public:
  explicit LinkUnknown(const char* actionType);
  ~LinkUnknown() override;
  bool isValid() const override { return true; }
  LinkActionCode actionKind() const override { return linkUnknown; }

  ByteString* actionType = nullptr;
};

// The path name named by a file entry of an action (a string or a dictionary), or null.
ByteString* linkFileSpecPath(const PdfValue& fileSpec);
