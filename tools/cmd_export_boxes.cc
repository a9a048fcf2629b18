// vorn export-boxes FILE TEMPLATE [SCRIPT] -o OUT.pdf [--skip-non-text] [--skip-read-only]
//   [--skip-calculated] [--progress] [--cancel-after N] [--owner-password P] [--user-password P]: writes the boxed proof of the form
// template (ExportPDFBoxingTemplate); the script is read to mark the calculated fields,
// never run. Progress, cancelling and the exit status as for export-form.
#include "tools/FormExportCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage =
    "export-boxes FILE TEMPLATE [SCRIPT] -o OUT.pdf [--skip-non-text] [--skip-read-only] [--skip-calculated] "
    "[--progress] [--cancel-after N] [--owner-password P] [--user-password P]";

int runExportBoxes(const std::vector<std::string>& args) { return runFormExportCommand(args, true, kUsage); }

}  // namespace

VORN_REGISTER_COMMAND(export_boxes, "export-boxes", kUsage, runExportBoxes);
