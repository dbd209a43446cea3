// The project file (TOML): read, checked and resolved into everything the build needs. Every text is
// already in the archive's code page, every path checked, every glob expanded.
#pragma once
#include <stdint.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive/writer.h"
#include "builder/compress.h"
#include "builder/images.h"
#include "builder/texts.h"

namespace kestrin::builder {

// One line "file:line: what is wrong" (or "file: what is wrong").
class ProjectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a project value came from, for messages raised later by the build.
struct Origin {
  int line = 0;
  std::string what;  // for example "part.files.source 'bin/**'"
};

struct FileEntry {
  std::string source;  // host path
  uint64_t size = 0;
  int64_t mtimeNs = 0;  // when the project was read: the build checks the file is still the same
  writer::Item item;    // all but the payload fields and what is read from the file itself
  bool versionFromFile = false, languageFromFile = false;
  std::optional<Compression> compression;  // the project's compression unless set
  Origin origin;
};

struct PartSpec {
  writer::Part record;                          // flags, texts and string groups in the code page
  std::optional<writer::Item> uninstallerItem;  // strings only; the payload is the texts record
  std::array<std::string, kUninstallerTextCount> uninstallerTexts;
  bool addRemoveDefault = true;  // add_remove_entry was not given: on when there is an uninstaller
  std::vector<writer::Item> folders;
  std::vector<FileEntry> files;
  std::vector<writer::Item> externalFiles;
  std::vector<writer::RegistryKey> registryKeys;
  Origin origin;
};

struct BackgroundImageSpec {
  PackedImage image;
  int32_t screenWidth = 0, screenHeight = 0;
};

struct Project {
  std::string file;  // as given, for messages
  std::string dir;   // the folder of the project file
  int codePage = 1252;
  std::string name, version, publisher;  // UTF-8
  int nameLine = 0;                      // of setup.name, for faults found in the parts
  // The Add/Remove Programs values, in the code page: version, publisher, web page, icon below the
  // install folder (empty: not given).
  std::string versionText, publisherText, url, icon;
  std::string output;  // host path
  Compression compression = Compression::Auto;
  Level level = Level::Max;
  uint64_t volumeSize = 0;  // 0: one file
  Origin volumeOrigin;

  writer::Settings settings;  // flags, colours, wizard size and font; the builder adds the templates
  std::optional<PackedImage> sideImage, headerImage;  // nullopt: no image at all
  std::vector<BackgroundImageSpec> backgroundImages;
  std::optional<std::string> backgroundTitle;
  std::optional<writer::Bytes> titleStyle;
  std::optional<std::pair<uint16_t, uint16_t>> preview;  // previewPage, startPart
  bool rollback = true;                                  // a failed or cancelled install undoes what it changed

  std::vector<PartSpec> parts;
  std::vector<std::string> inputs;  // files read for the archive besides the sources: texts, images
  std::vector<std::string> warnings;
};

// NAME=VALUE pairs from --define, in order.
using Defines = std::vector<std::pair<std::string, std::string>>;

// Throws ProjectError.
Project LoadProject(const std::string& path, const Defines& defines);

// Pieces the loader uses, open to tests.
struct GlobMatch {
  std::string path;      // host path
  std::string relative;  // below the glob's fixed folder, '/'-separated
};
// Files matching the pattern below base: '*' and '?' within a name, '[...]' sets, "**" for any depth of
// folders. Names that begin with '.' are matched only by a pattern segment that begins with '.'. Sorted
// by relative path. Throws std::runtime_error for a missing file or folder, or a '[' without its ']'.
// Links to files are followed; links to folders only with followLinks, and never one that leads back into a
// folder above it. Each link left out is described in skipped (when given): a folder link not followed, a
// loop, a link to nothing.
std::vector<GlobMatch> ExpandGlob(const std::string& base, const std::string& pattern, bool followLinks = false,
                                  std::vector<std::string>* skipped = nullptr);
// "1440KB", "650MB", "2GB", "123456" (bytes), "0"; nullopt when not a size.
std::optional<uint64_t> ParseSize(const std::string& text);
// FILETIME (100 ns since 1601) of a time in nanoseconds since 1970.
uint64_t FileTimeFromUnixNanoseconds(int64_t ns);

}  // namespace kestrin::builder
