// The form model of one export: the fields of each page, the map from ref to field with the
// flags the calculation script sets, and the three sections of the script. Also the
// protocol with the script interpreter: the program written to its standard input, and the
// records of its answer that set the fields' values.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "formexport/FormField.h"

namespace QVBVorn {

struct FieldRefEntry {
  Field* field = nullptr;  // the first field read with that ref
  bool calculated = false;
  bool overridable = false;
};

class ExportFormModel {
 public:
  ExportFormModel() = default;
  ~ExportFormModel();
  ExportFormModel(const ExportFormModel&) = delete;
  ExportFormModel& operator=(const ExportFormModel&) = delete;

  // Grows the page list to count pages (never shrinks it).
  void ensurePages(int count);
  // Appends a field to page (from 1), which must exist: sets its page and indexOnPage and
  // gives its ref an entry unless the ref has one. The model owns the field.
  void addField(Field* field, int page);

  std::vector<std::vector<Field*>> pages;
  std::map<std::string, FieldRefEntry> refMap;
  std::string scriptHead;
  std::string profileSection;
  std::string calculationsSection;
};

// The script's markers.
extern const char kProfileMarker[];      // "# ***** Profile Classes *****"
extern const char kFieldDataMarker[];    // "# ***** Field Data *****"
extern const char kCalculationsMarker[]; // "# ***** Calculations *****"

// Splits the host's script into the model's sections and marks the fields its calculations
// assign. True when the script has the profile marker, then the field-data marker, and the
// calculations marker; then the three sections are replaced. Otherwise the model is left
// without sections (nothing would run) and the result is false.
bool parseCalculationScript(const char* script, ExportFormModel* model);
// The same splitting for the data of a template's processing instruction (its pattern is
// written with the control characters themselves); no result.
void parseProcessingInstructionScript(const char* data, ExportFormModel* model);

// The program for the interpreter: head, profile, one line per ref in ref order (refs that
// are no plain names get none), the calculations and the tail that prints "done".
std::string buildScriptProgram(const ExportFormModel& model);

// Reads the records (ref, 0x02, value, 0x03) of an answer into the fields. The answer must
// end with the line "done" (CR and LF allowed after it); the records are read before it.
// False, with nothing changed, for an answer without that line.
bool applyScriptAnswer(const std::string& answer, ExportFormModel* model);

struct ScriptRunOptions {
  int timeoutMilliseconds = 0;  // 0: limits::kScriptRunSeconds
  std::string* failure = nullptr;  // receives why the run failed
};

// Runs the calculations once in the library's interpreter (prepareScriptInterpreter) and
// sets the answered values. True when there is nothing to calculate, or when the run
// ended normally with the "done" line; false when there is no interpreter, it did not
// start, ran past its deadline, wrote past its cap, stopped reading its program, crashed or
// exited with a failure, or its answer lacks the "done" line: the fields then keep their
// values. Failures are also reported (reportError).
bool runCalculationScript(ExportFormModel* model, const ScriptRunOptions& options = ScriptRunOptions());

}  // namespace QVBVorn
