# The codec libraries of the Windows form: libavcodec, libavutil, libswresample, LAME, libogg,
# libvorbis, libFLAC, opencore-amr and vo-amrwbenc, cross-built as static libraries from the
# Debian sources of the versions the Linux build links (scripts/win-codecs.sh, which builds
# the prefix when it is missing and reuses it otherwise). orvi_win_codecs carries them.
#
# The backends are linked into the media core rather than loaded as modules: static code maps
# no outside DLL at start-up, and a module of its own would carry its own copy of the C++
# runtime behind the objects it hands over.
set(ORVI_WIN_CODECS_PREFIX "" CACHE PATH
  "Prefix of the cross-built codec libraries (empty: the one scripts/win-codecs.sh builds or reuses)")
if(ORVI_WIN_CODECS_PREFIX)
  set(codecs_prefix ${ORVI_WIN_CODECS_PREFIX})
else()
  message(STATUS "Codec libraries: scripts/win-codecs.sh")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/win-codecs.sh
    OUTPUT_VARIABLE codecs_prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "scripts/win-codecs.sh could not build the codec libraries")
  endif()
endif()
message(STATUS "Codec libraries: ${codecs_prefix}")

set(codecs_pc ogg vorbis vorbisenc vorbisfile flac flac++ libavcodec libswresample libavutil
  opencore-amrnb opencore-amrwb vo-amrwbenc)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${codecs_prefix}/lib/pkgconfig PKG_CONFIG_PATH=
    pkg-config --static --libs ${codecs_pc}
  OUTPUT_VARIABLE codecs_libs OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pkg-config finds not every codec library in ${codecs_prefix}")
endif()
separate_arguments(codecs_libs UNIX_COMMAND "${codecs_libs}")

add_library(orvi_win_codecs INTERFACE)
# The libraries' headers are included as the system's: their warnings are not ours.
target_include_directories(orvi_win_codecs SYSTEM INTERFACE ${codecs_prefix}/include)
# FLAC's headers otherwise declare its functions as imported from a DLL.
target_compile_definitions(orvi_win_codecs INTERFACE FLAC__NO_DLL)
# libFLAC is built with _FORTIFY_SOURCE, whose checks mingw keeps in libssp.
target_link_libraries(orvi_win_codecs INTERFACE ${codecs_libs} -lmp3lame -lssp)
