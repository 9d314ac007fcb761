# The test programs of the Windows form, run under Wine (see scripts/wine-run.sh). Each
# program is one ctest entry: starting Wine per test case would cost more than the tests.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(tests ${PROJECT_SOURCE_DIR}/tests)
# Files that need a tool or a POSIX facility this form does not have; pictures there are the
# system's OLE pictures, not the picture object PictureTest tests.
set(ORVI_WINDOWS_SKIPPED_TESTS FuzzRegressionTest FileWriteFaultsTest PictureTest)

foreach(folder platform formats tags mediacore core)
  file(GLOB srcs CONFIGURE_DEPENDS ${tests}/${folder}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "Interop[^/]*\\.cpp$")
  foreach(skipped ${ORVI_WINDOWS_SKIPPED_TESTS})
    list(FILTER srcs EXCLUDE REGEX "/${skipped}\\.cpp$")
  endforeach()
  set(target test_${folder})
  add_executable(${target} ${srcs} ${tests}/support/TestSupport.cpp ${tests}/support/FaultInjection.cpp
    ${ORVI_COMPONENT_RC})
  target_include_directories(${target} PRIVATE ${tests} ${ORVI_TYPELIB_DIR})
  target_link_libraries(${target} PRIVATE ${ORVI_COMPONENT} gtest_main gmock)
  # Wine sees the build machine's root as drive Z:.
  target_compile_definitions(${target} PRIVATE ORVI_FIXTURES="Z:${tests}/fixtures"
    ORVI_BINARY_DIR="Z:${CMAKE_BINARY_DIR}")
  add_test(NAME windows_${folder} COMMAND ${target})
endforeach()

# Files written by this form, checked by the Linux tools (ffprobe, flac, ogginfo, mp3val).
set(written ${CMAKE_BINARY_DIR}/written-files)
add_executable(test_windows_written ${tests}/windows/WrittenForToolsTest.cpp ${tests}/support/TestSupport.cpp)
target_include_directories(test_windows_written PRIVATE ${tests})
target_link_libraries(test_windows_written PRIVATE ${ORVI_COMPONENT} gtest_main gmock)
target_compile_definitions(test_windows_written PRIVATE ORVI_FIXTURES="Z:${tests}/fixtures"
  ORVI_BINARY_DIR="Z:${CMAKE_BINARY_DIR}")
add_test(NAME windows_written_files_setup COMMAND ${CMAKE_COMMAND} -E rm -rf ${written})
add_test(NAME windows_written_files_setup_dir COMMAND ${CMAKE_COMMAND} -E make_directory ${written})
add_test(NAME windows_written_files COMMAND test_windows_written)
set_tests_properties(windows_written_files PROPERTIES ENVIRONMENT "ORVI_WRITTEN_FILES_DIR=Z:${written}")
add_test(NAME windows_written_files_accepted COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-written-files.sh ${written})
set_tests_properties(windows_written_files_setup PROPERTIES FIXTURES_SETUP windows_written_clean)
set_tests_properties(windows_written_files_setup_dir PROPERTIES FIXTURES_SETUP windows_written_dir
  FIXTURES_REQUIRED windows_written_clean)
set_tests_properties(windows_written_files PROPERTIES FIXTURES_SETUP windows_written
  FIXTURES_REQUIRED windows_written_dir)
set_tests_properties(windows_written_files_accepted PROPERTIES FIXTURES_REQUIRED windows_written)

# A host binding early through the public header; it reaches the component only through
# CoCreateInstance.
add_executable(orvi_early_binding_host ${tests}/windows/early-binding.cpp)
target_include_directories(orvi_early_binding_host PRIVATE ${PROJECT_SOURCE_DIR}/include ${tests})
target_link_libraries(orvi_early_binding_host PRIVATE ole32 oleaut32 uuid)

# The installed form, which the hosts' tests and orviaudio.exe's run from.
set(installed ${CMAKE_BINARY_DIR}/installed)
add_test(NAME windows_install COMMAND ${CMAKE_COMMAND} -E rm -rf ${installed})
add_test(NAME windows_install_files COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${installed})
set_tests_properties(windows_install PROPERTIES FIXTURES_SETUP windows_install_clean)
set_tests_properties(windows_install_files PROPERTIES FIXTURES_SETUP windows_installed
  FIXTURES_REQUIRED windows_install_clean)

# The servers with the hosts that use them: regsvr32 and the registry entries, VBScript by
# late binding, the early-binding host, regsvr32 /u.
add_test(NAME windows_com_hosts COMMAND ${tests}/windows/server-hosts.sh ${installed}/${CMAKE_INSTALL_BINDIR}
  ${tests}/fixtures ${tests}/windows/late-binding.vbs $<TARGET_FILE:orvi_early_binding_host>)

# The type libraries against the public header.
add_executable(test_windows_typelib ${tests}/windows/TypeLibraryTest.cpp ${ORVI_COMPONENT_RC} ${ORVI_MEDIACORE_TYPELIB})
target_include_directories(test_windows_typelib PRIVATE ${tests} ${ORVI_TYPELIB_DIR})
target_link_libraries(test_windows_typelib PRIVATE ${ORVI_COMPONENT} gtest_main)
target_compile_definitions(test_windows_typelib PRIVATE ORVI_MEDIACORE_TLB=L"Z:${ORVI_MEDIACORE_TYPELIB}")
add_test(NAME windows_typelib COMMAND test_windows_typelib)

# orviaudio.exe: the commands on fixtures, their samples against the Linux build's, exit
# statuses, a name outside ASCII, register/unregister. Registering shares the prefix's registry
# with the server hosts' test, so the two do not run at once.
add_test(NAME windows_orviaudio COMMAND ${tests}/windows/orviaudio-exe.sh ${installed}/${CMAKE_INSTALL_BINDIR}/orviaudio.exe
  ${tests}/fixtures)
set_tests_properties(windows_orviaudio windows_com_hosts PROPERTIES RESOURCE_LOCK wine_registry
  FIXTURES_REQUIRED windows_installed)
