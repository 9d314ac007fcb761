// The FLAC, Ogg and Vorbis library functions that the handlers and tag code call, bound
// through one table. On POSIX systems the table lives in a module of its own (formats/xiph/,
// libOrviXiph.so), loaded from the folder of the binary when a FLAC or Ogg file is first
// opened, probed or written, so that a process that touches neither maps none of those
// libraries. The Windows form links the libraries statically and binds the table directly.
#pragma once
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <FLAC/format.h>
#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#define ORVI_XIPH_FUNCTIONS(F)                                                                                 \
    F(ogg_sync_init) F(ogg_sync_clear) F(ogg_sync_reset) F(ogg_sync_buffer) F(ogg_sync_wrote)                \
    F(ogg_sync_pageseek) F(ogg_sync_pageout) F(ogg_page_serialno) F(ogg_page_bos) F(ogg_page_eos)            \
    F(ogg_page_pageno) F(ogg_page_granulepos) F(ogg_page_continued) F(ogg_stream_init) F(ogg_stream_clear)   \
    F(ogg_stream_pagein) F(ogg_stream_packetout) F(ogg_stream_packetin) F(ogg_stream_flush)                  \
    F(ogg_stream_pageout) F(oggpack_writeinit) F(oggpack_write) F(oggpack_get_buffer) F(oggpack_bytes)       \
    F(oggpack_writeclear)                                                                                    \
    F(vorbis_info_init) F(vorbis_info_clear) F(vorbis_comment_init) F(vorbis_comment_clear)                  \
    F(vorbis_synthesis_headerin) F(vorbis_packet_blocksize)                                                  \
    F(ov_open_callbacks) F(ov_clear) F(ov_info) F(ov_comment) F(ov_serialnumber) F(ov_streams) F(ov_pcm_total) \
    F(FLAC__stream_decoder_new) F(FLAC__stream_decoder_delete) F(FLAC__stream_decoder_set_md5_checking)      \
    F(FLAC__stream_decoder_set_metadata_ignore_all) F(FLAC__stream_decoder_set_metadata_respond)             \
    F(FLAC__stream_decoder_init_stream) F(FLAC__stream_decoder_process_until_end_of_metadata)                \
    F(FLAC__stream_decoder_process_single) F(FLAC__stream_decoder_get_state)                                 \
    F(FLAC__stream_decoder_seek_absolute) F(FLAC__stream_decoder_reset)                                      \
    F(FLAC__metadata_chain_new) F(FLAC__metadata_chain_delete) F(FLAC__metadata_chain_read_with_callbacks)   \
    F(FLAC__metadata_chain_check_if_tempfile_needed) F(FLAC__metadata_chain_write_with_callbacks)            \
    F(FLAC__metadata_chain_write_with_callbacks_and_tempfile)                                                \
    F(FLAC__metadata_iterator_new) F(FLAC__metadata_iterator_delete) F(FLAC__metadata_iterator_init)         \
    F(FLAC__metadata_iterator_next) F(FLAC__metadata_iterator_get_block_type)                                \
    F(FLAC__metadata_iterator_get_block) F(FLAC__metadata_iterator_set_block)                                \
    F(FLAC__metadata_iterator_delete_block) F(FLAC__metadata_iterator_insert_block_after)                    \
    F(FLAC__metadata_object_new) F(FLAC__metadata_object_delete) F(FLAC__metadata_object_clone)              \
    F(FLAC__metadata_object_vorbiscomment_append_comment) F(FLAC__metadata_object_picture_set_mime_type)     \
    F(FLAC__metadata_object_picture_set_description) F(FLAC__metadata_object_picture_set_data)               \
    F(FLAC__format_vorbiscomment_entry_name_is_legal) F(FLAC__format_vorbiscomment_entry_value_is_legal)

namespace orvi::formats {

struct XiphLibrary {
#define ORVI_XIPH_POINTER(name) decltype(&::name) name;
    ORVI_XIPH_FUNCTIONS(ORVI_XIPH_POINTER)
#undef ORVI_XIPH_POINTER
};

// The table, loaded on first use (once per process); null when the module cannot be loaded.
// Every entry point of the FLAC and Ogg code asks for it and fails with its own error without it.
const XiphLibrary* xiphLibrary();

// The loaded table, for code below an entry point that found xiphLibrary() non-null.
inline const XiphLibrary& xiph() { return *xiphLibrary(); }

// The entry point the module exports.
using XiphLibraryEntry = const XiphLibrary* (*)();
inline constexpr const char* kXiphLibraryEntry = "OrviXiph";
inline constexpr const char* kXiphLibraryModule = "libOrviXiph.so";

}  // namespace orvi::formats
