/*
 * Hands libFuzzer's bytes and their length unchanged to FuzzStreamParsers.
 */
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvi::fuzz::FuzzStreamParsers(data, size);
    return 0;
}
