// Every coded fixture reads to the samples the Linux build decodes from it: NAME.pcm beside
// the fixture holds the first buffer's wave format block, then all the samples read. The
// Windows form runs the same test against the same files, so both builds decode alike.
// Integer decoders match bit for bit; floating-point ones may be one step apart, since
// another target may round differently. ORVI_UPDATE_DECODED_FIXTURES=1 rewrites the .pcm
// files from this build (the Linux one: they are its samples).
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "mediacore/ConverterTesting.h"
#include "support/DecodedFixtureList.h"

namespace {

using namespace orvi::test;

// The first buffer's wave format block, then every sample read, as the file object hands them.
std::vector<BYTE> decodedBytes(const std::string& path)
{
    std::vector<BYTE> out;
    auto file = newAudioFile();
    EXPECT_EQ(S_OK, file->OpenFile(Bstr(path).get()));
    for (;;) {
        orvi::com::ComPtr<IUnknown> unknown;
        file->ReadAudioSamples(4096, unknown.put());
        if (!unknown) break;
        BufferParts parts = partsOf(unknown.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer).get());
        if (out.empty()) out = parts.block;
        out.insert(out.end(), parts.payload.begin(), parts.payload.end());
    }
    file->CloseFile();
    return out;
}

TEST(DecodedFixtures, ReadToTheSamplesOfTheLinuxBuild)
{
    const bool update = std::getenv("ORVI_UPDATE_DECODED_FIXTURES") != nullptr;
    for (const DecodedFixture& f : kDecodedFixtures) {
        SCOPED_TRACE(f.file);
        const std::string path = fixture(f.file);
        const std::vector<BYTE> got = decodedBytes(path);
        ASSERT_GT(got.size(), decodedBlockSize(got)) << "nothing was read";
        if (update) {
            writeFile(path + ".pcm", got);
            continue;
        }
        const std::vector<BYTE> want = readFile(path + ".pcm");
        const std::size_t header = decodedBlockSize(want);
        ASSERT_EQ(std::vector<BYTE>(got.begin(), got.begin() + decodedBlockSize(got)),
                  std::vector<BYTE>(want.begin(), want.begin() + header)) << "the decoded layout differs";
        ASSERT_EQ(got.size(), want.size()) << "a different number of samples";
        const int bytesPerSample = std::max(1, (blockU16(want, 14) + 7) / 8);
        const bool floats = decodedIsFloat(want);
        const std::size_t count = (want.size() - header) / bytesPerSample;
        long long worst = 0;
        std::size_t differing = 0, first = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = header + i * bytesPerSample;
            const long long a = decodedSampleAt(got.data() + at, bytesPerSample, floats);
            const long long b = decodedSampleAt(want.data() + at, bytesPerSample, floats);
            const long long d = a > b ? a - b : b - a;
            if (d != 0 && differing++ == 0) first = i;
            worst = std::max(worst, d);
        }
        EXPECT_LE(worst, f.tolerance) << differing << " of " << count << " samples differ, the first at " << first;
    }
}

}  // namespace
