# Installs the main build into a fresh prefix, builds the host project against it and runs it.
# Expects BUILD_DIR, HOST_SOURCE_DIR, WORK_DIR and GENERATOR; HOST_CXX_FLAGS is optional.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  string(STRIP "${out}" out)
  if(out)
    string(REGEX MATCH "[^\n]+$" last "${out}")
    message(STATUS "${last}")
  endif()
endfunction()

step("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
step("${CMAKE_COMMAND}" -S "${HOST_SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
     "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${HOST_CXX_FLAGS}")
step("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
set(registry "ORVI_REGISTRY=${WORK_DIR}/registry")
step("${CMAKE_COMMAND}" -E env "${registry}" "${WORK_DIR}/build/host")

file(GLOB_RECURSE library "${prefix}/*/libOrviAudioFile4.so.1")
if(NOT library)
  message(FATAL_ERROR "libOrviAudioFile4.so.1 was not installed under ${prefix}")
endif()
step("${CMAKE_COMMAND}" -E env "${registry}" "${WORK_DIR}/build/registry_host" register "${library}")
step("${CMAKE_COMMAND}" -E env "${registry}" "${WORK_DIR}/build/registry_host" create)

# The installed command-line host, its man page and bash completion.
step("${prefix}/bin/orviaudio" selftest)
foreach(installed share/man/man1/orviaudio.1 share/bash-completion/completions/orviaudio)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "${installed} was not installed under ${prefix}")
  endif()
endforeach()
step(bash -n "${prefix}/share/bash-completion/completions/orviaudio")

# A host built with pkg-config instead of CMake.
file(GLOB_RECURSE pc "${prefix}/*/pkgconfig/orviaudiofile4.pc")
if(NOT pc)
  message(FATAL_ERROR "orviaudiofile4.pc was not installed under ${prefix}")
endif()
get_filename_component(pc_dir "${pc}" DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}" pkg-config --cflags --libs orviaudiofile4
  RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know orviaudiofile4 in ${pc_dir}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${HOST_CXX_FLAGS}")
get_filename_component(lib_dir "${library}" DIRECTORY)
step(c++ -std=c++20 ${extra} "${HOST_SOURCE_DIR}/host.cpp" -o "${WORK_DIR}/pkg-config-host" ${flags} "-Wl,-rpath,${lib_dir}")
step("${CMAKE_COMMAND}" -E env "${registry}" "${WORK_DIR}/pkg-config-host")
