# What the Linux build finds with pkg-config and find_package, for the
# mingw-w64 cross-build: the header-only libraries come from the Debian
# packages already installed (their headers only, staged in a folder of their
# own so that no glibc header can shadow mingw's), GoogleTest from Debian's
# googletest sources, and wine64 runs what is built.
set(KESTRANE_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the header-only libraries of the build machine live")
set(staged ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${staged})
foreach(entry CLI nlohmann SimpleIni.h)
  if(NOT EXISTS ${KESTRANE_HOST_INCLUDE_DIR}/${entry})
    message(FATAL_ERROR "${KESTRANE_HOST_INCLUDE_DIR}/${entry} is missing: scripts/build-windows installs it")
  endif()
  file(CREATE_LINK ${KESTRANE_HOST_INCLUDE_DIR}/${entry} ${staged}/${entry} SYMBOLIC)
endforeach()

add_library(kestrane_host_cli11 INTERFACE)
target_include_directories(kestrane_host_cli11 SYSTEM INTERFACE ${staged})
add_library(CLI11::CLI11 ALIAS kestrane_host_cli11)
add_library(kestrane_host_json INTERFACE)
target_include_directories(kestrane_host_json SYSTEM INTERFACE ${staged})
add_library(nlohmann_json::nlohmann_json ALIAS kestrane_host_json)
add_library(kestrane_host_simpleini INTERFACE)
target_include_directories(kestrane_host_simpleini SYSTEM INTERFACE ${staged})
add_library(PkgConfig::SIMPLEINI ALIAS kestrane_host_simpleini)

if(KESTRANE_BUILD_TESTS)
  set(KESTRANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KESTRANE_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()

  # Tests run under wine64 in a prefix of this build folder, without a display.
  find_program(KESTRANE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(KESTRANE_WINE64)
    set(KESTRANE_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=${KESTRANE_WINE_PREFIX}
        WINEDEBUG=-all ${KESTRANE_WINE64})
  endif()
endif()
