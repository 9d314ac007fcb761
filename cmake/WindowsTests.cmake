# The test programs of the Windows form, run under Wine (see scripts/wine-run.sh). Each
# program is one ctest entry: starting Wine per test case would cost more than the tests.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(tests ${PROJECT_SOURCE_DIR}/tests)
# Files that need a tool, a codec library or a file format this form does not have yet.
set(ORVI_WINDOWS_SKIPPED_TESTS
  FlacFileTest OggVorbisInfoTest OggSeekTest OggStreamInfoTest FuzzRegressionTest FileWriteFaultsTest
  ConverterDeterminismTest ConverterFileRoundTripTest ConverterRobustnessTest ConverterRoundTripTest)

foreach(folder platform formats tags mediacore core)
  file(GLOB srcs CONFIGURE_DEPENDS ${tests}/${folder}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "Interop[^/]*\\.cpp$")
  foreach(skipped ${ORVI_WINDOWS_SKIPPED_TESTS})
    list(FILTER srcs EXCLUDE REGEX "/${skipped}\\.cpp$")
  endforeach()
  set(target test_${folder})
  add_executable(${target} ${srcs} ${tests}/support/TestSupport.cpp ${tests}/support/FaultInjection.cpp)
  target_include_directories(${target} PRIVATE ${tests})
  target_link_libraries(${target} PRIVATE ${ORVI_COMPONENT} gtest_main gmock)
  # Wine sees the build machine's root as drive Z:.
  target_compile_definitions(${target} PRIVATE ORVI_FIXTURES="Z:${tests}/fixtures"
    ORVI_BINARY_DIR="Z:${CMAKE_BINARY_DIR}")
  add_test(NAME windows_${folder} COMMAND ${target})
endforeach()
