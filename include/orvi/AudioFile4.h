// Everything a host needs: the COM runtime, the media object interfaces, the interfaces
// of CAudioFile4 and CAudioFile4TagEditor, and every class and interface identity.
#pragma once
#include <orvi/Com.h>
#include <orvi/Guids.h>
#include <orvi/Media.h>

// The generic media file interface; audio files answer its audio members.
struct IOrviVideoFileTemplate : IDispatch {
    // The trailing numbers are vtable slots. IUnknown takes 0 to 2 and IDispatch 3 to 6, so the
    // first method here is 7. Hosts compiled against this header call by slot, so inserting,
    // removing or reordering a method makes them call the wrong function without any compile
    // error.
    virtual HRESULT STDMETHODCALLTYPE get_Status(LONG* pVal) = 0;                                   // 7
    // A BSTR passed in stays the caller's under COM rules: the implementation copies what it wants
    // to keep, and the caller frees the string after the call.
    virtual HRESULT STDMETHODCALLTYPE OpenFile(BSTR fileName) = 0;                                  // 8
    virtual HRESULT STDMETHODCALLTYPE CreateVideoFile(BSTR fileName) = 0;                           // 9
    virtual HRESULT STDMETHODCALLTYPE CloseFile() = 0;                                              // 10
    // The VARIANT comes by value, but a string or object inside it is still the caller's. The
    // implementation must not clear it, and uses VariantCopy if it keeps the value.
    virtual HRESULT STDMETHODCALLTYPE SetAdditionalParam(BSTR name, VARIANT value) = 0;             // 11
    virtual HRESULT STDMETHODCALLTYPE GetAdditionalParam(BSTR name, VARIANT* value) = 0;            // 12
    virtual HRESULT STDMETHODCALLTYPE ReadVideo(IUnknown** pVal) = 0;                               // 13
    // The result is a plain IUnknown, so the caller queries it for the interface it needs and
    // releases both pointers. Casting the pointer directly would bypass QueryInterface, which may
    // return a different address.
    virtual HRESULT STDMETHODCALLTYPE ReadAudio(double duration, IUnknown** pVal) = 0;              // 14
    virtual HRESULT STDMETHODCALLTYPE ReadAudioSamples(LONG nSamples, IUnknown** pVal) = 0;         // 15
    virtual HRESULT STDMETHODCALLTYPE ReadData(IUnknown** pVal) = 0;                                // 16
    virtual HRESULT STDMETHODCALLTYPE WriteVideo(IUnknown* buffer) = 0;                             // 17
    virtual HRESULT STDMETHODCALLTYPE WriteAudio(IUnknown* buffer) = 0;                             // 18
    virtual HRESULT STDMETHODCALLTYPE WriteData(IUnknown* buffer) = 0;                              // 19
    // VARIANT_BOOL is a 16-bit type whose true is -1, not 1. Test it against VARIANT_FALSE, since
    // a comparison with C++ true (1) fails for a proper true value.
    virtual HRESULT STDMETHODCALLTYPE get_SeekEnabled(VARIANT_BOOL* pVal) = 0;                      // 20
    virtual HRESULT STDMETHODCALLTYPE get_SeekMode(LONG* pVal) = 0;                                 // 21
    virtual HRESULT STDMETHODCALLTYPE put_SeekMode(LONG newVal) = 0;                                // 22
    virtual HRESULT STDMETHODCALLTYPE Seek(double nVal) = 0;                                        // 23
    virtual HRESULT STDMETHODCALLTYPE SkipVideo(double nVal) = 0;                                   // 24
    virtual HRESULT STDMETHODCALLTYPE SkipAudio(double nVal) = 0;                                   // 25
    virtual HRESULT STDMETHODCALLTYPE SkipData(double nVal) = 0;                                    // 26
    virtual HRESULT STDMETHODCALLTYPE get_CompressedVideo(VARIANT_BOOL* pVal) = 0;                  // 27
    virtual HRESULT STDMETHODCALLTYPE put_CompressedVideo(VARIANT_BOOL newVal) = 0;                 // 28
    virtual HRESULT STDMETHODCALLTYPE get_CompressedAudio(VARIANT_BOOL* pVal) = 0;                  // 29
    virtual HRESULT STDMETHODCALLTYPE put_CompressedAudio(VARIANT_BOOL newVal) = 0;                 // 30
    virtual HRESULT STDMETHODCALLTYPE get_CompressedData(VARIANT_BOOL* pVal) = 0;                   // 31
    virtual HRESULT STDMETHODCALLTYPE put_CompressedData(VARIANT_BOOL newVal) = 0;                  // 32
    virtual HRESULT STDMETHODCALLTYPE get_videoFormat(IUnknown** pVal) = 0;                         // 33
    virtual HRESULT STDMETHODCALLTYPE put_videoFormat(IUnknown* newVal) = 0;                        // 34
    virtual HRESULT STDMETHODCALLTYPE get_audioFormat(IUnknown** pVal) = 0;                         // 35
    // The reference is only lent for the call: an implementation that keeps the format object must
    // AddRef it, or the pointer dangles once the caller releases its own.
    virtual HRESULT STDMETHODCALLTYPE put_audioFormat(IUnknown* newVal) = 0;                        // 36
    virtual HRESULT STDMETHODCALLTYPE get_dataFormat(IUnknown** pVal) = 0;                          // 37
    virtual HRESULT STDMETHODCALLTYPE put_dataFormat(IUnknown* newVal) = 0;                         // 38
    virtual HRESULT STDMETHODCALLTYPE get_videoCurrentTime(double* pVal) = 0;                       // 39
    virtual HRESULT STDMETHODCALLTYPE get_audioCurrentTime(double* pVal) = 0;                       // 40
    virtual HRESULT STDMETHODCALLTYPE get_dataCurrentTime(double* pVal) = 0;                        // 41
    virtual HRESULT STDMETHODCALLTYPE get_videoDuration(double* pVal) = 0;                          // 42
    virtual HRESULT STDMETHODCALLTYPE get_audioDuration(double* pVal) = 0;                          // 43
    virtual HRESULT STDMETHODCALLTYPE get_dataDuration(double* pVal) = 0;                           // 44
    virtual HRESULT STDMETHODCALLTYPE get_videoTracksCount(LONG* pVal) = 0;                         // 45
    virtual HRESULT STDMETHODCALLTYPE put_videoTracksCount(LONG newVal) = 0;                        // 46
    virtual HRESULT STDMETHODCALLTYPE get_audioTracksCount(LONG* pVal) = 0;                         // 47
    virtual HRESULT STDMETHODCALLTYPE put_audioTracksCount(LONG newVal) = 0;                        // 48
    virtual HRESULT STDMETHODCALLTYPE get_dataTracksCount(LONG* pVal) = 0;                          // 49
    virtual HRESULT STDMETHODCALLTYPE put_dataTracksCount(LONG newVal) = 0;                         // 50
    virtual HRESULT STDMETHODCALLTYPE get_videoTrackNumber(LONG* pVal) = 0;                         // 51
    virtual HRESULT STDMETHODCALLTYPE put_videoTrackNumber(LONG newVal) = 0;                        // 52
    virtual HRESULT STDMETHODCALLTYPE get_audioTrackNumber(LONG* pVal) = 0;                         // 53
    virtual HRESULT STDMETHODCALLTYPE put_audioTrackNumber(LONG newVal) = 0;                        // 54
    virtual HRESULT STDMETHODCALLTYPE get_dataTrackNumber(LONG* pVal) = 0;                          // 55
    virtual HRESULT STDMETHODCALLTYPE put_dataTrackNumber(LONG newVal) = 0;                         // 56
    virtual HRESULT STDMETHODCALLTYPE get_availableVideoFormatsCount(LONG* pVal) = 0;               // 57
    virtual HRESULT STDMETHODCALLTYPE get_availableVideoFormat(LONG index, IUnknown** pVal) = 0;    // 58
    virtual HRESULT STDMETHODCALLTYPE get_availableAudioFormatsCount(LONG* pVal) = 0;               // 59
    // Pairs with get_availableAudioFormatsCount, which gives the number of formats to walk. Each
    // object handed out carries a reference that the caller releases.
    virtual HRESULT STDMETHODCALLTYPE get_availableAudioFormat(LONG index, IUnknown** pVal) = 0;    // 60
    virtual HRESULT STDMETHODCALLTYPE get_availableDataFormatsCount(LONG* pVal) = 0;                // 61
    virtual HRESULT STDMETHODCALLTYPE get_availableDataFormat(LONG index, IUnknown** pVal) = 0;     // 62
    virtual HRESULT STDMETHODCALLTYPE get_VideoFrameTrasformFilter(IUnknown** pVal) = 0;            // 63
    virtual HRESULT STDMETHODCALLTYPE get_ExtraData(IUnknown** pVal) = 0;                           // 64
    virtual HRESULT STDMETHODCALLTYPE put_ExtraData(IUnknown* newVal) = 0;                          // 65
    virtual HRESULT STDMETHODCALLTYPE get_ExtraDataEnabled(VARIANT_BOOL* pVal) = 0;                 // 66
    virtual HRESULT STDMETHODCALLTYPE put_ExtraDataEnabled(VARIANT_BOOL newVal) = 0;                // 67
};

// Extends the generic interface by single inheritance, so its two methods follow the base's last
// slot, 67. A method added to the base would push FileType off slots 68 and 69 and break existing
// callers.
struct IAudioFile4 : IOrviVideoFileTemplate {
    virtual HRESULT STDMETHODCALLTYPE get_FileType(LONG* pVal) = 0;   // 68
    virtual HRESULT STDMETHODCALLTYPE put_FileType(LONG newVal) = 0;  // 69
};

// Stands apart from IAudioFile4 and derives straight from IDispatch, so its numbering starts again
// at 7. It takes a file name with the new data, so the call needs no file opened beforehand
// through the other interface.
struct IAudioFile4TagEditor : IDispatch {
    // The data arrives as IUnknown, so the compiler accepts any COM object here; the
    // implementation has to query for the tag interface it expects and handle a refusal.
    virtual HRESULT STDMETHODCALLTYPE ChangeExtraData(BSTR fileName, IUnknown* newExtraData) = 0;  // 7
};

// DISPID of IAudioFile4TagEditor's one operation.
constexpr DISPID DISPID_AUDIOFILE4TAGEDITOR_CHANGEEXTRADATA = 1;

// DISPIDs of IAudioFile4.
constexpr DISPID DISPID_AUDIOFILE4_FIRST = 0x493E1;  // Status; each later operation adds 1
// Lies 0x31 (49) above DISPID_AUDIOFILE4_FIRST, whereas get_ExtraData is 57 slots after get_Status
// (64 - 7). A DISPID therefore cannot be worked out from a slot number. One reason is that a
// property's get and put share a DISPID and are told apart by the flags given to Invoke.
constexpr DISPID DISPID_AUDIOFILE4_EXTRADATA = 0x49412;
constexpr DISPID DISPID_AUDIOFILE4_EXTRADATAENABLED = 0x49413;
// Outside the run that starts at DISPID_AUDIOFILE4_FIRST: it is 20002 higher, so code that maps a
// DISPID by its offset from the first needs a separate case for FileType.
constexpr DISPID DISPID_AUDIOFILE4_FILETYPE = 0x4E203;

// File type codes: the value of FileType.
constexpr LONG FILETYPE_NONE = 0;
// These numbers cross the binary boundary through FileType and ORVI_FORMAT_INFO, so hosts have
// them compiled in. Add new types at the end and leave the existing values alone.
constexpr LONG FILETYPE_RIFF = 1;
constexpr LONG FILETYPE_AIFF = 2;
constexpr LONG FILETYPE_MPEG = 3;
// Names the container, not the codec. Media.h has separate format tags for Vorbis, Opus, Speex and
// FLAC in Ogg, so the audio format's tag is what tells them apart.
constexpr LONG FILETYPE_OGG = 4;
// One code for two codings; the format tags WAVE_FORMAT_AC3 and WAVE_FORMAT_DTS distinguish them.
constexpr LONG FILETYPE_AC3_DTS = 5;
constexpr LONG FILETYPE_HEADERLESS = 6;
constexpr LONG FILETYPE_AMR = 7;
constexpr LONG FILETYPE_FLAC = 8;
constexpr LONG FILETYPE_ORVIF = 9;
constexpr LONG FILETYPE_QCELP = 10;

// Error HRESULTs of the component.
constexpr HRESULT ORVI_E_UNEXPECTED = static_cast<HRESULT>(0x80040300u);
// Bit 31 marks failure, so the value is negative as an HRESULT and FAILED() is true. The literal
// is unsigned because it exceeds the positive range of a 32-bit signed integer, hence the cast.
// The facility is 4 (FACILITY_ITF), whose codes have a meaning only for the interface that returns
// them; here the code part is 0x301.
constexpr HRESULT ORVI_E_BUSY = static_cast<HRESULT>(0x80040301u);
constexpr HRESULT ORVI_E_MEMORY = static_cast<HRESULT>(0x80040302u);
constexpr HRESULT ORVI_E_FILEACCESS = static_cast<HRESULT>(0x80040303u);
constexpr HRESULT ORVI_E_FILEFORMAT = static_cast<HRESULT>(0x80040304u);
constexpr HRESULT ORVI_E_VIDEOFORMAT = static_cast<HRESULT>(0x80040305u);
constexpr HRESULT ORVI_E_AUDIOFORMAT = static_cast<HRESULT>(0x80040306u);
constexpr HRESULT ORVI_E_INVALIDOPERATION = static_cast<HRESULT>(0x80040307u);
// A different value from the system's E_INVALIDARG, which OrviGetFormatInfo returns for a negative
// index. A host that tests for just one of them misses the other.
constexpr HRESULT ORVI_E_INVALIDARG = static_cast<HRESULT>(0x80040308u);
constexpr HRESULT ORVI_E_NOTINSTALLED = static_cast<HRESULT>(0x80040309u);

// A format that the component reads, as its format table lists it.
struct ORVI_FORMAT_INFO {
    // Narrow characters, unlike the UTF-16 BSTRs of the interfaces. Copying the struct copies only
    // the pointers, so a host must not free them, and must copy the text if it needs it after
    // unloading the library.
    const char* Name;        // "WAVE", "MPEG audio", ...
    LONG FileType;           // the FileType of its files
    // Split at the spaces and compare whole entries: in a list such as ".aif .aiff", a substring
    // search for ".aif" would also hit the second entry. Lower-case the file's extension first.
    const char* Extensions;  // lower case, dots included, space-separated; "" when only the content tells
    // BOOL is an int, so test it for nonzero. An entry with empty Extensions can be matched in no
    // other way than by content.
    BOOL DetectedByContent;  // recognised by its content, whatever the file is called
};

// Server entry points of the component library (also found by the registry through dlopen;
// on Windows the DLL exports).
extern "C" {
// The format at index 0, 1, ...: S_OK; S_FALSE past the last one (info untouched); E_POINTER;
// E_INVALIDARG for a negative index.
// The strings belong to the library.
HRESULT OrviGetFormatInfo(LONG index, ORVI_FORMAT_INFO* info);
#ifndef _WIN32  // objbase.h declares them there
// By COM's contract riid names an interface of the class factory, usually IClassFactory, not of
// the object itself; the factory's CreateInstance then makes the object.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// By the same contract S_OK allows unloading and S_FALSE refuses it. Unloading while an object is
// alive would leave its vtable pointing at unmapped code.
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
// The counterpart of DllRegisterServer: an identity added to one must be added to the other, or
// stale entries stay in the registry.
HRESULT DllUnregisterServer();
#endif
}
