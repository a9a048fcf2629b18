// The interpreter core: the operator table, construction for pages and forms, the operator
// loop with its dispatch, work counting and abort polls, and the state stack.
#include "interp/ContentInterpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "interp/GfxColorSpace.h"
#include "interp/GfxFontCache.h"
#include "interp/OutputDev.h"
#include "interp/ResourceScope.h"
#include "reader/EngineSettings.h"
#include "reader/PdfLexer.h"
#include "reader/ValueParser.h"

namespace {

// Turns a stream of PDF values into handler calls: executeContent puts a parser over the content,
// runOperatorLoop gathers operands until a command arrives, and dispatchOperator finds its row in
// kOperators, checks the operands and calls the handler. Nested content goes through
// executeContent again while the outer loop waits, so the work counters and aborted_ are shared
// between the levels and a stop in one ends the loops around it. The state stack functions pair a
// change of state_ with a push or pop on the device, so that both stacks keep the same depth.
constexpr OperandKind B = operandBool;
constexpr OperandKind I = operandInt;
constexpr OperandKind N = operandNumber;
constexpr OperandKind S = operandString;
constexpr OperandKind A = operandArray;
constexpr OperandKind P = operandProps;
constexpr OperandKind C = operandScn;
// Fills the first kinds slot of rows that take no operands; with a count of 0 the slot is not
// looked at.
constexpr OperandKind X = operandNone;
constexpr OperandKind Nm = operandName;

// Commands between two flushes of the device.
constexpr int32_t kFlushInterval = 20000;
// Commands between two abort polls (a poll comes after more than this many).
constexpr int32_t kAbortPollInterval = 10;

}  // namespace

// Sorted by name in byte order: findOperator bisects it.
const ContentInterpreter::OperatorRow ContentInterpreter::kOperators[] = {
    {"\"", 3, {N, N, S}, &ContentInterpreter::opMoveSetShowText},
    {"'", 1, {S}, &ContentInterpreter::opMoveShowText},
    {"B", 0, {X}, &ContentInterpreter::opFillStroke},
    {"B*", 0, {X}, &ContentInterpreter::opEOFillStroke},
    {"BDC", 2, {Nm, P}, &ContentInterpreter::opBeginMarkedContent},
    {"BI", 0, {X}, &ContentInterpreter::opBeginImage},
    {"BMC", 1, {Nm}, &ContentInterpreter::opBeginMarkedContent},
    {"BT", 0, {X}, &ContentInterpreter::opBeginText},
    {"BX", 0, {X}, &ContentInterpreter::opBeginIgnoreUndef},
    {"CS", 1, {Nm}, &ContentInterpreter::opSetStrokeColorSpace},
    {"DP", 2, {Nm, P}, &ContentInterpreter::opMarkPoint},
    {"Do", 1, {Nm}, &ContentInterpreter::opXObject},
    {"EI", 0, {X}, &ContentInterpreter::opEndImage},
    {"EMC", 0, {X}, &ContentInterpreter::opNothing},
    {"ET", 0, {X}, &ContentInterpreter::opEndText},
    {"EX", 0, {X}, &ContentInterpreter::opEndIgnoreUndef},
    {"F", 0, {X}, &ContentInterpreter::opFill},
    {"G", 1, {N}, &ContentInterpreter::opSetStrokeGray},
    {"ID", 0, {X}, &ContentInterpreter::opImageData},
    {"J", 1, {I}, &ContentInterpreter::opSetLineCap},
    {"K", 4, {N, N, N, N}, &ContentInterpreter::opSetStrokeCMYKColor},
    {"M", 1, {N}, &ContentInterpreter::opSetMiterLimit},
    {"MP", 1, {Nm}, &ContentInterpreter::opMarkPoint},
    {"Q", 0, {X}, &ContentInterpreter::opRestore},
    {"RG", 3, {N, N, N}, &ContentInterpreter::opSetStrokeRGBColor},
    {"S", 0, {X}, &ContentInterpreter::opStroke},
    {"SC", -4, {N}, &ContentInterpreter::opSetStrokeColor},
    {"SCN", -33, {C}, &ContentInterpreter::opSetStrokeColorN},
    {"T*", 0, {X}, &ContentInterpreter::opTextNextLine},
    {"TD", 2, {N, N}, &ContentInterpreter::opTextMoveSet},
    {"TJ", 1, {A}, &ContentInterpreter::opShowSpaceText},
    {"TL", 1, {N}, &ContentInterpreter::opSetTextLeading},
    {"Tc", 1, {N}, &ContentInterpreter::opSetCharSpacing},
    {"Td", 2, {N, N}, &ContentInterpreter::opTextMove},
    {"Tf", 2, {Nm, N}, &ContentInterpreter::opSetFont},
    {"Tj", 1, {S}, &ContentInterpreter::opShowText},
    {"Tm", 6, {N, N, N, N, N, N}, &ContentInterpreter::opSetTextMatrix},
    {"Tr", 1, {I}, &ContentInterpreter::opSetTextRender},
    {"Ts", 1, {N}, &ContentInterpreter::opSetTextRise},
    {"Tw", 1, {N}, &ContentInterpreter::opSetWordSpacing},
    {"Tz", 1, {N}, &ContentInterpreter::opSetHorizScaling},
    {"W", 0, {X}, &ContentInterpreter::opClip},
    {"W*", 0, {X}, &ContentInterpreter::opEOClip},
    {"b", 0, {X}, &ContentInterpreter::opCloseFillStroke},
    {"b*", 0, {X}, &ContentInterpreter::opCloseEOFillStroke},
    {"c", 6, {N, N, N, N, N, N}, &ContentInterpreter::opCurveTo},
    {"cm", 6, {N, N, N, N, N, N}, &ContentInterpreter::opConcat},
    {"cs", 1, {Nm}, &ContentInterpreter::opSetFillColorSpace},
    {"d", 2, {A, N}, &ContentInterpreter::opSetDash},
    {"d0", 2, {N, N}, &ContentInterpreter::opSetCharWidth},
    {"d1", 6, {N, N, N, N, N, N}, &ContentInterpreter::opSetCacheDevice},
    {"f", 0, {X}, &ContentInterpreter::opFill},
    {"f*", 0, {X}, &ContentInterpreter::opEOFill},
    {"g", 1, {N}, &ContentInterpreter::opSetFillGray},
    {"gs", 1, {Nm}, &ContentInterpreter::opSetExtGState},
    {"h", 0, {X}, &ContentInterpreter::opClosePath},
    {"i", 1, {N}, &ContentInterpreter::opSetFlat},
    {"j", 1, {I}, &ContentInterpreter::opSetLineJoin},
    {"k", 4, {N, N, N, N}, &ContentInterpreter::opSetFillCMYKColor},
    {"l", 2, {N, N}, &ContentInterpreter::opLineTo},
    {"m", 2, {N, N}, &ContentInterpreter::opMoveTo},
    {"n", 0, {X}, &ContentInterpreter::opEndPath},
    {"q", 0, {X}, &ContentInterpreter::opSave},
    {"re", 4, {N, N, N, N}, &ContentInterpreter::opRectangle},
    {"rg", 3, {N, N, N}, &ContentInterpreter::opSetFillRGBColor},
    {"ri", 1, {Nm}, &ContentInterpreter::opNothing},
    {"s", 0, {X}, &ContentInterpreter::opCloseStroke},
    {"sc", -4, {N}, &ContentInterpreter::opSetFillColor},
    {"scn", -33, {C}, &ContentInterpreter::opSetFillColorN},
    {"sh", 1, {Nm}, &ContentInterpreter::opShadingFill},
    {"v", 4, {N, N, N, N}, &ContentInterpreter::opCurveTo1},
    {"w", 1, {N}, &ContentInterpreter::opSetLineWidth},
    {"y", 4, {N, N, N, N}, &ContentInterpreter::opCurveTo2},
};

int ContentInterpreter::operatorCount() {
  constexpr int count = sizeof kOperators / sizeof kOperators[0];
  // Adding or removing a row stops the build here until the number is changed as well.
  static_assert(count == 73, "the operator table has 73 rows");
  return count;
}

// The caller keeps index within 0..operatorCount() - 1.
const char* ContentInterpreter::operatorName(int index) { return kOperators[index].name; }

// Bisects between two exclusive bounds: a match can only lie strictly between low and high, and -1
// is returned once no row is left there. Looking up "B" probes rows 36 (Tm), 17 (G), 8 (BX), 3
// (B*) and 1 ('), then hits row 2.
int ContentInterpreter::findOperator(const char* name) {
  int low = -1, high = operatorCount();
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    // Names differ in their first byte at most steps: compare it before the rest.
    const char* row = kOperators[middle].name;
    // Compared as unsigned bytes, like strcmp, so a name starting with a byte above 127 sorts
    // after the rows even where char is signed.
    int c = static_cast<unsigned char>(row[0]) - static_cast<unsigned char>(name[0]);
    // Equal non-zero first bytes mean that both strings have a second byte to read, if only the
    // terminator.
    if (c == 0 && row[0] != 0) c = std::strcmp(row + 1, name + 1);
    if (c < 0) {
      low = middle;
    } else if (c > 0) {
      high = middle;
    } else {
      return middle;
    }
  }
  return -1;
}

// Tests the type without converting: a real given to J, j or Tr fails operandInt, and the
// dispatcher then skips the operator. operandNone falls to the default case.
bool ContentInterpreter::checkOperand(const PdfValue& v, OperandKind kind) {
  switch (kind) {
    case operandBool:
      return v.isBool();
    case operandInt:
      return v.isInt();
    case operandNumber:
      return v.isNumber();
    case operandString:
      return v.isString();
    case operandName:
      return v.isName();
    case operandArray:
      return v.isArray();
    case operandProps:
      return v.isDict() || v.isName();
    case operandScn:
      return v.isNumber() || v.isName();
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------
// Construction and destruction

void ContentInterpreter::initCommon(XrefResolver* xref, OutputDev* out, PdfDict* resources,
                                    AbortCheckFunc abortCheck, void* abortData) {
  // xref_, resources_ and fontCache_ must be set before pushResources, which builds the first
  // scope from them; the null resources_ marks the end of the scope chain. state_ stays null until
  // the constructor creates it.
  xref_ = xref;
  out_ = out;
  printCommands_ = globalEngineSettings && globalEngineSettings->printCommands();
  resources_ = nullptr;
  fontCache_ = out ? out->keptFontCache() : nullptr;
  // A cache kept by the device is only borrowed; the flag makes the destructor delete just a cache
  // created here.
  ownsFontCache_ = fontCache_ == nullptr;
  if (ownsFontCache_) fontCache_ = new GfxFontCache();
  pushResources(resources);
  commandCount_ = 0;
  lastAbortPoll_ = 0;
  totalCommands_ = 0;
  aborted_ = false;
  state_ = nullptr;
  fontChanged_ = false;
  pendingClip_ = 0;
  compatDepth_ = 0;
  formDepth_ = 0;
  nestedRunsLeft_ = limits::kMaxNestedContentRuns;
  type3Depth_ = 0;
  contentDepth_ = 0;
  // contentDepth_ starts at 0 and is raised and lowered in pairs, so -1 matches no depth and no d0
  // or d1 is awaited yet.
  glyphMetricsDepth_ = -1;
  type3ProcBytesLeft_ = limits::kMaxType3ProcBytesPerPage;
  for (double& v : textClipBox_) v = 0;
  textClipBoxEmpty_ = true;
  shadingPieces_ = limits::kMaxShadingPieces;
  parser_ = nullptr;
  abortCheck_ = abortCheck;
  abortData_ = abortData;
}

ContentInterpreter::ContentInterpreter(XrefResolver* xref, OutputDev* out, int pageNumber, PdfDict* resources,
                                       double hDPI, double vDPI, const GfxBox& pageBox, const GfxBox* cropBox,
                                       int rotation, AbortCheckFunc abortCheck, void* abortData)
    : isForm_(false) {
  // Created before the common set-up and deleted as the destructor's last step, so it spans the
  // whole life of a page interpreter.
  repeatFilter_ = new ErrorRepeatFilter();
  initCommon(xref, out, resources, abortCheck, abortData);
  state_ = new GraphicsState(hDPI, vDPI, pageBox, rotation, out_->isTopDown());
  // The device is told of the page first, then gets the default matrix and the complete state; the
  // crop clip below comes on top of that.
  out_->beginPage(pageNumber, state_);
  out_->storeDefaultMatrix(state_->ctm);
  out_->applyAll(state_);
  // Copied before any content runs, so a later cm changes state_->ctm but not this matrix.
  std::memcpy(baseMatrix_, state_->ctm, sizeof baseMatrix_);
  if (cropBox) clipToBox(cropBox->x1, cropBox->y1, cropBox->x2, cropBox->y2);
}

// Unlike the page constructor, this neither begins a page nor sends the new state to the device
// with applyAll, and isForm_ keeps the destructor from finishing a page.
ContentInterpreter::ContentInterpreter(XrefResolver* xref, OutputDev* out, PdfDict* resources, const GfxBox& box,
                                       const GfxBox* cropBox, AbortCheckFunc abortCheck, void* abortData)
    : isForm_(true) {
  initCommon(xref, out, resources, abortCheck, abortData);
  state_ = new GraphicsState(72, 72, box, 0, false);
  std::memcpy(baseMatrix_, state_->ctm, sizeof baseMatrix_);
  if (cropBox) clipToBox(cropBox->x1, cropBox->y1, cropBox->x2, cropBox->y2);
}

ContentInterpreter::~ContentInterpreter() {
  if (!isForm_) out_->finishPage();
  while (resources_) popResources();
  // Content may end with more q than Q; each state still saved is popped on the device too, which
  // keeps the two stacks level.
  while (state_->saved) {
    state_ = state_->popSaved();
    out_->popState(state_);
  }
  delete state_;
  // Last: states and scopes that pointed at the fonts are gone.
  if (ownsFontCache_) delete fontCache_;
  for (auto& known : iccSpaces_) delete known.second;
  delete repeatFilter_;
}

// Uses the current path as scratch space, so it must not be called while a path is being built:
// resetPath at the end discards whatever is there.
void ContentInterpreter::clipToBox(double x1, double y1, double x2, double y2) {
  appendBox(x1, y1, x2, y2);
  state_->clipBoxToPath();
  out_->clipWithPath(state_);
  state_->resetPath();
}

void ContentInterpreter::pushResources(PdfDict* resources) {
  resources_ = new ResourceScope(xref_, resources, resources_, fontCache_);
}

void ContentInterpreter::popResources() {
  // The enclosing scope is read before the current one is deleted; the caller makes sure that
  // resources_ is not null.
  ResourceScope* scope = resources_;
  resources_ = scope->enclosing();
  delete scope;
}

// ---------------------------------------------------------------------------------------
// Running content

void ContentInterpreter::executeContent(const PdfValue& content, bool topLevel) {
  bool good = content.isStream();
  if (content.isArray()) {
    // One element that is not a stream rejects the whole array before anything is drawn. An empty
    // array passes this test.
    good = true;
    PdfArray* array = content.arrayValue();
    for (int i = 0; good && i < array->length(); ++i) {
      ScopedValue element;
      good = array->itemAt(i, element.ptr())->isStream();
    }
  }
  if (!good) {
    reportError(-1, "Weird page contents");
    return;
  }
  // Nested content (forms, pattern cells, glyph procedures) runs inside the operator loop
  // of the enclosing content, whose parser comes back afterwards.
  ValueParser* enclosing = parser_;
  // While the nested parser is in place, errorPosition gives offsets in the nested content, not in
  // the enclosing one.
  parser_ = new ValueParser(xref_, PdfLexer::fromObject(xref_, content), false);
  ++contentDepth_;
  runOperatorLoop(topLevel);
  --contentDepth_;
  delete parser_;
  parser_ = enclosing;
}

void ContentInterpreter::printOperands(PdfValue* args, int numArgs) {
  for (int i = 0; i < numArgs; ++i) {
    std::fputc(' ', stdout);
    args[i].dump(stdout);
  }
  std::fputc('\n', stdout);
}

void ContentInterpreter::runOperatorLoop(bool topLevel) {
  // A top-level run starts the count; nested content continues it, so that a page made of
  // many small forms is still flushed and polled for an abort.
  if (topLevel) {
    // Starting at 1 makes the first abort poll come after the tenth single-count operator (11 - 0
    // > 10). It also lets a top-level run without operators reach the final flush.
    commandCount_ = 1;
    lastAbortPoll_ = 0;
  }
  PdfValue args[kMaxOperands];
  int numArgs = 0;
  const PdfLexer* lexer = parser_->lexer();
  while (!aborted_) {
    PdfValue obj;
    parser_->readValue(&obj);
    if (obj.isEOF()) {
      obj.release();
      break;
    }
    // Glyph procedures read from the page's budget of their bytes; past it the rest of each
    // one (and every later one) is skipped.
    if (type3Depth_ > 0 && lexer->bytesRead() > type3ProcBytesLeft_) {
      // Only the run that first crosses the limit reports it; once the budget is 0, later runs
      // stop silently at their first value.
      if (type3ProcBytesLeft_ > 0) {
        reportError(errorPosition(), "Type 3 glyph procedures too long (limit %lld bytes a page); the rest is skipped",
                    static_cast<long long>(limits::kMaxType3ProcBytesPerPage));
      }
      type3ProcBytesLeft_ = 0;
      obj.release();
      break;
    }
    if (obj.isCommand()) {
      if (printCommands_) {
        std::fputs(obj.commandText(), stdout);
        printOperands(args, numArgs);
        std::fflush(stdout);
      }
      // The dispatcher moves its own copies of args and numArgs, so the loop below still releases
      // the operands it skipped.
      dispatchOperator(obj, args, numArgs);
      obj.release();
      for (int i = 0; i < numArgs; ++i) args[i].release();
      numArgs = 0;
      if (countCommands(1)) break;
    } else if (numArgs < kMaxOperands) {
      // The slot takes over the value, so obj is not released on this path; that happens after the
      // next command or at the end of the loop.
      args[numArgs++] = obj;
    } else {
      // The first 33 operands are kept and later ones dropped, so after 35 numbers an m would get
      // the 32nd and 33rd.
      reportError(errorPosition(), "Too many args in content stream");
      if (printCommands_) {
        std::fputs("throwing away arg: ", stdout);
        obj.dump(stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
      }
      obj.release();
    }
  }
  if (numArgs > 0) {
    reportError(errorPosition(), "Leftover args in content stream");
    if (printCommands_) {
      std::printf("%d leftovers:", numArgs);
      printOperands(args, numArgs);
      std::fflush(stdout);
    }
    for (int i = 0; i < numArgs; ++i) args[i].release();
  }
  // An inner run is charged when it ends, before the outer one. With 100 bytes left, an inner run
  // of 60 leaves 40, and an outer procedure that has itself read 50 by then stops at its next
  // value. The check follows the read, so a run can overshoot; max keeps the budget from going
  // negative.
  if (type3Depth_ > 0) type3ProcBytesLeft_ = std::max<int64_t>(0, type3ProcBytesLeft_ - lexer->bytesRead());
  // A count of 0 means that countCommands has just flushed, so a second flush is not needed.
  if (topLevel && commandCount_ > 0) out_->flushOutput();
}

// Returns true when the caller must stop. Once aborted_ is set the first test answers, so the
// limit is reported once and the callback is not asked again.
bool ContentInterpreter::countCommands(int count) {
  if (aborted_) return true;
  // A backstop for hosts without an abort callback: content that would run for hours
  // (forms of millions of operators drawn over and over) ends here.
  totalCommands_ += count;
  if (totalCommands_ > limits::kMaxPageCommands) {
    reportError(errorPosition(), "Too many operators on the page (limit %lld); the rest is skipped",
                static_cast<long long>(limits::kMaxPageCommands));
    aborted_ = true;
    return true;
  }
  commandCount_ += count;
  // Images and strings add more than one, so the threshold may be passed, not met.
  if (commandCount_ >= kFlushInterval) {
    out_->flushOutput();
    commandCount_ = 0;
    // Reset together with commandCount_: an old, larger value would make the difference below
    // negative and hold back the polls until the count caught up.
    lastAbortPoll_ = 0;
  }
  // Without a callback, only the total work limit above can stop the drawing here.
  if (abortCheck_ && commandCount_ - lastAbortPoll_ > kAbortPollInterval) {
    if (abortCheck_(abortData_)) {
      aborted_ = true;
      return true;
    }
    lastAbortPoll_ = commandCount_;
  }
  return false;
}

// Handlers run only after the count and kinds have been checked, so they can rely on the types in
// their row. A failed check returns before the handler is called and leaves the state as it was.
void ContentInterpreter::dispatchOperator(const PdfValue& command, PdfValue* args, int numArgs) {
  const char* name = command.commandText();
  const int index = findOperator(name);
  if (index < 0) {
    // Between BX and EX unknown operators are skipped without a report.
    if (compatDepth_ == 0) reportError(errorPosition(), "Unknown operator '%s'", name);
    return;
  }
  const OperatorRow& op = kOperators[index];
  if (op.numArgs >= 0) {
    if (numArgs < op.numArgs) {
      reportError(errorPosition(), "Too few (%d) args to '%s' operator", numArgs, name);
      return;
    }
    // Superfluous leading operands are ignored.
    args += numArgs - op.numArgs;
    // For "1 2 3 m" args has moved on by one, so the handler sees 2 and 3 with numArgs 2.
    numArgs = op.numArgs;
  } else if (numArgs > -op.numArgs) {
    // A negative count is an upper bound only: sc (-4) accepts 0 to 4 operands, so its handler
    // must cope with none.
    reportError(errorPosition(), "Too many (%d) args to '%s' operator", numArgs, name);
    return;
  }
  for (int i = 0; i < numArgs; ++i) {
    // Rows with an upper bound have one kind for all operands; SCN allows 33 but kinds has only
    // six slots.
    const OperandKind kind = op.numArgs < 0 ? op.kinds[0] : op.kinds[i];
    if (!checkOperand(args[i], kind)) {
      reportError(errorPosition(), "Arg #%d to '%s' operator is wrong type (%s)", i, name, args[i].tagName());
      return;
    }
  }
  (this->*op.handler)(args, numArgs);
}

// -1 stands for no position, when no content is being run.
int64_t ContentInterpreter::errorPosition() const { return parser_ ? parser_->lexer()->position() : -1; }

// ---------------------------------------------------------------------------------------
// State stack

void ContentInterpreter::pushGraphicsState() {
  // The device saves first, while state_ is still the state being saved; the copy made next
  // becomes current.
  out_->pushState(state_);
  state_ = state_->pushCopy();
}

void ContentInterpreter::popGraphicsState() {
  // The reverse of pushGraphicsState: the older state is current again before the device is handed
  // it.
  state_ = state_->popSaved();
  out_->popState(state_);
}

GraphicsState* ContentInterpreter::saveStateStack(bool lendPath) {
  out_->pushState(state_);
  GraphicsState* old = state_;
  // The copy starts a stack of its own, without a link to old, so unwinding through saved ends at
  // this copy and not in the enclosing content's states.
  state_ = old->copy(false);
  // After the swap old holds the copy's empty path, so returnPath must run before
  // restoreStateStack or old comes back without its path.
  if (lendPath) std::swap(state_->path, old->path);
  return old;
}

// state_ must be the very copy that saveStateStack made, because the swap undoes the lending
// between those two states only.
void ContentInterpreter::returnPath(GraphicsState* old) {
  std::swap(state_->path, old->path);
  state_->resetPath();
}

// Undoes saveStateStack even when the nested content left states saved. After two unmatched q the
// loop pops twice, and the last popState matches the pushState in saveStateStack.
void ContentInterpreter::restoreStateStack(GraphicsState* old) {
  while (state_->saved) {
    state_ = state_->popSaved();
    out_->popState(state_);
  }
  delete state_;
  state_ = old;
  out_->popState(state_);
}
