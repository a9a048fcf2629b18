/*
 * Carries a form's calculations from the host's script to the values of its fields. Parsing cuts
 * the script into sections and flags the fields that the calculations assign; a run joins those
 * sections with one line per field ref, feeds the program to a child process and copies the
 * answered values back. Fields must be added before the script is parsed, since flags are set only
 * on refs already in the map. Values change only after the child has ended normally and its answer
 * has passed the check of its last line.
 */
#include "formexport/ExportFormModel.h"

#include <boost/regex.hpp>
#include <cstring>

#include "formexport/EditMask.h"
#include "formexport/ScriptInterpreter.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "platform/ChildProcess.h"

namespace QVBVorn {

const char kProfileMarker[] = "# ***** Profile Classes *****";
const char kFieldDataMarker[] = "# ***** Field Data *****";
const char kCalculationsMarker[] = "# ***** Calculations *****";

// Deletion goes through the pages because the ref map holds only the first field of each ref;
// going through the map would leak the duplicates.
ExportFormModel::~ExportFormModel() {
  for (auto& page : pages) {
    for (Field* f : page) delete f;
  }
}

void ExportFormModel::ensurePages(int count) {
  if (count > 0 && pages.size() < static_cast<size_t>(count)) pages.resize(static_cast<size_t>(count));
}

void ExportFormModel::addField(Field* field, int page) {
  // The checked access throws std::out_of_range for page 0 or a page not yet made, before the
  // field or the map is touched.
  std::vector<Field*>& list = pages.at(static_cast<size_t>(page - 1));
  field->indexOnPage = static_cast<int>(list.size());
  field->page = page;
  list.push_back(field);
  // An existing entry stays as it is: a second field with the same ref is on its page, but script
  // answers are not written to it.
  refMap.emplace(field->ref, FieldRefEntry{field, false, false});
}

namespace {

// The assignments of the calculations: line breaks, blanks, an optional "_override_", a
// name starting with a lower-case letter, an optional compound operator and "=".
const boost::regex& assignedFieldPattern() {
  // Compiled once, on first use. The leading line break is required, and the calculations section
  // starts with its marker line, so even the first assignment has a break before it.
  static const boost::regex pattern(
      "[\\r\\n]+[\\t ]*(_override_)?[a-z][a-zA-Z0-9_]*[\\t ]*([-+*/%&|]|<<|>>|&&|[|]{2}|[*]{2})?=");
  return pattern;
}
// The same expression as a processing instruction's form writes it: with the control
// characters themselves.
const boost::regex& assignedFieldPatternLiteral() {
  static const boost::regex pattern(
      "[\r\n]+[\t ]*(_override_)?[a-z][a-zA-Z0-9_]*[\t ]*([-+*/%&|]|<<|>>|&&|[|]{2}|[*]{2})?=");
  return pattern;
}

void markAssignedFields(const std::string& calculations, const boost::regex& pattern, ExportFormModel* model) {
  try {
    boost::sregex_iterator it(calculations.begin(), calculations.end(), pattern), end;
    for (; it != end; ++it) {
      // The match holds everything from the line break to "=", so the name is trimmed from both
      // ends. For a line break followed by "  _override_total +=", start skips to the underscore,
      // stop steps back over "+" and the blank, and removing the ten-byte prefix leaves "total",
      // marked overridable.
      const std::string m = it->str();
      size_t start = 0;
      while (start < m.size() && std::strchr("\r\n\t ", m[start])) ++start;
      size_t stop = m.find('=');
      while (stop > start && std::strchr("\t %&*+-/<>|", m[stop - 1])) --stop;
      std::string name = m.substr(start, stop - start);
      bool overridable = false;
      if (name.compare(0, 10, "_override_") == 0) {
        name.erase(0, 10);
        overridable = true;
      }
      auto entry = model->refMap.find(name);
      // Names without a field, such as the script's own variables, are passed over. When a field
      // is assigned several times, the last assignment decides whether it is overridable.
      if (entry != model->refMap.end()) {
        entry->second.calculated = true;
        entry->second.overridable = overridable;
      }
    }
  } catch (const std::exception&) {
    // The matcher's own bound on its work: the assignments found so far stay marked.
    reportError(-1, "the calculation script is too complex to find all the fields it assigns");
  }
}

bool splitScript(const std::string& s, const boost::regex& pattern, ExportFormModel* model) {
  const size_t profile = s.find(kProfileMarker);
  const size_t fieldData = s.find(kFieldDataMarker);
  const size_t calculations = s.find(kCalculationsMarker);
  // The first occurrence of each marker counts. The field-data marker must follow the profile
  // marker, since the profile section is cut between them; the calculations marker only has to be
  // present.
  if (profile == std::string::npos || fieldData == std::string::npos || fieldData < profile ||
      calculations == std::string::npos) {
    model->scriptHead.clear();
    model->profileSection.clear();
    model->calculationsSection.clear();
    return false;
  }
  // The profile section keeps the field-data marker at its end, so the field lines that
  // buildScriptProgram appends stand directly under it. Host text between that marker and the
  // calculations goes into no section: the model's own field values take its place.
  const size_t profileEnd = fieldData + std::strlen(kFieldDataMarker);
  model->scriptHead = s.substr(0, profile);
  model->profileSection = s.substr(profile, profileEnd - profile);
  model->calculationsSection = s.substr(calculations);
  markAssignedFields(model->calculationsSection, pattern, model);
  return true;
}

// Stderr's first lines for a message: printable bytes only.
std::string firstLines(const std::string& text) {
  std::string out;
  int lines = 0;
  // The size bound is tested before each byte, so a separator added last can take the text
  // slightly past 300. A run of line breaks counts as one: "a", two breaks and "b" give "a / b".
  for (size_t i = 0; i < text.size() && out.size() < 300 && lines < 3; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++lines;
      while (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) ++i;
      if (i + 1 < text.size() && lines < 3) out += " / ";
    } else if (c == '\r') {
      continue;
    } else {
      out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
  }
  return out;
}

std::string secondsText(int ms) {
  std::string text = std::to_string(ms / 1000);
  // Up to two decimals, the rest cut off: 2000 gives "2", 1500 gives "1.5" and 2050 gives "2.05",
  // where the tenths digit 0 must be kept.
  if (ms % 1000) text += "." + std::to_string(ms % 1000 / 100) + (ms % 100 ? std::to_string(ms % 100 / 10) : "");
  return text;
}

// The result is always false, so a caller can report and return in one statement.
bool fail(const ScriptRunOptions& options, std::string message, const std::string& error = std::string()) {
  const std::string lines = firstLines(error);
  if (!lines.empty()) message += ": " + lines;
  // The message can contain the child's stderr, so it is passed as an argument: a percent sign in
  // it must not be read as a format directive.
  reportError(-1, "%s", message.c_str());
  if (options.failure) *options.failure = message;
  return false;
}

}  // namespace

bool parseCalculationScript(const char* script, ExportFormModel* model) {
  return script && splitScript(script, assignedFieldPattern(), model);
}

void parseProcessingInstructionScript(const char* data, ExportFormModel* model) {
  // Clearing comes first so that null data also leaves no sections from an earlier script.
  model->scriptHead.clear();
  model->profileSection.clear();
  model->calculationsSection.clear();
  if (data) splitScript(data, assignedFieldPatternLiteral(), model);
}

std::string buildScriptProgram(const ExportFormModel& model) {
  std::string program = model.scriptHead;
  program += "\n";
  program += model.profileSection;
  program += "\n";
  // The map is sorted by ref, so the lines come in the same order on each run. They must precede
  // the calculations, which use the values they set.
  for (const auto& entry : model.refMap) entry.second.field->writeScriptLine(&program);
  program += model.calculationsSection;
  // The printed text starts with a line break so that "done" has a line of its own even if the
  // calculations left their last output line open; applyScriptAnswer insists on that.
  program += "\nprint \"\\ndone\\n\"\n";
  return program;
}

bool applyScriptAnswer(const std::string& answer, ExportFormModel* model) {
  size_t end = answer.size();
  while (end > 0 && (answer[end - 1] == '\n' || answer[end - 1] == '\r')) --end;
  if (end < 4 || answer.compare(end - 4, 4, "done") != 0) return false;
  const size_t records = end - 4;
  // The byte before "done" must be a line break, so output ending in "undone" is refused. An
  // answer of "done" alone is accepted and sets nothing.
  if (records > 0 && answer[records - 1] != '\n' && answer[records - 1] != '\r') return false;

  size_t i = 0;
  while (i < records) {
    // Only tabs and line breaks may stand before a ref.
    while (i < records && (answer[i] == '\t' || answer[i] == '\n' || answer[i] == '\r')) ++i;
    const size_t stx = answer.find('\x02', i);
    // No further 0x02 before the end line means no further record; leftover text is ignored.
    if (stx == std::string::npos || stx >= records) break;
    std::string ref = answer.substr(i, std::min<size_t>(stx - i, 4095));
    const size_t nul = ref.find('\0');
    if (nul != std::string::npos) ref.resize(nul);
    size_t etx = answer.find('\x03', stx + 1);
    // A record without its 0x03 runs to the end of the records and never into the "done" line. The
    // next start then lies past the end, which finishes the loop.
    if (etx == std::string::npos || etx > records) etx = records;
    const char* bytes = answer.data() + stx + 1;
    const int length = static_cast<int>(etx - stx - 1);
    i = etx + 1;
    auto entry = model->refMap.find(ref);
    // The position has already moved past the record, so skipping an unknown ref cannot stall the
    // loop.
    if (entry == model->refMap.end()) continue;
    Field* field = entry->second.field;
    if (field->kind == kFieldText) {
      Text* text = static_cast<Text*>(field);
      int caret = 0;
      // A masked value is reset to its empty mask and the caret set on the first slot, so the
      // answer is entered into a fresh mask and not into the previous entry.
      if (text->maskInForce()) {
        text->value = EditMask::format(text->mask);
        caret = EditMask::firstSlot(text->mask);
      }
      text->editValue(&caret, static_cast<int>(text->value.size()), bytes, length);
    } else {
      field->value.assign(bytes, static_cast<size_t>(length));
    }
  }
  return true;
}

bool runCalculationScript(ExportFormModel* model, const ScriptRunOptions& options) {
  // This test precedes the search for an interpreter, so a form without calculations succeeds
  // where none is available.
  if (model->calculationsSection.empty()) return true;
  ScriptInterpreter interpreter;
  if (!currentScriptInterpreter(&interpreter)) {
    return fail(options, "no script interpreter (" + scriptInterpreterProblem() + ")");
  }
  plat::ChildProcessRequest request;
  request.path = interpreter.path;
  request.argv = interpreter.argv;
  request.envp = interpreter.envp;
  request.input = buildScriptProgram(*model);
  request.timeoutMilliseconds =
      options.timeoutMilliseconds > 0 ? options.timeoutMilliseconds : limits::kScriptRunSeconds * 1000;
  request.outputCap = static_cast<size_t>(limits::kMaxScriptOutputBytes);
  request.errorCap = static_cast<size_t>(limits::kMaxScriptErrorBytes);
  const plat::ChildProcessResult run = plat::runChildProcess(request);
  if (!run.started) return fail(options, "the script interpreter did not start (" + run.failure + ")");
  // The time and output limits are tested before the way the process ended, so a child stopped for
  // either is reported with that cause and not just as ended by a signal.
  if (run.timedOut) {
    return fail(options, "the calculation script did not end within " + secondsText(request.timeoutMilliseconds) +
                             " s and was stopped",
                run.error);
  }
  if (run.outputCapped) {
    return fail(options, "the calculation script wrote more than " +
                             std::to_string(request.outputCap >> 20) + " MiB and was stopped",
                run.error);
  }
  if (!run.exited) {
    return fail(options, "the script interpreter was ended by signal " + std::to_string(run.signal), run.error);
  }
  if (run.exitStatus != 0) {
    return fail(options, "the calculation script failed (exit status " + std::to_string(run.exitStatus) + ")",
                run.error);
  }
  // Exit status 0 does not show that the whole program was read, so an answer to a partly written
  // program is refused here.
  if (!run.inputComplete) return fail(options, "the script interpreter stopped reading its program", run.error);
  if (!applyScriptAnswer(run.output, model)) {
    return fail(options, "the calculation script's answer does not end with the line \"done\"", run.error);
  }
  return true;
}

}  // namespace QVBVorn
