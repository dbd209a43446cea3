// The run log (/LOG): one UTF-8 line per step of the run, for whoever runs setup files unattended.
// Without an open log every call returns at once, so the install run pays nothing for it.
#pragma once
#include <stdint.h>

namespace kestrin {

// Creates the log file anew; false when it cannot be created (the run goes on without a log).
bool OpenRunLog(const char* path);
// Writes what is buffered and closes the file.
void CloseRunLog();
bool RunLogActive();
// One line made of the pieces in order; a null piece ends the line early. Texts in the system's ANSI
// code page are converted to UTF-8.
void LogLine(const char* a, const char* b = nullptr, const char* c = nullptr, const char* d = nullptr);
// One line: label, the number, and the text when given.
void LogNumber(const char* label, int32_t value, const char* text = nullptr);
// "item INDEX: PATH: WHAT".
void LogItem(int32_t index, const char* path, const char* what);
// Writes what is buffered, so that the file shows how far the run got (before a question, at the end).
void FlushRunLog();
// "result: N (meaning) FILE": the InstallResult with its meaning and, on failure, the file it names.
void LogResult(int32_t result, const char* failedPath);

}  // namespace kestrin
