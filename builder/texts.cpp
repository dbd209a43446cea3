/*
 * Holds the built-in English texts and decides which of them may carry a printf conversion.
 * Default texts go through Fill, which puts in product and version; the caller then lays overrides
 * over them and runs CheckFormat with the letter the format functions give for a position. Texts
 * are addressed by position, so the tables, the format functions and the slots the caller writes,
 * such as 2.3 for the licence, must move together. Everything here is UTF-8; conversion to the
 * code page comes later.
 */
#include "builder/texts.h"

namespace kestrin::builder {

namespace {

// Puts the product name into a text; in a text that is formatted later, a '%' of the name is doubled.
std::string Fill(const std::string& pattern, const TextNames& n) {
  std::string product = n.product, version = n.version;
  // The pattern itself decides, not the format functions: a default that is formatted and holds
  // {name} must contain %s or %d, or a percent sign in the name stays single and is taken for a
  // conversion. With "100% Pure", 4.3 gets "100%% Pure" while 4.1, shown unformatted, keeps the
  // single sign.
  if (pattern.find("%s") != std::string::npos || pattern.find("%d") != std::string::npos) {
    auto escape = [](const std::string& s) {
      std::string out;
      for (char c : s) out += c == '%' ? std::string("%%") : std::string(1, c);
      return out;
    };
    product = escape(product);
    version = escape(version);
  }
  std::string out;
  // Scans the pattern only, so a product name that contains {version} is copied as it is.
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 6, "{name}") == 0) {
      out += product;
      i += 5;
    } else if (pattern.compare(i, 9, "{version}") == 0) {
      out += version;
      i += 8;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Group by group; {name} and {version} are filled in.
const std::vector<std::vector<const char*>> kGroups = {
    // 0 welcome
    {"Welcome", "", "<b><fontsize=12>Welcome to the {name} Setup Wizard</font></b>",
     "This will install {name} {version} on your computer.\n\nIt is recommended that you close all other "
     "applications before continuing.",
     "Click 'Next' to continue, or 'Exit' to leave Setup.", ""},
    // 1 information; (1, 3) would also become the Next caption, so it stays empty
    {"Information", "Please read the following important information before continuing.",
     "When you are ready to continue with Setup, click 'Next'.", "", "", ""},
    // 2 agreement
    {"License Agreement", "Please read the following important information before continuing.",
     "Please read the following license agreement. You must accept the terms of this agreement before "
     "continuing with the installation.",
     "", "I agree with the above terms and conditions", "I do not agree"},
    // 3 directory
    {"Select Destination Location", "Where should {name} be installed?",
     "Setup will install {name} into the following folder. To install into a different folder, type its name "
     "or click '...' to browse for it.",
     "", "", "Click 'Next' to continue.", "Disk space needed :", "Available disk space :", "%d Mb"},
    // 4 confirmation
    {"Ready to Install", "Setup is now ready to begin installing {name} on your computer.",
     "Click 'Start' to continue with the installation, or click 'Back' to review or change any settings.",
     "This program will install {name} into\n%s", "", ""},
    // 5 progress
    {"Installing", "Please wait while Setup installs {name} on your computer.", "File :", "", "", ""},
    // 6 completion
    {"Completing the {name} Setup Wizard", "",
     "<b><fontsize=12>Completing the {name} Setup Wizard</font></b>\n\nSetup has finished installing {name} on "
     "your computer.",
     "", "Click 'Exit' to close Setup.",
     "{name} has not been totally installed because of the following reason:\n\n%s\n\nPlease correct the "
     "problem and run Setup again.",
     "", "",
     "You need to restart Windows so that all installed options can take effect. Click 'Restart' if you want "
     "to restart Windows immediately.",
     ""},
    // 7 messages
    {"{name} Install Program",
     "Please select a directory",
     "Directory name:",
     "Drives",
     "Checking...",
     "Invalid directory.",
     "The destination directory doesn't exist. Do you want it to be created?",
     "One or more files are write-protected. Do you want to overwrite them anyway?",
     "This program cannot install {name} because of the following reason:",
     "The access to the following file is denied:\n%s",
     "The following file is in use:\n\n%s\n\nPlease close it and retry.",
     "There is not enough disk space in the target directory. Do you want to try anyway?",
     "Out of memory!",
     "You are currently in the process of installing components.\nIf you exit now, these components will not "
     "be installed correctly.\n\nAre you sure you want to cancel?",
     "Install has not completed. Are you sure you want to exit?",
     "The Install wizard did not complete the installation successfully.",
     "Cannot open the following file:\n%s",
     "Cannot create the following file:\n%s",
     "File corrupt or unreadable:\n%s",
     "Cannot write to the following file:\n%s",
     "Disk full!",
     "CRC error - cannot install the following file:\n%s",
     "The access to the following file is denied:\n%s",
     "successfully updated",
     "successfully removed",
     "successfully installed",
     "cannot remove, denied access",
     "error - cannot replace, denied access",
     "Please insert disk number %d.",
     "",
     "%s\n\nThis file exists and is a different language than the file to install.\n\nDo you want to "
     "overwrite the installed version anyway?",
     "This file contains invalid data.",
     "Data error in the following file:\n%s\n\nDo you want to continue anyway?"},
    // 8 buttons
    {"< &Back", "&Next >", "E&xit", "&Start", "OK", "&Cancel", "&Restart"},
    // 9 no fixed use
    {},
};

// Same order as kUninstallerTextKeys, whose positions pick the text to replace. The array size
// refuses a surplus entry but not a missing one, which would be a null pointer that Fill cannot
// take as a string.
const std::array<const char*, kUninstallerTextCount> kUninstallerDefaults = {
    "{name} Uninstall",
    "Are you sure you want to completely remove {name} and all of its components?",
    "{name} was successfully removed from your computer.",
    "&Yes",
    "Yes to &All",
    "&No",
    "N&o to All",
    "Out of memory!",
    "The uninstall information is missing or damaged. {name} cannot be removed.",
    "The following file is write-protected:\n%s\n\nDo you want to remove it anyway?",
    "The following shared file is no longer used by any program:\n%s\n\nDo you want to remove it? A program "
    "that still uses it may stop working.",
    "Removing files...",
    "Removing shortcuts...",
    "Removing folders...",
    "Removing registry entries...",
};

}  // namespace

// A new key needs its default at the same place and a higher kUninstallerTextCount; inserting one
// before write_protected also moves the indexes 9 and 10 in FormatOfUninstallerText.
const std::array<const char*, kUninstallerTextCount> kUninstallerTextKeys = {
    "title",
    "confirm",
    "success",
    "yes",
    "yes_to_all",
    "no",
    "no_to_all",
    "out_of_memory",
    "invalid_log",
    "write_protected",
    "shared_file",
    "removing_files",
    "removing_shortcuts",
    "removing_folders",
    "removing_registry_keys",
};

// Indexes follow the default groups, so 3.8 is "%d Mb" and 7.28 the disk number prompt.
char FormatOfStringGroupText(int group, int index) {
  if (group == 3 && index == 8) return 'd';
  if ((group == 4 && index == 3) || (group == 6 && index == 5)) return 's';
  if (group != 7) return 0;
  if (index == 28) return 'd';
  // Some of these, such as 7.5 and 7.11, have defaults without %s but still count as formatted, so
  // an override must write a percent sign as %%. The open end at 29 also covers entries that an
  // override adds after the last default, 7.32.
  bool formatted = index == 5 || (index >= 9 && index <= 12) || (index >= 15 && index <= 22) || index >= 29;
  return formatted ? 's' : 0;
}

char FormatOfUninstallerText(int index) { return index == 9 || index == 10 ? 's' : 0; }

// For 's', "%s: 50%%" passes: one conversion is counted, then the pair is skipped. "%5s" fails
// because the character right after '%' must be the letter itself. A text without any conversion
// is accepted too.
std::optional<std::string> CheckFormat(const std::string& text, char format) {
  if (!format) return std::nullopt;
  int conversions = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A '%' at the very end gives 0 here, which matches no format and is reported as a bare '%'.
    char next = i + 1 < text.size() ? text[i + 1] : 0;
    if (next == '%') {
      ++i;
      continue;
    }
    if (next != format)
      return std::string("holds '%") + (next ? std::string(1, next) : std::string()) + "'; this text may hold one %" +
             format + " and otherwise only %% for a percent sign";
    if (++conversions > 1) return std::string("holds more than one %") + format;
    ++i;
  }
  return std::nullopt;
}

// kGroups is a vector built at start-up, so a call from another file's static initialiser could
// find it still empty. It may not hold more than ten groups, the size of the result.
std::array<std::vector<std::string>, 10> DefaultStringGroups(const TextNames& names) {
  std::array<std::vector<std::string>, 10> groups;
  for (size_t g = 0; g < kGroups.size(); ++g)
    for (size_t i = 0; i < kGroups[g].size(); ++i) groups[g].push_back(Fill(kGroups[g][i], names));
  return groups;
}

std::array<std::string, kUninstallerTextCount> DefaultUninstallerTexts(const TextNames& names) {
  std::array<std::string, kUninstallerTextCount> texts;
  for (int i = 0; i < kUninstallerTextCount; ++i) texts[i] = Fill(kUninstallerDefaults[i], names);
  return texts;
}

}  // namespace kestrin::builder
