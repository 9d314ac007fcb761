/*
 * Passes each libFuzzer input to FuzzId3v2Header; returning 0 reports normal completion.
 */
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvi::fuzz::FuzzId3v2Header(data, size);
    return 0;
}
