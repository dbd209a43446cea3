// The host model of INI files: read and written through, as text with CRLF lines.
#include <strings.h>

#include <fstream>
#include <vector>

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

namespace {

// A file that cannot be opened gives an empty list, just as an empty file does, so IniRead falls
// back and IniWrite starts from nothing.
std::vector<std::string> ReadLines(const std::string& hostPath) {
  std::vector<std::string> lines;
  std::ifstream f(hostPath, std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    // Binary mode leaves the CR in place. It must go here because IniWrite adds "\r\n" to each
    // line it writes back.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Sets name only when it returns true. Text after the bracket is ignored, so " [ Main ] x" gives
// "Main".
bool IsSection(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t[0] != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

}  // namespace

uint32_t IniRead(const char* section, const char* key, const char* fallback, char* out, uint32_t capacity,
                 const char* file) {
  std::string value = fallback ? fallback : "";
  std::string current;
  bool inSection = false;
  for (const std::string& line : ReadLines(host::HostPath(file))) {
    std::string name;
    if (IsSection(line, &name)) {
      inSection = strcasecmp(name.c_str(), section) == 0;
      continue;
    }
    // The split is at the first '=', so "Path = a=b" has the key "Path" and the value "a=b". A
    // line without '=' is passed over.
    size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    if (strcasecmp(Trim(line.substr(0, eq)).c_str(), key) == 0) {
      value = Trim(line.substr(eq + 1));
      // One matching pair of quotes comes off after trimming, so blanks inside the quotes survive.
      // The size test keeps a lone quote character, which would otherwise match itself. The
      // fallback never passes through here and is returned as given.
      if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
      break;
    }
  }
  return CopyOut(value, out, capacity);
}

bool IniWrite(const char* section, const char* key, const char* value, const char* file) {
  if (!section) return true;  // flushing: the model writes through
  std::string path = host::HostPath(file);
  // Lines before the first section, then each section with its lines.
  struct Section {
    std::string header;
    std::string name;
    std::vector<std::string> lines;
  };
  // Element 0 has no header and takes the lines before the first section. The search below starts
  // at 1, so an empty section name cannot match it.
  std::vector<Section> sections(1);
  for (const std::string& line : ReadLines(path)) {
    std::string name;
    if (IsSection(line, &name))
      sections.push_back({line, name, {}});
    else
      sections.back().lines.push_back(line);
  }
  Section* target = nullptr;
  for (size_t i = 1; i < sections.size(); ++i)
    if (strcasecmp(sections[i].name.c_str(), section) == 0) target = &sections[i];
  if (!key) {  // a null key removes the section
    // The header "\n" marks a removed section for the writing loop. An empty header would not do,
    // since it stands for the leading lines, which are still written.
    if (target) target->header = "\n", target->lines.clear();
  } else {
    // A section is added only when there is a value to store; deleting a key from an absent
    // section adds nothing.
    if (!target && value) {
      sections.push_back({"[" + std::string(section) + "]", section, {}});
      target = &sections.back();
    }
    if (target) {
      bool replaced = false;
      for (auto it = target->lines.begin(); it != target->lines.end(); ++it) {
        size_t eq = it->find('=');
        if (eq == std::string::npos || strcasecmp(Trim(it->substr(0, eq)).c_str(), key) != 0) continue;
        if (value)
          *it = std::string(key) + "=" + value;
        else
          target->lines.erase(it);
        replaced = true;
        // Leaving the loop at once matters after erase, which has invalidated the iterator. Only
        // the first line with the key is changed.
        break;
      }
      if (!replaced && value) target->lines.push_back(std::string(key) + "=" + value);
    }
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  for (const Section& sec : sections) {
    if (sec.header == "\n") continue;
    if (!sec.header.empty()) f << sec.header << "\r\n";
    for (const std::string& line : sec.lines) f << line << "\r\n";
  }
  return static_cast<bool>(f);
}

}  // namespace kestrin
