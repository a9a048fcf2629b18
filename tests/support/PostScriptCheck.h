// Checks of the PostScript jobs the tests make: Ghostscript must run the job without an
// error, and tests/dsc_check.py must find its document structure sound. Every test that
// makes PostScript passes its job through checkPostScriptJob.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace vorn_test {

bool haveGhostscript();
// Runs "gs -q -dSAFER -dBATCH -dNOPAUSE" with the extra arguments (a device, -o ...) over the
// job; the result's out holds what gs printed (PostScript errors come on standard output).
CommandResult runGhostscript(const std::string& job, const std::vector<std::string>& extra);
// gs over the job on the nullpage device: exit status 0 and no "Error:" line; then the DSC
// check (passThrough: a job written with manual control, without header and trailer).
::testing::AssertionResult checkPostScriptJob(const std::string& job, bool passThrough = false);
// The same for a job held in memory (written to a temporary file).
::testing::AssertionResult checkPostScriptText(const std::string& text, const std::string& name,
                                               bool passThrough = false);

}  // namespace vorn_test
