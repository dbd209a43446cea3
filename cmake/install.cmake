# cmake --install: kestrin in bin/, the stubs it embeds in share/kestrin/stubs/ (where it looks for
# them, beside its own binary), the docs and the examples with their sources in share/doc/kestrin/.
# CPack makes the Debian package of the same tree (scripts/package).
include(GNUInstallDirs)

# The stubs come from the target build (i686-w64-mingw32), not from this one.
set(stubs "${KESTRIN_STUBS_DIR}/setup.exe" "${KESTRIN_STUBS_DIR}/uninst.exe")
foreach(stub ${stubs})
  if(NOT EXISTS "${stub}")
    message(STATUS "kestrin: ${stub} is not built yet; install and package need it (scripts/build builds it)")
  endif()
endforeach()
install(CODE "
  foreach(stub ${stubs})
    if(NOT EXISTS \"\${stub}\")
      message(FATAL_ERROR \"kestrin: the stub \${stub} is missing: build the target first (scripts/build), or point KESTRIN_STUBS_DIR at the folder that holds setup.exe and uninst.exe\")
    endif()
  endforeach()")
install(TARGETS kestrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${stubs} DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrin/stubs)

set(doc ${CMAKE_INSTALL_DATADIR}/doc/kestrin)
install(FILES README.md docs/commands.md docs/project-file.md DESTINATION ${doc})
# The examples as sources, without what building them in the work tree left there.
install(DIRECTORY examples DESTINATION ${doc}
  PATTERN dist EXCLUDE
  PATTERN "*-setup.exe" EXCLUDE
  REGEX "-setup\\.D[0-9]+$" EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrin")
set(CPACK_PACKAGE_CONTACT "Kestrin developers <kestrin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds Windows setup programs and inspects setup files")
set(CPACK_PACKAGE_DESCRIPTION
  "kestrin builds a small 32-bit Windows setup program (setup.exe, with its uninstaller) from a\nproject file, and lists, verifies and extracts setup files. The stubs it embeds are included.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries kestrin links, as dpkg-shlibdeps finds them (libdeflate0, zlib1g, libbz2-1.0,
# libstdc++6, libgcc-s1, libc6, with their versions).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
