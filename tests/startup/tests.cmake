# Codec libraries load when a converter first needs them. This program reads its own memory
# map, so it is a program of its own: no other test has decoded anything in it.
add_executable(test_startup_interop ${CMAKE_CURRENT_LIST_DIR}/CodecLoadingInteropTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/TestSupport.cpp)
target_include_directories(test_startup_interop PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_startup_interop PRIVATE orvi_core OrviAudioFile4 OrviMediaCore GTest::gtest_main)
target_link_options(test_startup_interop PRIVATE "LINKER:--no-as-needed")
add_dependencies(test_startup_interop orviaudio)
target_compile_definitions(test_startup_interop PRIVATE ORVIAUDIO_PATH="$<TARGET_FILE:orviaudio>"
  ORVI_FIXTURES="${ORVI_FIXTURES}" ORVI_BINARY_DIR="${CMAKE_BINARY_DIR}")
gtest_discover_tests(test_startup_interop PROPERTIES LABELS interop DISCOVERY_TIMEOUT 60)
