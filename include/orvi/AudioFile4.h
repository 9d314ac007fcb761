// Everything a host needs: the COM runtime, the media object interfaces, the interfaces
// of CAudioFile4 and CAudioFile4TagEditor, and every class and interface identity.
#pragma once
#include <orvi/Com.h>
#include <orvi/Guids.h>
#include <orvi/Media.h>

// The generic media file interface; audio files answer its audio members.
struct IOrviVideoFileTemplate : IDispatch {
    // Numbering starts at 7 because IUnknown fills slots 0 to 2 and IDispatch 3 to 6. Compiled
    // hosts call by slot, so reordering, inserting or removing a function sends their calls to the
    // wrong one.
    virtual HRESULT get_Status(LONG* pVal) = 0;                                   // 7
    virtual HRESULT OpenFile(BSTR fileName) = 0;                                  // 8
    virtual HRESULT CreateVideoFile(BSTR fileName) = 0;                           // 9
    virtual HRESULT CloseFile() = 0;                                              // 10
    // By COM convention the caller keeps ownership of both arguments: it frees the name and clears
    // the VARIANT after the call, so an implementation must copy what it wants to keep.
    virtual HRESULT SetAdditionalParam(BSTR name, VARIANT value) = 0;             // 11
    // The result passes to the caller, who releases whatever it holds with VariantClear.
    virtual HRESULT GetAdditionalParam(BSTR name, VARIANT* value) = 0;            // 12
    // Media objects cross this interface as plain IUnknown. The caller owns the reference it
    // receives, asks it for the interface it needs through QueryInterface, and releases both.
    virtual HRESULT ReadVideo(IUnknown** pVal) = 0;                               // 13
    virtual HRESULT ReadAudio(double duration, IUnknown** pVal) = 0;              // 14
    virtual HRESULT ReadAudioSamples(LONG nSamples, IUnknown** pVal) = 0;         // 15
    virtual HRESULT ReadData(IUnknown** pVal) = 0;                                // 16
    // The buffer is only lent for the call; an implementation that holds on to it afterwards must
    // AddRef it.
    virtual HRESULT WriteVideo(IUnknown* buffer) = 0;                             // 17
    virtual HRESULT WriteAudio(IUnknown* buffer) = 0;                             // 18
    virtual HRESULT WriteData(IUnknown* buffer) = 0;                              // 19
    // VARIANT_TRUE is -1, not 1, so callers should compare the flag with zero.
    virtual HRESULT get_SeekEnabled(VARIANT_BOOL* pVal) = 0;                      // 20
    virtual HRESULT get_SeekMode(LONG* pVal) = 0;                                 // 21
    virtual HRESULT put_SeekMode(LONG newVal) = 0;                                // 22
    virtual HRESULT Seek(double nVal) = 0;                                        // 23
    virtual HRESULT SkipVideo(double nVal) = 0;                                   // 24
    virtual HRESULT SkipAudio(double nVal) = 0;                                   // 25
    virtual HRESULT SkipData(double nVal) = 0;                                    // 26
    virtual HRESULT get_CompressedVideo(VARIANT_BOOL* pVal) = 0;                  // 27
    virtual HRESULT put_CompressedVideo(VARIANT_BOOL newVal) = 0;                 // 28
    virtual HRESULT get_CompressedAudio(VARIANT_BOOL* pVal) = 0;                  // 29
    virtual HRESULT put_CompressedAudio(VARIANT_BOOL newVal) = 0;                 // 30
    virtual HRESULT get_CompressedData(VARIANT_BOOL* pVal) = 0;                   // 31
    virtual HRESULT put_CompressedData(VARIANT_BOOL newVal) = 0;                  // 32
    virtual HRESULT get_videoFormat(IUnknown** pVal) = 0;                         // 33
    virtual HRESULT put_videoFormat(IUnknown* newVal) = 0;                        // 34
    virtual HRESULT get_audioFormat(IUnknown** pVal) = 0;                         // 35
    virtual HRESULT put_audioFormat(IUnknown* newVal) = 0;                        // 36
    virtual HRESULT get_dataFormat(IUnknown** pVal) = 0;                          // 37
    virtual HRESULT put_dataFormat(IUnknown* newVal) = 0;                         // 38
    virtual HRESULT get_videoCurrentTime(double* pVal) = 0;                       // 39
    virtual HRESULT get_audioCurrentTime(double* pVal) = 0;                       // 40
    virtual HRESULT get_dataCurrentTime(double* pVal) = 0;                        // 41
    virtual HRESULT get_videoDuration(double* pVal) = 0;                          // 42
    virtual HRESULT get_audioDuration(double* pVal) = 0;                          // 43
    virtual HRESULT get_dataDuration(double* pVal) = 0;                           // 44
    virtual HRESULT get_videoTracksCount(LONG* pVal) = 0;                         // 45
    virtual HRESULT put_videoTracksCount(LONG newVal) = 0;                        // 46
    virtual HRESULT get_audioTracksCount(LONG* pVal) = 0;                         // 47
    virtual HRESULT put_audioTracksCount(LONG newVal) = 0;                        // 48
    virtual HRESULT get_dataTracksCount(LONG* pVal) = 0;                          // 49
    virtual HRESULT put_dataTracksCount(LONG newVal) = 0;                         // 50
    virtual HRESULT get_videoTrackNumber(LONG* pVal) = 0;                         // 51
    virtual HRESULT put_videoTrackNumber(LONG newVal) = 0;                        // 52
    virtual HRESULT get_audioTrackNumber(LONG* pVal) = 0;                         // 53
    virtual HRESULT put_audioTrackNumber(LONG newVal) = 0;                        // 54
    virtual HRESULT get_dataTrackNumber(LONG* pVal) = 0;                          // 55
    virtual HRESULT put_dataTrackNumber(LONG newVal) = 0;                         // 56
    virtual HRESULT get_availableVideoFormatsCount(LONG* pVal) = 0;               // 57
    virtual HRESULT get_availableVideoFormat(LONG index, IUnknown** pVal) = 0;    // 58
    virtual HRESULT get_availableAudioFormatsCount(LONG* pVal) = 0;               // 59
    virtual HRESULT get_availableAudioFormat(LONG index, IUnknown** pVal) = 0;    // 60
    virtual HRESULT get_availableDataFormatsCount(LONG* pVal) = 0;                // 61
    virtual HRESULT get_availableDataFormat(LONG index, IUnknown** pVal) = 0;     // 62
    virtual HRESULT get_VideoFrameTrasformFilter(IUnknown** pVal) = 0;            // 63
    virtual HRESULT get_ExtraData(IUnknown** pVal) = 0;                           // 64
    virtual HRESULT put_ExtraData(IUnknown* newVal) = 0;                          // 65
    virtual HRESULT get_ExtraDataEnabled(VARIANT_BOOL* pVal) = 0;                 // 66
    virtual HRESULT put_ExtraDataEnabled(VARIANT_BOOL newVal) = 0;                // 67
};

// These slots continue directly after the base interface, 67 + 1 = 68. Even a function appended to
// the end of IOrviVideoFileTemplate would therefore push get_FileType to 69 and break hosts built
// against 68.
struct IAudioFile4 : IOrviVideoFileTemplate {
    virtual HRESULT get_FileType(LONG* pVal) = 0;   // 68
    virtual HRESULT put_FileType(LONG newVal) = 0;  // 69
};

// Derives from IDispatch directly, so its one operation sits in slot 7, the slot that get_Status
// has in the file interface. A pointer to one must never be cast to the other; QueryInterface is
// the way across. The file is named in the call itself, so the interface has no open or close
// step.
struct IAudioFile4TagEditor : IDispatch {
    virtual HRESULT ChangeExtraData(BSTR fileName, IUnknown* newExtraData) = 0;  // 7
};

// DISPID of IAudioFile4TagEditor's one operation.
constexpr DISPID DISPID_AUDIOFILE4TAGEDITOR_CHANGEEXTRADATA = 1;

// DISPIDs of IAudioFile4.
constexpr DISPID DISPID_AUDIOFILE4_FIRST = 0x493E1;  // Status; each later operation adds 1
// Getter and setter of a property share one DISPID and are told apart by the Invoke flags.
// ExtraData fills slots 64 and 65 but takes a single id, so ExtraDataEnabled follows at 0x49413.
constexpr DISPID DISPID_AUDIOFILE4_EXTRADATA = 0x49412;
constexpr DISPID DISPID_AUDIOFILE4_EXTRADATAENABLED = 0x49413;
// Lies 0x4E22 above DISPID_AUDIOFILE4_FIRST, so it cannot be found by counting on from the base
// interface's ids, although its slots do follow on.
constexpr DISPID DISPID_AUDIOFILE4_FILETYPE = 0x4E203;

// File type codes: the value of FileType.
constexpr LONG FILETYPE_NONE = 0;
// These codes are separate from the wave format tags in Media.h: 8 is FILETYPE_FLAC here, while as
// a format tag 8 is WAVE_FORMAT_DTS.
constexpr LONG FILETYPE_RIFF = 1;
constexpr LONG FILETYPE_AIFF = 2;
constexpr LONG FILETYPE_MPEG = 3;
constexpr LONG FILETYPE_OGG = 4;
// One code covers both AC3 and DTS, so FileType alone cannot tell them apart; their wave format
// tags differ.
constexpr LONG FILETYPE_AC3_DTS = 5;
constexpr LONG FILETYPE_HEADERLESS = 6;
constexpr LONG FILETYPE_AMR = 7;
constexpr LONG FILETYPE_FLAC = 8;
constexpr LONG FILETYPE_ORVIF = 9;
constexpr LONG FILETYPE_QCELP = 10;

// Error HRESULTs of the component.
constexpr HRESULT ORVI_E_UNEXPECTED = static_cast<HRESULT>(0x80040300u);
// 0x8004 sets the failure bit and the interface-specific facility, whose codes have meaning only
// for the component that returns them. The cast is needed because the unsigned literal exceeds the
// range of a signed 32-bit HRESULT.
constexpr HRESULT ORVI_E_BUSY = static_cast<HRESULT>(0x80040301u);
constexpr HRESULT ORVI_E_MEMORY = static_cast<HRESULT>(0x80040302u);
constexpr HRESULT ORVI_E_FILEACCESS = static_cast<HRESULT>(0x80040303u);
constexpr HRESULT ORVI_E_FILEFORMAT = static_cast<HRESULT>(0x80040304u);
constexpr HRESULT ORVI_E_VIDEOFORMAT = static_cast<HRESULT>(0x80040305u);
constexpr HRESULT ORVI_E_AUDIOFORMAT = static_cast<HRESULT>(0x80040306u);
constexpr HRESULT ORVI_E_INVALIDOPERATION = static_cast<HRESULT>(0x80040307u);
// Not the same value as the system's E_INVALIDARG, which OrviGetFormatInfo returns for a negative
// index; a caller that handles bad arguments has to know both.
constexpr HRESULT ORVI_E_INVALIDARG = static_cast<HRESULT>(0x80040308u);
constexpr HRESULT ORVI_E_NOTINSTALLED = static_cast<HRESULT>(0x80040309u);

// A format that the component reads, as its format table lists it.
struct ORVI_FORMAT_INFO {
    // To list the table, raise the index until OrviGetFormatInfo stops returning S_OK. SUCCEEDED
    // is the wrong test, since S_FALSE passes it: with three formats, index 3 gives S_FALSE and
    // leaves the entry of index 2 in place.
    const char* Name;        // "WAVE", "MPEG audio", ...
    LONG FileType;           // the FileType of its files
    // Lower-case the file's extension, then compare it with whole space-separated items; a
    // substring search would find ".mp" inside ".mp3".
    const char* Extensions;  // lower case, dots included, space-separated; "" when only the content tells
    BOOL DetectedByContent;  // recognised by its content, whatever the file is called
};

// Server entry points of the component library (also found by the registry through dlopen).
extern "C" {
// The format at index 0, 1, ...: S_OK; S_FALSE past the last one (info untouched); E_POINTER;
// E_INVALIDARG for a negative index.
// The strings belong to the library.
HRESULT OrviGetFormatInfo(LONG index, ORVI_FORMAT_INFO* info);
// C linkage keeps the exported names unmangled, so a lookup by plain name after dlopen finds them.
// On success the caller owns the reference in *ppv.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// By the COM contract S_OK permits unloading and S_FALSE means that objects or locks are still
// alive; unloading then would leave their vtables pointing at unmapped code.
HRESULT DllCanUnloadNow();
// Registration and unregistration are a pair: a key added to one has to be handled in the other,
// or stale entries stay in the registry store.
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}
