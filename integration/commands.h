// The command lines that the setup program hands to other programs: launch items, Windows Installer
// packages, documents opened through their file type, the registration tools and the screen saver.
// Every program is named by its full path in double quotes, so a path with spaces cannot be read as a
// shorter program ("C:\Program.exe") and a path with a double quote, which no Windows file name holds,
// is refused: it could only be an attempt to close the quotes and start a second command.
#pragma once
#include <stdint.h>

namespace kestrin {

// Writes pattern into out (capacity bytes) with its fields filled from the arguments in turn:
//   %q  a path between double quotes    %p  a path as it stands
//   %s  a text as it stands             %u  an unsigned decimal number
// A path holding a double quote is refused. False, with out empty, when refused or too long, so that
// nothing half-built is ever started.
bool FormatCommand(char* out, uint32_t capacity, const char* pattern, ...);

// A system tool ("msiexec.exe") by its full path: the system folder first, then the Windows folder
// (regedit and, on the 9x family, rundll32 live there). False when neither holds it: the tool is then
// not started at all, rather than looked up through the search path.
bool SystemToolPath(const char* fileName, char* out, uint32_t capacity);

// "\"program\"", then a space and the arguments when there are any.
bool ProgramCommand(const char* program, const char* arguments, char* out, uint32_t capacity);
// The arguments of msiexec for a package: /i "package", then a space and the item's arguments.
bool PackageArguments(const char* package, const char* arguments, char* out, uint32_t capacity);
// A file type's open command for a document: the command cut at its "%1" placeholder ("\"%1\"" looked for
// first), a space and the path. Callers pass the short form of the path; a path that still holds a
// space is put in quotes.
bool DocumentCommand(const char* openCommand, const char* path, char* out, uint32_t capacity);
// "\"tool\" switches \"path\"": a registration tool for one file, as run now or stored in RunOnce.
bool ToolCommand(const char* tool, const char* switches, const char* path, char* out, uint32_t capacity);
// rundll32 desk.cpl,InstallScreenSaver with the screen saver's path as it stands (the control panel
// takes the rest of the line as the file name).
bool ScreenSaverCommand(const char* rundll32, const char* path, char* out, uint32_t capacity);
// The temporary copy started from a removable medium: "\"copy\" /S\"archive\" /DEL".
bool RelaunchCommand(const char* copy, const char* archivePath, char* out, uint32_t capacity);
// The continuation after a restart: "\"copy\" /B<part> /DEL", and " /N" when launchAtEnd is clear.
bool ContinuationCommand(const char* copy, uint32_t partNumber, bool launchAtEnd, char* out, uint32_t capacity);

}  // namespace kestrin
