// Writes a file of each coded format that other programs read into ORVI_WRITTEN_FILES_DIR,
// where scripts/check-written-files.sh has the Linux tools check them (see
// cmake/WindowsTests.cmake). Each file must also read back as what was written.
#include <cstdlib>

#include <gtest/gtest.h>

#include "mediacore/ConverterTesting.h"

namespace {

using namespace orvi::test;

TEST(WrittenForTools, EveryCodedFormatIsWrittenAndReadsBack)
{
    const char* dir = std::getenv("ORVI_WRITTEN_FILES_DIR");
    if (!dir) GTEST_SKIP() << "ORVI_WRITTEN_FILES_DIR names no folder";
    const FileWrite writes[] = {
        {3, "written.mp3", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), &CLSID_MediaMpeg3Format, 44100, 2},
        {8, "written.flac", codedBlock(WAVE_FORMAT_FLAC, 2, 44100, 16), &CLSID_MediaAudioFormat, 44100, 2},
        {4, "written.ogg", codedBlock(WAVE_FORMAT_OGG_VORBIS, 2, 44100), &CLSID_MediaOggVorbisFormat, 44100, 2},
        {3, "written.aac", codedBlock(WAVE_FORMAT_AAC, 2, 44100), &CLSID_MediaAacFormat, 44100, 2},
        {5, "written.ac3", codedBlock(WAVE_FORMAT_AC3, 2, 48000), &CLSID_MediaAudioFormat, 48000, 2},
        {7, "written.amr", codedBlock(WAVE_FORMAT_AMR, 1, 8000), &CLSID_MediaAudioFormat, 8000, 1},
        {7, "written.awb", codedBlock(WAVE_FORMAT_AMR, 1, 16000), &CLSID_MediaAudioFormat, 16000, 1},
    };
    for (const FileWrite& w : writes) {
        SCOPED_TRACE(w.file);
        const std::string path = std::string(dir) + "/" + w.file;
        const auto pcm = sweep16(w.rate, w.channels, static_cast<std::size_t>(w.rate));
        writeThroughFile(w, path, pcm);
        const auto back = readThroughFile(path, w.channels);
        EXPECT_NEAR(static_cast<double>(back.size()), static_cast<double>(pcm.size()), 0.05 * pcm.size());
    }
}

}  // namespace
