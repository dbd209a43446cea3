// Seeds for uninstall_log_fuzzer: logs as the finishing step writes them (one and two record groups,
// shortcuts, registry lists, an unknown record kind), entries the path rules must refuse, and a PE image
// followed by its log.
// Usage: make_uninstall_corpus DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/uninstall_fixtures.h"

using namespace kestrin;
using namespace kestrin::test;
using writer::Bytes;

// Each seed is built in memory and written to one file named after it. The exit code is 2 for a
// wrong argument count and 1 for a stream that could not be opened or written, so a calling script
// can tell both from success.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const Bytes keys =
      writer::BuildRegistryList({{0x80000002u, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sample"},
                                 {0x80000001u, "Software\\Example\\Sample"}});
  // This record goes into three of the seeds. It mixes folders relative to the uninstaller, an
  // entry with an empty name, absolute folders and a bare drive.
  const Bytes files = FilesRecord({{".", "app.exe", 0},
                                   {".\\sub\\deep", "a.txt", 0},
                                   {".\\logs", "", 0},
                                   {"C:\\Windows\\System32", "shared.dll", 0x01},
                                   {"C:\\Windows\\Fonts", "sample.ttf", 0x02},
                                   {".", "srv.dll", 0x0C},
                                   {"C:", "root.txt", 0}});
  const Bytes shortcuts = ShortcutsRecord({{1, "C:\\Menu\\Programs\\Example\\Hello", "", "Hello.lnk"},
                                           {0, "C:\\Menu\\Programs\\Example", "C:\\Virtual\\Example", "Readme.pif"}});
  // Every entry carries one trait to refuse: a parent component, the same with a trailing space, a
  // parent in the middle of an absolute path, a device prefix, a slash in the name, a colon in the
  // name.
  const Bytes refused = FilesRecord({{".\\..", "x", 0},
                                     {".\\.. ", "x", 0},
                                     {"C:\\a\\..\\b", "x", 0},
                                     {"\\\\?\\C:", "x", 0},
                                     {".", "a/b", 0},
                                     {"C:", "x:y", 0}});
  // The nine raw bytes in "two-parts" are a record of an unknown kind whose length field is 1,
  // followed by its one body byte.
  const struct {
    const char* name;
    Bytes bytes;
  } seeds[] = {
      {"one-part", Concat({TextsRecord(), files, shortcuts, keys, CompletedEnd()})},
      {"two-parts", Concat({TextsRecord(), files, keys, FilesRecord({{"C:\\Other", "two.txt", 0}}),
                            Bytes{0x55, 0x55, 0, 0, 1, 0, 0, 0, 'x'}, keys, CompletedEnd()})},
      {"refused-entries", Concat({TextsRecord(), refused, CompletedEnd()})},
      {"open-end", UninstallerPayload()},
      {"few-texts", Concat({TextsRecord({"Title"}), FilesRecord({}), CompletedEnd()})},
      {"image-and-log", Concat({FakePeImage(), TextsRecord(), files, CompletedEnd()})},
  };
  for (const auto& s : seeds) {
    std::ofstream f(dir / s.name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
    if (!f) return 1;
  }
  return 0;
}
