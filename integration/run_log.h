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
void LogLine(const char* a, const char* b = nullptr, const char* c = nullptr, const char* d = nullptr,
             const char* e = nullptr, const char* f = nullptr);
// The decimal text of value, valid until the next call.
const char* DecimalText(int32_t value);
// Writes what is buffered, so that the file shows how far the run got (before a question, at the end).
void FlushRunLog();

}  // namespace kestrin
