# Two libraries linked as the component's are, each with its own copy of the C++ library, and a
# test program with the shared one: exceptions crossing between the copies.
add_library(test_runtime_thrower SHARED ${CMAKE_CURRENT_LIST_DIR}/Thrower.cpp)
add_library(test_runtime_catcher SHARED ${CMAKE_CURRENT_LIST_DIR}/Catcher.cpp)
target_link_libraries(test_runtime_catcher PRIVATE test_runtime_thrower)
foreach(lib test_runtime_thrower test_runtime_catcher)
  set_target_properties(${lib} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  orvi_private_cxx_runtime(${lib})
endforeach()
add_executable(test_runtime ${CMAKE_CURRENT_LIST_DIR}/PrivateRuntimeTest.cpp)
target_link_libraries(test_runtime PRIVATE test_runtime_catcher test_runtime_thrower GTest::gtest_main)
gtest_discover_tests(test_runtime DISCOVERY_TIMEOUT 60)
if(ORVI_STATIC_CXX_RUNTIME)
  target_compile_definitions(test_runtime PRIVATE ORVI_COMPONENT_LIBRARIES
    ORVI_COM_LIBRARY="$<TARGET_FILE:OrviCom>" ORVI_MEDIACORE_LIBRARY="$<TARGET_FILE:OrviMediaCore>"
    ORVI_AUDIOFILE4_LIBRARY="$<TARGET_FILE:OrviAudioFile4>")
  add_dependencies(test_runtime OrviAudioFile4)
endif()
