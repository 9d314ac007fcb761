// The byte-order readers and the wave format block under the names the handlers use.
#pragma once
#include "media/WaveFormatBlock.h"
#include "platform/ByteOrder.h"

namespace orvi::formats {

using platform::PutBe16;
using platform::PutBe32;
using platform::PutLe16;
using platform::PutLe32;
using platform::PutLe64;
using platform::ReadBe16;
using platform::ReadBe32;
using platform::ReadLe16;
using platform::ReadLe32;
using platform::ReadLe64;

using media::PutWaveHeader;
using media::WaveHeader;

}  // namespace orvi::formats
