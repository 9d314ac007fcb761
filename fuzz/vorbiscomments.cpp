/*
 * Hands each libFuzzer input, unchanged, to the Vorbis comment fuzz entry.
 */
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvi::fuzz::FuzzVorbisComments(data, size);
    return 0;
}
