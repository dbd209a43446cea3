// The English texts every setup carries unless the project overrides them: the ten string groups of a
// part and the fifteen texts of the uninstaller.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::builder {

struct TextNames {
  std::string product;  // the name shown to the user
  std::string version;
};

// Groups 0 to 9 in UTF-8; group 9 is empty. Mark-up and "%s" / "%d" where the setup program expects them.
std::array<std::vector<std::string>, 10> DefaultStringGroups(const TextNames& names);

constexpr int kUninstallerTextCount = 15;
// The project-file keys of the uninstaller texts, in record order.
extern const std::array<const char*, kUninstallerTextCount> kUninstallerTextKeys;
std::array<std::string, kUninstallerTextCount> DefaultUninstallerTexts(const TextNames& names);

// The conversion a text is formatted with by the program that shows it: 's' (one "%s"), 'd' (one "%d"),
// or 0 for a text shown as it is.
char FormatOfStringGroupText(int group, int index);
char FormatOfUninstallerText(int index);
// Nullopt when the text holds at most one conversion of that kind and otherwise only "%%"; else what is
// wrong. A stray conversion would make the program read arguments that are not there.
std::optional<std::string> CheckFormat(const std::string& text, char format);

}  // namespace kestrin::builder
