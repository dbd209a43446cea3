// kestrin info: walks the record stream of a setup file record by record (so a fault can be named by
// its offset), then loads the archive with the setup program's own reader and shows what it holds.
#include "builder/info.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>

#include "builder/codepage.h"
#include "builder/commands.h"
#include "builder/info_report.h"
#include "builder/names.h"

namespace kestrin::builder {

namespace info_detail {

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return "";
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

std::optional<std::string> OptionalText(const char* s) {
  if (!s) return std::nullopt;
  return AnsiToUtf8(s);
}

// A text for a person: quoted, with line breaks and other control characters escaped.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"')
      out += "\\\"";
    else if (c < 0x20 || c == 0x7F)
      out += Format("\\x%02X", c);
    else
      out += ch;
  }
  return out + "\"";
}
std::string Quote(const std::optional<std::string>& s) { return s ? Quote(*s) : "(none)"; }

// FILETIME (100 ns since 1601-01-01 UTC) as ISO-8601; the fraction appears only when it is not zero.
std::string FileTimeToIso(uint64_t ft) {
  int64_t seconds = static_cast<int64_t>(ft / 10000000) - 11644473600LL;
  uint32_t fraction = static_cast<uint32_t>(ft % 10000000);
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::string s =
      Format("%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(year), static_cast<long long>(month),
             static_cast<long long>(day), static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
             static_cast<long long>(rest % 60));
  if (fraction) s += Format(".%07u", fraction);
  return s + "Z";
}

std::string Join(const std::vector<std::string>& v, const char* separator) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? separator : "") + v[i];
  return out;
}

// "0x0022: folderEditable addRemoveEntry", with the unnamed bits last.
std::string FlagsText(uint32_t value, int digits, const std::vector<std::string>& names, uint32_t rest) {
  std::string s = Hex(value, digits);
  std::vector<std::string> all = names;
  if (rest) all.push_back("other " + Hex(rest, digits));
  if (!all.empty()) s += ": " + Join(all);
  return s;
}

}  // namespace info_detail

int RunInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  using namespace info_detail;
  Report report;
  report.file = path;
  Inspect(path, report);
  if (json) {
    ReportJson(report).Write(out);
    out << "\n";
  } else {
    WriteText(out, report);
  }
  out.flush();
  if (report.error.empty()) return 0;
  err << "kestrin info: " << path << ": " << report.error << "\n";
  return 1;
}

int RunInfo(const std::string& path, bool json) { return RunInfo(path, json, std::cout, std::cerr); }

}  // namespace kestrin::builder
