# The .msi of a Windows cross-build: both programs, made with wixl (Debian's
# msitools) into BUILD/kestrane-toolkit-VERSION-x64.msi. KESTRANE_MSI names it
# for the tests; it stays empty when wixl or the window is missing.
set(KESTRANE_MSI "")
find_program(KESTRANE_WIXL wixl)
if(KESTRANE_WIXL AND TARGET kestrane-toolkit)
  set(KESTRANE_MSI ${PROJECT_BINARY_DIR}/kestrane-toolkit-${PROJECT_VERSION}-x64.msi)
  set(source ${PROJECT_SOURCE_DIR}/packaging/windows/kestrane-toolkit.wxs)
  # wixl takes the programs by paths relative to where it runs.
  set(stage ${PROJECT_BINARY_DIR}/msi-programs)
  add_custom_command(OUTPUT ${KESTRANE_MSI}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kestrane-toolkit> $<TARGET_FILE:kestrane> ${stage}
    COMMAND ${KESTRANE_WIXL} -a x64 -D Version=${PROJECT_VERSION} -D Window=msi-programs/kestrane-toolkit.exe
      -D CommandLine=msi-programs/kestrane.exe -o ${KESTRANE_MSI} ${source}
    DEPENDS ${source} kestrane-toolkit kestrane
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Making the Windows installer"
    VERBATIM)
  add_custom_target(kestrane-msi ALL DEPENDS ${KESTRANE_MSI})
endif()
