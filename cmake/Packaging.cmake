# The Debian package, built from this build by "cpack -G DEB" in the build folder
# (scripts/package-deb). It holds what `cmake --install` installs, under /usr; its Depends are
# computed by dpkg-shlibdeps from the libraries the programs link.
set(VELMORA_PACKAGE_MAINTAINER "Quillmere Velmora team <velmora@quillmere.example>" CACHE STRING
  "Maintainer field of the Debian package: name <address>")

# The package's documents: the copyright file and the changelog that Debian expects beside it.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/velmora)
execute_process(COMMAND date -u -R -d "${VELMORA_RELEASE_DATE} 00:00:00"
  OUTPUT_VARIABLE VELMORA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${PROJECT_SOURCE_DIR}/res/doc/changelog.in ${CMAKE_BINARY_DIR}/package-doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package-doc/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/package-doc/changelog > ${CMAKE_BINARY_DIR}/package-doc/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/package-doc/changelog)
add_custom_target(velmora_package_doc ALL DEPENDS ${CMAKE_BINARY_DIR}/package-doc/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/res/doc/copyright ${CMAKE_BINARY_DIR}/package-doc/changelog.gz
  DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Quillmere)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "scanner workstation for drawings and documents")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Velmora drives large-format and document scanners (a simulated scanner
built in, real scanners through SANE), shows each page for confirmation
while the scanner reads ahead, and saves the pages as TIFF, PDF, JPEG or
KVD files. It edits page images, prints over LPR and to hot folders with
ICC colour correction, runs CSV batch jobs and converts between the
formats on the command line.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, so not found by dpkg-shlibdeps: Qt's platform plugins, without which the window
# program cannot start.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Text recognition data, the SANE tools (scanimage), the LPR client, the ICC profile maker of
# the calibration, the icon theme of the commands and Qt's Japanese texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "tesseract-ocr-jpn, tesseract-ocr-eng, sane-utils, rlpr, argyll, mate-icon-theme, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's files are those of the installation, nothing of the tests.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Velmora;ALL;/")
include(CPack)
