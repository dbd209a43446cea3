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

// The decimal text of value into out (12 bytes).
void Decimal(int32_t value, char* out) {
  char digits[12];
  uint32_t n = 0;
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  uint32_t i = 0;
  if (value < 0) out[i++] = '-';
  while (n) out[i++] = digits[--n];
  out[i] = 0;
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

void LogLine(const char* a, const char* b, const char* c, const char* d) {
  if (!IsValidFile(logFile)) return;
  const char* pieces[4] = {a, b, c, d};
  for (const char* piece : pieces) {
    if (!piece) break;
    PutText(piece);
  }
  Put("\r\n", 2);
}

void LogNumber(const char* label, int32_t value, const char* text) {
  if (!IsValidFile(logFile)) return;
  char number[12];
  Decimal(value, number);
  LogLine(label, number, text ? " " : nullptr, text);
}

void LogItem(int32_t index, const char* path, const char* what) {
  if (!IsValidFile(logFile)) return;
  char number[12];
  Decimal(index, number);
  const char* pieces[6] = {"item ", number, ": ", path, ": ", what};
  for (const char* piece : pieces) PutText(piece);
  Put("\r\n", 2);
}

void FlushRunLog() {
  if (!IsValidFile(logFile) || used == 0) return;
  WriteExact(logFile, buffer, used);  // a log that cannot be written never stops the install
  used = 0;
}

namespace {
const char* ResultMeaning(int32_t result) {
  switch (result) {
    case 0: return "(success)";
    case -1: return "(the user declined to create the install folder)";
    case 5: return "(the install folder is empty or cannot be created)";
    case 11: return "(not enough disk space)";
    case 12: return "(out of memory while decompressing)";
    case 15: return "(cancelled)";
    case 16: return "(the setup file cannot be opened to read the files)";
    case 17: return "(a temporary file cannot be created)";
    case 18: return "(a stored file cannot be read: read error or missing volume file)";
    case 19: return "(writing a file failed)";
    case 21: return "(a decompressed file has the wrong size or checksum)";
    case 22: return "(a file can be neither replaced nor scheduled for replacement)";
    case 31: return "(the compressed data is invalid)";
    default: return "(unknown)";
  }
}
}  // namespace

void LogResult(int32_t result, const char* failedPath) {
  if (!IsValidFile(logFile)) return;
  char number[12];
  Decimal(result, number);
  const bool named = result != 0 && failedPath && *failedPath;
  const char* pieces[6] = {"result: ", number, " ", ResultMeaning(result), named ? " " : "", named ? failedPath : ""};
  for (const char* piece : pieces) PutText(piece);
  Put("\r\n", 2);
}

}  // namespace kestrin
