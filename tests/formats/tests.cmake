# The FLAC and Ogg tests make their own streams with libFLAC++, libogg and libvorbisenc.
foreach(target test_formats test_formats_interop)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE PkgConfig::HANDLER_LIBS PkgConfig::VORBIS)
  endif()
endforeach()
