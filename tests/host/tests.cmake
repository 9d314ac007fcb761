# The installed package from a host's side: install, build tests/host against it, run it.
set(orvi_host_flags "")
if(ORVI_SANITIZE)
  set(orvi_host_flags "-fsanitize=address,undefined")
endif()
add_test(NAME host_package
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${CMAKE_BINARY_DIR}
    -DHOST_SOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
    -DWORK_DIR=${CMAKE_BINARY_DIR}/host-package
    -DGENERATOR=${CMAKE_GENERATOR}
    -DHOST_CXX_FLAGS=${orvi_host_flags}
    -P ${CMAKE_CURRENT_LIST_DIR}/RunHost.cmake)
set_tests_properties(host_package PROPERTIES TIMEOUT 300)
