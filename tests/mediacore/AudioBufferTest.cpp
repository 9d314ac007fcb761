/*
 * Checks the audio buffer object through its COM interface. Its bytes are a wave format block,
 * called the front block here, followed by the payload, and getters such as get_HeaderSize and
 * get_Channels are held against what those bytes say. The small helpers wrap getters that report
 * through an out pointer, so that a test can compare plain values. The tests then cover growth,
 * refused sizes, parsing of the front block, a payload that lies in the buffer's own memory,
 * copying and clearing.
 */
#include <numeric>

#include <gtest/gtest.h>

#include "mediacore/MediaObjects.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

ComPtr<IMediaAudioBuffer> newBuffer()
{
    return createMediaObject<IMediaAudioBuffer>(CLSID_MediaAudioBuffer, IID_IMediaAudioBuffer);
}

LONG longOf(IMediaAudioBuffer* b, HRESULT (STDMETHODCALLTYPE IMediaAudioBuffer::*getter)(LONG*))
{
    // An unlikely start value shows up a getter that returns S_OK without writing. The check does
    // not stop the test, so a failed getter gives this value back to the caller.
    LONG v = -12345;
    EXPECT_EQ(S_OK, (b->*getter)(&v));
    return v;
}

BYTE* bytesOf(IMediaAudioBuffer* b)
{
    // The pointer starts as non-null, so a null result proves that get_Buffer wrote it.
    BYTE* p = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(S_OK, b->get_Buffer(&p));
    return p;
}

std::vector<BYTE> contentOf(IMediaAudioBuffer* b)
{
    BYTE* p = bytesOf(b);
    LONG size = longOf(b, &IMediaAudioBuffer::get_DataSize);
    // A buffer without memory gives an empty vector, so no range is built from a null pointer.
    return p ? std::vector<BYTE>(p, p + size) : std::vector<BYTE>();
}

std::vector<BYTE> ramp(std::size_t n)
{
    std::vector<BYTE> v(n);
    // Values run 1, 2, ... 255, 0, 1 and so on, because BYTE wraps. Neighbouring bytes differ, so
    // data that moved by one position is noticed.
    std::iota(v.begin(), v.end(), BYTE{1});
    return v;
}

TEST(AudioBuffer, NewBufferIsEmpty)
{
    auto buffer = newBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(nullptr, bytesOf(buffer.get()));
    EXPECT_EQ(0, longOf(buffer.get(), &IMediaAudioBuffer::get_Capacity));
    EXPECT_EQ(0, longOf(buffer.get(), &IMediaAudioBuffer::get_DataSize));
    EXPECT_EQ(0, longOf(buffer.get(), &IMediaAudioBuffer::get_HeaderSize));
    EXPECT_EQ(0, longOf(buffer.get(), &IMediaAudioBuffer::get_FormatTag));
}

TEST(AudioBuffer, AllocateGrowsKeepsDataAndNeverShrinks)
{
    auto buffer = newBuffer();
    ASSERT_EQ(S_OK, buffer->Allocate(64));
    std::vector<BYTE> data = ramp(64);
    std::copy(data.begin(), data.end(), bytesOf(buffer.get()));
    ASSERT_EQ(S_OK, buffer->put_DataSize(64));

    // Growing may move the memory, so bytesOf is asked again after each Allocate instead of
    // keeping an old pointer.
    ASSERT_EQ(S_OK, buffer->Allocate(100000));
    EXPECT_EQ(100000, longOf(buffer.get(), &IMediaAudioBuffer::get_Capacity));
    EXPECT_EQ(data, contentOf(buffer.get()));

    BYTE* before = bytesOf(buffer.get());
    // A request below the capacity succeeds but keeps both the capacity and the address.
    ASSERT_EQ(S_OK, buffer->Allocate(10));
    EXPECT_EQ(100000, longOf(buffer.get(), &IMediaAudioBuffer::get_Capacity));
    EXPECT_EQ(before, bytesOf(buffer.get()));

    // The limit is the capacity: 100000 would fit and 100001 does not. Both refused calls leave
    // the data size at 64.
    EXPECT_EQ(E_INVALIDARG, buffer->put_DataSize(100001));
    EXPECT_EQ(E_INVALIDARG, buffer->put_DataSize(-1));
    EXPECT_EQ(64, longOf(buffer.get(), &IMediaAudioBuffer::get_DataSize));

    // Zero is the exception to not shrinking: it gives the memory up and sets the data size to 0.
    ASSERT_EQ(S_OK, buffer->Allocate(0));
    EXPECT_EQ(nullptr, bytesOf(buffer.get()));
    EXPECT_EQ(0, longOf(buffer.get(), &IMediaAudioBuffer::get_DataSize));
}

TEST(AudioBuffer, ImpossibleSizesFailWithoutChangingTheBuffer)
{
    auto buffer = newBuffer();
    ASSERT_EQ(S_OK, buffer->Allocate(32));
    ASSERT_EQ(S_OK, buffer->put_DataSize(20));
    EXPECT_EQ(E_INVALIDARG, buffer->Allocate(-1));
    EXPECT_EQ(E_OUTOFMEMORY, buffer->Allocate(0x7FFFFFFF));
    std::vector<BYTE> block = waveBlock(WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8);
    BYTE dummy = 0;
    // 18 + 0x7FFFFFF0 is 0x80000002, more than a LONG can hold. The payload is one real byte, so
    // the call has to fail before it reads any payload.
    EXPECT_EQ(E_OUTOFMEMORY, buffer->SetData(block.data(), 18, &dummy, 0x7FFFFFF0));
    EXPECT_EQ(E_INVALIDARG, buffer->SetData(block.data(), 18, &dummy, -1));
    // 17 bytes are one short of the smallest format block, which is 18 bytes with its extra-size
    // field.
    EXPECT_EQ(E_INVALIDARG, buffer->SetData(block.data(), 17, &dummy, 1));
    EXPECT_EQ(E_POINTER, buffer->SetData(block.data(), 18, nullptr, 4));
    // After six refused calls, the capacity and data size are still those set at the start.
    EXPECT_EQ(32, longOf(buffer.get(), &IMediaAudioBuffer::get_Capacity));
    EXPECT_EQ(20, longOf(buffer.get(), &IMediaAudioBuffer::get_DataSize));
}

// One front block with its payload size and the values expected back: the block bytes that are
// kept and the whole samples that the payload holds.
struct FrontCase {
    const char* label;
    std::vector<BYTE> block;
    LONG payload;
    LONG header;
    LONG samples;
};

// Lets a failing case print its label instead of a dump of the struct's bytes.
void PrintTo(const FrontCase& f, std::ostream* os) { *os << f.label; }

class AudioBufferFrontTest : public ::testing::TestWithParam<FrontCase> {};

TEST_P(AudioBufferFrontTest, HelpersReadTheFrontBlock)
{
    const FrontCase& c = GetParam();
    auto buffer = newBuffer();
    std::vector<BYTE> payload = ramp(c.payload);
    ASSERT_EQ(S_OK, buffer->SetData(c.block.data(), static_cast<LONG>(c.block.size()), payload.data(), c.payload));
    IMediaAudioBuffer* b = buffer.get();
    EXPECT_EQ(c.header, longOf(b, &IMediaAudioBuffer::get_HeaderSize));
    EXPECT_EQ(c.payload, longOf(b, &IMediaAudioBuffer::get_PayloadSize));
    EXPECT_EQ(c.header + c.payload, longOf(b, &IMediaAudioBuffer::get_DataSize));
    EXPECT_EQ(c.samples, longOf(b, &IMediaAudioBuffer::get_SampleCount));
    // The fields are little-endian. For the channels and the bits one byte is enough, since the
    // values in the table stay below 256.
    EXPECT_EQ(c.block[0] | c.block[1] << 8, longOf(b, &IMediaAudioBuffer::get_FormatTag));
    EXPECT_EQ(c.block[2], longOf(b, &IMediaAudioBuffer::get_Channels));
    EXPECT_EQ(static_cast<LONG>(getU32(c.block, 4)), longOf(b, &IMediaAudioBuffer::get_SampleRate));
    EXPECT_EQ(c.block[14], longOf(b, &IMediaAudioBuffer::get_BitsPerSample));
    std::vector<BYTE> content = contentOf(b);
    EXPECT_EQ(payload, std::vector<BYTE>(content.begin() + c.header, content.end()));
}

std::vector<BYTE> wholeBlockWithoutExtra()
{
    std::vector<BYTE> block = waveBlock(WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16);
    // The block states no extra bytes, so SetData has to keep 18 of the 180 bytes. If it went by
    // the size it was given, the 0xEE filler would turn up in the data and the header size would
    // be wrong.
    block.resize(WAVE_FORMAT_BLOCK_SIZE, 0xEE);  // a caller passing its whole 180-byte block
    return block;
}

// Samples are the payload divided by the block align: 400 / 4 = 100 for Pcm, and 360 / (6 channels
// * 3 bytes) = 20 for Extensible. The header is 18 plus the extra bytes, so 40 with 22 of them and
// 30 with 12. A compressed block gives no sample count, hence 0.
INSTANTIATE_TEST_SUITE_P(
    Blocks, AudioBufferFrontTest,
    ::testing::Values(FrontCase{"Pcm", waveBlock(WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16), 400, 18, 100},
                      FrontCase{"Extensible", extensibleBlock(6, 48000, 24, 24, 0x3F), 360, 40, 20},
                      FrontCase{"WholeBlockGiven", wholeBlockWithoutExtra(), 8, 18, 2},
                      FrontCase{"Compressed", waveBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 12), 417, 30, 0},
                      FrontCase{"NoPayload", waveBlock(WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16), 0, 18, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AudioBuffer, ShortDataHasNoFrontBlock)
{
    auto buffer = newBuffer();
    ASSERT_EQ(S_OK, buffer->Allocate(40));
    std::vector<BYTE> block = waveBlock(WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16);
    std::copy(block.begin(), block.end(), bytesOf(buffer.get()));
    // The memory holds a valid 18-byte block, but one byte of it lies past the data size. The
    // getters must go by the data size, so the 17 bytes count as payload.
    ASSERT_EQ(S_OK, buffer->put_DataSize(17));
    EXPECT_EQ(0, longOf(buffer.get(), &IMediaAudioBuffer::get_HeaderSize));
    EXPECT_EQ(17, longOf(buffer.get(), &IMediaAudioBuffer::get_PayloadSize));
    EXPECT_EQ(0, longOf(buffer.get(), &IMediaAudioBuffer::get_Channels));

    // A front block that claims more extra bytes than the data holds ends at the data.
    bytesOf(buffer.get())[16] = 100;
    // The block now claims 18 + 100 = 118 bytes against 30 stored, so the header is 30 and the
    // payload 0.
    ASSERT_EQ(S_OK, buffer->put_DataSize(30));
    EXPECT_EQ(30, longOf(buffer.get(), &IMediaAudioBuffer::get_HeaderSize));
    EXPECT_EQ(0, longOf(buffer.get(), &IMediaAudioBuffer::get_PayloadSize));
}

TEST(AudioBuffer, SetDataTakesAPayloadFromItsOwnBytes)
{
    std::vector<BYTE> block = waveBlock(WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8);
    std::vector<BYTE> payload = ramp(100);
    std::vector<BYTE> ext = extensibleBlock(1, 8000, 8, 8, 0x4);
    // With room 0 the capacity is exactly 18 + 100 = 118, so the 140 bytes needed next force new
    // memory. With 4096 the bytes stay where they are.
    for (LONG room : {0, 4096}) {  // moved while growing, and rewritten in place
        auto buffer = newBuffer();
        ASSERT_EQ(S_OK, buffer->SetData(block.data(), 18, payload.data(), 100));
        if (room) {
            ASSERT_EQ(S_OK, buffer->Allocate(room));
        }
        ASSERT_EQ(room ? room : 118, longOf(buffer.get(), &IMediaAudioBuffer::get_Capacity));
        // The payload pointer refers to the buffer's own memory. The header grows from 18 to 40
        // bytes, so the payload shifts up by 22 over itself: writing the new header first, or
        // copying forwards, would destroy bytes not yet moved. When the memory grows, the old
        // block must live until the payload is copied.
        ASSERT_EQ(S_OK, buffer->SetData(ext.data(), 40, bytesOf(buffer.get()) + 18, 100));
        std::vector<BYTE> content = contentOf(buffer.get());
        ASSERT_EQ(140u, content.size());
        EXPECT_EQ(ext, std::vector<BYTE>(content.begin(), content.begin() + 40));
        EXPECT_EQ(payload, std::vector<BYTE>(content.begin() + 40, content.end()));
    }
}

TEST(AudioBuffer, CopyFromTakesBytesAndStamps)
{
    auto source = newBuffer();
    std::vector<BYTE> block = waveBlock(WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16);
    std::vector<BYTE> payload = ramp(64);
    ASSERT_EQ(S_OK, source->SetData(block.data(), 18, payload.data(), 64));
    source->put_TimeStamp(1500.25);
    source->put_Duration(20.5);
    source->put_Discontinuity(1);
    source->put_SyncPoint(1);
    source->put_Marker(77);

    auto copy = newBuffer();
    ASSERT_EQ(S_OK, copy->CopyFrom(source.get()));
    EXPECT_EQ(contentOf(source.get()), contentOf(copy.get()));
    double d = 0;
    SHORT s = 0;
    copy->get_TimeStamp(&d);
    EXPECT_DOUBLE_EQ(1500.25, d);
    copy->get_Duration(&d);
    EXPECT_DOUBLE_EQ(20.5, d);
    copy->get_Discontinuity(&s);
    EXPECT_EQ(1, s);
    copy->get_SyncPoint(&s);
    EXPECT_EQ(1, s);
    EXPECT_EQ(77, longOf(copy.get(), &IMediaAudioBuffer::get_Marker));

    // Byte 20 is payload byte 2, after the 18-byte header. With shared memory the source would now
    // read 0 there instead of 3.
    bytesOf(copy.get())[20] = 0;
    EXPECT_EQ(payload[2], bytesOf(source.get())[20]) << "the copy has bytes of its own";
    // Copying from itself must succeed, which an implementation that clears the target first has
    // to allow for.
    EXPECT_EQ(S_OK, copy->CopyFrom(copy.get()));
    EXPECT_EQ(E_POINTER, copy->CopyFrom(nullptr));
}

TEST(AudioBuffer, ClearForgetsBytesAndStamps)
{
    auto buffer = newBuffer();
    std::vector<BYTE> block = waveBlock(WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8);
    // The block serves as its own payload too, which gives 36 bytes to forget.
    ASSERT_EQ(S_OK, buffer->SetData(block.data(), 18, block.data(), 18));
    buffer->put_TimeStamp(5);
    buffer->put_Discontinuity(1);
    buffer->put_Marker(3);
    ASSERT_EQ(S_OK, buffer->Clear());
    EXPECT_EQ(0, longOf(buffer.get(), &IMediaAudioBuffer::get_DataSize));
    EXPECT_EQ(nullptr, bytesOf(buffer.get()));
    EXPECT_EQ(0, longOf(buffer.get(), &IMediaAudioBuffer::get_Marker));
    // Both start at 1 so that the zeros below must come from the getters.
    double d = 1;
    SHORT s = 1;
    buffer->get_TimeStamp(&d);
    buffer->get_Discontinuity(&s);
    EXPECT_EQ(0, d);
    EXPECT_EQ(0, s);
}

}  // namespace
