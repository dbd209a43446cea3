#include "integration/run_log.h"

#include "platform/platform.h"

namespace kestrin {

namespace {

constexpr uint32_t kBufferSize = 8192;
constexpr uint32_t kWideCapacity = 1040;  // a 520-byte target path, one UTF-16 unit per byte

File logFile = KESTRIN_INVALID_FILE;
uint32_t used;
char buffer[kBufferSize];

void Put(const char* bytes, uint32_t n) {
  if (n > kBufferSize - used) FlushRunLog();
  for (uint32_t i = 0; i < n && used < kBufferSize; ++i) buffer[used++] = bytes[i];
}

void PutUtf8(uint32_t c) {
  char b[3];
  if (c < 0x80) {
    b[0] = static_cast<char>(c);
    Put(b, 1);
  } else if (c < 0x800) {
    b[0] = static_cast<char>(0xC0 | (c >> 6));
    b[1] = static_cast<char>(0x80 | (c & 0x3F));
    Put(b, 2);
  } else {
    // A surrogate half stays a unit of its own: ANSI code pages hold no character beyond them.
    b[0] = static_cast<char>(0xE0 | (c >> 12));
    b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (c & 0x3F));
    Put(b, 3);
  }
}

void PutText(const char* text) {
  const char* p = text;
  while (*p && static_cast<unsigned char>(*p) < 0x80) ++p;
  Put(text, static_cast<uint32_t>(p - text));
  if (!*p) return;  // plain ASCII, the usual case, needs no conversion
  uint16_t wide[kWideCapacity];
  uint32_t n = AnsiToWide(p, wide, kWideCapacity);
  for (uint32_t i = 0; i < n; ++i) PutUtf8(wide[i]);
}

}  // namespace

bool OpenRunLog(const char* path) {
  CloseRunLog();
  if (!path || !*path) return false;
  logFile = CreateNewFile(path);
  used = 0;
  if (!IsValidFile(logFile)) return false;
  Put("\xEF\xBB\xBF", 3);  // the byte-order mark tells editors that the file is UTF-8
  return true;
}

void CloseRunLog() {
  if (!IsValidFile(logFile)) return;
  FlushRunLog();
  CloseFile(logFile);
  logFile = KESTRIN_INVALID_FILE;
}

bool RunLogActive() { return IsValidFile(logFile); }

void LogLine(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f) {
  if (!IsValidFile(logFile)) return;
  const char* pieces[6] = {a, b, c, d, e, f};
  for (const char* piece : pieces) {
    if (!piece) break;
    PutText(piece);
  }
  Put("\r\n", 2);
}

const char* DecimalText(int32_t value) {
  static char text[12];
  char* p = text + sizeof text - 1;
  *p = 0;
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) *--p = '-';
  return p;
}

void FlushRunLog() {
  if (!IsValidFile(logFile) || used == 0) return;
  WriteExact(logFile, buffer, used);  // a log that cannot be written never stops the install
  used = 0;
}

}  // namespace kestrin
