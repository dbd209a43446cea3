// UTF-8 project texts to the single-byte ANSI code page of the target system.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::builder {

// True for the Windows ANSI code pages the builder has a table for (874, 1250 to 1257).
bool IsSupportedCodePage(int codePage);
// The supported code pages as a list for messages: "874, 1250, ...".
std::string SupportedCodePages();
// The LOGFONT character set that matches the code page (ANSI_CHARSET for 1252).
uint8_t CharSetOf(int codePage);

struct Conversion {
  std::string text;   // the converted bytes when ok
  std::string error;  // why not, when not ok: "the character 'Ж' (U+0416) is not in code page 1252"
  bool ok() const { return error.empty(); }
};
// Converts UTF-8 to the code page. Fails on invalid UTF-8, a NUL character, or a character the code page
// cannot hold.
Conversion ToCodePage(std::string_view utf8, int codePage);

// The code page of a LOGFONT character set (the reverse of CharSetOf; 1252 for one it does not know).
int CodePageOfCharSet(uint8_t charSet);
// The code page AnsiToUtf8 reads archive texts in: the inspectors set the archive's own (its wizard font's
// character set) when they load a file; 1252, the builder's default, until then.
void SetTextCodePage(int codePage);
// Archive texts shown as UTF-8, read in the text code page; the bytes that code page leaves undefined
// keep their C1 code points (U+FFFD above 0x9F).
std::string AnsiToUtf8(const char* s, size_t n);
std::string AnsiToUtf8(const char* s);

}  // namespace kestrin::builder
