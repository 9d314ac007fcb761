/*
 * Checks the audio format objects: the general class and the MPEG Layer 3, AAC and Ogg Vorbis
 * ones, which share IMediaAudioFormat. Each holds a wave format block and a channel mask, and
 * AudioFormatRef gives the tests plain getters and setters over that interface. The tests set a
 * whole block or single properties, then read back the derived fields and the raw bytes. Refusals
 * are checked by comparing the block before and after. Cloning, copying between classes and the
 * codecs' own settings follow the same pattern.
 */
#include <limits>

#include <gtest/gtest.h>

#include "media/AudioFormatCalls.h"
#include "mediacore/MediaObjects.h"
#include "support/TestSupport.h"

using orvi::com::ComPtr;
using orvi::media::AudioFormatRef;
using namespace orvi::test;

#ifndef _WIN32  // the Windows form is OrviMediaCore.dll's DllGetClassObject, reached by the host tests
// C linkage leaves the parameter types out of the symbol name, so the linker would not notice if
// this declaration differed from the definition.
extern "C" HRESULT OrviMediaGetClassObject(REFCLSID, REFIID, void**);
#endif

namespace {

// Asks for the shared interface whatever the class, so codec classes can go through the same tests
// as the general one.
ComPtr<IMediaAudioFormat> newFormat(REFCLSID clsid = CLSID_MediaAudioFormat)
{
    return createMediaObject<IMediaAudioFormat>(clsid, IID_IMediaAudioFormat);
}

// Returns the block as it is now, for comparing before and after a call.
std::vector<BYTE> blockOf(IMediaAudioFormat* f) { return AudioFormatRef(f).waveFormat(); }

// One class with the interface of its own and the defaults expected from it.
struct ClassCase {
    const char* label;
    const CLSID* clsid;
    const IID* iid;
    LONG tag;
    const char* name;
    LONG bitrate;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.label; }

class FormatClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(FormatClassTest, CreatedByClassIdWithItsDefaults)
{
    const ClassCase& c = GetParam();
    ComPtr<IUnknown> specific = createMediaObject<IUnknown>(*c.clsid, *c.iid);
    ASSERT_TRUE(specific);
    // The object is made through its own interface and then asked for the shared one, so both must
    // be answered by the same object.
    ComPtr<IMediaAudioFormat> format = specific.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
    ASSERT_TRUE(format);
    AudioFormatRef ref(format.get());
    EXPECT_EQ(c.tag, ref.formatTag());
    EXPECT_EQ(44100, ref.sampleRate());
    EXPECT_EQ(2, ref.channels());
    EXPECT_EQ(0x3, ref.channelMask());
    EXPECT_EQ(c.bitrate, ref.bitrate());
    EXPECT_EQ(toUtf8(ref.name().c_str()), c.name);
    EXPECT_EQ(ref.waveFormatSize(), static_cast<LONG>(ref.waveFormat().size()));
}

// The PCM bitrate follows from its layout: 44100 * 2 channels * 16 bits = 1411200. The coded
// classes start from a set 128000 instead.
INSTANTIATE_TEST_SUITE_P(
    AllClasses, FormatClassTest,
    ::testing::Values(
        ClassCase{"General", &CLSID_MediaAudioFormat, &IID_IMediaAudioFormat, 1, "PCM", 1411200},
        ClassCase{"Mpeg3", &CLSID_MediaMpeg3Format, &IID_IMediaMpeg3Format, 0x55, "MPEG Layer 3", 128000},
        ClassCase{"Aac", &CLSID_MediaAacFormat, &IID_IMediaAacFormat, 0xA106, "AAC", 128000},
        ClassCase{"OggVorbis", &CLSID_MediaOggVorbisFormat, &IID_IMediaOggVorbisFormat, 0x674F, "Ogg Vorbis", 128000}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AudioFormatClasses, EncoderSettingsHaveDefaults)
{
    auto mp3 = createMediaObject<IMediaMpeg3Format>(CLSID_MediaMpeg3Format, IID_IMediaMpeg3Format);
    // No setting has -5 as its default, so a getter that does not write is noticed.
    LONG v = -5;
    ASSERT_EQ(S_OK, mp3->get_VariableBitrate(&v));
    EXPECT_EQ(0, v);
    ASSERT_EQ(S_OK, mp3->get_Layer(&v));
    EXPECT_EQ(3, v);

    auto aac = createMediaObject<IMediaAacFormat>(CLSID_MediaAacFormat, IID_IMediaAacFormat);
    ASSERT_EQ(S_OK, aac->get_ObjectType(&v));
    EXPECT_EQ(2, v);
    ASSERT_EQ(S_OK, aac->get_OutputFormat(&v));
    EXPECT_EQ(1, v);

    auto ogg = createMediaObject<IMediaOggVorbisFormat>(CLSID_MediaOggVorbisFormat, IID_IMediaOggVorbisFormat);
    float q = 0;
    ASSERT_EQ(S_OK, ogg->get_Quality(&q));
    EXPECT_FLOAT_EQ(0.4f, q);
}

#ifndef _WIN32
TEST(AudioFormatClasses, ModuleEntryPointHandsOutFactories)
{
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, OrviMediaGetClassObject(CLSID_MediaAacFormat, IID_IClassFactory, factory.putVoid()));
    ComPtr<IMediaAacFormat> aac;
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IMediaAacFormat, aac.putVoid()));
    EXPECT_TRUE(aac);

    ComPtr<IClassFactory> foreign;
    // A class that belongs elsewhere is refused, and the out pointer must stay null.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, OrviMediaGetClassObject(CLSID_AudioFile4, IID_IClassFactory, foreign.putVoid()));
    EXPECT_FALSE(foreign);

    CLSID byName{};
    // The lookup by name has to lead to the same class ID that the tests use directly.
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"OrviMedia.AudioBuffer", &byName));
    EXPECT_EQ(CLSID_MediaAudioBuffer, byName);
}
#endif

TEST(AudioFormatWaveFormat, ExtensibleBlockRoundTripsWithItsMaskInTheBlock)
{
    auto format = newFormat();
    // 24 valid bits in 32-bit containers, so that swapping the two widths would change the block.
    std::vector<BYTE> block = extensibleBlock(6, 48000, 32, 24, 0x3F);
    ASSERT_EQ(S_OK, format->SetWaveFormat(block.data(), static_cast<LONG>(block.size())));
    EXPECT_EQ(block, blockOf(format.get()));
    AudioFormatRef ref(format.get());
    EXPECT_EQ(0x3F, ref.channelMask());
    // An extensible block has 40 bytes: 18 of base and 22 of extension.
    EXPECT_EQ(22, ref.extraSize());
    EXPECT_FALSE(ref.isCompressed());

    // The mask is a little-endian 32-bit value at byte 20. 0x3F is stored as 3F 00 00 00 and 0x60F
    // as 0F 06 00 00, so putting back bytes 20 and 21 must restore the old block.
    ref.setChannelMask(0x60F);
    std::vector<BYTE> changed = blockOf(format.get());
    EXPECT_EQ(0x60Fu, getU32(changed, 20));
    changed[20] = block[20];
    changed[21] = block[21];
    EXPECT_EQ(block, changed) << "only the mask bytes change";
}

TEST(AudioFormatWaveFormat, OtherTagsKeepTheMaskBesideTheBlock)
{
    auto format = newFormat();
    std::vector<BYTE> block = waveBlock(WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16);
    ASSERT_EQ(S_OK, format->SetWaveFormat(block.data(), 18));
    AudioFormatRef ref(format.get());
    // A new format starts with mask 0x3, so the 0 shows that SetWaveFormat drops the earlier mask
    // instead of keeping it.
    EXPECT_EQ(0, ref.channelMask()) << "a block without a mask gives none";
    ref.setChannelMask(0x4);
    EXPECT_EQ(0x4, ref.channelMask());
    // An 18-byte PCM block has no field for a mask, so setting one must leave the bytes as they
    // were.
    EXPECT_EQ(block, blockOf(format.get()));
}

TEST(AudioFormatWaveFormat, SizeIsCheckedAndExtraBytesClampedToWhatWasGiven)
{
    auto format = newFormat();
    std::vector<BYTE> before = blockOf(format.get());
    std::vector<BYTE> big(200, 0);
    // The accepted sizes run from 18 to 180 bytes; these two calls are one step outside at each
    // end.
    EXPECT_EQ(E_INVALIDARG, format->SetWaveFormat(big.data(), 17));
    EXPECT_EQ(E_INVALIDARG, format->SetWaveFormat(big.data(), 181));
    EXPECT_EQ(E_POINTER, format->SetWaveFormat(nullptr, 18));
    EXPECT_EQ(before, blockOf(format.get()));

    // The block claims 22 extra bytes but 30 bytes are passed, which leaves 30 - 18 = 12. The
    // stored extra size must be rewritten to 12, or later readers would run past the stored block.
    // Byte 29 is the last one given and must survive.
    std::vector<BYTE> claimed = waveBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 22);
    claimed[29] = 0x77;
    ASSERT_EQ(S_OK, format->SetWaveFormat(claimed.data(), 30));
    AudioFormatRef ref(format.get());
    EXPECT_EQ(12, ref.extraSize());
    std::vector<BYTE> stored = blockOf(format.get());
    ASSERT_EQ(30u, stored.size());
    EXPECT_EQ(0x77, stored[29]);
    EXPECT_EQ(12, stored[16]);
}

// Four properties to set and the two fields that the format works out from them.
struct LayoutCase {
    const char* label;
    LONG tag;
    LONG channels;
    LONG rate;
    LONG bits;
    LONG blockAlign;
    LONG avgBytes;
};

void PrintTo(const LayoutCase& l, std::ostream* os) { *os << l.label; }

class DerivedLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DerivedLayoutTest, PutsRecomputeBlockAlignAndRate)
{
    const LayoutCase& c = GetParam();
    auto format = newFormat();
    AudioFormatRef ref(format.get());
    // The four puts come one after another, and each may recompute the derived fields from what is
    // set so far. The checks come after the last one, when the whole layout is in place.
    ref.setFormatTag(c.tag);
    ref.setChannels(c.channels);
    ref.setSampleRate(c.rate);
    ref.setBitsPerSample(c.bits);
    EXPECT_EQ(c.blockAlign, ref.blockAlign());
    EXPECT_EQ(c.avgBytes, ref.avgBytesPerSec());
    EXPECT_EQ(c.avgBytes * 8, ref.bitrate());
}

// Block align is the channels times the bits rounded up to whole bytes, and the rate is that times
// the sample rate. Float6 gives 6 * 4 = 24 and 24 * 48000 = 1152000. OddBits rounds 12 bits up to
// 2 bytes, so 2 * 2 = 4 and 4 * 44100 = 176400.
INSTANTIATE_TEST_SUITE_P(Layouts, DerivedLayoutTest,
                         ::testing::Values(LayoutCase{"Pcm8Mono", 1, 1, 8000, 8, 1, 8000},
                                           LayoutCase{"Pcm24Stereo", 1, 2, 96000, 24, 6, 576000},
                                           LayoutCase{"Float6", 3, 6, 48000, 32, 24, 1152000},
                                           LayoutCase{"Extensible", 0xFFFE, 8, 44100, 16, 16, 705600},
                                           LayoutCase{"ALaw", 6, 1, 8000, 8, 1, 8000},
                                           LayoutCase{"MuLaw", 7, 2, 8000, 8, 2, 16000},
                                           LayoutCase{"OddBits", 1, 2, 44100, 12, 4, 176400}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(AudioFormatProperties, CompressedFormatsKeepTheirValues)
{
    auto mp3 = newFormat(CLSID_MediaMpeg3Format);
    AudioFormatRef ref(mp3.get());
    ref.setBitsPerSample(16);
    ref.setChannels(1);
    // For a coded format, block align and byte rate are not products of bits and channels. The
    // 16000 is the default 128000 / 8, untouched by the puts above.
    EXPECT_EQ(1, ref.blockAlign());
    EXPECT_EQ(16000, ref.avgBytesPerSec());
    EXPECT_TRUE(ref.isCompressed());
    ref.setBitrate(96000);
    EXPECT_EQ(96000, ref.bitrate());
}

TEST(AudioFormatProperties, OutOfRangePutsFailAndChangeNothing)
{
    auto format = newFormat();
    std::vector<BYTE> before = blockOf(format.get());
    EXPECT_EQ(E_INVALIDARG, format->put_Channels(-1));
    // 0x10000 is the first value that does not fit the block's 16-bit field.
    EXPECT_EQ(E_INVALIDARG, format->put_Channels(0x10000));
    EXPECT_EQ(E_INVALIDARG, format->put_FormatTag(0x10000));
    EXPECT_EQ(E_INVALIDARG, format->put_SampleRate(-8000));
    EXPECT_EQ(E_INVALIDARG, format->put_BitsPerSample(-16));
    // The channel count alone would fit 16 bits, but 40000 * 2 bytes is 80000, above the 65535
    // that block align can hold.
    EXPECT_EQ(E_INVALIDARG, format->put_Channels(40000)) << "block align would overflow";
    EXPECT_EQ(E_INVALIDARG, format->put_Bitrate(64000)) << "PCM states its own rate";
    // One comparison after the whole series: a refused put that changed a derived field would show
    // here.
    EXPECT_EQ(before, blockOf(format.get()));
    EXPECT_EQ(E_POINTER, format->get_Channels(nullptr));
}

TEST(AudioFormatProperties, TagChangesMoveTheMaskInAndOutOfTheExtension)
{
    auto format = newFormat();
    AudioFormatRef ref(format.get());
    ref.setChannelMask(0x33);
    ref.setChannels(4);
    ref.setBitsPerSample(24);
    // Going to the extensible tag adds 22 bytes, and the mask kept beside the block moves into
    // bytes 20 to 23. The name then comes from the sub-format, so it still reads PCM.
    ref.setFormatTag(WAVE_FORMAT_EXTENSIBLE);
    std::vector<BYTE> ext = blockOf(format.get());
    ASSERT_EQ(40u, ext.size());
    EXPECT_EQ(0x33u, getU32(ext, 20));
    EXPECT_EQ(24, ext[18]) << "valid bits";
    EXPECT_EQ(1, ext[24]) << "PCM sub-format";
    EXPECT_EQ(toUtf8(ref.name().c_str()), "PCM");

    // Going back removes the extension, so the mask has to be saved outside the block before those
    // bytes go.
    ref.setFormatTag(WAVE_FORMAT_PCM);
    EXPECT_EQ(0, ref.extraSize());
    EXPECT_EQ(0x33, ref.channelMask());
}

TEST(AudioFormatCopies, CloneIsAnEqualIndependentObjectOfTheSameClass)
{
    auto mp3 = createMediaObject<IMediaMpeg3Format>(CLSID_MediaMpeg3Format, IID_IMediaMpeg3Format);
    ASSERT_EQ(S_OK, mp3->put_VariableBitrate(-1));
    ASSERT_EQ(S_OK, mp3->put_MaxBitrate(256000));
    ASSERT_EQ(S_OK, mp3->put_ChannelMask(0x4));

    ComPtr<IMediaAudioFormat> copy = AudioFormatRef(mp3.get()).clone();
    VARIANT_BOOL equal = VARIANT_FALSE;
    ASSERT_EQ(S_OK, mp3->IsEqual(copy.get(), &equal));
    EXPECT_EQ(VARIANT_TRUE, equal);
    // The clone is asked for the MPEG interface: a copy made as the general class would fail here
    // and lose the codec settings.
    auto copyMp3 = copy.as<IMediaMpeg3Format>(IID_IMediaMpeg3Format);
    ASSERT_TRUE(copyMp3);
    LONG v = 0;
    copyMp3->get_MaxBitrate(&v);
    EXPECT_EQ(256000, v);
    copyMp3->get_ChannelMask(&v);
    EXPECT_EQ(0x4, v);

    // A changed setting must make the two unequal although their wave blocks still match, and the
    // original must keep 256000.
    ASSERT_EQ(S_OK, copyMp3->put_MaxBitrate(192000));
    ASSERT_EQ(S_OK, mp3->IsEqual(copy.get(), &equal));
    EXPECT_EQ(VARIANT_FALSE, equal) << "settings take part";
    mp3->get_MaxBitrate(&v);
    EXPECT_EQ(256000, v);
    // The rate is set through the clone's shared interface this time, and the original must stay
    // at 44100.
    ASSERT_EQ(S_OK, copy->put_SampleRate(22050));
    mp3->get_SampleRate(&v);
    EXPECT_EQ(44100, v);
}

TEST(AudioFormatCopies, CopyFromAnotherClassTakesBlockAndMask)
{
    auto general = newFormat();
    auto aac = newFormat(CLSID_MediaAacFormat);
    ASSERT_EQ(S_OK, aac->put_ChannelMask(0x3));
    ASSERT_EQ(S_OK, general->CopyFrom(aac.get()));
    EXPECT_EQ(blockOf(aac.get()), blockOf(general.get()));
    AudioFormatRef ref(general.get());
    EXPECT_EQ(0x3, ref.channelMask());
    EXPECT_EQ(0xA106, ref.formatTag());
    VARIANT_BOOL equal = VARIANT_FALSE;
    // Equality here goes from the general format to the AAC one: with block and mask alike, the
    // difference in class does not count.
    ASSERT_EQ(S_OK, general->IsEqual(aac.get(), &equal));
    EXPECT_EQ(VARIANT_TRUE, equal);
    EXPECT_EQ(E_POINTER, general->CopyFrom(nullptr));
}

TEST(AudioFormatAac, ChannelMaskIsTakenOnlyWhenItFitsTheChannels)
{
    auto aac = newFormat(CLSID_MediaAacFormat);
    AudioFormatRef ref(aac.get());
    // With six channels a mask needs six speaker bits. 0x3F has six, 0x00010006 has three and 0
    // has none, so the last two leave the earlier mask in place.
    ref.setChannels(6);
    ref.setChannelMask(0x3F);
    EXPECT_EQ(0x3F, ref.channelMask());
    ref.setChannelMask(0x00010006);  // a word of an AAC block that is no 6-speaker mask
    EXPECT_EQ(0x3F, ref.channelMask());
    ref.setChannelMask(0);
    EXPECT_EQ(0x3F, ref.channelMask());

    ref.setChannels(1);
    ref.setChannelMask(0x3);
    // Mono is the exception to one bit per channel: the two bits of 0x3 are taken, while the three
    // of 0x7 are not.
    EXPECT_EQ(0x3, ref.channelMask()) << "mono as the front pair";
    ref.setChannelMask(0x7);
    EXPECT_EQ(0x3, ref.channelMask());
}

TEST(AudioFormatCodecSettings, InvalidSettingsAreRefused)
{
    auto mp3 = createMediaObject<IMediaMpeg3Format>(CLSID_MediaMpeg3Format, IID_IMediaMpeg3Format);
    EXPECT_EQ(E_INVALIDARG, mp3->put_Quality(10));
    EXPECT_EQ(E_INVALIDARG, mp3->put_Layer(4));
    EXPECT_EQ(E_INVALIDARG, mp3->put_MaxBitrate(-1));
    // The setting is a flag: the non-zero 5 is accepted and reads back as -1, the COM form of
    // true.
    EXPECT_EQ(S_OK, mp3->put_VariableBitrate(5));
    LONG v = 0;
    mp3->get_VariableBitrate(&v);
    EXPECT_EQ(-1, v);

    auto aac = createMediaObject<IMediaAacFormat>(CLSID_MediaAacFormat, IID_IMediaAacFormat);
    EXPECT_EQ(E_INVALIDARG, aac->put_MpegVersion(3));
    EXPECT_EQ(E_INVALIDARG, aac->put_OutputFormat(2));
    EXPECT_EQ(S_OK, aac->put_ObjectType(1)) << "the reading path passes the ADTS profile";

    auto ogg = createMediaObject<IMediaOggVorbisFormat>(CLSID_MediaOggVorbisFormat, IID_IMediaOggVorbisFormat);
    // The quality scale reaches slightly below zero, so a plain test for negative values would be
    // wrong.
    EXPECT_EQ(S_OK, ogg->put_Quality(-0.1f));
    EXPECT_EQ(E_INVALIDARG, ogg->put_Quality(1.5f));
    // NaN compares false with both limits, so it passes a check written as "below the minimum or
    // above the maximum". The range test has to be one that NaN fails.
    EXPECT_EQ(E_INVALIDARG, ogg->put_Quality(std::numeric_limits<float>::quiet_NaN()));
}

TEST(AudioFormatCompression, LinearPcmIsTheOnlyUncompressedCoding)
{
    // Uncompressed covers integer PCM, float, and an extensible block with a PCM sub-format. A-law
    // counts as compressed although it has a fixed 8 bits for each sample.
    const std::pair<std::vector<BYTE>, bool> cases[] = {
        {waveBlock(WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16), false},
        {waveBlock(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 352800, 8, 32), false},
        {extensibleBlock(2, 44100, 16, 16, 0x3), false},
        {waveBlock(WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8), true},
        {waveBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0), true},
    };
    // One object takes the blocks in turn, so the answer must follow the latest block and not the
    // one before.
    auto format = newFormat();
    for (const auto& [block, compressed] : cases) {
        ASSERT_EQ(S_OK, format->SetWaveFormat(block.data(), static_cast<LONG>(block.size())));
        EXPECT_EQ(compressed, AudioFormatRef(format.get()).isCompressed()) << "tag " << block[0];
    }
}

}  // namespace
