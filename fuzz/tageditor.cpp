extern "C" {
#include <libavutil/log.h>
}

#include "FuzzEntries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Silences libavutil's log so that malformed inputs do not flood the fuzzer's output.
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvi::fuzz::FuzzTagEditor(data, size);
    return 0;
}
