# SPDX-License-Identifier: MIT
#
# Everything that ships beside the binary: the manual pages, the bash
# completion and the documents that `make install` puts in place, the Debian
# package that `make package` builds from them with CPack, and on Windows the
# version resource and manifest of bankcut.exe and the zip of
# `make package-windows`.
#
# Generated files (compressed pages, the package's copyright and changelog,
# the Windows text files) are made when CMake configures, and CMake
# configures again when one of their sources changes; so installing needs
# nothing built but the tool itself.
#
# Every time stamp that goes into a package is SOURCE_DATE_EPOCH, which the
# Makefile sets to the time of the last commit, so that the same commit
# always gives the same bytes.

include(GNUInstallDirs)

# Reads a file of the tree and marks it as one that CMake configures again
# for.
function(bankcut_read_source source variable)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${source}")
  file(READ "${PROJECT_SOURCE_DIR}/${source}" text)
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# The release is the newest one in NEWS, "Release 2.0.0-beta.2 (...)": a
# new release is made by a new entry there. The banner calls the 2.0.0
# releases 2.00β. A Debian version sorts a tilde before everything, so
# 2.0.0~beta.2 comes before the 2.0.0 that will follow it; elsewhere the
# pre-release is written with a hyphen, as in 2.0.0-beta.2.
bankcut_read_source(NEWS news)
string(REGEX MATCH "\nRelease ([^ \n]+) \\(" found "\n${news}")
set(BANKCUT_RELEASE "${CMAKE_MATCH_1}")
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT BANKCUT_RELEASE MATCHES "^${version_pattern}(-[0-9A-Za-z.]+)?$")
  message(FATAL_ERROR "NEWS names release ${BANKCUT_RELEASE}, which is not version ${PROJECT_VERSION} of CMakeLists.txt")
endif()
string(REPLACE "-" "~" BANKCUT_DEBIAN_VERSION "${BANKCUT_RELEASE}")

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(BANKCUT_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP BANKCUT_EPOCH "%s" UTC)
endif()

set(BANKCUT_SUMMARY "split a sample bank into separate sample files")
set(BANKCUT_MAINTAINER "bankcut contributors <bankcut@users.noreply.example>"
    CACHE STRING "The Maintainer field of the Debian package")

set(BANKCUT_GENERATED "${CMAKE_BINARY_DIR}/shipped")
file(MAKE_DIRECTORY "${BANKCUT_GENERATED}")

# Compresses a file as Debian wants its manual pages and changelogs: at the
# highest level, without a name or a time stamp, so that the same source
# always gives the same bytes.
function(bankcut_gzip source target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  execute_process(COMMAND "${BANKCUT_GZIP}" -9 -n -c "${source}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
endfunction()

if(WIN32)
  # The version resource and the manifest of bankcut.exe. The manifest says
  # which Windows versions the tool was made for (7 to 11), lets it reach
  # paths longer than 260 characters where Windows allows them, and asks
  # for no elevation.
  enable_language(RC)
  target_sources(bankcut PRIVATE packaging/windows/bankcut.rc)
  set_property(SOURCE packaging/windows/bankcut.rc APPEND PROPERTY COMPILE_DEFINITIONS
    BANKCUT_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    BANKCUT_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    BANKCUT_VERSION_PATCH=${PROJECT_VERSION_PATCH}
    BANKCUT_RELEASE=${BANKCUT_RELEASE})
  set_property(SOURCE packaging/windows/bankcut.rc APPEND PROPERTY OBJECT_DEPENDS
    "${PROJECT_SOURCE_DIR}/packaging/windows/bankcut.manifest")

  # No time of the build in the executable's header: the same sources give
  # the same bytes.
  target_link_options(bankcut PRIVATE -Wl,--no-insert-timestamp)

  # The zip: bankcut.exe; README.txt, the README's part for Windows users
  # as plain text; NEWS.txt and LICENSE.txt, with CR LF line ends so that
  # every Windows editor reads them (NEWS with a byte-order mark, as it is
  # UTF-8); and the example bank and list in examples\.
  find_program(BANKCUT_AWK NAMES awk gawk mawk REQUIRED)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/packaging/windows/readme.awk")
  execute_process(COMMAND "${BANKCUT_AWK}" -f "${PROJECT_SOURCE_DIR}/packaging/windows/readme.awk"
                          "${PROJECT_SOURCE_DIR}/README.md"
                  OUTPUT_FILE "${BANKCUT_GENERATED}/README.txt" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "README.txt could not be made from README.md")
  endif()
  bankcut_read_source(LICENSE license)
  string(REPLACE "\n" "\r\n" license "${license}")
  file(WRITE "${BANKCUT_GENERATED}/LICENSE.txt" "${license}")
  string(REPLACE "\n" "\r\n" news "${news}")
  string(ASCII 239 187 191 byte_order_mark)
  file(WRITE "${BANKCUT_GENERATED}/NEWS.txt" "${byte_order_mark}${news}")

  install(TARGETS bankcut RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES "${BANKCUT_GENERATED}/README.txt" "${BANKCUT_GENERATED}/NEWS.txt"
                "${BANKCUT_GENERATED}/LICENSE.txt"
          DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES examples/demo.PDX examples/demo.PDL DESTINATION examples COMPONENT zip EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "bankcut-${BANKCUT_RELEASE}-win64")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL zip)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  find_program(BANKCUT_GZIP gzip REQUIRED)
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  # The manual pages, with the release in their footer.
  foreach(page IN ITEMS bankcut.1 ja/bankcut.1)
    bankcut_read_source(man/${page} text)
    string(REPLACE "\n.Os\n" "\n.Os bankcut ${BANKCUT_RELEASE}\n" text "${text}")
    file(WRITE "${BANKCUT_GENERATED}/${page}" "${text}")
    bankcut_gzip("${BANKCUT_GENERATED}/${page}" "${BANKCUT_GENERATED}/${page}.gz")
  endforeach()
  install(FILES "${BANKCUT_GENERATED}/bankcut.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES "${BANKCUT_GENERATED}/ja/bankcut.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
  install(FILES completion/bankcut DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES README.md NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES examples/demo.PDX examples/demo.PDL DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

  # Debian keeps the license in a copyright file of its own format, and
  # wants a changelog; the package holds those in place of LICENSE.
  bankcut_read_source(LICENSE license)
  string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]*)\n\n(.*[^\n])\n*$" found "${license}")
  set(BANKCUT_COPYRIGHT "${CMAKE_MATCH_1}")
  # The terms as a field's continuation lines: each indented by a blank, and
  # an empty line as a lone dot.
  string(REPLACE "\n\n" "\n.\n" BANKCUT_LICENSE_TERMS "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " BANKCUT_LICENSE_TERMS " ${BANKCUT_LICENSE_TERMS}")
  configure_file(packaging/debian/copyright.in "${BANKCUT_GENERATED}/copyright" @ONLY)
  # The changelog is NEWS as Debian writes it.
  find_program(BANKCUT_AWK NAMES awk gawk mawk REQUIRED)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/packaging/debian/changelog.awk")
  execute_process(COMMAND "${BANKCUT_AWK}" -v "maintainer=${BANKCUT_MAINTAINER}" -v "epoch=${BANKCUT_EPOCH}"
                          -f "${PROJECT_SOURCE_DIR}/packaging/debian/changelog.awk" "${PROJECT_SOURCE_DIR}/NEWS"
                  OUTPUT_FILE "${BANKCUT_GENERATED}/changelog" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the Debian changelog could not be made from NEWS")
  endif()
  bankcut_gzip("${BANKCUT_GENERATED}/changelog" "${BANKCUT_GENERATED}/changelog.gz")
  install(FILES "${BANKCUT_GENERATED}/copyright" "${BANKCUT_GENERATED}/changelog.gz"
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION "${BANKCUT_DEBIAN_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BANKCUT_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
bankcut reads a sample bank (a .PDX file: numbered samples behind a
directory of offsets and lengths) and a name list (a .PDL file: lines of a
number and a name), and writes every sample that the list names into the
named file, byte for byte. Before it replaces a file that already exists it
asks, and anything but Y keeps the file. Its messages are its own fixed
Japanese texts; the manual page gives their sense in English.]=])
endif()

set(CPACK_PACKAGE_NAME bankcut)
set(CPACK_PACKAGE_VENDOR "bankcut contributors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${BANKCUT_SUMMARY}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
include(CPack)

# The completion, the manual pages as the build makes them and the zip's
# README.txt have checks of their own, which run with the other tests.
if(BANKCUT_TESTS AND NOT WIN32)
  add_test(NAME completion COMMAND bash "${PROJECT_SOURCE_DIR}/completion/check")
  add_test(NAME manual_pages COMMAND bash "${PROJECT_SOURCE_DIR}/man/check" "${BANKCUT_GENERATED}" "${BANKCUT_RELEASE}")
  set_tests_properties(manual_pages PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME windows_readme
           COMMAND bash -c [=["$0" -f "$1/packaging/windows/readme.awk" "$1/README.md" >"$2" && "$1/packaging/windows/check-readme" "$2"]=]
                   "${BANKCUT_AWK}" "${PROJECT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/README.txt")
endif()
