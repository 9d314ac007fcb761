// The output format list of each file type code and the objects handed out for it.
#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

// Walks the object's list by index and gives each entry's format tag. The count starts at -1, so a
// call that leaves it unset gives an empty list. An entry without IMediaAudioFormat keeps its
// place as -1, so positions still line up with the expected rows.
std::vector<LONG> offeredTags(IAudioFile4* file)
{
    LONG count = -1;
    EXPECT_EQ(file->get_availableAudioFormatsCount(&count), S_OK);
    std::vector<LONG> tags;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> format;
        EXPECT_EQ(file->get_availableAudioFormat(i, format.put()), S_OK);
        auto general = format.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
        LONG tag = -1;
        if (general) general->get_FormatTag(&tag);
        tags.push_back(tag);
    }
    return tags;
}

TEST(OutputFormats, ListPerFileType)
{
    auto file = newAudioFile();
    EXPECT_TRUE(offeredTags(file.get()).empty()) << "a new object offers nothing";
    // In tags, -2 marks an entry whose tag is not compared. It still counts toward the size: file
    // type 3 must offer four entries, though only the first and the last are checked.
    struct Row {
        LONG fileType;
        std::vector<LONG> tags;
    };
    // The codec-specific objects of tags 85, 41222 and 26447 get no tag of their own, so
    // those entries read back as the class's default tag.
    const Row rows[] = {
        {1, {1, 6, 7, 17, 49, -2, 2}},
        {2, {1, 6, 7, 3017}},
        {3, {80, -2, -2, 2184}},
        {4, {-2}},
        {5, {146, 8}},
        {6, {}},
        {7, {310}},
        {8, {21845}},
        {9, {}},
        {10, {336}},
        {12, {}},
        {-1, {}},
    };
    for (const Row& row : rows) {
        // One object goes through all rows, so setting a type must replace the list of the type
        // before it.
        file->put_FileType(row.fileType);
        auto tags = offeredTags(file.get());
        ASSERT_EQ(tags.size(), row.tags.size()) << "file type " << row.fileType;
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (row.tags[i] != -2) {
                EXPECT_EQ(tags[i], row.tags[i]) << "file type " << row.fileType << " entry " << i;
            }
    }
}

TEST(OutputFormats, CodecSpecificObjects)
{
    auto file = newAudioFile();
    file->put_FileType(1);
    ComPtr<IUnknown> entry;
    ASSERT_EQ(file->get_availableAudioFormat(5, entry.put()), S_OK);
    auto mp3 = entry.as<IMediaMpeg3Format>(IID_IMediaMpeg3Format);
    ASSERT_TRUE(mp3) << "entry 5 of WAVE is an MPEG layer 3 format object";
    // Starts at a value that is not the expected one, so a getter that writes nothing fails the
    // check.
    LONG variable = 99;
    mp3->get_VariableBitrate(&variable);
    EXPECT_EQ(variable, 0);

    ComPtr<IUnknown> second;
    file->get_availableAudioFormat(5, second.put());
    // The first object is still held here, so its address cannot be reused for the second.
    EXPECT_NE(entry.get(), second.get()) << "every call makes a new object";

    file->put_FileType(3);
    ComPtr<IUnknown> aac;
    ASSERT_EQ(file->get_availableAudioFormat(2, aac.put()), S_OK);
    auto aacFormat = aac.as<IMediaAacFormat>(IID_IMediaAacFormat);
    ASSERT_TRUE(aacFormat);
    LONG objectType = 0;
    aacFormat->get_ObjectType(&objectType);
    EXPECT_EQ(objectType, 2);

    file->put_FileType(4);
    ComPtr<IUnknown> ogg;
    ASSERT_EQ(file->get_availableAudioFormat(0, ogg.put()), S_OK);
    EXPECT_TRUE(ogg.as<IMediaOggVorbisFormat>(IID_IMediaOggVorbisFormat));
}

TEST(OutputFormats, IndexOutOfRange)
{
    auto file = newAudioFile();
    for (LONG fileType : {6, 9, 1}) {
        file->put_FileType(fileType);
        LONG count = 0;
        file->get_availableAudioFormatsCount(&count);
        // The count is one past the last valid index; for a type with an empty list, such as 6,
        // that is index 0.
        for (LONG index : {count, LONG(-1)}) {
            // Starts non-null to show that the failing call clears it. A raw pointer is used
            // because a smart pointer would release this made-up address.
            IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
            EXPECT_EQ(file->get_availableAudioFormat(index, &out), E_INVALIDARG) << fileType << " " << index;
            EXPECT_EQ(out, nullptr);
        }
    }
}

TEST(OutputFormats, UnavailableClassGivesNull)
{
    auto file = newAudioFile();
    file->put_FileType(7);
    // Index 0 is valid for type 7, which lists one entry, so the null comes from the class that
    // cannot be created and not from the index.
    ClassOverride none(CLSID_MediaAudioFormat, nullptr);
    IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(file->get_availableAudioFormat(0, &out), S_OK);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace orvi::test
