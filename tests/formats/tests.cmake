# The Ogg tests encode their own Vorbis streams with libvorbisenc.
foreach(target test_formats test_formats_interop)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE PkgConfig::VORBIS)
  endif()
endforeach()
