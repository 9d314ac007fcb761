// The type libraries and the public header describe the same interfaces: every member of
// IAudioFile4 and IAudioFile4TagEditor sits in the library at the header's vtable slot, with
// the header's DISPID; every member of the media objects' interfaces sits in OrviMediaCore's
// library at the header's slot.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvi/AudioFile4.h>

#include "com/TypeLibrary.h"

namespace {

// The vtable slot of a virtual member function (the Itanium C++ ABI of mingw's g++ stores
// 1 + its byte offset in the vtable).
template <class F>
int slotOf(F member)
{
    // Under this ABI a pointer to a member function is two words. For a virtual function the first
    // holds the vtable offset plus one, and the second adjusts this and plays no part in the slot.
    struct Representation {
        std::ptrdiff_t pointer;
        std::ptrdiff_t adjustment;
    } representation;
    // Stops the build where member pointers have another size, since the copy below would then
    // read the wrong bytes.
    static_assert(sizeof(F) == sizeof(Representation));
    // The bytes are copied because the language offers no cast from a member pointer to an integer
    // or a struct.
    std::memcpy(&representation, &member, sizeof representation);
    // With 8-byte pointers a stored 57 gives (57 - 1) / 8 = 7, the first slot after the three of
    // IUnknown and the four of IDispatch. Dividing by the pointer size keeps the numbers the same
    // in 32-bit and 64-bit builds.
    return static_cast<int>((representation.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// One accessor or method as either side describes it. A property with a getter and a putter makes
// two of these, with the same name and DISPID but different kind and slot.
struct Member {
    std::wstring name;
    INVOKEKIND kind;
    int slot;
    DISPID id;
    // Compares all four fields, so a mismatch in any one of them fails the test.
    bool operator==(const Member&) const = default;
};

// gtest finds this operator through the type's namespace and uses it to print the lists when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Member& m)
{
    // The name is narrowed one character at a time, which is enough for the ASCII names used here.
    // The stream is set back to decimal at the end, or the slots of the next member would print in
    // hexadecimal.
    return out << std::string(m.name.begin(), m.name.end()) << " kind " << m.kind << " slot " << m.slot << " id 0x"
               << std::hex << m.id << std::dec;
}

// The vtable interface behind a dual interface's type information.
ITypeInfo* vtableInterface(ITypeInfo* info)
{
    // A dual interface is described twice, as a dispinterface and as a vtable interface, and only
    // the latter is walked here. The result is a new reference that the caller releases, or null
    // if there is no such partner.
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    // Index -1 is the type library's way to ask a dual interface for its other description. It
    // fails for an interface that is not dual, and vtable then stays null.
    if (SUCCEEDED(info->GetRefTypeOfImplType(-1, &ref))) info->GetRefTypeInfo(ref, &vtable);
    return vtable;
}

// The members of an interface and of the interfaces it extends, down to IDispatch.
void collect(ITypeInfo* info, std::vector<Member>& out)
{
    // The list comes back through out and not as a return value, because the ASSERT macros need a
    // void function.
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    // The walk stops at these two, so their own methods never enter the list and the expected
    // lists start with the interface's first member.
    const bool base = attr->guid == IID_IDispatch || attr->guid == IID_IUnknown;
    // The counts are copied because attr may not be used once it has been released.
    const WORD functions = attr->cFuncs;
    const WORD implemented = attr->cImplTypes;
    info->ReleaseTypeAttr(attr);
    if (base) return;
    // The parent's members go in before the interface's own, which gives vtable order. For the MP3
    // format that means the audio format members first, as withAudioFormat builds them.
    if (implemented > 0) {
        HREFTYPE ref = 0;
        ITypeInfo* parent = nullptr;
        // An interface has at most one parent in a type library, so index 0 is the only one to
        // follow.
        ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(0, &ref));
        ASSERT_EQ(S_OK, info->GetRefTypeInfo(ref, &parent));
        collect(parent, out);
        parent->Release();
    }
    // Functions are taken in the library's order. The expected lists are compared in order as
    // well, so they have to follow it.
    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(S_OK, info->GetFuncDesc(i, &desc));
        BSTR name = nullptr;
        // The name is looked up by DISPID, which a getter and its putter share. Both therefore
        // come back with the same name, and only invkind tells them apart.
        info->GetDocumentation(desc->memid, &name, nullptr, nullptr, nullptr);
        // oVft is a byte offset into the vtable, so it is divided by the pointer size to match
        // slotOf: 56 / 8 = 7. A missing name becomes an empty string, which matches no expected
        // entry.
        out.push_back({name ? name : L"", desc->invkind, desc->oVft / static_cast<int>(sizeof(void*)), desc->memid});
        SysFreeString(name);
        info->ReleaseFuncDesc(desc);
    }
}

// Takes a dual interface's type information, which stays the caller's to release. If the vtable
// side is missing, the EXPECT records a failure and the list is empty, so the caller's comparison
// fails too.
std::vector<Member> membersOf(ITypeInfo* info)
{
    std::vector<Member> members;
    ITypeInfo* vtable = vtableInterface(info);
    EXPECT_TRUE(vtable);
    if (vtable) {
        collect(vtable, members);
        vtable->Release();
    }
    return members;
}

// Looks the interface up through the component's own ModuleTypeInfo, not by loading a file as the
// media tests below do. A failed lookup gives an empty list instead of a crash.
std::vector<Member> libraryMembers(REFGUID iid)
{
    ITypeInfo* info = nullptr;
    EXPECT_EQ(S_OK, orvi::com::ModuleTypeInfo(iid, &info));
    if (!info) return {};
    std::vector<Member> members = membersOf(info);
    info->Release();
    return members;
}

// A member of a media interface, which the header gives no DISPID.
struct Slot {
    // With no DISPID in the header to compare against, mediaMembers checks instead that the
    // library's DISPIDs do not clash.
    std::wstring name;
    INVOKEKIND kind;
    int slot;
    bool operator==(const Slot&) const = default;
};

// Prints a slot for gtest's failure messages, as the operator for Member does, without a DISPID.
std::ostream& operator<<(std::ostream& out, const Slot& m)
{
    return out << std::string(m.name.begin(), m.name.end()) << " kind " << m.kind << " slot " << m.slot;
}

// OrviMediaCore.dll's library, loaded from the .tlb it stores.
ITypeLib* mediaCoreLibrary()
{
    // The library is loaded once, on the first call, and shared by the tests that need it. Its
    // reference is kept until the process ends, so callers must not release it.
    static ITypeLib* library = [] {
        ITypeLib* loaded = nullptr;
        // REGKIND_NONE loads the library without registering it, so the test leaves the machine's
        // registry alone. The result code is not kept: a failed load shows as a null pointer,
        // which the callers test for.
        LoadTypeLibEx(ORVI_MEDIACORE_TLB, REGKIND_NONE, &loaded);
        return loaded;
    }();
    return library;
}

// The members in the library, and whether their DISPIDs are distinct.
std::vector<Slot> mediaMembers(REFGUID iid, bool& distinctIds)
{
    // Drops the DISPIDs from the members after checking them. distinctIds is written only once the
    // interface has been found, so a caller that starts it at false sees a failed lookup as a
    // failure there too.
    std::vector<Slot> slots;
    ITypeLib* library = mediaCoreLibrary();
    EXPECT_TRUE(library);
    ITypeInfo* info = nullptr;
    if (library) EXPECT_EQ(S_OK, library->GetTypeInfoOfGuid(iid, &info));
    if (!info) return slots;
    const std::vector<Member> members = membersOf(info);
    info->Release();
    distinctIds = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
        slots.push_back({members[i].name, members[i].kind, members[i].slot});
        // Looks at each pair once, by comparing a member with those before it. Two members may
        // share a DISPID only under the same name, as a getter and its putter do.
        for (std::size_t j = 0; j < i; ++j)
            if (members[j].id == members[i].id && members[j].name != members[i].name) distinctIds = false;
    }
    return slots;
}

// GET(F, Layer) becomes Slot{L"Layer", INVOKE_PROPERTYGET, slotOf(&F::get_Layer)}. The name is
// written once, so the text and the member function can't drift apart, and a name the header lacks
// does not compile.
#define GET(I, name) Slot{L## #name, INVOKE_PROPERTYGET, slotOf(&I::get_##name)}
#define PUT(I, name) Slot{L## #name, INVOKE_PROPERTYPUT, slotOf(&I::put_##name)}
// Methods carry no prefix in the header, so the name is used as it stands.
#define FUNC(I, name) Slot{L## #name, INVOKE_FUNC, slotOf(&I::name)}

template <class I>
std::vector<Slot> audioFormatSlots()
{
    return {FUNC(I, CopyFrom), FUNC(I, Clone), FUNC(I, IsEqual), GET(I, Name), GET(I, BlockAlign), PUT(I, BlockAlign),
            GET(I, FormatTag), PUT(I, FormatTag), GET(I, SampleRate), PUT(I, SampleRate), GET(I, Bitrate),
            PUT(I, Bitrate), GET(I, Channels), PUT(I, Channels), GET(I, BitsPerSample), PUT(I, BitsPerSample),
            GET(I, AvgBytesPerSec), GET(I, ExtraSize), GET(I, IsCompressed), GET(I, ChannelMask), PUT(I, ChannelMask),
            GET(I, WaveFormatSize), FUNC(I, GetWaveFormat), FUNC(I, SetWaveFormat)};
}

template <class I>
std::vector<Slot> withAudioFormat(std::vector<Slot> own)
{
    // The common members come first because collect lists a parent before the interface that
    // extends it.
    std::vector<Slot> all = audioFormatSlots<I>();
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

}  // namespace

TEST(TypeLibrary, AudioFile4MembersSitAtTheHeadersSlotsWithItsDispids)
{
    // Written out by hand so that the expected values do not depend on the library. The order
    // counts, so a new member belongs where the library lists it. Names have to match the library
    // letter for letter, odd spellings such as VideoFrameTrasformFilter included. DISPIDs run from
    // the first one by property and not by slot: both SeekMode entries use offset 14, and Seek
    // follows with 15. ExtraData, ExtraDataEnabled and FileType have constants of their own.
    const std::vector<Member> header = {
        {L"Status", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_Status), DISPID_AUDIOFILE4_FIRST + 0},
        {L"OpenFile", INVOKE_FUNC, slotOf(&IAudioFile4::OpenFile), DISPID_AUDIOFILE4_FIRST + 1},
        {L"CreateVideoFile", INVOKE_FUNC, slotOf(&IAudioFile4::CreateVideoFile), DISPID_AUDIOFILE4_FIRST + 2},
        {L"CloseFile", INVOKE_FUNC, slotOf(&IAudioFile4::CloseFile), DISPID_AUDIOFILE4_FIRST + 3},
        {L"SetAdditionalParam", INVOKE_FUNC, slotOf(&IAudioFile4::SetAdditionalParam), DISPID_AUDIOFILE4_FIRST + 4},
        {L"GetAdditionalParam", INVOKE_FUNC, slotOf(&IAudioFile4::GetAdditionalParam), DISPID_AUDIOFILE4_FIRST + 5},
        {L"ReadVideo", INVOKE_FUNC, slotOf(&IAudioFile4::ReadVideo), DISPID_AUDIOFILE4_FIRST + 6},
        {L"ReadAudio", INVOKE_FUNC, slotOf(&IAudioFile4::ReadAudio), DISPID_AUDIOFILE4_FIRST + 7},
        {L"ReadAudioSamples", INVOKE_FUNC, slotOf(&IAudioFile4::ReadAudioSamples), DISPID_AUDIOFILE4_FIRST + 8},
        {L"ReadData", INVOKE_FUNC, slotOf(&IAudioFile4::ReadData), DISPID_AUDIOFILE4_FIRST + 9},
        {L"WriteVideo", INVOKE_FUNC, slotOf(&IAudioFile4::WriteVideo), DISPID_AUDIOFILE4_FIRST + 10},
        {L"WriteAudio", INVOKE_FUNC, slotOf(&IAudioFile4::WriteAudio), DISPID_AUDIOFILE4_FIRST + 11},
        {L"WriteData", INVOKE_FUNC, slotOf(&IAudioFile4::WriteData), DISPID_AUDIOFILE4_FIRST + 12},
        {L"SeekEnabled", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_SeekEnabled), DISPID_AUDIOFILE4_FIRST + 13},
        {L"SeekMode", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_SeekMode), DISPID_AUDIOFILE4_FIRST + 14},
        {L"SeekMode", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_SeekMode), DISPID_AUDIOFILE4_FIRST + 14},
        {L"Seek", INVOKE_FUNC, slotOf(&IAudioFile4::Seek), DISPID_AUDIOFILE4_FIRST + 15},
        {L"SkipVideo", INVOKE_FUNC, slotOf(&IAudioFile4::SkipVideo), DISPID_AUDIOFILE4_FIRST + 16},
        {L"SkipAudio", INVOKE_FUNC, slotOf(&IAudioFile4::SkipAudio), DISPID_AUDIOFILE4_FIRST + 17},
        {L"SkipData", INVOKE_FUNC, slotOf(&IAudioFile4::SkipData), DISPID_AUDIOFILE4_FIRST + 18},
        {L"CompressedVideo", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_CompressedVideo), DISPID_AUDIOFILE4_FIRST + 19},
        {L"CompressedVideo", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_CompressedVideo), DISPID_AUDIOFILE4_FIRST + 19},
        {L"CompressedAudio", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_CompressedAudio), DISPID_AUDIOFILE4_FIRST + 20},
        {L"CompressedAudio", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_CompressedAudio), DISPID_AUDIOFILE4_FIRST + 20},
        {L"CompressedData", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_CompressedData), DISPID_AUDIOFILE4_FIRST + 21},
        {L"CompressedData", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_CompressedData), DISPID_AUDIOFILE4_FIRST + 21},
        {L"videoFormat", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_videoFormat), DISPID_AUDIOFILE4_FIRST + 22},
        {L"videoFormat", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_videoFormat), DISPID_AUDIOFILE4_FIRST + 22},
        {L"audioFormat", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_audioFormat), DISPID_AUDIOFILE4_FIRST + 23},
        {L"audioFormat", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_audioFormat), DISPID_AUDIOFILE4_FIRST + 23},
        {L"dataFormat", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_dataFormat), DISPID_AUDIOFILE4_FIRST + 24},
        {L"dataFormat", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_dataFormat), DISPID_AUDIOFILE4_FIRST + 24},
        {L"videoCurrentTime", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_videoCurrentTime), DISPID_AUDIOFILE4_FIRST + 25},
        {L"audioCurrentTime", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_audioCurrentTime), DISPID_AUDIOFILE4_FIRST + 26},
        {L"dataCurrentTime", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_dataCurrentTime), DISPID_AUDIOFILE4_FIRST + 27},
        {L"videoDuration", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_videoDuration), DISPID_AUDIOFILE4_FIRST + 28},
        {L"audioDuration", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_audioDuration), DISPID_AUDIOFILE4_FIRST + 29},
        {L"dataDuration", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_dataDuration), DISPID_AUDIOFILE4_FIRST + 30},
        {L"videoTracksCount", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_videoTracksCount), DISPID_AUDIOFILE4_FIRST + 31},
        {L"videoTracksCount", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_videoTracksCount), DISPID_AUDIOFILE4_FIRST + 31},
        {L"audioTracksCount", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_audioTracksCount), DISPID_AUDIOFILE4_FIRST + 32},
        {L"audioTracksCount", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_audioTracksCount), DISPID_AUDIOFILE4_FIRST + 32},
        {L"dataTracksCount", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_dataTracksCount), DISPID_AUDIOFILE4_FIRST + 33},
        {L"dataTracksCount", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_dataTracksCount), DISPID_AUDIOFILE4_FIRST + 33},
        {L"videoTrackNumber", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_videoTrackNumber), DISPID_AUDIOFILE4_FIRST + 34},
        {L"videoTrackNumber", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_videoTrackNumber), DISPID_AUDIOFILE4_FIRST + 34},
        {L"audioTrackNumber", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_audioTrackNumber), DISPID_AUDIOFILE4_FIRST + 35},
        {L"audioTrackNumber", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_audioTrackNumber), DISPID_AUDIOFILE4_FIRST + 35},
        {L"dataTrackNumber", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_dataTrackNumber), DISPID_AUDIOFILE4_FIRST + 36},
        {L"dataTrackNumber", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_dataTrackNumber), DISPID_AUDIOFILE4_FIRST + 36},
        {L"availableVideoFormatsCount", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_availableVideoFormatsCount), DISPID_AUDIOFILE4_FIRST + 37},
        {L"availableVideoFormat", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_availableVideoFormat), DISPID_AUDIOFILE4_FIRST + 38},
        {L"availableAudioFormatsCount", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_availableAudioFormatsCount), DISPID_AUDIOFILE4_FIRST + 39},
        {L"availableAudioFormat", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_availableAudioFormat), DISPID_AUDIOFILE4_FIRST + 40},
        {L"availableDataFormatsCount", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_availableDataFormatsCount), DISPID_AUDIOFILE4_FIRST + 41},
        {L"availableDataFormat", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_availableDataFormat), DISPID_AUDIOFILE4_FIRST + 42},
        {L"VideoFrameTrasformFilter", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_VideoFrameTrasformFilter), DISPID_AUDIOFILE4_FIRST + 43},
        {L"ExtraData", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_ExtraData), DISPID_AUDIOFILE4_EXTRADATA},
        {L"ExtraData", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_ExtraData), DISPID_AUDIOFILE4_EXTRADATA},
        {L"ExtraDataEnabled", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_ExtraDataEnabled), DISPID_AUDIOFILE4_EXTRADATAENABLED},
        {L"ExtraDataEnabled", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_ExtraDataEnabled), DISPID_AUDIOFILE4_EXTRADATAENABLED},
        {L"FileType", INVOKE_PROPERTYGET, slotOf(&IAudioFile4::get_FileType), DISPID_AUDIOFILE4_FILETYPE},
        {L"FileType", INVOKE_PROPERTYPUT, slotOf(&IAudioFile4::put_FileType), DISPID_AUDIOFILE4_FILETYPE},
    };
    // Comparing whole vectors also checks the count, so a member present on one side only fails
    // the test.
    EXPECT_EQ(libraryMembers(IID_IAudioFile4), header);
}

TEST(TypeLibrary, TagEditorMemberSitsAtTheHeadersSlotWithItsDispid)
{
    // A single entry is enough to pin the whole interface: a second method in the library would
    // make the lists differ in length.
    const std::vector<Member> header = {
        {L"ChangeExtraData", INVOKE_FUNC, slotOf(&IAudioFile4TagEditor::ChangeExtraData),
         DISPID_AUDIOFILE4TAGEDITOR_CHANGEEXTRADATA},
    };
    EXPECT_EQ(libraryMembers(IID_IAudioFile4TagEditor), header);
}

TEST(TypeLibrary, TheClassesAndTheEventsAreInTheLibrary)
{
    // Only the presence of these types is checked. The two classes and the event interface have no
    // header vtable here to compare with.
    for (const GUID* guid : {&CLSID_AudioFile4, &CLSID_AudioFile4TagEditor, &DIID__IAudioFile4Events}) {
        ITypeInfo* info = nullptr;
        EXPECT_EQ(S_OK, orvi::com::ModuleTypeInfo(*guid, &info));
        // The lookup hands out a reference even though nothing is read from it, so it is given
        // back.
        if (info) info->Release();
    }
}

TEST(TypeLibrary, MediaObjectMembersSitAtTheHeadersSlots)
{
    using F = IMediaMpeg3Format;
    using A = IMediaAacFormat;
    using V = IMediaOggVorbisFormat;
    using B = IMediaAudioBuffer;
    using K = IMediaAudioClock;
    using C = IMediaAudioConverter;
    using E = IExtraData;
    // Each interface is paired with its members in vtable order, not grouped by property: in the
    // audio buffer, the SyncPoint putter comes after both TimeStamp accessors. The three
    // compressed formats list only what they add, and withAudioFormat puts the common part in
    // front. The converter's Reserved members take up real slots: counting from 7, the thirteen
    // members before it put Reserved20 at slot 20, and leaving one out would move GetInputFormat
    // and all that follows.
    const std::pair<const GUID*, std::vector<Slot>> interfaces[] = {
        {&IID_IMediaAudioFormat, audioFormatSlots<IMediaAudioFormat>()},
        {&IID_IMediaMpeg3Format,
         withAudioFormat<F>({GET(F, Layer), PUT(F, Layer), GET(F, Mode), PUT(F, Mode), GET(F, Quality), PUT(F, Quality),
                             GET(F, MaxBitrate), PUT(F, MaxBitrate), GET(F, VbrQuality), PUT(F, VbrQuality),
                             GET(F, AverageBitrate), PUT(F, AverageBitrate), GET(F, Crc), PUT(F, Crc),
                             GET(F, Original), PUT(F, Original), GET(F, Copyright), PUT(F, Copyright),
                             GET(F, VariableBitrate), PUT(F, VariableBitrate)})},
        {&IID_IMediaAacFormat,
         withAudioFormat<A>({GET(A, MpegVersion), PUT(A, MpegVersion), GET(A, UseTns), PUT(A, UseTns), GET(A, UseLtp),
                             PUT(A, UseLtp), GET(A, OutputFormat), PUT(A, OutputFormat), GET(A, ObjectType),
                             PUT(A, ObjectType)})},
        {&IID_IMediaOggVorbisFormat,
         withAudioFormat<V>({GET(V, Quality), PUT(V, Quality), GET(V, MinBitrate), PUT(V, MinBitrate),
                             GET(V, MaxBitrate), PUT(V, MaxBitrate), GET(V, ManagedBitrate), PUT(V, ManagedBitrate)})},
        {&IID_IMediaAudioBuffer,
         {GET(B, Capacity), FUNC(B, Clear), FUNC(B, Allocate), GET(B, Buffer), GET(B, HeaderSize), GET(B, DataSize),
          PUT(B, DataSize), GET(B, Discontinuity), PUT(B, Discontinuity), GET(B, SyncPoint), GET(B, TimeStamp),
          PUT(B, TimeStamp), PUT(B, SyncPoint), GET(B, Duration), PUT(B, Duration), GET(B, SampleCount),
          GET(B, FormatTag), GET(B, SampleRate), GET(B, Channels), GET(B, BitsPerSample), GET(B, PayloadSize),
          FUNC(B, SetData), FUNC(B, CopyFrom), GET(B, Marker), PUT(B, Marker)}},
        {&IID_IMediaAudioClock,
         {GET(K, InputBytes), GET(K, OutputBytes), GET(K, Time), GET(K, SampleCount), GET(K, SampleRate),
          GET(K, Marker)}},
        {&IID_IMediaAudioConverter,
         {FUNC(C, Reset), FUNC(C, Drain), FUNC(C, Convert), FUNC(C, SetOutputFormat), GET(C, OutputSampleRate),
          GET(C, OutputChannels), GET(C, OutputBitsPerSample), GET(C, OutputChannelMask), GET(C, Mode),
          GET(C, DecoderDelay), GET(C, EncoderDelay), GET(C, FrameSize), GET(C, LastError), FUNC(C, Reserved20),
          FUNC(C, Reserved21), FUNC(C, Reserved22), FUNC(C, Reserved23), FUNC(C, Reserved24), FUNC(C, Reserved25),
          FUNC(C, Reserved26), FUNC(C, GetInputFormat), FUNC(C, SetInputFormat), FUNC(C, GetClock),
          FUNC(C, GetAdditionalParam), FUNC(C, SetAdditionalParam)}},
        {&IID_IExtraData,
         {GET(E, Album), PUT(E, Album), GET(E, Artist), PUT(E, Artist), GET(E, Comment), PUT(E, Comment),
          GET(E, Copyright), PUT(E, Copyright), GET(E, Title), PUT(E, Title), GET(E, Year), PUT(E, Year), GET(E, URL),
          PUT(E, URL), GET(E, TrackNumber), PUT(E, TrackNumber), GET(E, EncodedBy), PUT(E, EncodedBy),
          GET(E, Composer), PUT(E, Composer), GET(E, Genre), PUT(E, Genre), GET(E, OriginalArtist),
          PUT(E, OriginalArtist), GET(E, Picture), PUT(E, Picture), GET(E, TagsCount), FUNC(E, GetTag),
          FUNC(E, SetTag), FUNC(E, Clear), GET(E, MarkersCount), FUNC(E, GetMarker), FUNC(E, SetMarker)}},
    };
    for (const auto& [iid, header] : interfaces) {
        // Starts at false for every interface, so that a result from the previous round can't hide
        // a failed lookup.
        bool distinctIds = false;
        // This call also fills distinctIds, so it has to come before the check below. The first
        // member is printed as a hint to the interface, because a GUID would say little; none of
        // the lists is empty, so front() is valid.
        EXPECT_EQ(mediaMembers(*iid, distinctIds), header) << header.front();
        EXPECT_TRUE(distinctIds) << "two members of one interface share a DISPID: " << header.front();
    }
}

TEST(TypeLibrary, MediaCoreLibraryHasItsLibidAndClasses)
{
    ITypeLib* library = mediaCoreLibrary();
    // ASSERT and not EXPECT, since the calls below go through this pointer.
    ASSERT_TRUE(library);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, library->GetLibAttr(&attr));
    EXPECT_EQ(attr->guid, LIBID_OrviMediaCore);
    // The attributes belong to the library and go back through its own release function, after the
    // last use of attr. The library itself is not released, because mediaCoreLibrary shares it
    // with the other test.
    library->ReleaseTLibAttr(attr);
    // These are the classes, while the test above covers the interfaces. For a class it is enough
    // that the library has type information under its CLSID.
    for (const GUID* clsid : {&CLSID_MediaAudioFormat, &CLSID_MediaMpeg3Format, &CLSID_MediaAacFormat,
                              &CLSID_MediaOggVorbisFormat, &CLSID_MediaAudioBuffer, &CLSID_MediaAudioConverter,
                              &CLSID_ExtraData}) {
        ITypeInfo* info = nullptr;
        EXPECT_EQ(S_OK, library->GetTypeInfoOfGuid(*clsid, &info));
        if (info) info->Release();
    }
}
