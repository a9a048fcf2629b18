// Output files of the tool's commands: written beside their target under a temporary name
// and moved over it when complete, so that the target holds the old file or the whole new
// one. The new file gets the mode of the file it replaces, or of a new file.
#pragma once
#include <cstdio>
#include <string>

// Opens a temporary file for writing in the target's folder, its name in *temp; null when
// none can be made.
FILE* openBeside(const std::string& target, const char* prefix, std::string* temp);
// Closes file and, when ok and the close succeeds, moves it over target; otherwise, or when
// the move fails, the temporary file is removed. True when the target is the new file.
bool publishBeside(FILE* file, bool ok, const std::string& temp, const std::string& target);
