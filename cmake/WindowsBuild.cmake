# The 32-bit Windows form (cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake). The libraries
# are built static and linked whole into each program, so that every class registers itself;
# the codec libraries are cross-built ones (cmake/WindowsCodecs.cmake). The runtime is linked
# statically: the programs need only system DLLs.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 UNICODE _UNICODE _USE_MATH_DEFINES)
add_link_options(-static -static-libgcc -static-libstdc++)

# Sources of a folder without the POSIX forms (`name.cpp` beside a `name_win32.cpp`) and
# without the files that need a library this form does not have.
function(orvi_windows_sources out dir)
  orvi_sources(srcs ${dir})
  set(kept)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(folder ${src} DIRECTORY)
    if(EXISTS ${folder}/${stem}_win32.cpp)
      continue()
    endif()
    list(APPEND kept ${src})
  endforeach()
  foreach(dropped ${ARGN})
    list(FILTER kept EXCLUDE REGEX "/${dropped}\\.cpp$")
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

set(src ${PROJECT_SOURCE_DIR}/src)
# Of src/com only the helpers for writing objects: the runtime itself is the system's (ole32,
# oleaut32) here.
set(COM_SRCS ${src}/com/BuiltinClasses.cpp ${src}/com/ClassRegistry_win32.cpp ${src}/com/ConnectionPoints.cpp ${src}/com/Text.cpp
  ${src}/com/TypeLibrary_win32.cpp)
orvi_windows_sources(PLATFORM_SRCS ${src}/platform)
# JPEG and PNG go through GDI+ here (ImageGdiPlus_win32.cpp), not the image codecs module.
list(FILTER PLATFORM_SRCS EXCLUDE REGEX "/platform/(images/|ImageCodecs\\.cpp$)")
orvi_windows_sources(FORMATS_SRCS ${src}/formats)
orvi_windows_sources(TAGS_SRCS ${src}/tags)
orvi_windows_sources(CORE_SRCS ${src}/core)
orvi_windows_sources(SERVER_SRCS ${src}/server)
# The media object component with its codec backends linked in. Pictures are the system's OLE
# pictures.
orvi_windows_sources(MEDIACORE_SRCS ${src}/mediacore Picture)
include(cmake/WindowsCodecs.cmake)

# The DLL entry points of each server live only in its DLL.
set(COMPONENT_DLL_SRCS ${src}/server/DllMain_win32.cpp)
set(MEDIACORE_DLL_SRCS ${src}/mediacore/MediaCoreModule_win32.cpp)
list(REMOVE_ITEM SERVER_SRCS ${COMPONENT_DLL_SRCS})
list(REMOVE_ITEM MEDIACORE_SRCS ${MEDIACORE_DLL_SRCS})
set(ORVI_SYSTEM_LIBS ole32 oleaut32 uuid gdiplus shlwapi orvi_win_codecs)

# Every library in one archive, linked whole into the test programs and orviaudio.exe, which
# hand its classes to the system's class table at start.
add_library(orvi_component STATIC ${COM_SRCS} ${PLATFORM_SRCS} ${FORMATS_SRCS} ${TAGS_SRCS} ${CORE_SRCS}
  ${SERVER_SRCS} ${MEDIACORE_SRCS})
target_include_directories(orvi_component PUBLIC ${PROJECT_SOURCE_DIR}/include ${src})
target_link_libraries(orvi_component PUBLIC ${ORVI_SYSTEM_LIBS})
set(ORVI_COMPONENT "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvi_component>")

include(cmake/WindowsServers.cmake)
include(cmake/WindowsHost.cmake)
if(ORVI_BUILD_TESTS)
  enable_testing()
  include(cmake/WindowsTests.cmake)
endif()
