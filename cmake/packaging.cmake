# SPDX-License-Identifier: MIT
#
# Everything that ships beside the binary: the manual pages, the bash
# completion and the documents that `make install` and the Debian package
# (debian/, which installs with CMake) put in place, and on Windows the
# version resource and manifest of bankcut.exe and the zip of
# `make package-windows`, which CPack packs.
#
# Generated files (compressed pages, the Windows text files) are made when
# CMake configures, and CMake configures again when one of their sources
# changes; so installing needs nothing built but the tool itself.
#
# Every time stamp that goes into the zip is SOURCE_DATE_EPOCH, which the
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
# new release is made by a new entry there (and in debian/changelog, which
# packaging/debian/check holds to it). The banner calls the 2.0.0 releases
# 2.00β.
bankcut_read_source(NEWS news)
string(REGEX MATCH "\nRelease ([^ \n]+) \\(" found "\n${news}")
set(BANKCUT_RELEASE "${CMAKE_MATCH_1}")
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT BANKCUT_RELEASE MATCHES "^${version_pattern}(-[0-9A-Za-z.]+)?$")
  message(FATAL_ERROR "NEWS names release ${BANKCUT_RELEASE}, which is not version ${PROJECT_VERSION} of CMakeLists.txt")
endif()

set(BANKCUT_GENERATED "${CMAKE_BINARY_DIR}/shipped")
file(MAKE_DIRECTORY "${BANKCUT_GENERATED}")

# Compresses a file as Debian wants its manual pages: at the highest level,
# without a name or a time stamp, so that the same source always gives the
# same bytes.
function(bankcut_gzip source target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  execute_process(COMMAND "${BANKCUT_GZIP}" -9 -n -c "${source}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
endfunction()

# The texts of the Windows zip, which Linux builds make too for their
# checks: README.txt, the README's part for Windows users as plain text;
# NEWS.txt, the NEWS of packaging/windows/NEWS, written for Windows users;
# and LICENSE.txt. All have CR LF line ends so that every Windows editor
# reads them, and the two in UTF-8 a byte-order mark.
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
bankcut_read_source(packaging/windows/NEWS windows_news)
string(REPLACE "\n" "\r\n" windows_news "${windows_news}")
string(ASCII 239 187 191 byte_order_mark)
file(WRITE "${BANKCUT_GENERATED}/NEWS.txt" "${byte_order_mark}${windows_news}")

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
  set(CPACK_PACKAGE_NAME bankcut)
  set(CPACK_PACKAGE_VENDOR "bankcut contributors")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split a sample bank into separate sample files")
  set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
  include(CPack)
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
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The completion, the manual pages as the build makes them, the zip's
# README.txt and NEWS.txt (which has the releases of NEWS), and debian/
# against NEWS and LICENSE have checks of their own, which run with the
# other tests. They are the same for every machine, so a cross build leaves
# them to the build of this one.
if(BANKCUT_TESTS AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME completion COMMAND bash "${PROJECT_SOURCE_DIR}/completion/check")
  add_test(NAME manual_pages COMMAND bash "${PROJECT_SOURCE_DIR}/man/check" "${BANKCUT_GENERATED}" "${BANKCUT_RELEASE}")
  set_tests_properties(manual_pages PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME windows_texts
           COMMAND bash -c [=[diff <(grep '^Release ' "$0/NEWS") <(grep '^Release ' "$0/packaging/windows/NEWS") &&
                              "$0/packaging/windows/check-readme" "$1/README.txt" && "$0/packaging/windows/check-readme" "$1/NEWS.txt"]=]
                   "${PROJECT_SOURCE_DIR}" "${BANKCUT_GENERATED}")
  add_test(NAME debian_sources COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/debian/check")
endif()
