// The type library and the public header describe the same interfaces: every member of
// IAudioFile4 and IAudioFile4TagEditor sits in the library at the header's vtable slot, with
// the header's DISPID.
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
    struct Representation {
        std::ptrdiff_t pointer;
        std::ptrdiff_t adjustment;
    } representation;
    static_assert(sizeof(F) == sizeof(Representation));
    std::memcpy(&representation, &member, sizeof representation);
    return static_cast<int>((representation.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

struct Member {
    std::wstring name;
    INVOKEKIND kind;
    int slot;
    DISPID id;
    bool operator==(const Member&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Member& m)
{
    return out << std::string(m.name.begin(), m.name.end()) << " kind " << m.kind << " slot " << m.slot << " id 0x"
               << std::hex << m.id << std::dec;
}

// The vtable interface behind a dual interface's type information.
ITypeInfo* vtableInterface(ITypeInfo* info)
{
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    if (SUCCEEDED(info->GetRefTypeOfImplType(-1, &ref))) info->GetRefTypeInfo(ref, &vtable);
    return vtable;
}

// The members of an interface and of the interfaces it extends, down to IDispatch.
void collect(ITypeInfo* info, std::vector<Member>& out)
{
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    const bool base = attr->guid == IID_IDispatch || attr->guid == IID_IUnknown;
    const WORD functions = attr->cFuncs;
    const WORD implemented = attr->cImplTypes;
    info->ReleaseTypeAttr(attr);
    if (base) return;
    if (implemented > 0) {
        HREFTYPE ref = 0;
        ITypeInfo* parent = nullptr;
        ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(0, &ref));
        ASSERT_EQ(S_OK, info->GetRefTypeInfo(ref, &parent));
        collect(parent, out);
        parent->Release();
    }
    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(S_OK, info->GetFuncDesc(i, &desc));
        BSTR name = nullptr;
        info->GetDocumentation(desc->memid, &name, nullptr, nullptr, nullptr);
        out.push_back({name ? name : L"", desc->invkind, desc->oVft / static_cast<int>(sizeof(void*)), desc->memid});
        SysFreeString(name);
        info->ReleaseFuncDesc(desc);
    }
}

std::vector<Member> libraryMembers(REFGUID iid)
{
    std::vector<Member> members;
    ITypeInfo* info = nullptr;
    EXPECT_EQ(S_OK, orvi::com::ModuleTypeInfo(iid, &info));
    if (!info) return members;
    ITypeInfo* vtable = vtableInterface(info);
    EXPECT_TRUE(vtable);
    if (vtable) {
        collect(vtable, members);
        vtable->Release();
    }
    info->Release();
    return members;
}

}  // namespace

TEST(TypeLibrary, AudioFile4MembersSitAtTheHeadersSlotsWithItsDispids)
{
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
    EXPECT_EQ(libraryMembers(IID_IAudioFile4), header);
}

TEST(TypeLibrary, TagEditorMemberSitsAtTheHeadersSlotWithItsDispid)
{
    const std::vector<Member> header = {
        {L"ChangeExtraData", INVOKE_FUNC, slotOf(&IAudioFile4TagEditor::ChangeExtraData),
         DISPID_AUDIOFILE4TAGEDITOR_CHANGEEXTRADATA},
    };
    EXPECT_EQ(libraryMembers(IID_IAudioFile4TagEditor), header);
}

TEST(TypeLibrary, TheClassesAndTheEventsAreInTheLibrary)
{
    for (const GUID* guid : {&CLSID_AudioFile4, &CLSID_AudioFile4TagEditor, &DIID__IAudioFile4Events}) {
        ITypeInfo* info = nullptr;
        EXPECT_EQ(S_OK, orvi::com::ModuleTypeInfo(*guid, &info));
        if (info) info->Release();
    }
}
