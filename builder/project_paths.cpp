/*
 * Normalises and checks Windows paths and names from the project file. Slashes become backslashes
 * first, so both spellings are accepted and the later tests look for one separator. RelativePath
 * splits its text and puts each component through BadName, which in turn asks IsReservedName;
 * MacroFolder is looser, as it has to admit drives and macros. The names are expected in the
 * project's code page, and the path parsers report a broken rule with the key and its line.
 */
#include "builder/project_parse.h"

#include <algorithm>
#include <cstring>

namespace kestrin::builder::project_parse {

std::string Backslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

bool IsReservedName(const std::string& component, int codePage) {
  // The cut is at the first dot, so "nul.tar.gz" is tested as "nul".
  std::string base = component.substr(0, component.find('.'));
  std::string upper;
  // ASCII letters alone are raised, whatever the locale; other code page bytes stay as they are.
  for (char c : base) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  static const char* const kReserved[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* r : kReserved)
    if (upper == r) return true;
  // A bare "COM" is too short to be a device, and "COM10" leaves "10", which matches no digit
  // below.
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  std::string digit = upper.substr(3);
  if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
  // Windows reserves COM¹ to COM³ and LPT¹ to LPT³ too: the superscript digits as the code page writes them.
  for (const char* superscript : {"\u00B9", "\u00B2", "\u00B3"}) {
    // A code page that cannot express the superscript cannot hold such a name either, so a failed
    // conversion is passed over.
    Conversion c = ToCodePage(superscript, codePage);
    if (c.ok() && digit == c.text) return true;
  }
  return false;
}

std::string BadName(const std::string& c, int codePage) {
  if (c.empty()) return "an empty name";
  if (c == "." || c == "..") return "'" + c + "'";
  for (char ch : c) {
    unsigned char u = static_cast<unsigned char>(ch);
    // strchr would also match a zero byte, as it searches the terminator too, but the test for
    // values below 32 catches that first.
    if (u < 32 || std::strchr("<>:\"|?*\\/", ch)) return "the character '" + std::string(1, ch) + "' in '" + c + "'";
  }
  // Windows drops a trailing dot or space, so the file would end up under a different name. The
  // empty test above makes back() valid.
  if (c.back() == '.' || c.back() == ' ') return "'" + c + "' (a name may not end with '.' or a space)";
  if (IsReservedName(c, codePage)) return "'" + c + "' (a device name)";
  return "";
}

std::string RelativePath(const Context& ctx, int line, const std::string& key, const std::string& text,
                         bool allowEmpty) {
  std::string s = Backslashes(text);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  // Reached by "" and by text of separators alone, such as "/".
  if (s.empty()) {
    if (!allowEmpty) ctx.Fail(line, key + " must not be empty");
    return s;
  }
  // The second test refuses "C:\x" and also the drive-relative "C:x".
  if (s[0] == '\\' || (s.size() >= 2 && s[1] == ':'))
    ctx.Fail(line, key + " '" + text + "' must be a relative path below its folder");
  size_t start = 0;
  while (true) {
    size_t end = s.find('\\', start);
    std::string c = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A doubled backslash yields an empty component, which BadName refuses.
    std::string bad = BadName(c, ctx.codePage);
    if (!bad.empty()) ctx.Fail(line, key + " '" + text + "': " + bad + " is not allowed in a path below its folder");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (s.size() > kMaxPathText) ctx.Fail(line, key + " '" + text + "' is longer than 259 characters");
  return s;
}

std::string MacroFolder(const Context& ctx, int line, const std::string& key, const std::string& text) {
  // Three characters are kept so that "C:\" stays a root; "C:" would mean the current folder of
  // the drive.
  std::string s = Backslashes(text);
  while (s.size() > 3 && s.back() == '\\') s.pop_back();
  if (s.empty()) ctx.Fail(line, key + " must not be empty");
  size_t start = 0;
  while (true) {
    size_t end = s.find('\\', start);
    std::string c = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty components pass, so a path that starts with two backslashes is accepted.
    if (c == "..") ctx.Fail(line, key + " '" + text + "' must not contain '..'");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (s.size() > kMaxPathText) ctx.Fail(line, key + " '" + text + "' is longer than 259 characters");
  return s;
}

std::string TypicalFolder(const std::string& folder) {
  static const std::pair<const char*, const char*> kTypical[] = {
      {"#program files#", "C:\\Program Files"},
      {"#commonfiles#", "C:\\Program Files\\Common Files"},
      {"#windows#", "C:\\WINDOWS"},
      {"#system#", "C:\\WINDOWS\\system32"},
      {"#mydocuments#", "C:\\Documents and Settings\\User\\My Documents"},
      {"#appdata#", "C:\\Documents and Settings\\User\\Application Data"},
      {"#localappdata#", "C:\\Documents and Settings\\User\\Local Settings\\Application Data"},
      {"#userdir#", "C:\\Documents and Settings\\User"},
  };
  std::string lower = LowerAscii(folder), out;
  // Positions in the lowered copy match those in the original. "#Windows#\Fonts" matches at 0,
  // skips 9 characters and becomes "C:\WINDOWS\Fonts".
  for (size_t i = 0; i < folder.size();) {
    bool replaced = false;
    for (const auto& [macro, typical] : kTypical)
      if (lower.compare(i, std::strlen(macro), macro) == 0) {
        out += typical;
        i += std::strlen(macro);
        replaced = true;
        break;
      }
    if (replaced) continue;
    // A '#' with no partner further on is an ordinary character and is copied.
    if (folder[i] == '#' && folder.find('#', i + 1) != std::string::npos) return "";  // no typical value
    out += folder[i++];
  }
  return out;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

}  // namespace kestrin::builder::project_parse
