# No tool here writes G.729: its interop test encodes the stream with the bcg729 library.
pkg_check_modules(BCG729 REQUIRED IMPORTED_TARGET libbcg729)
if(TARGET test_mediacore_interop)
  target_link_libraries(test_mediacore_interop PRIVATE PkgConfig::BCG729)
endif()
