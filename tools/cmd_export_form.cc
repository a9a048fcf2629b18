// vorn export-form FILE TEMPLATE [SCRIPT] -o OUT.pdf [--watermark TEXT [--under]]
//   [--drop-color] [--embed-fonts] [--progress] [--cancel-after N] [--owner-password P]
//   [--user-password P]: exports the document with the filled form (ExportToPDF). The
// watermark is drawn over the page content unless --under. --progress prints "page N" on
// standard error after each page; --cancel-after N cancels in the Nth. Exit status 0 when
// the export succeeded; 1 with the reason and "OUT left" or "OUT removed"; 2 for bad
// arguments.
#include "tools/FormExportCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage =
    "export-form FILE TEMPLATE [SCRIPT] -o OUT.pdf [--watermark TEXT [--under]] [--drop-color] [--embed-fonts] "
    "[--progress] [--cancel-after N] [--owner-password P] [--user-password P]";

int runExportForm(const std::vector<std::string>& args) { return runFormExportCommand(args, false, kUsage); }

}  // namespace

VORN_REGISTER_COMMAND(export_form, "export-form", kUsage, runExportForm);
