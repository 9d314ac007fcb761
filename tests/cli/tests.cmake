# The cli tests run the built orviaudio program.
find_package(nlohmann_json 3 REQUIRED)
foreach(target test_cli test_cli_interop)
  if(TARGET ${target})
    add_dependencies(${target} orviaudio)
    target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
    target_compile_definitions(${target} PRIVATE ORVIAUDIO_PATH="$<TARGET_FILE:orviaudio>")
  endif()
endforeach()
# The helpers are globbed into test_cli; the interop program shares them.
if(TARGET test_cli_interop)
  target_sources(test_cli_interop PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CliTesting.cpp)
endif()
if(TARGET test_cli)
  target_compile_definitions(test_cli PRIVATE
    ORVIAUDIO_COMPLETION="${CMAKE_SOURCE_DIR}/cli/orviaudio.bash-completion")
endif()
