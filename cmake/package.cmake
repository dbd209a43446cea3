# Installing kestrin (cmake --install) and packaging it (cpack -G DEB): the binary in bin/, the two stubs in
# share/kestrin/stubs/ where kestrin looks for them beside its binary (../share/kestrin/stubs/), the docs and
# the example projects in share/doc/kestrin/. The stubs come from the target build (scripts/build makes
# both); installing without them fails rather than making a kestrin that cannot build a setup.
include(GNUInstallDirs)

install(TARGETS kestrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KESTRIN_STUBS_DIR}/setup.exe ${KESTRIN_STUBS_DIR}/uninst.exe
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrin/stubs)
install(FILES README.md docs/commands.md docs/project-file.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples DESTINATION ${CMAKE_INSTALL_DOCDIR}
        PATTERN dist EXCLUDE
        PATTERN "*-setup.exe" EXCLUDE
        PATTERN "*.D[0-9][0-9]" EXCLUDE)

set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Kestrin maintainers <kestrin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds Windows setup programs and inspects setup files")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kestrin)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The shared libraries kestrin links (libdeflate, libbz2, zlib, libstdc++) become the package's Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
