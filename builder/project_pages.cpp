/*
 * Works out which wizard pages a part shows and in what order, as a list of page numbers. Names
 * become numbers through PageKind, and ParsePartPages picks the list, checks it against the part's
 * texts and options, and stores it in the record.
 */
#include "builder/project_parse.h"

namespace kestrin::builder::project_parse {

// The position is the page number, used as such in the default list, in hasPage and in the stored
// sequence, so the order must not change.
const char* const kPageNames[] = {"welcome",      "information", "agreement", "directory",
                                  "confirmation", "progress",    "completion"};

std::optional<uint8_t> PageKind(const std::string& name) {
  for (uint8_t k = 0; k < 7; ++k)
    if (name == kPageNames[k]) return k;
  if (name == "license") return 2;
  if (name == "confirm") return 4;
  if (name == "finish") return 6;
  return std::nullopt;
}

// Order and repeats are kept, and repeats count towards the limit.
std::vector<uint8_t> ParsePages(const Table& t) {
  std::vector<uint8_t> pages;
  for (auto& [name, line] : t.Strings("pages")) {
    std::optional<uint8_t> k = PageKind(name);
    if (!k)
      t.ctx().Fail(line,
                   t.Key("pages") + ": unknown page '" + name +
                       "' (known: welcome, information, agreement, directory, confirmation, progress, completion)");
    pages.push_back(*k);
  }
  if (pages.empty()) t.ctx().Fail(t.LineOfKey("pages"), t.Key("pages") + " must name at least one page");
  if (pages.size() > static_cast<size_t>(kMaxPageSequence))
    t.ctx().Fail(t.LineOfKey("pages"), t.Key("pages") + " names more than 11 pages");
  return pages;
}

// Pages: the part's own list, the wizard's, or the default (agreement and information when they have texts).
void ParsePartPages(const Table& t, const WizardSpec& wiz, writer::Part& r) {
  const Context& ctx = t.ctx();
  std::vector<uint8_t> pages;
  int pagesLine = wiz.pagesLine;
  std::string pagesKey = "wizard.pages";
  if (t.Has("pages")) {
    pages = ParsePages(t);
    pagesLine = t.LineOfKey("pages");
    pagesKey = "part.pages";
  } else if (wiz.pagesGiven) {
    pages = wiz.pages;
  } else {
    // With an agreement text but no information text this gives 0, 2, 3, 4, 5, 6.
    pages.push_back(0);
    if (!(*r.stringGroups[1])[4].empty()) pages.push_back(1);
    if (!(*r.stringGroups[2])[3].empty()) pages.push_back(2);
    for (uint8_t k : {3, 4, 5, 6}) pages.push_back(k);
    pagesLine = t.line();
  }
  bool hasPage[7] = {};
  for (uint8_t k : pages) hasPage[k] = true;
  // This and the next check can fail only for a given list; the default adds these pages only when
  // their text exists.
  if (hasPage[2] && (*r.stringGroups[2])[3].empty())
    ctx.Fail(pagesLine, pagesKey + " has an agreement page but there is no agreement text (wizard.license)");
  if (hasPage[1] && (*r.stringGroups[1])[4].empty())
    ctx.Fail(pagesLine, pagesKey + " has an information page but there is no information text (wizard.information)");
  // Something has to start the installing: the progress page, or the option that does it before
  // the last page.
  if (!hasPage[5] && !(wiz.wizardOptions & part::kInstallBeforeEndPage))
    ctx.Fail(pagesLine, pagesKey +
                            " has no progress page, so nothing would be installed "
                            "(add 'progress' or set wizard.install_before_completion)");
  r.pageSequence = pages;
  r.wizardOptions = wiz.wizardOptions;
}

}  // namespace kestrin::builder::project_parse
