# Installs the main build into a fresh prefix, builds the host project against it and runs it.
# Expects BUILD_DIR, HOST_SOURCE_DIR, WORK_DIR and GENERATOR; HOST_CXX_FLAGS is optional.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

step("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
step("${CMAKE_COMMAND}" -S "${HOST_SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
     "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${HOST_CXX_FLAGS}")
step("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
step("${CMAKE_COMMAND}" -E env "ORVI_REGISTRY=${WORK_DIR}/registry" "${WORK_DIR}/build/host")
