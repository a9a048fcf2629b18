// reportError: the engine's one error reporter. Every problem found in a file, a stream or
// page content goes through it with its byte position (or -1), and work goes on.
#pragma once
#include <cstdint>

// Writes "Error (pos): " (pos >= 0) or "Error: ", the printf-formatted message and a
// newline to standard error, unless the quiet flag is set. When a hook is installed the
// message goes to the hook instead (whatever the quiet flag), which is how tests see it.
void reportError(int64_t pos, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The quiet flag (the engine settings' errQuiet).
void setErrorQuiet(bool quiet);
bool errorQuiet();

typedef void (*ErrorHook)(void* data, int64_t pos, const char* message);
// Installs a hook (null removes it); returns the previous one through the out arguments.
void setErrorHook(ErrorHook hook, void* data, ErrorHook* previous = nullptr, void** previousData = nullptr);
