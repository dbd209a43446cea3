// The project file: defaults, every key's mapping to the archive's fields, and the errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archive/layout.h"
#include "archive/state.h"
#include "builder/codepage.h"
#include "builder/pe_version.h"
#include "builder/project.h"
#include "tests/unit/builder_fixtures.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

using builder::LoadProject;
using builder::Project;
using builder::ProjectError;
using test::B;
using test::Bytes;
using test::TempDir;

// A project folder: the project file and its sources.
struct ProjectDir {
  // Owns the folder that the project and its source files are written to. A test puts its source
  // files here before it loads the project, because the globs and paths in the TOML are resolved
  // against this folder.
  TempDir dir;
  // Returns the path of the written project file, which Load passes on to LoadProject and Error
  // also needs in order to cut it off the message.
  std::string Write(const std::string& toml) const { return dir.Write("setup.toml", B(toml)); }
  void File(const std::string& name, const std::string& content = "x") const { dir.Write(name, B(content)); }
  // Lets a ProjectError escape, so a project that should load but does not fails its test with the
  // loader's own message.
  Project Load(const std::string& toml, const builder::Defines& defines = {}) const {
    return LoadProject(Write(toml), defines);
  }
  // The error line without the project path in front.
  std::string Error(const std::string& toml, const builder::Defines& defines = {}) const {
    // The path is kept in a variable because it is needed twice: to load the project, and to
    // recognise the same path at the start of the message.
    std::string path = Write(toml);
    try {
      LoadProject(path, defines);
    } catch (const ProjectError& e) {
      // Just ProjectError is caught. An exception of another type leaves this method and fails the
      // test, so a loader that lets a foreign exception through is noticed.
      std::string m = e.what();
      // With the path removed, a message reads like ":4: setup.silent must be ...", which a table
      // can hold although the folder differs from run to run. A message that does not begin with
      // the path is returned whole and then fails the comparison.
      return m.compare(0, path.size(), path) == 0 ? m.substr(path.size()) : m;
    }
    // Reached when the project loads without an error. The text starts with '(' while the expected
    // errors start with ':', so it cannot pass for one of them.
    return "(no error)";
  }
};

// The raw string keeps backslashes as they are, and the single quotes make the folder a literal
// TOML string, so '\E' is not read as an escape. Tests that use this text need at least one file
// below files/, since a glob without a match is an error.
const char* const kMinimal = R"([setup]
name = "Hello"
version = "1.0"
publisher = "Example"

[[part]]
folder = '#Program Files#\Example\Hello'
[[part.files]]
source = "files/*"
)";

// Reads text i of group g, the same pair that a key such as "7.0" names in [wizard.texts]. The
// group must be present and hold more than i texts, as nothing is checked here.
std::string Group(const writer::Part& p, int g, int i) {
  return (*p.stringGroups[static_cast<size_t>(g)])[static_cast<size_t>(i)];
}

// ---- Defaults ---------------------------------------------------------------------------------------------

TEST(ProjectDefaults, FiveLineProjectGetsEveryTextPagesAndUninstaller) {
  // b.txt is written before a.txt, so the order expected further down has to come from sorting and
  // not from the order of creation.
  ProjectDir d;
  d.File("files/b.txt", "bee");
  d.File("files/a.txt", "a");
  Project p = d.Load(kMinimal);
  // Without an output key the result goes next to the project file, under the name setup.exe.
  EXPECT_EQ(p.output, d.dir.path + "/setup.exe");
  EXPECT_EQ(p.codePage, 1252);
  EXPECT_EQ(p.compression, builder::Compression::Auto);
  EXPECT_EQ(p.level, builder::Level::Max);
  EXPECT_EQ(p.volumeSize, 0u);
  EXPECT_EQ(p.settings.windowFlags, 0u);
  EXPECT_EQ(p.settings.wizardWidth, 497);
  EXPECT_EQ(p.settings.wizardFont.faceName, "Tahoma");
  // ASSERT ends the test here if an image is missing, because the next lines dereference both.
  // With no image keys in the project, these are the built-in defaults.
  ASSERT_TRUE(p.sideImage && p.headerImage);
  EXPECT_EQ(p.sideImage->width, 164);
  EXPECT_EQ(p.sideImage->height, 314);
  EXPECT_EQ(p.headerImage->width, 55);
  EXPECT_FALSE(p.preview);

  ASSERT_EQ(p.parts.size(), 1u);
  const builder::PartSpec& part = p.parts[0];
  const writer::Part& r = part.record;
  EXPECT_EQ(*r.displayName, "Hello");
  EXPECT_EQ(*r.partName, "Default");
  EXPECT_EQ(*r.defaultFolder, "#Program Files#\\Example\\Hello");
  // The whole flag word is compared, so a default that switched on a further part flag would fail
  // here too.
  EXPECT_EQ(r.partFlags, part::kFolderEditable);
  EXPECT_TRUE(part.addRemoveDefault);
  // Pages 1 and 2 are left out: 1 is the information page and 2 the agreement page, and this
  // project gives a text for neither. The tests with a license and with an explicit page list show
  // them coming in.
  EXPECT_EQ(r.pageSequence, (std::vector<uint8_t>{0, 3, 4, 5, 6}));
  // Every group but 9 has texts; the product name is filled in; group 9 is present and empty.
  for (int g = 0; g < 9; ++g) EXPECT_FALSE(r.stringGroups[static_cast<size_t>(g)]->empty()) << g;
  // Present and empty is a different state from absent, so both are checked, and the presence
  // first because the next line dereferences the group.
  ASSERT_TRUE(r.stringGroups[9]);
  EXPECT_TRUE(r.stringGroups[9]->empty());
  EXPECT_EQ(r.stringGroups[7]->size(), 33u);
  EXPECT_EQ(r.stringGroups[8]->size(), 7u);
  EXPECT_EQ(Group(r, 7, 0), "Hello Install Program");
  EXPECT_EQ(Group(r, 7, 31), "This file contains invalid data.");
  EXPECT_EQ(Group(r, 8, 1), "&Next >");
  EXPECT_EQ(Group(r, 8, 3), "&Start");
  EXPECT_EQ(Group(r, 2, 4), "I agree with the above terms and conditions");
  // This text keeps its conversion because a number is formatted into it later. The error table
  // checks the matching rule, that an override of 3.8 may hold one %d and not a %s.
  EXPECT_EQ(Group(r, 3, 8), "%d Mb");
  EXPECT_NE(Group(r, 6, 5).find("Hello has not been totally installed"), std::string::npos);
  EXPECT_EQ(Group(r, 1, 3), "");  // it would also become the Next caption

  // An uninstaller is created although the project does not mention one; the next lines
  // dereference the item.
  ASSERT_TRUE(part.uninstallerItem);
  EXPECT_EQ(part.uninstallerItem->inputStatus, item::kUninstallerItem);
  EXPECT_EQ(part.uninstallerItem->strings[0], "uninstall.exe");
  EXPECT_EQ(part.uninstallerTexts[0], "Hello Uninstall");
  // Text 9 is the one that the key write_protected sets. It has to keep a %s for the name that is
  // filled in when it is shown.
  EXPECT_NE(part.uninstallerTexts[9].find("%s"), std::string::npos);

  // Files sorted by name, sub-folder of the glob dropped, all systems, file times on.
  ASSERT_EQ(part.files.size(), 2u);
  // String 0 is the installed name relative to the target folder. The source was files/a.txt, and
  // the part of the path in front of the wildcard is not carried over.
  EXPECT_EQ(part.files[0].item.strings[0], "a.txt");
  EXPECT_EQ(part.files[1].item.strings[0], "b.txt");
  EXPECT_EQ(part.files[1].size, 3u);
  // Compared as a whole: without an os key an item is meant for every system class, and without a
  // file_times key the times are stored.
  EXPECT_EQ(part.files[0].item.itemFlags, item::kOsMask | item::kHasFileTimes);
  EXPECT_EQ(part.files[0].item.targetFolder, item::kFolderInstall);
  EXPECT_TRUE(p.warnings.empty());
}

// Checks the conversion from Unix time to FILETIME, which counts 100-nanosecond ticks from 1601
// instead of seconds from 1970.
TEST(ProjectDefaults, FileTimesComeFromTheSourceModificationTime) {
  ProjectDir d;
  d.File("files/a.txt");
  // 2007-04-28 08:40:00 UTC is the FILETIME 0x01C78970CEAAF000.
  struct timespec times[2] = {{1177749600, 0}, {1177749600, 0}};
  // The array holds the access time first and the modification time second. The call must succeed,
  // or the file would keep the current time and the comparison below would fail for a misleading
  // reason.
  ASSERT_EQ(utimensat(AT_FDCWD, (d.dir.path + "/files/a.txt").c_str(), times, 0), 0);
  Project p = d.Load(kMinimal);
  const writer::Item& it = p.parts[0].files[0].item;
  // Worked out: 1177749600 seconds are 11777496000000000 ticks. Adding the 116444736000000000
  // ticks between 1601 and 1970 gives 128222232000000000, which is the hexadecimal value expected
  // here.
  EXPECT_EQ(it.writeTime, 0x01C78970CEAAF000ull);
  EXPECT_EQ(it.creationTime, it.writeTime);
  EXPECT_EQ(it.accessTime, it.writeTime);
  // 150 nanoseconds are one and a half ticks, and the half is dropped: the result is the 1970
  // offset plus 1.
  EXPECT_EQ(builder::FileTimeFromUnixNanoseconds(150), 116444736000000001ull);
}

// Some texts are later used as printf-style formats and some are shown directly. A percent sign
// from the product name must be doubled in the first kind, or it would be taken for a conversion,
// and left alone in the second, or the user would see two.
TEST(ProjectDefaults, PercentInTheNameIsDoubledOnlyInFormattedTexts) {
  ProjectDir d;
  d.File("files/a.txt");
  std::string toml = kMinimal;
  // The length 7 covers the five letters of Hello and both quotes. The first match is the value of
  // name; the folder further down holds the same word without quotes around it and stays
  // unchanged.
  toml.replace(toml.find("\"Hello\""), 7, "\"100% Tool\"");
  Project p = d.Load(toml);
  const writer::Part& r = p.parts[0].record;
  EXPECT_EQ(Group(r, 7, 0), "100% Tool Install Program");                      // shown as it is
  // The doubled sign and the real %s stand in one text: formatting turns %% back into % and puts
  // the folder in place of %s.
  EXPECT_EQ(Group(r, 4, 3), "This program will install 100%% Tool into\n%s");  // formatted with the folder
  EXPECT_EQ(Group(r, 0, 2), "<b><fontsize=12>Welcome to the 100% Tool Setup Wizard</font></b>");
}

// ---- Keys and their fields --------------------------------------------------------------------------------

TEST(ProjectKeys, SetupBackgroundAndWizardKeysSetTheSettings) {
  ProjectDir d;
  d.File("files/a.txt");
  // The content combines what the license import has to handle: a UTF-8 byte order mark, CR LF
  // line ends and a character outside ASCII.
  d.File("LICENSE.txt", "\xEF\xBB\xBFLine one\r\nLine two \xC3\xA9\r\n");
  // The two bitmaps differ in size so that the widths checked below, 164 and 40, show which file
  // ended up as which image.
  d.dir.Write("side.bmp", test::SmallBmp(164, 314));
  d.dir.Write("bg.bmp", test::SmallBmp(40, 30));
  Project p = d.Load(R"([setup]
name = "Hello"
version = "2.0"
output = "dist/hello.exe"
compression = "bzip2"
level = "fast"
volume_size = "1440KB"
silent = true
restart_prompt_when_silent = true

[background]
mode = "fullscreen"
color = "#102030"
gradient_end = "#000000"
framed = true
maximized = true
image_layout = "tile"
image_x = "right"
image_y = "center"
title = "Hello ${version}"
title_style = { color = "#FFFF00", shadow_color = "#000000", align = "right", font = { name = "Georgia", size = 30, italic = false } }
[[background.images]]
file = "bg.bmp"
screen = "1024x768"

[wizard]
width = 520
height = 380
font = { name = "Verdana", size = 9, bold = true }
license = "LICENSE.txt"
side_image = "side.bmp"
header_image = ""
page_title_in_caption = true
skip_completion = true

[[part]]
[[part.files]]
source = "files/a.txt"
)");
  // A relative output path is taken from the project's folder, not from the directory the test
  // runs in.
  EXPECT_EQ(p.output, d.dir.path + "/dist/hello.exe");
  EXPECT_EQ(p.compression, builder::Compression::Bzip2);
  EXPECT_EQ(p.level, builder::Level::Fast);
  EXPECT_EQ(p.volumeSize, 1440u * 1024);
  // The two named bits answer to silent and restart_prompt_when_silent. The word is compared as a
  // whole, so a bit that is lost or added by another key shows up here.
  EXPECT_EQ(p.settings.windowFlags, settings::kSilentInstall | settings::kRestartPromptWhenSilent | 0x2u | 0x4u | 0x8u |
                                        0x10u | 0x40u | 0x200u | 0x1000u);
  // Red moves to the lowest byte: #102030 has red 0x10, green 0x20 and blue 0x30, which gives 0x30
  // << 16 | 0x20 << 8 | 0x10.
  EXPECT_EQ(p.settings.backgroundColor, 0x00302010u);  // COLORREF 0x00BBGGRR
  EXPECT_EQ(p.settings.gradientEndColor, 0u);
  EXPECT_EQ(p.settings.wizardWidth, 520);
  EXPECT_EQ(p.settings.wizardHeight, 380);
  EXPECT_EQ(p.settings.wizardFont.faceName, "Verdana");
  // Points become pixels at 96 dpi: 9 * 96 / 72 = 12. The minus sign is the Windows convention for
  // a character height without the internal leading.
  EXPECT_EQ(p.settings.wizardFont.height, -12);
  EXPECT_EQ(p.settings.wizardFont.weight, 700);
  ASSERT_TRUE(p.sideImage);
  EXPECT_EQ(p.sideImage->width, 164);
  // An empty string switches the image off. Leaving the key out is something else and brings the
  // default image, as the first test shows.
  EXPECT_FALSE(p.headerImage);
  ASSERT_EQ(p.backgroundImages.size(), 1u);
  EXPECT_EQ(p.backgroundImages[0].screenWidth, 1024);
  EXPECT_EQ(p.backgroundImages[0].image.width, 40);
  EXPECT_EQ(*p.backgroundTitle, "Hello 2.0");
  ASSERT_TRUE(p.titleStyle);
  // The record is 72 bytes long: three 32-bit values (shadow colour, text colour, alignment) and
  // then a 60-byte LOGFONT with an ANSI face name. The size is asserted first because the
  // following lines read at fixed offsets.
  ASSERT_EQ(p.titleStyle->size(), 72u);
  EXPECT_EQ(le32(p.titleStyle->data()), 0u);               // shadow
  EXPECT_EQ(le32(p.titleStyle->data() + 4), 0x0000FFFFu);  // yellow
  EXPECT_EQ(le32(p.titleStyle->data() + 8), 1u);           // right-aligned
  // The font record starts at offset 12, and its first field is the height: 30 * 96 / 72 = 40,
  // negative as for the wizard font.
  EXPECT_EQ(lei32(p.titleStyle->data() + 12), -40);        // 30 points
  // The face name lies 28 bytes into the LOGFONT, after five 32-bit and eight 8-bit fields. It is
  // read as a C string, so the name has to end with a zero inside the record.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.titleStyle->data() + 12 + 28)), "Georgia");

  const writer::Part& r = p.parts[0].record;
  // The license file: UTF-8 with its mark dropped, CR LF made LF, converted to the code page.
  EXPECT_EQ(Group(r, 2, 3), "Line one\nLine two \xE9\n");
  // The license brings page 2 into the default sequence without a pages key.
  EXPECT_EQ(r.pageSequence, (std::vector<uint8_t>{0, 2, 3, 4, 5, 6}));
  // skip_completion becomes an option bit and does not shorten the page sequence, which still ends
  // in 6.
  EXPECT_EQ(r.wizardOptions, part::kPageTitleInCaption | part::kSkipEndPage);
  // With no folder key the default is built from the product name, below the Program Files macro.
  EXPECT_EQ(*r.defaultFolder, "#Program Files#\\Hello");
}

// Covers the keys of one part, including those that set a flag and a string together: the flag
// tells that the feature is on, the string holds its text or path, and both must arrive.
TEST(ProjectKeys, PartKeysSetFlagsRememberedFolderAndTexts) {
  ProjectDir d;
  d.File("files/a.txt");
  Project p = d.Load(R"([setup]
name = "Hello"
version = "1.0"
[wizard]
pages = ["welcome", "information", "directory", "progress", "finish"]
information_text = "<b>Read me</b>"
[wizard.texts]
"7.0" = "Wizard title"
"0.4" = "from the wizard"
[[part]]
name = "Main"
display_name = "Hello World"
folder = "#parent#"
folder_editable = false
assume_new_files = true
remember_folder = { root = "HKLM_HKCU", key = 'Software\Example\Hello', value = 'Dir\UserDir' }
remember_folder_ini = { file = "hello.ini", section = "Paths", key = "Install" }
reuse_uninstaller = true
uninstaller = 'bin\remove.exe'
uninstaller_shortcut = "Remove Hello"
shortcut_folder = "Example/Hello"
finish_button = "View the notes"
finish_checkbox = "Start Hello now"
texts = { "0.4" = "from the part", 8 = { 2 = "&Close" } }
[part.uninstaller_texts]
title = "Remove ${name}"
write_protected = "Protected: %s"
[[part.files]]
source = "files/a.txt"
[[part.folders]]
path = "data/logs"
[[part.folders]]
path = "Samples"
target_folder = "documents"
[[part.registry_keys]]
root = "HKCU"
path = 'Software\Example\Hello'
)");
  const builder::PartSpec& part = p.parts[0];
  const writer::Part& r = part.record;
  EXPECT_EQ(*r.partName, "Main");
  EXPECT_EQ(*r.displayName, "Hello World");
  EXPECT_EQ(*r.defaultFolder, "#parent#");
  // kFolderEditable is missing here, although it is set by default, because the project says
  // folder_editable = false. The other bits each belong to a key given above.
  EXPECT_EQ(r.partFlags, part::kAssumeNewFiles | part::kSaveFolderToRegistry | part::kSaveFolderToIni |
                             part::kReuseUninstaller | part::kFinishActionButton | part::kFinishOptionBox);
  // The remembered folder stores its root as a small code, here 4 for HKLM_HKCU. Registry keys of
  // a part use the predefined Windows handle values instead, as the check of registryKeys below
  // shows.
  EXPECT_EQ(r.folderRegRoot, 4u);
  EXPECT_EQ(*r.folderRegKey, "Software\\Example\\Hello");
  EXPECT_EQ(*r.folderRegValue, "Dir\\UserDir");
  EXPECT_EQ(*r.folderIniFile, "hello.ini");
  EXPECT_EQ(*r.folderIniSection, "Paths");
  EXPECT_EQ(*r.folderIniKey, "Install");
  // Page names map to numbers: welcome 0, information 1, directory 3, progress 5 and finish 6.
  EXPECT_EQ(r.pageSequence, (std::vector<uint8_t>{0, 1, 3, 5, 6}));
  EXPECT_EQ(Group(r, 1, 4), "<b>Read me</b>");
  EXPECT_EQ(Group(r, 7, 0), "Wizard title");
  EXPECT_EQ(Group(r, 0, 4), "from the part");  // the part's override wins over the wizard's
  EXPECT_EQ(Group(r, 8, 2), "&Close");         // a dotted key 8.2 works as well
  // finish_button and finish_checkbox write into texts 6 and 7 of group 6, next to the two finish
  // flags checked above.
  EXPECT_EQ(Group(r, 6, 6), "View the notes");
  EXPECT_EQ(Group(r, 6, 7), "Start Hello now");
  // The display name of the part is filled into the default texts, not the name from [setup].
  EXPECT_EQ(Group(r, 0, 2), "<b><fontsize=12>Welcome to the Hello World Setup Wizard</font></b>");
  ASSERT_TRUE(part.uninstallerItem);
  EXPECT_EQ(part.uninstallerItem->strings[0], "bin\\remove.exe");
  // Forward slashes in the project are turned into backslashes for the installed system.
  EXPECT_EQ(part.uninstallerItem->strings[1], "Example\\Hello");
  EXPECT_EQ(part.uninstallerItem->strings[2], "Remove Hello.lnk");
  // ${name} stands for the name in [setup], which is Hello, while the default text checked below
  // is filled with the display name Hello World.
  EXPECT_EQ(part.uninstallerTexts[0], "Remove Hello");
  EXPECT_EQ(part.uninstallerTexts[9], "Protected: %s");
  EXPECT_EQ(part.uninstallerTexts[1],
            "Are you sure you want to completely remove Hello World and all of its components?");
  ASSERT_EQ(part.folders.size(), 2u);
  // A folder item ends in a backslash, which the project did not write, and its inner slash is
  // converted.
  EXPECT_EQ(part.folders[0].strings[0], "data\\logs\\");
  EXPECT_EQ(part.folders[0].itemFlags, item::kFolderItem | item::kOsMask);
  EXPECT_EQ(part.folders[1].targetFolder, item::kFolderDocuments);
  ASSERT_EQ(part.registryKeys.size(), 1u);
  // 0x80000001 is the value of HKEY_CURRENT_USER in the Windows API.
  EXPECT_EQ(part.registryKeys[0].root, 0x80000001u);
  EXPECT_EQ(part.registryKeys[0].path, "Software\\Example\\Hello");
}

// Each entry exercises a different group of options. The source files hold just "x", so the flags
// must follow from the project's keys and not from the content of the files.
TEST(ProjectKeys, FileOptionsBecomeItemFlagsAndStrings) {
  ProjectDir d;
  d.File("bin/app.exe");
  d.File("bin/lib.dll");
  d.File("bin/types.tlb");
  d.File("bin/setup.reg");
  d.File("fonts/a.ttf");
  d.File("data/x/y.dat");
  Project p = d.Load(R"([setup]
name = "Hello"
version = "1.0"
[[part]]
[[part.files]]
source = "bin/app.exe"
target = "program"
shortcut = { name = "Hello", arguments = "/start", icon = 'program\app.ico', icon_index = 2, show = "maximized" }
desktop_shortcut = { arguments = "-d", show = "minimized" }
launch = { phase = "completion", wait = true, after_restart = true, arguments = '"#InstallDir#\x"' }
os = ["9x", "xp"]
read_only = true
keep_existing = true
check_existing = true
version_check = "1.2.3.4"
language_check = 0x0409
file_times = false
[[part.files]]
source = "bin/lib.dll"
target_folder = "system"
shared = true
self_register = "library"
screen_saver = true
[[part.files]]
source = "bin/types.tlb"
target_folder = '#CommonFiles#\Example'
self_register = "typelib"
compression = "zlib"
[[part.files]]
source = "bin/setup.reg"
self_register = "regedit"
target_folder = "appdata"
launch = { phase = 4, document = true }
[[part.files]]
source = "fonts/*.ttf"
target_folder = "fonts"
[[part.files]]
source = "data/**"
target_folder = '#AppData#\Example'
[[part.external_files]]
name = 'extras\tool.exe'
shortcut = { folder = "#Start Menu#" }
desktop_shortcut = true
os = ["vista"]
)");
  const auto& files = p.parts[0].files;
  // Six entries that match one file each give six items in the order of the entries. The indexes
  // used below depend on this count.
  ASSERT_EQ(files.size(), 6u);
  const writer::Item& app = files[0].item;
  // target names a folder here, and the file keeps its own name inside it.
  EXPECT_EQ(app.strings[0], "program\\app.exe");
  EXPECT_EQ(app.strings[1], "Hello");  // the shortcut folder defaults to the display name
  EXPECT_EQ(app.strings[2], "Hello.lnk");
  EXPECT_EQ(app.strings[3], "/start");
  EXPECT_EQ(app.strings[4], "program\\app.ico");
  EXPECT_EQ(app.strings[5], "Hello.lnk");
  EXPECT_EQ(app.strings[6], "-d");
  EXPECT_EQ(app.strings[8], "\"#InstallDir#\\x\"");
  EXPECT_EQ(app.iconIndex, 2);
  // "9x" expands to three systems, 95, 98 and Me. The phase number is stored from bit 24 upwards,
  // so completion, 0x02000000, is phase 2. kHasFileTimes is absent because of file_times = false.
  EXPECT_EQ(app.itemFlags, kOsWin95 | kOsWin98 | kOsWinMe | kOsWinXP | 0x02000000u | item::kLaunchWait |
                               item::kLaunchAfterRestart | item::kKeepExisting | item::kCheckExisting |
                               item::kVersionCheck | item::kLanguageCheck);
  // Two window states share this word, two bits apart: 2 (maximized) for the menu shortcut in the
  // low bits and 1 (minimized) for the desktop shortcut, shifted by 2. Together they give 6, plus
  // the read-only bit.
  EXPECT_EQ(app.itemFlags2, 2u | (1u << 2) | item::kMakeReadOnly);
  EXPECT_EQ(app.fileVersionMS, 0x00010002u);
  EXPECT_EQ(app.fileVersionLS, 0x00030004u);
  EXPECT_EQ(app.languageId, 0x0409u);
  // The project states the version itself. The key also accepts true instead of a number, but this
  // entry does not use that form.
  EXPECT_FALSE(files[0].versionFromFile);

  const writer::Item& lib = files[1].item;
  EXPECT_EQ(lib.targetFolder, item::kFolderSharedSystem);
  // The system bits are masked out because this entry has no os key and gets the full default set;
  // the remaining bits must match exactly.
  EXPECT_EQ(lib.itemFlags & ~item::kOsMask,
            item::kHasFileTimes | item::kSharedFile | item::kSelfRegister | item::kScreenSaver);
  // Registration as a library needs no bit in the second word. The typelib and regedit variants
  // are told apart by bits there, as the next two items show.
  EXPECT_EQ(lib.itemFlags2, 0u);
  const writer::Item& tlb = files[2].item;
  // A target folder written with a macro is stored as the code kFolderMacro, and its text goes
  // into string 9.
  EXPECT_EQ(tlb.targetFolder, item::kFolderMacro);
  EXPECT_EQ(tlb.strings[9], "#CommonFiles#\\Example");
  EXPECT_EQ(tlb.itemFlags2, item::kRegisterTypeLib);
  EXPECT_EQ(files[2].compression, builder::Compression::Zlib);
  const writer::Item& reg = files[3].item;
  EXPECT_EQ(reg.itemFlags2, item::kRegisterByRegedit);
  // The mask picks out the phase and document bits. Phase 4 becomes 4 << 24 = 0x04000000, the same
  // placing as for the first file.
  EXPECT_EQ(reg.itemFlags & (item::kLaunchPhase | item::kLaunchDocument), 0x04000000u | item::kLaunchDocument);
  EXPECT_EQ(reg.targetFolder, item::kFolderAppData);
  EXPECT_EQ(files[4].item.targetFolder, item::kFolderFonts);
  // A macro folder keeps the glob's sub-folders in string 9, because only the base name of string 0 counts.
  EXPECT_EQ(files[5].item.strings[0], "x\\y.dat");
  EXPECT_EQ(files[5].item.strings[9], "#AppData#\\Example\\x");

  ASSERT_EQ(p.parts[0].externalFiles.size(), 1u);
  const writer::Item& ext = p.parts[0].externalFiles[0];
  // An external file is not packed into the archive, and its flags hold no kHasFileTimes, unlike
  // those of a packed file with default options.
  EXPECT_EQ(ext.itemFlags, uint32_t{item::kSourceItem} | kOsVista);
  EXPECT_EQ(ext.strings[0], "extras\\tool.exe");
  EXPECT_EQ(ext.strings[1], "#Start Menu#");
  // The shortcut has no name key, so the base name of the file is used with its extension
  // replaced: tool.exe gives tool.lnk. The desktop shortcut, given just as true, gets the same
  // name.
  EXPECT_EQ(ext.strings[2], "tool.lnk");
  EXPECT_EQ(ext.strings[5], "tool.lnk");
}

// Values reach a variable by two ways: the defines passed to the loader (VERSION, VENDOR, DIR) and
// the keys of [setup] (name, version, publisher). The second kind may itself be built from the
// first, as version is here.
TEST(ProjectKeys, VariablesComeFromDefinesAndTheSetupTable) {
  ProjectDir d;
  d.File("files/a.txt");
  Project p = d.Load(R"([setup]
name = "Hello"
version = "${VERSION}"
publisher = "${VENDOR}"
[wizard.texts]
"0.0" = "${name} ${version} by ${publisher}, costs $${PRICE}"
[[part]]
folder = '#Program Files#\${publisher}\${name}'
[[part.files]]
source = "${DIR}/*"
)",
                     {{"VERSION", "2.5"}, {"VENDOR", "Example"}, {"DIR", "files"}});
  EXPECT_EQ(p.version, "2.5");
  // "$$" stands for a plain dollar sign, so "$${PRICE}" comes out as "${PRICE}". It is not looked
  // up, and PRICE needs no definition.
  EXPECT_EQ(Group(p.parts[0].record, 0, 0), "Hello 2.5 by Example, costs ${PRICE}");
  EXPECT_EQ(*p.parts[0].record.defaultFolder, "#Program Files#\\Example\\Hello");
  // The variable in source is expanded before the glob is searched; otherwise the pattern would
  // name a folder that does not exist.
  EXPECT_EQ(p.parts[0].files.size(), 1u);
}

// A preview starts at a chosen page of a chosen part. Naming preview_page is enough to turn it on,
// and with it start = true is accepted on a part that is not the first.
TEST(ProjectKeys, PreviewCarriesThePageAndTheStartPart) {
  ProjectDir d;
  d.File("files/a.txt");
  Project p = d.Load(R"([setup]
name = "Hello"
version = "1.0"
preview_page = "directory"
[[part]]
[[part.files]]
source = "files/a.txt"
[[part]]
start = true
[[part.files]]
source = "files/a.txt"
)");
  ASSERT_TRUE(p.preview);
  // The first value is the page number, 3 for directory; the second is the index of the part,
  // counted from 0, so 1 means the second part.
  EXPECT_EQ(p.preview->first, 3);
  EXPECT_EQ(p.preview->second, 1);
}

// ---- Errors -----------------------------------------------------------------------------------------------

struct BadProject {
  // Printed when a case fails. The name "bad define" also makes the loop below pass a define, so
  // that row must keep its name.
  const char* name;
  std::string toml;
  // Compared as a prefix, so a row can stop before a part of the message that is long or depends
  // on the temporary folder.
  std::string error;  // what follows the project path
};

std::string Head(const std::string& rest) { return "[setup]\nname = \"Hello\"\nversion = \"1.0\"\n" + rest; }
std::string WithFiles(const std::string& part, const std::string& files = "source = \"files/a.txt\"\n") {
  return Head("[[part]]\n" + part + "[[part.files]]\n" + files);
}

TEST(ProjectErrors, EachBadProjectIsNamedWithItsLine) {
  std::string seventeen = Head("");
  for (int i = 0; i < 17; ++i) seventeen += "[[part]]\n[[part.files]]\nsource = \"files/a.txt\"\n";
  // A row that starts with ":N: " expects the error at line N; one that starts with ": " concerns
  // something with no line of its own, such as a missing table. The device-name rows show a
  // superscript digit as one byte, \xB9 or \xB2, because the target has already been converted to
  // the code page by then.
  const std::vector<BadProject> cases = {
      {"syntax", "[setup]\nname = \"Hello\nversion = 1\n", ":2: "},
      {"unknown key", "[setup]\nname = \"Hello\"\nversoin = \"1.0\"\n", ":3: unknown key 'versoin' in [setup]"},
      {"unknown table", Head("[wizzard]\nwidth = 1\n"), ":4: unknown key 'wizzard' in the top level"},
      {"unknown file key", WithFiles("", "source = \"files/a.txt\"\ntraget = \"x\"\n"),
       ":7: unknown key 'traget' in [part.files]"},
      {"wrong type", Head("silent = \"yes\"\n[[part]]\n"),
       ":4: setup.silent must be a boolean (true or false), not a string"},
      {"part not an array", Head("[part]\nfolder = \"x\"\n"),
       ":4: part must be an array of tables ([[part]]), not a table"},
      {"integer range", Head("[wizard]\nwidth = 10\n[[part]]\n"), ":5: wizard.width must lie between 400 and 2000"},
      {"missing name", "[setup]\nversion = \"1.0\"\n[[part]]\n", ":1: setup.name is missing"},
      {"no setup", "[[part]]\n", ": the [setup] table is missing"},
      // The Add/Remove key is Uninstall\NAME: a backslash would make it a path of two keys.
      {"backslash in the product name", "[setup]\nname = 'A\\B'\nversion = \"1\"\n[[part]]\n",
       ":2: setup.name 'A\\B' holds a backslash: the Add/Remove Programs key"},
      {"backslash in the display name", Head("[[part]]\ndisplay_name = 'A\\Run'\n"),
       ":5: part.display_name 'A\\Run' holds a backslash"},
      {"display name too long", Head("[[part]]\ndisplay_name = \"" + std::string(256, 'n') + "\"\n"),
       ":5: part.display_name is longer than 255 characters"},
      {"icon outside the install folder", Head("icon = '..\\x.exe'\n[[part]]\n"),
       ":4: setup.icon '..\\x.exe': '..' is not allowed"},
      {"no part", Head(""), ": the project has no [[part]]"},
      {"missing file", WithFiles("", "source = \"files/missing.txt\"\n"),
       ":6: part.files.source 'files/missing.txt': no such file"},
      {"empty glob", WithFiles("", "source = \"files/*.dll\"\n"),
       ":6: part.files.source 'files/*.dll' matches no file"},
      {"missing folder", WithFiles("", "source = \"nothing/*\"\n"),
       ":6: part.files.source 'nothing/*': no such folder"},
      {"a folder as source", WithFiles("", "source = \"files\"\n"), ":6: part.files.source 'files': is a folder"},
      {"code page", "[setup]\nname = \"\xD0\x9F\xD1\x80\xD0\xB8\"\nversion = \"1\"\n[[part]]\n",
       ":2: setup.name: the character '\xD0\x9F' (U+041F) is not in code page 1252"},
      {"code page of a text", Head("[wizard.texts]\n\"7.0\" = \"\xE2\x98\x83\"\n[[part]]\n"),
       ":5: wizard.texts.\"7.0\": the character '\xE2\x98\x83' (U+2603) is not in code page 1252"},
      {"unsupported code page", Head("codepage = 932\n[[part]]\n"), ":4: setup.codepage 932 is not supported"},
      {"seventeen parts", seventeen, ":52: more than 16 parts (17)"},
      {"undefined variable", Head("publisher = \"${VENDOR}\"\n[[part]]\n"),
       ":4: setup.publisher: ${VENDOR} is not defined (define it with --define VENDOR=VALUE)"},
      {"unclosed variable", Head("publisher = \"${VENDOR\"\n[[part]]\n"),
       ":4: setup.publisher: '${' without a closing '}'"},
      {"self reference", "[setup]\nname = \"${name}\"\nversion = \"1\"\n[[part]]\n",
       ":2: setup.name: ${name} is not defined"},
      {"target escapes", WithFiles("", "source = \"files/a.txt\"\ntarget = '..\\up'\n"),
       ":7: part.files.target '..\\up': '..' is not allowed in a path below its folder"},
      {"target absolute", WithFiles("", "source = \"files/a.txt\"\ntarget = 'C:\\Windows'\n"),
       ":7: part.files.target 'C:\\Windows' must be a relative path below its folder"},
      {"device name", WithFiles("", "source = \"files/a.txt\"\ntarget = \"con\"\n"),
       ":7: part.files.target 'con': 'con' (a device name)"},
      {"device name with a superscript digit", WithFiles("", "source = \"files/a.txt\"\ntarget = \"COM\u00B9.txt\"\n"),
       ":7: part.files.target 'COM\xB9.txt': 'COM\xB9.txt' (a device name)"},
      {"printer name with a superscript digit", WithFiles("", "source = \"files/a.txt\"\ntarget = \"sub/lpt\u00B2\"\n"),
       ":7: part.files.target 'sub/lpt\xB2': 'lpt\xB2' (a device name)"},
      {"folder escapes", WithFiles("folder = '#Program Files#\\..\\..\\Windows'\n"),
       ":5: part.folder '#Program Files#\\..\\..\\Windows' must not contain '..'"},
      {"shortcut folder escapes", WithFiles("shortcut_folder = '..\\Startup'\n"),
       ":5: part.shortcut_folder '..\\Startup': '..'"},
      {"sub-folder lost", WithFiles("", "source = \"files/a.txt\"\ntarget = \"x\"\ntarget_folder = \"windows\"\n"),
       ":7: part.files.target: files in this target_folder are installed by their base name"},
      {"unknown target folder", WithFiles("", "source = \"files/a.txt\"\ntarget_folder = \"programs\"\n"),
       ":7: part.files.target_folder must be install, windows, system"},
      {"shortcut on many files", WithFiles("", "source = \"files/*\"\nshortcut = { name = \"x\" }\n"),
       ":6: part.files.source 'files/*' matches 2 files; shortcut, desktop_shortcut and launch need a source that "
       "names one file"},
      {"same target twice",
       WithFiles("",
                 "source = \"files/a.txt\"\n[[part.files]]\nsource = \"files/b.txt\"\ntarget_folder = "
                 "\"install\"\n[[part.files]]\nsource = \"other/A.TXT\"\n"),
       ":11: '"},
      {"bad colour", Head("[background]\ncolor = \"blue\"\n[[part]]\n"),
       ":5: background.color must be a colour \"#RRGGBB\", not 'blue'"},
      {"bad volume size", Head("volume_size = \"1.44MB\"\n[[part]]\n"), ":4: setup.volume_size must be a size"},
      {"bad choice", Head("compression = \"lzma\"\n[[part]]\n"),
       ":4: setup.compression must be one of 'zlib', 'bzip2', 'auto', not 'lzma'"},
      {"unknown page", Head("[wizard]\npages = [\"welcome\", \"summary\"]\n[[part]]\n"),
       ":5: wizard.pages: unknown page 'summary'"},
      {"agreement without text", Head("[wizard]\npages = [\"agreement\", \"progress\"]\n[[part]]\n"),
       ":5: wizard.pages has an agreement page but there is no agreement text"},
      {"license without page", Head("[wizard]\nlicense_text = \"terms\"\npages = [\"progress\"]\n[[part]]\n"),
       ":5: wizard.license is set but no part has an agreement page in its pages"},
      {"no progress page", Head("[wizard]\npages = [\"welcome\", \"completion\"]\n[[part]]\n"),
       ":5: wizard.pages has no progress page"},
      {"license file missing", Head("[wizard]\nlicense = \"NOPE.txt\"\n[[part]]\n"), ":5: wizard.license '"},
      {"bad text key", Head("[wizard.texts]\n\"seven\" = \"x\"\n[[part]]\n"),
       ":5: wizard.texts: 'seven' is not a text key"},
      {"group out of range", Head("[wizard.texts]\n\"12.0\" = \"x\"\n[[part]]\n"),
       ":5: wizard.texts: '12' is not a text key"},
      {"two conversions", Head("[wizard.texts]\n\"7.9\" = \"%s and %s\"\n[[part]]\n"),
       ":5: wizard.texts.\"7.9\" holds more than one %s"},
      {"wrong conversion", Head("[wizard.texts]\n\"3.8\" = \"%s MB\"\n[[part]]\n"),
       ":5: wizard.texts.\"3.8\" holds '%s'; this text may hold one %d"},
      {"uninstaller text conversion", WithFiles("uninstaller_texts = { shared_file = \"%d\" }\n"),
       ":5: part.uninstaller_texts.shared_file holds '%d'"},
      {"unknown uninstaller text", WithFiles("uninstaller_texts = { titel = \"x\" }\n"),
       ":5: unknown key 'titel' in [part.uninstaller_texts]"},
      {"arp without uninstaller", WithFiles("uninstaller = false\nadd_remove_entry = true\n"),
       ":6: part.add_remove_entry needs an uninstaller"},
      {"start needs preview", Head("[[part]]\n[[part]]\nstart = true\n"),
       ":6: part.start on a part other than the first needs setup.preview = true"},
      {"bad version", WithFiles("", "source = \"files/a.txt\"\nversion_check = \"1.x\"\n"),
       ":7: part.files.version_check must be true or a version such as \"1.2.3.4\""},
      {"after restart late", WithFiles("", "source = \"files/a.txt\"\nlaunch = { phase = 3, after_restart = true }\n"),
       ":7: part.files.launch.after_restart applies to phases 1 and 2 only"},
      {"bad os", WithFiles("", "source = \"files/a.txt\"\nos = [\"win11\"]\n"),
       ":7: part.files.os: unknown system class 'win11'"},
      {"registry root", WithFiles("registry_keys = [{ root = \"HKEY_NOWHERE\", path = \"x\" }]\n"),
       ":5: part.registry_keys.root must be one of"},
      {"bad define", "[setup]\n", ": --define 9x=...: a name is made of letters, digits and '_'"},
  };
  for (const BadProject& c : cases) {
    // A new folder for each case, so that no file or project of an earlier case can influence a
    // later one.
    ProjectDir d;
    d.File("files/a.txt");
    d.File("files/b.txt");
    // Needed by the row "same target twice": A.TXT and a.txt are one name on Windows, so
    // installing both into the same folder is a conflict although the sources differ.
    d.File("other/A.TXT");
    builder::Defines defines;
    // The project of this row has no name either. The expected message therefore also fixes the
    // order: a bad define is reported before the missing keys of [setup].
    if (std::string(c.name) == "bad define") defines = {{"9x", "1"}};
    std::string got = d.Error(c.toml, defines);
    // Compares as many characters as the row gives. A shorter message does not match, and the text
    // streamed below shows both sides.
    EXPECT_EQ(got.compare(0, c.error.size(), c.error), 0)
        << c.name << "\n  expected: " << c.error << "\n  got:      " << got;
    // An error must fit on one line even when it quotes values from the project.
    EXPECT_EQ(got.find('\n'), std::string::npos) << c.name << ": one line";
  }
}

// ---- Pieces -----------------------------------------------------------------------------------------------

TEST(ProjectPieces, GlobsRecurseKeepSubFoldersAndSkipHiddenNames) {
  // The tree holds visible files at three depths, a hidden file and a hidden folder with a file
  // that would match *.dll, so a pattern that descends too far or into hidden names gives a
  // different list.
  TempDir d;
  for (const char* f : {"bin/app.exe", "bin/lib/a.dll", "bin/lib/deep/b.dll", "bin/.hidden", "bin/.git/c.dll",
                        "bin/readme.txt", "bin/lib/x.txt"})
    d.Write(f, B("x"));
  // Keeps the order in which ExpandGlob returns the matches, so the comparisons below check the
  // sorting as well as the selection.
  auto rel = [&](const std::string& pattern) {
    std::vector<std::string> out;
    for (const builder::GlobMatch& m : builder::ExpandGlob(d.path, pattern)) out.push_back(m.relative);
    return out;
  };
  // "**" goes down through all levels. The result is sorted by the whole relative path, so the
  // files of lib stand between app.exe and readme.txt.
  EXPECT_EQ(rel("bin/**"),
            (std::vector<std::string>{"app.exe", "lib/a.dll", "lib/deep/b.dll", "lib/x.txt", "readme.txt"}));
  EXPECT_EQ(rel("bin/**/*.dll"), (std::vector<std::string>{"lib/a.dll", "lib/deep/b.dll"}));
  EXPECT_EQ(rel("bin/*.txt"), (std::vector<std::string>{"readme.txt"}));
  // "*" stands for a single folder level: lib/deep/b.dll is too deep, and .git/c.dll is left out
  // because a wildcard does not match a leading dot.
  EXPECT_EQ(rel("bin/*/?.dll"), (std::vector<std::string>{"lib/a.dll"}));
  EXPECT_EQ(rel("bin/[ar]*"), (std::vector<std::string>{"app.exe", "readme.txt"}));
  // The negated class applies to the folder name: lib begins with neither a nor r. The relative
  // path starts at the first part of the pattern that holds a wildcard, so lib/ is kept.
  EXPECT_EQ(rel("bin/[!ar]*/*.txt"), (std::vector<std::string>{"lib/x.txt"}));
  // A dot written in the pattern itself does match hidden names.
  EXPECT_EQ(rel("bin/.h*"), (std::vector<std::string>{".hidden"}));
  // Without a wildcard the folders in front are dropped and the base name remains.
  EXPECT_EQ(rel("bin/lib/deep/b.dll"), (std::vector<std::string>{"b.dll"}));
  EXPECT_TRUE(rel("bin/*.dll").empty());
  // A plain path that does not exist throws, whereas a pattern without a match, as in the line
  // above, returns an empty list. LoadProject turns both into errors, with different messages.
  EXPECT_THROW(builder::ExpandGlob(d.path, "bin/none.exe"), std::runtime_error);
}

// A size is a whole number with an optional unit in either case, with or without a space: 1440KB
// is 1440 * 1024 = 1474560. Fractions, signs, unknown units and a unit alone give no value, and so
// does the last number, which exceeds 64 bits and must not wrap around.
TEST(ProjectPieces, SizesTakeUnitsOfKibibytes) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {{"0", 0},
                                                                   {"123456", 123456},
                                                                   {"1440KB", 1474560},
                                                                   {"1440 kb", 1474560},
                                                                   {"650MB", 681574400},
                                                                   {"2GB", 2147483648ull},
                                                                   {"1.44MB", std::nullopt},
                                                                   {"MB", std::nullopt},
                                                                   {"-1", std::nullopt},
                                                                   {"12TB", std::nullopt},
                                                                   {"99999999999999999999", std::nullopt}};
  for (auto& [text, want] : cases) EXPECT_EQ(builder::ParseSize(text), want) << text;
}

// A conversion yields either the text in the code page or an error that names the character or the
// position. The input is written as escaped bytes, so the test does not depend on the encoding of
// the source file.
TEST(ProjectPieces, CodePagesConvertWhatTheyHoldAndNameWhatTheyDoNot) {
  auto to = [](const char* s, int cp) { return builder::ToCodePage(s, cp); };
  // The euro sign and the dash lie in the range 0x80 to 0x9F, where code page 1252 differs from
  // Latin-1, so copying the low byte of the code point would not pass.
  EXPECT_EQ(to("caf\xC3\xA9 \xE2\x82\xAC 5 \xE2\x80\x94 \xC3\x9C", 1252).text, "caf\xE9 \x80 5 \x97 \xDC");
  EXPECT_EQ(to("\xD0\x9F\xD1\x80\xD0\xB8", 1251).text, "\xCF\xF0\xE8");  // Cyrillic in 1251
  EXPECT_EQ(to("\xC5\x91", 1250).text, "\xF5");                          // o with double acute in 1250
  EXPECT_EQ(to("\xC5\x91", 1252).error, "the character '\xC5\x91' (U+0151) is not in code page 1252");
  // Byte 0x81 has no character in code page 1252, so U+0081 is refused instead of being passed
  // through as the same byte.
  EXPECT_NE(to("\xC2\x81", 1252).error.find("(U+0081) is not in code page 1252"), std::string::npos);  // undefined
  // The position is that of the lead byte: 'a' is byte 0, and 0xC3 at byte 1 lacks the byte that
  // should follow it.
  EXPECT_EQ(to("a\xC3", 1252).error, "invalid UTF-8 at byte 1");
  EXPECT_EQ(to("\xC0\xAF", 1252).error, "invalid UTF-8 at byte 0");      // overlong '/'
  EXPECT_EQ(to("\xED\xA0\x80", 1252).error, "invalid UTF-8 at byte 0");  // a surrogate
  // 932 is a double-byte code page for Japanese, and even plain ASCII is refused for it.
  EXPECT_FALSE(to("x", 932).ok());
  // 204 is RUSSIAN_CHARSET, the value a Windows font needs in order to show text in code page
  // 1251.
  EXPECT_EQ(builder::CharSetOf(1251), 204);
}

// Both header forms are read because the resource entry lies at different places: the data
// directories begin 96 bytes into the optional header of PE32 and 112 bytes into that of PE32+.
TEST(ProjectPieces, VersionResourceIsReadFromPe32AndPe32Plus) {
  for (bool plus : {false, true}) {
    Bytes pe = test::MakePe(0x00020001, 0x00040003, 0x0407, plus);
    std::optional<builder::PeVersion> v = builder::ReadPeVersion(pe.data(), pe.size());
    ASSERT_TRUE(v) << plus;
    EXPECT_EQ(v->fileVersionMS, 0x00020001u);
    EXPECT_EQ(v->fileVersionLS, 0x00040003u);
    EXPECT_EQ(v->language, 0x0407);
  }
  // A file without a Translation table still has a version; just the language stays empty.
  Bytes noTranslation = test::MakePe(0x00010000, 0, std::nullopt, false);
  std::optional<builder::PeVersion> v = builder::ReadPeVersion(noTranslation.data(), noTranslation.size());
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->language);
  // The section and its resource directory exist here but the directory has no entries, so the
  // search must end without a result.
  Bytes noResource = test::MakePe(0, 0, std::nullopt, false, /*withVersion=*/false);
  EXPECT_FALSE(builder::ReadPeVersion(noResource.data(), noResource.size()));
  // The text is longer than the 64-byte DOS header, so the reader finds "MZ" and takes four
  // letters at 0x3C as the offset of the PE header. That offset lies far beyond the end and must
  // be refused.
  Bytes text = B("MZ but not a program at all, just text that is long enough to look at it................");
  EXPECT_FALSE(builder::ReadPeVersion(text.data(), text.size()));
}

// Runs the reader over each possible length of a valid file and then over copies with one byte
// damaged. The lengths and offsets in the file are untrusted, so each has to be checked against
// the size before it is followed.
TEST(ProjectPieces, TruncatedOrDamagedPeFilesAreRejectedWithoutReadingOutside) {
  Bytes pe = test::MakePe(0x00020001, 0x00040003, 0x0407, false);
  size_t found = 0;
  for (size_t n = 0; n <= pe.size(); ++n) {
    // A separate vector is needed because a shorter length over the original buffer would leave
    // readable bytes behind the end, and an overread would go unnoticed.
    Bytes cut(pe.begin(), pe.begin() + static_cast<ptrdiff_t>(n));  // exactly n bytes, so ASan sees overreads
    if (builder::ReadPeVersion(cut.data(), cut.size())) ++found;
  }
  // No exact count is expected: the section is padded with zeros to a multiple of 512 bytes, so a
  // cut that removes just padding may still leave a complete version resource.
  EXPECT_GE(found, 1u);  // the whole file at least
  // Every byte set to 0xFF in turn: lengths and offsets go wild, the reader stays inside.
  for (size_t i = 0; i < pe.size(); ++i) {
    // Starts from the intact file each time, so one byte is wrong at a time and the damage does
    // not add up.
    Bytes bad = pe;
    bad[i] = 0xFF;
    // The result is ignored on purpose, since a changed byte in the padding, for example, can
    // leave the version readable. The check is that the call returns without a crash or a
    // sanitizer report.
    builder::ReadPeVersion(bad.data(), bad.size());
  }
}

}  // namespace
}  // namespace kestrin
