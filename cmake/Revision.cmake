# KESTRANE_REVISION: `git describe` of the source tree, for `--version`; empty
# when the source is not a git checkout of its own (a release tarball, or a
# copy inside another repository) or git is missing.
set(KESTRANE_REVISION "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel --git-path logs/HEAD
    OUTPUT_VARIABLE git_paths OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_failed ERROR_QUIET)
  if(NOT git_failed)
    string(REPLACE "\n" ";" git_paths "${git_paths}")
    list(GET git_paths 0 git_toplevel)
    list(GET git_paths 1 git_head_log)
    file(REAL_PATH "${git_toplevel}" git_toplevel)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    if(git_toplevel STREQUAL source_dir)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} describe --always --dirty --tags --abbrev=12
        OUTPUT_VARIABLE KESTRANE_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      # Every commit, checkout or rebase writes HEAD's log: configure again
      # then, so the revision stays that of the sources built.
      get_filename_component(git_head_log "${git_head_log}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
      if(EXISTS "${git_head_log}")
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_head_log}")
      endif()
    endif()
  endif()
endif()
