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
