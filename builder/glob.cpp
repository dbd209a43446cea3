// Globs of project sources: '*', '?' and '[...]' within a name, "**" for any depth of folders.
#include "builder/project.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin::builder {

namespace fs = std::filesystem;

namespace {

bool HasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Matches the whole of n against p, byte by byte and with case mattering. Recursion happens at '*'
// and after an unclosed '['; the rest is a single pass in which each pattern element takes one
// byte of the name.
bool MatchName(const char* p, const char* n) {
  for (; *p; ++p, ++n) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      // Tries the rest of the pattern at each position of the name, the end included, so a final
      // '*' also matches nothing. For "*.txt" on "a.txt" the rest fails at "a.txt" and matches at
      // ".txt".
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
      // A ']' in first place, also after '!' or '^', is a member and not the end: "[]a]" matches
      // ']' or 'a'.
      while (*q && (*q != ']' || q == start)) {
        // A range needs an end before the ']', so in "[a-]" the '-' stands for itself.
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
      // Leaves p on the ']' so that the loop's own step moves past it and past the one byte of the
      // name just matched.
      p = q;
      continue;
    }
    if (*p != *n) return false;
  }
  return !*n;
}

struct Walk {
  bool followLinks;
  std::vector<std::string>* skipped;
  std::set<std::string> open;  // the real folders on the way down, so a link back into one is cut

  void Skip(const std::string& what) {
    if (skipped) skipped->push_back(what);
  }

  // What stands at the entry: a file to match, a folder to walk into, or neither (skipped, and said why).
  enum Kind { kNone, kFile, kFolder };
  // For a folder reached through a link, `real` receives where it really is.
  Kind Classify(const fs::directory_entry& e, const std::string& rel, std::string* real) {
    std::error_code ec;
    bool link = e.is_symlink(ec);
    // What the folder listing says serves for all but links: one stat less per file of a large tree.
    if (!link && e.is_regular_file(ec)) return kFile;
    fs::file_status st = fs::status(e.path(), ec);
    if (link && !fs::exists(st)) {
      Skip("skipped '" + rel + "', a link to nothing");
      return kNone;
    }
    if (fs::is_regular_file(st)) return kFile;
    if (!fs::is_directory(st)) return kNone;
    if (!link) return kFolder;
    if (!followLinks) {
      Skip("skipped the link '" + rel + "' to a folder (set follow_links = true to follow it)");
      return kNone;
    }
    *real = fs::canonical(e.path(), ec).string();
    if (open.count(*real)) {
      Skip("skipped the link '" + rel + "', which leads back into a folder it lies in");
      return kNone;
    }
    return kFolder;
  }

  // `real` is the folder's real path: only a link needs it looked up, any other folder lies in its parent's.
  void Into(const fs::path& dir, const std::string& real, const std::vector<std::string>& segs, size_t at,
            const std::string& rel, std::vector<GlobMatch>& out) {
    if (!open.insert(real).second) return;
    Run(dir, real, segs, at, rel, out);
    open.erase(real);
  }

  // The entry's real path once Classify called it a folder.
  static std::string RealOf(const std::string& parentReal, const fs::directory_entry& e, std::string&& viaLink) {
    return viaLink.empty() ? (fs::path(parentReal) / e.path().filename()).string() : std::move(viaLink);
  }

  void Run(const fs::path& dir, const std::string& real, const std::vector<std::string>& segs, size_t at,
           const std::string& rel, std::vector<GlobMatch>& out) {
    std::error_code ec;
    if (at == segs.size()) return;
    const std::string& seg = segs[at];
    bool last = at + 1 == segs.size();
    if (seg == "**") {
      // Zero folders: the rest of the pattern here; "**" at the end takes every file below.
      if (!last) Run(dir, real, segs, at + 1, rel, out);
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name[0] == '.') continue;
        std::string r = rel.empty() ? name : rel + "/" + name, viaLink;
        Kind k = Classify(*it, r, &viaLink);
        if (k == kFile && last)
          out.push_back({it->path().string(), r});
        else if (k == kFolder)
          Into(it->path(), RealOf(real, *it, std::move(viaLink)), segs, at, r, out);
      }
      return;
    }
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name[0] == '.' && seg[0] != '.') continue;
      if (!MatchName(seg.c_str(), name.c_str())) continue;
      std::string r = rel.empty() ? name : rel + "/" + name, viaLink;
      Kind k = Classify(*it, r, &viaLink);
      if (last && k == kFile)
        out.push_back({it->path().string(), r});
      else if (!last && k == kFolder)
        Into(it->path(), RealOf(real, *it, std::move(viaLink)), segs, at + 1, r, out);
    }
  }
};

}  // namespace

std::vector<GlobMatch> ExpandGlob(const std::string& base, const std::string& pattern, bool followLinks,
                                  std::vector<std::string>* skipped) {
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
  for (const std::string& seg : segs) {
    size_t open = seg.find('[');
    if (open != std::string::npos && seg.find(']', open + 2) == std::string::npos)
      throw std::runtime_error("the '[' in '" + seg + "' has no closing ']'");
  }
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
  Walk walk{followLinks, skipped, {}};
  walk.Into(dir, fs::canonical(dir, ec).string(), rest, 0, "", out);
  std::sort(out.begin(), out.end(), [](const GlobMatch& a, const GlobMatch& b) { return a.relative < b.relative; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const GlobMatch& a, const GlobMatch& b) { return a.relative == b.relative; }),
            out.end());
  return out;
}

}  // namespace kestrin::builder
