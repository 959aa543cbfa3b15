# Install layout and the Debian package: both programs, the udev rule, man
# pages, the desktop entry with its icons, and the demo firmware set.
#
#   cmake --install BUILD [--prefix /usr/local]
#   cpack --config BUILD/CPackConfig.cmake -B BUILD/package     (a .deb for /usr)

include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KESTRANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KESTRANE_GENERATED_DIR ${PROJECT_BINARY_DIR}/packaging)

# udevd reads /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d (on
# Debian 12 /lib is the same folder as /usr/lib), so the rule sits under the
# prefix either way. Not CMAKE_INSTALL_LIBDIR: that carries the multiarch triplet.
set(KESTRANE_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed (relative to the prefix)")
install(FILES ${KESTRANE_PACKAGING_DIR}/udev/70-kestrane.rules DESTINATION ${KESTRANE_UDEV_RULES_DIR})

# Man pages, compressed as Debian keeps them (-n: no name or time stamp, so
# two builds give the same bytes).
set(man_pages kestrane.1)
if(TARGET kestrane-toolkit)
  list(APPEND man_pages kestrane-toolkit.1)
endif()
set(compressed_man_pages)
foreach(page IN LISTS man_pages)
  set(compressed ${KESTRANE_GENERATED_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTRANE_GENERATED_DIR}/man
    COMMAND gzip -9nc ${KESTRANE_PACKAGING_DIR}/man/${page} > ${compressed}
    DEPENDS ${KESTRANE_PACKAGING_DIR}/man/${page}
    VERBATIM)
  list(APPEND compressed_man_pages ${compressed})
endforeach()
install(FILES ${compressed_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The demo firmware set, made by the same script technicians run.
set(examples_dir ${PROJECT_BINARY_DIR}/examples)
set(example_files demo.img demo.bit demo.ini cyfxuvc.img)
list(TRANSFORM example_files PREPEND ${examples_dir}/ OUTPUT_VARIABLE example_paths)
add_custom_command(OUTPUT ${example_paths}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/make-examples ${examples_dir} > /dev/null
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-examples
  VERBATIM)
install(FILES ${example_paths} ${PROJECT_SOURCE_DIR}/examples/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrane/examples)

# The desktop entry and the window's icon in the sizes a desktop asks for; the
# 64-pixel one is the window's own, the others are drawn by the same script.
set(icon_files)
if(TARGET kestrane-toolkit)
  set(icon_script ${PROJECT_SOURCE_DIR}/src/app/resources/make_icon.py)
  install(FILES ${PROJECT_SOURCE_DIR}/src/app/resources/kestrane-icon.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps RENAME kestrane-toolkit.png)
  foreach(size 48 128 256)
    set(icon ${KESTRANE_GENERATED_DIR}/icons/${size}/kestrane-toolkit.png)
    add_custom_command(OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTRANE_GENERATED_DIR}/icons/${size}
      COMMAND ${Python3_EXECUTABLE} ${icon_script} ${icon} ${size}
      DEPENDS ${icon_script}
      VERBATIM)
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    list(APPEND icon_files ${icon})
  endforeach()
  install(FILES ${KESTRANE_PACKAGING_DIR}/kestrane-toolkit.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The AppStream entry that lists the window in software centres; its
  # screenshots are the README's pictures, published under the project's URL.
  set(KESTRANE_PROJECT_URL "https://kestrane-toolkit.invalid" CACHE STRING
    "Where the project is published: the AppStream homepage, and docs/*.png below it are the screenshots")
  configure_file(${KESTRANE_PACKAGING_DIR}/org.kestrane.toolkit.metainfo.xml.in
    ${KESTRANE_GENERATED_DIR}/org.kestrane.toolkit.metainfo.xml @ONLY)
  install(FILES ${KESTRANE_GENERATED_DIR}/org.kestrane.toolkit.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The user's guide's picture of a download in progress
# (scripts/screenshot); not installed.
if(TARGET kestrane_app)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)  # its imported targets are scoped to src/app
  add_executable(kestrane-download-shot EXCLUDE_FROM_ALL ${KESTRANE_PACKAGING_DIR}/screenshot/download_shot.cpp)
  target_link_libraries(kestrane-download-shot PRIVATE kestrane_app)
endif()

# The documentation folder as Debian wants it: the licences of what the
# programs hold (machine-readable), and the changelog, compressed.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/kestrane-toolkit)
set(compressed_changelog ${KESTRANE_GENERATED_DIR}/changelog.gz)
add_custom_command(OUTPUT ${compressed_changelog}
  COMMAND gzip -9nc ${KESTRANE_PACKAGING_DIR}/debian/changelog > ${compressed_changelog}
  DEPENDS ${KESTRANE_PACKAGING_DIR}/debian/changelog
  VERBATIM)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${KESTRANE_PACKAGING_DIR}/debian/copyright ${compressed_changelog}
  DESTINATION ${doc_dir})
file(GLOB guide_pages ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${guide_pages} DESTINATION ${doc_dir}/docs)

add_custom_target(kestrane-packaging-files ALL DEPENDS ${compressed_man_pages} ${example_paths} ${icon_files}
  ${compressed_changelog})

# Both release lists must name the version being built.
file(STRINGS ${KESTRANE_PACKAGING_DIR}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^kestrane-toolkit \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first entry is not for version ${PROJECT_VERSION}")
endif()
set(metainfo_source ${KESTRANE_PACKAGING_DIR}/org.kestrane.toolkit.metainfo.xml.in)
file(READ ${metainfo_source} metainfo_text)
if(NOT metainfo_text MATCHES "<releases>[ \n]*<release version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "${metainfo_source}: the first release is not version ${PROJECT_VERSION}")
endif()

# The JSON Schemas of what `kestrane --json` prints, one per command; their
# $id names this folder, so a validator finds the common schema beside them.
file(GLOB json_schemas CONFIGURE_DEPENDS ${KESTRANE_PACKAGING_DIR}/schema/*.schema.json)
install(FILES ${json_schemas} DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrane-toolkit/schema)

# Shell completion for the command-line tool (bash-completion loads it on demand).
install(FILES ${KESTRANE_PACKAGING_DIR}/completion/kestrane.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kestrane)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrane-toolkit)
set(CPACK_PACKAGE_VENDOR "Kestrane")
# Whoever builds the package for others sets these to their own name and address.
set(KESTRANE_MAINTAINER_NAME "Kestrane Toolkit maintainers" CACHE STRING "The Debian package's maintainer")
set(KESTRANE_MAINTAINER_EMAIL "maintainers@kestrane-toolkit.invalid" CACHE STRING
  "The Debian package maintainer's mail address")
set(CPACK_PACKAGE_CONTACT "${KESTRANE_MAINTAINER_NAME} <${KESTRANE_MAINTAINER_EMAIL}>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for FX3-based USB video-capture units")
# Debian shows these lines as they are: at most 79 characters each.
set(CPACK_PACKAGE_DESCRIPTION
  "Lists the capture units attached over USB, writes their parameter set,\n\
downloads firmware into their flash, erases, writes an I2C register, resets\n\
and reads status, programs every unit in one batch, and loads a RAM boot\n\
image into units that have no firmware yet. Comes as a window\n\
(kestrane-toolkit) and a command-line tool (kestrane) with simulated units\n\
for training, a udev rule so no one runs it as root, and a demo firmware\n\
set in /usr/share/kestrane/examples.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the libraries the programs link; the Qt platform
# plugins are loaded at run time, so no linker can see that the window needs them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET kestrane-toolkit)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KESTRANE_PACKAGING_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
