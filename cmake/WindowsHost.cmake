# orviaudio.exe: the command-line host from the cli/ sources, with the component linked in like
# the test programs; at start it hands the linked classes to the system's class table, so that
# its CoCreateInstance calls need no registration.
orvi_windows_sources(HOST_SRCS ${PROJECT_SOURCE_DIR}/cli)
add_executable(orviaudio ${HOST_SRCS} ${ORVI_COMPONENT_RC})
set_target_properties(orviaudio PROPERTIES OUTPUT_NAME orviaudio)
target_include_directories(orviaudio PRIVATE ${ORVI_TYPELIB_DIR})
# nlohmann/json is header-only: its Debian headers are taken as they are, without the rest of
# the build machine's include folder.
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "orviaudio.exe needs nlohmann-json3-dev (scripts/deps-windows.sh)")
endif()
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
file(CREATE_LINK /usr/include/nlohmann ${host_headers}/nlohmann SYMBOLIC)
target_include_directories(orviaudio SYSTEM PRIVATE ${host_headers})
target_link_libraries(orviaudio PRIVATE ${ORVI_COMPONENT} shell32)
target_compile_definitions(orviaudio PRIVATE ORVI_VERSION="${PROJECT_VERSION}")
install(TARGETS orviaudio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
