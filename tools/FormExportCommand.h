// The form-export subcommands: vorn export-form and vorn export-boxes share their
// arguments (document, template, optional script, -o OUT, passwords, --progress,
// --cancel-after N) and their report of a failure.
#pragma once
#include <string>
#include <vector>

// Runs one of the two exports; the exit status (0 done, 1 failed with the reason and
// whether OUT was left or removed, 2 bad arguments).
int runFormExportCommand(const std::vector<std::string>& args, bool boxes, const char* usage);
