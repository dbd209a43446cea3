// Globs of project sources: '*', '?' and '[...]' within a name, "**" for any depth of folders.
#include "builder/project.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin::builder {

namespace fs = std::filesystem;

namespace {

bool HasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

bool MatchName(const char* p, const char* n) {
  for (; *p; ++p, ++n) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      for (const char* k = n;; ++k) {
        if (MatchName(p + 1, k)) return true;
        if (!*k) return false;
      }
    }
    if (!*n) return false;
    if (*p == '?') continue;
    if (*p == '[') {
      const char* q = p + 1;
      bool negate = *q == '!' || *q == '^';
      if (negate) ++q;
      bool hit = false;
      const char* start = q;
      while (*q && (*q != ']' || q == start)) {
        if (q[1] == '-' && q[2] && q[2] != ']') {
          hit = hit || (*n >= *q && *n <= q[2]);
          q += 3;
        } else {
          hit = hit || *n == *q;
          ++q;
        }
      }
      if (!*q) return *p == *n && MatchName(p + 1, n + 1);  // no closing ']': a plain '['
      if (hit == negate) return false;
      p = q;
      continue;
    }
    if (*p != *n) return false;
  }
  return !*n;
}

void GlobWalk(const fs::path& dir, const std::vector<std::string>& segs, size_t at, const std::string& rel,
              std::vector<GlobMatch>& out) {
  std::error_code ec;
  if (at == segs.size()) return;
  const std::string& seg = segs[at];
  bool last = at + 1 == segs.size();
  if (seg == "**") {
    // Zero folders: the rest of the pattern here; "**" at the end takes every file below.
    if (last) {
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name[0] == '.') continue;
        std::string r = rel.empty() ? name : rel + "/" + name;
        if (it->is_regular_file(ec))
          out.push_back({it->path().string(), r});
        else if (it->is_directory(ec) && !it->is_symlink(ec))
          GlobWalk(it->path(), segs, at, r, out);
      }
      return;
    }
    GlobWalk(dir, segs, at + 1, rel, out);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name[0] == '.' || !it->is_directory(ec) || it->is_symlink(ec)) continue;
      GlobWalk(it->path(), segs, at, rel.empty() ? name : rel + "/" + name, out);
    }
    return;
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name[0] == '.' && seg[0] != '.') continue;
    if (!MatchName(seg.c_str(), name.c_str())) continue;
    std::string r = rel.empty() ? name : rel + "/" + name;
    if (last) {
      if (it->is_regular_file(ec)) out.push_back({it->path().string(), r});
    } else if (it->is_directory(ec)) {
      GlobWalk(it->path(), segs, at + 1, r, out);
    }
  }
}

}  // namespace

std::vector<GlobMatch> ExpandGlob(const std::string& base, const std::string& pattern) {
  std::vector<std::string> segs;
  for (size_t start = 0;;) {
    size_t end = pattern.find('/', start);
    std::string seg = pattern.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!seg.empty() && seg != ".") segs.push_back(seg);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  fs::path dir = !pattern.empty() && pattern[0] == '/' ? fs::path("/") : fs::path(base);
  size_t fixed = 0;
  while (fixed < segs.size() && !HasWildcard(segs[fixed])) ++fixed;
  std::error_code ec;
  if (fixed == segs.size()) {
    fs::path p = dir;
    for (const std::string& s : segs) p /= s;
    if (segs.empty() || !fs::exists(p, ec)) throw std::runtime_error("no such file");
    if (fs::is_directory(p, ec)) throw std::runtime_error("is a folder (use '" + pattern + "/**' for its files)");
    if (!fs::is_regular_file(p, ec)) throw std::runtime_error("not a regular file");
    return {{p.string(), segs.back()}};
  }
  for (size_t i = 0; i < fixed; ++i) dir /= segs[i];
  if (!fs::is_directory(dir, ec)) throw std::runtime_error("no such folder '" + dir.string() + "'");
  std::vector<std::string> rest(segs.begin() + static_cast<ptrdiff_t>(fixed), segs.end());
  std::vector<GlobMatch> out;
  GlobWalk(dir, rest, 0, "", out);
  std::sort(out.begin(), out.end(), [](const GlobMatch& a, const GlobMatch& b) { return a.relative < b.relative; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const GlobMatch& a, const GlobMatch& b) { return a.relative == b.relative; }),
            out.end());
  return out;
}

}  // namespace kestrin::builder
