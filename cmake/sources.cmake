# Every source file by name, one block per folder: a new file joins a build only when it is listed
# here, so a Win32-only file cannot slip into the host build (or the other way round).

# ---- archive/: record layouts, reader, strings, items, run state (both builds) ----
set(KESTRIN_ARCHIVE_SOURCES
  archive/archive.cpp
  archive/default_folder.cpp
  archive/item_names.cpp
  archive/items.cpp
  archive/records.cpp
  archive/state.cpp
)
# The writer: builder and tests only.
set(KESTRIN_WRITER_SOURCES
  archive/writer.cpp
)

# ---- paths/: path macros, path, folder, space and file helpers (both builds) ----
set(KESTRIN_PATHS_SOURCES
  paths/helpers.cpp
  paths/macros.cpp
  paths/target_path.cpp
)

# ---- engine/: install run, file installation, restart list, finishing step (both builds) ----
set(KESTRIN_ENGINE_SOURCES
  engine/extract.cpp
  engine/format.cpp
  engine/install_item.cpp
  engine/restart.cpp
  engine/rollback.cpp
  engine/run.cpp
)

# ---- integration/: uninstall log, shortcuts, registration, fonts, launch items (both builds) ----
set(KESTRIN_INTEGRATION_SOURCES
  integration/finish.cpp
  integration/uninstall_log.cpp
)

# ---- ui/: platform-neutral logic of the windows (both builds) ----
set(KESTRIN_UI_SOURCES
  ui/message_box.cpp
)
# ui/win32/: the windows themselves (target build only).
set(KESTRIN_UI_WIN32_SOURCES
)

# ---- app/: run control (command line and OS class in both builds; the run flow target only) ----
set(KESTRIN_APP_SOURCES
  app/command_line.cpp
  app/os_class.cpp
)
set(KESTRIN_APP_WIN32_SOURCES
  app/main.cpp
  app/seams.cpp
)

# ---- uninstaller/: log reader and removal run (both builds); the program (target only) ----
set(KESTRIN_UNINSTALLER_SOURCES
  uninstaller/log_reader.cpp
  uninstaller/remove.cpp
)
set(KESTRIN_UNINSTALLER_WIN32_SOURCES
  uninstaller/main.cpp
)

# ---- platform/: the host model and the real Win32 layer ----
set(KESTRIN_PLATFORM_HOST_SOURCES
  platform/host/host.cpp
  platform/host/system.cpp
  platform/host/uninstall.cpp
)
set(KESTRIN_PLATFORM_WIN32_SOURCES
  platform/win32/win32.cpp
)
set(KESTRIN_PLATFORM_WIN32_ENTRY
  platform/win32/entry.cpp
)
set(KESTRIN_PLATFORM_WIN32_UNINSTALL_SOURCES
  platform/win32/uninstall.cpp
)

# ---- builder/: the kestrin CLI (host only); main.cpp is the program, the rest its library ----
set(KESTRIN_BUILDER_SOURCES
  builder/build.cpp
  builder/codepage.cpp
  builder/compress.cpp
  builder/extract.cpp
  builder/images.cpp
  builder/info.cpp
  builder/list.cpp
  builder/pe_version.cpp
  builder/project.cpp
  builder/sign.cpp
  builder/stubs.cpp
  builder/texts.cpp
  builder/theme.cpp
  builder/verify.cpp
)

# Platform-neutral run logic shared by both builds.
set(KESTRIN_CORE_SOURCES ${KESTRIN_ARCHIVE_SOURCES} ${KESTRIN_PATHS_SOURCES} ${KESTRIN_ENGINE_SOURCES}
  ${KESTRIN_INTEGRATION_SOURCES} ${KESTRIN_UI_SOURCES} ${KESTRIN_APP_SOURCES} ${KESTRIN_UNINSTALLER_SOURCES})
