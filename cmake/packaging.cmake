# What is installed, and the packages CPack makes of it: for Linux a Debian package
# (`make package`), for Windows a zip (`make package-windows`).

include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME namswap)
set(CPACK_PACKAGE_VENDOR "namswap developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "rewrite the file names in Commodore 64 disk images (D64, D71, D81)")
set(CPACK_STRIP_FILES ON)

# The reference the README links to, beside it as doc/.
set(NAMSWAP_DOC_PAGES doc/building.md doc/collections.md doc/formats.md doc/listing.md
    doc/names-text.md doc/performance.md doc/safety.md doc/usage.md doc/web-page.md
    doc/web-page.png)

if(WIN32)
  # One folder to unpack anywhere: the .exe, the README, and the manual page as text.
  install(TARGETS namswap RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES ${NAMSWAP_DOC_PAGES} DESTINATION doc)
  find_program(GROFF groff)
  find_program(COL col)
  if(GROFF AND COL)
    set(manual_text ${PROJECT_BINARY_DIR}/namswap.txt)
    add_custom_command(
      OUTPUT ${manual_text}
      COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF} -DCOL=${COL}
              -DIN=${PROJECT_SOURCE_DIR}/doc/namswap.1 -DOUT=${manual_text}
              -P ${PROJECT_SOURCE_DIR}/cmake/manual_text.cmake
      DEPENDS doc/namswap.1 cmake/manual_text.cmake
      VERBATIM)
    add_custom_target(namswap_manual_text ALL DEPENDS ${manual_text})
    install(FILES ${manual_text} DESTINATION .)
  else()
    message(STATUS "namswap: groff or col not found, the zip leaves out the manual page "
                   "(apt-get install groff-base bsdextrautils)")
  endif()
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

install(TARGETS namswap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${NAMSWAP_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)

# The shell completions where each shell looks for those of installed programs: bash-completion
# loads completions/<command> on first use, zsh's vendor-completions and fish's
# vendor_completions.d are on their default paths.
if(NAMSWAP_COMPLETIONS_DIR)
  install(FILES ${NAMSWAP_COMPLETIONS_DIR}/namswap.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME namswap)
  install(FILES ${NAMSWAP_COMPLETIONS_DIR}/_namswap
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
  install(FILES ${NAMSWAP_COMPLETIONS_DIR}/namswap.fish
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
endif()

# Manual pages and the changelog compressed as Debian has them: the most (-9), with no name or
# time stamp in the header (-n), so the same input gives the same bytes.
find_program(GZIP gzip)
if(GZIP)
  function(namswap_gzip source output)
    get_filename_component(name ${source} NAME)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/gz/${name}
      COMMAND ${GZIP} -n -9 -f ${PROJECT_BINARY_DIR}/gz/${name}
      DEPENDS ${source}
      VERBATIM)
  endfunction()
  namswap_gzip(${PROJECT_SOURCE_DIR}/doc/namswap.1 ${PROJECT_BINARY_DIR}/gz/namswap.1.gz)
  namswap_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog
               ${PROJECT_BINARY_DIR}/gz/changelog.gz)
  add_custom_target(namswap_gzip ALL
    DEPENDS ${PROJECT_BINARY_DIR}/gz/namswap.1.gz ${PROJECT_BINARY_DIR}/gz/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/gz/namswap.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES doc/namswap.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The files only a Debian package has; `cmake --install` leaves them out.
install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
if(GZIP)
  install(FILES ${PROJECT_BINARY_DIR}/gz/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# Whoever builds the package for others names themselves here, as Debian has it:
# -DNAMSWAP_PACKAGE_MAINTAINER="Name <address>".
set(NAMSWAP_PACKAGE_MAINTAINER "${CPACK_PACKAGE_VENDOR}"
    CACHE STRING "Maintainer field of the Debian package, \"Name <address>\"")

# lintian's overrides, each with its reason: those of packaging/debian/lintian-overrides for
# the static binary, and one for a maintainer named without an address.
set(lintian_overrides "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides)
if(NAMSWAP_LINKAGE STREQUAL "static")
  file(READ packaging/debian/lintian-overrides lintian_overrides)
endif()
if(NOT NAMSWAP_LINKAGE STREQUAL "dynamic")
  string(APPEND lintian_overrides
    "# zlib is linked in with the C++ runtime, for the same reason: a run starts without\n"
    "# loading a shared library.\n"
    "namswap: embedded-library zlib [usr/bin/namswap]\n")
endif()
if(NOT NAMSWAP_PACKAGE_MAINTAINER MATCHES "<[^<>@ ]+@[^<>@ ]+>")
  string(APPEND lintian_overrides
    "# Built from source by whoever installs it, the package has no mailbox to name unless\n"
    "# its builder gives one; an invented address would only bounce.\n"
    "namswap: malformed-contact Maintainer *\n")
endif()
if(lintian_overrides)
  set(lintian_overrides_file ${PROJECT_BINARY_DIR}/lintian-overrides)
  file(CONFIGURE OUTPUT ${lintian_overrides_file} CONTENT "${lintian_overrides}")
  install(FILES ${lintian_overrides_file}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME namswap
          COMPONENT debian EXCLUDE_FROM_ALL)
endif()
# Both components in one package.
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

# The changelog's newest entry names the version the package gets.
file(STRINGS packaging/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^namswap \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/debian/changelog has no entry for version ${PROJECT_VERSION} "
                  "at its top: ${changelog_top}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NAMSWAP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis is the summary above; these lines are the extended description.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "namswap rewrites characters of the file names in the directory of a\n"
    "Commodore 64 disk image and writes the result as a new image, byte for byte\n"
    "except for those names. It swaps the Koala picture mark, replaces one PETSCII\n"
    "code by another, and exchanges line graphics for codes that look the same in\n"
    "both character sets; -list previews the directory as a C64 lists it.")
# Depends from the libraries the binary needs: none for the static binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
