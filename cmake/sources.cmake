# Every source file by name, one block per folder: a new file joins a build only when it is listed
# here, so a Win32-only file cannot slip into the host build (or the other way round).

# ---- archive/: record layouts, reader, strings, items, run state (both builds) ----
set(KESTRIN_ARCHIVE_SOURCES
  archive/add_remove.cpp
  archive/archive.cpp
  archive/item_names.cpp
  archive/items.cpp
  archive/records.cpp
  archive/state.cpp
)
# The writer: builder and tests only.
set(KESTRIN_WRITER_SOURCES
  archive/writer.cpp
)

# ---- paths/: path macros, path, folder, space and file helpers, default folders (both builds) ----
set(KESTRIN_PATHS_SOURCES
  paths/default_folder.cpp
  paths/helpers.cpp
  paths/macros.cpp
  paths/target_path.cpp
)

# ---- engine/: install run, folder checks, file installation, restart list, finishing step, questions ----
set(KESTRIN_ENGINE_SOURCES
  engine/extract.cpp
  engine/finish.cpp
  engine/folder_check.cpp
  engine/format.cpp
  engine/install_item.cpp
  engine/messages.cpp
  engine/restart.cpp
  engine/run.cpp
  engine/write_queue.cpp
)

# ---- integration/: uninstall log, shortcuts, registration, fonts, launch items (both builds) ----
set(KESTRIN_INTEGRATION_SOURCES
  integration/commands.cpp
  integration/font_name.cpp
  integration/fonts.cpp
  integration/launch.cpp
  integration/product_entry.cpp
  integration/rollback.cpp
  integration/run_log.cpp
  integration/run_once.cpp
  integration/self_register.cpp
  integration/shortcuts.cpp
  integration/uninstall_log.cpp
)

# ---- ui/: platform-neutral logic of the windows (both builds) ----
set(KESTRIN_UI_SOURCES
  ui/markup.cpp
  ui/pages.cpp
  ui/wizard.cpp
)
# ui/host/: the scripted view of the host tests.
set(KESTRIN_UI_HOST_SOURCES
  ui/host/scripted_view.cpp
)
# ui/win32/: the windows themselves (target build only).
set(KESTRIN_UI_WIN32_SOURCES
  ui/win32/background.cpp
  ui/win32/frame.cpp
  ui/win32/pages.cpp
)

# ---- resources/: the setup program's icon, manifest and dialogs (target only, windres) ----
set(KESTRIN_SETUP_RESOURCES
  resources/setup.rc
)
# The uninstaller's windows: uninst.exe only (target), and their scripted stand-in (host).
set(KESTRIN_UI_WIN32_UNINSTALL_SOURCES
  ui/win32/uninstall_window.cpp
)
set(KESTRIN_UI_HOST_UNINSTALL_SOURCES
  ui/host/uninstall_view.cpp
)

# ---- app/: run control (command line and OS class in both builds; the run flow target only) ----
set(KESTRIN_APP_SOURCES
  app/command_line.cpp
  app/os_class.cpp
  app/relaunch.cpp
)
set(KESTRIN_APP_WIN32_SOURCES
  app/main.cpp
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
  platform/host/files.cpp
  platform/host/fonts.cpp
  platform/host/ini.cpp
  platform/host/libraries.cpp
  platform/host/machine.cpp
  platform/host/processes.cpp
  platform/host/registry.cpp
  platform/host/shell.cpp
  platform/host/shell_link.cpp
  platform/host/system.cpp
  platform/host/threads.cpp
  platform/host/versions.cpp
  platform/host/windows.cpp
)
set(KESTRIN_PLATFORM_WIN32_SOURCES
  platform/win32/divide64.cpp
  platform/win32/files.cpp
  platform/win32/fonts.cpp
  platform/win32/ini.cpp
  platform/win32/libraries.cpp
  platform/win32/processes.cpp
  platform/win32/registry.cpp
  platform/win32/shell.cpp
  platform/win32/system.cpp
  platform/win32/threads.cpp
  platform/win32/versions.cpp
  platform/win32/windows.cpp
)
set(KESTRIN_PLATFORM_WIN32_ENTRY
  platform/win32/entry.cpp
)
# kestrin.exe (the builder for 64-bit Windows) only: the POSIX calls the host code needs.
set(KESTRIN_PLATFORM_WIN64_BUILDER_SOURCES
  platform/win32/posix_compat.cpp
)

# ---- builder/: the kestrin CLI (host only); main.cpp is the program, the rest its library ----
set(KESTRIN_BUILDER_SOURCES
  builder/build.cpp
  builder/bzip2_tables.cpp
  builder/cli.cpp
  builder/codepage.cpp
  builder/compress.cpp
  builder/extract.cpp
  builder/glob.cpp
  builder/images.cpp
  builder/info.cpp
  builder/info_json.cpp
  builder/info_text.cpp
  builder/info_walk.cpp
  builder/list.cpp
  builder/names.cpp
  builder/pe_version.cpp
  builder/pieces.cpp
  builder/project.cpp
  builder/project_files.cpp
  builder/project_folders.cpp
  builder/project_items.cpp
  builder/project_pages.cpp
  builder/project_part.cpp
  builder/project_paths.cpp
  builder/project_registry.cpp
  builder/project_setup.cpp
  builder/project_texts.cpp
  builder/project_uninstaller.cpp
  builder/project_values.cpp
  builder/sign.cpp
  builder/stubs.cpp
  builder/texts.cpp
  builder/theme.cpp
  builder/verify.cpp
)

# Platform-neutral run logic shared by both builds.
set(KESTRIN_CORE_SOURCES ${KESTRIN_ARCHIVE_SOURCES} ${KESTRIN_PATHS_SOURCES} ${KESTRIN_ENGINE_SOURCES}
  ${KESTRIN_INTEGRATION_SOURCES} ${KESTRIN_UI_SOURCES} ${KESTRIN_APP_SOURCES} ${KESTRIN_UNINSTALLER_SOURCES})
