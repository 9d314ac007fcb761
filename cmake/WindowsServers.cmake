# The two in-process servers: OrviMediaCore.dll (the media objects, reached only through
# CoCreateInstance) and OrviAudioFile4.dll (the component, with its type library).
function(orvi_server_dll target def)
  add_library(${target} SHARED ${ARGN} ${PROJECT_SOURCE_DIR}/${def})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${src})
  target_link_libraries(${target} PRIVATE ${ORVI_SYSTEM_LIBS})
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--enable-stdcall-fixup)
endfunction()

orvi_server_dll(OrviMediaCore src/mediacore/OrviMediaCore.def
  ${MEDIACORE_SRCS} ${MEDIACORE_DLL_SRCS} ${COM_SRCS} ${PLATFORM_SRCS})
orvi_server_dll(OrviAudioFile4 src/server/OrviAudioFile4.def
  ${SERVER_SRCS} ${COMPONENT_DLL_SRCS} ${CORE_SRCS} ${FORMATS_SRCS} ${TAGS_SRCS} ${COM_SRCS} ${PLATFORM_SRCS})

# The type library, compiled from its IDL by widl (the base interfaces come from Wine's IDL
# files, libwine-dev); OrviAudioFile4.dll stores it as resource TYPELIB 1, and so do the test
# programs, whose objects answer IDispatch from it. OrviMediaCore.dll stores its own.
enable_language(RC)
find_program(ORVI_WIDL ${ORVI_MINGW_PREFIX}-widl REQUIRED)
set(ORVI_TYPELIB_DIR ${CMAKE_BINARY_DIR}/typelib)
function(orvi_type_library tlb idl)
  add_custom_command(OUTPUT ${tlb}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVI_TYPELIB_DIR}
    COMMAND ${ORVI_WIDL} --win32 -I/usr/include/wine/wine/windows -L/usr/lib/i386-linux-gnu/wine/i386-windows
      -t -o ${tlb} ${idl}
    DEPENDS ${idl})
endfunction()
set(ORVI_TYPELIB ${ORVI_TYPELIB_DIR}/OrviAudioFile4.tlb)
set(ORVI_MEDIACORE_TYPELIB ${ORVI_TYPELIB_DIR}/OrviMediaCore.tlb)
orvi_type_library(${ORVI_TYPELIB} ${src}/server/OrviAudioFile4.idl)
orvi_type_library(${ORVI_MEDIACORE_TYPELIB} ${src}/mediacore/OrviMediaCore.idl)
set(ORVI_COMPONENT_RC ${src}/server/OrviAudioFile4.rc)
set_source_files_properties(${ORVI_COMPONENT_RC} PROPERTIES OBJECT_DEPENDS ${ORVI_TYPELIB})
target_sources(OrviAudioFile4 PRIVATE ${ORVI_COMPONENT_RC})
target_include_directories(OrviAudioFile4 PRIVATE ${ORVI_TYPELIB_DIR})
set_source_files_properties(${src}/mediacore/OrviMediaCore.rc PROPERTIES OBJECT_DEPENDS ${ORVI_MEDIACORE_TYPELIB})
target_sources(OrviMediaCore PRIVATE ${src}/mediacore/OrviMediaCore.rc)
target_include_directories(OrviMediaCore PRIVATE ${ORVI_TYPELIB_DIR})

# Installed, the servers lie beside orviaudio.exe, which registers them from its own folder; the
# public header and the type libraries serve hosts that bind early.
install(TARGETS OrviMediaCore OrviAudioFile4 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/orvi DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${ORVI_TYPELIB} ${ORVI_MEDIACORE_TYPELIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
