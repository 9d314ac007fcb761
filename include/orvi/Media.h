// Interfaces of the media object component: audio formats, audio buffers, the converter
// with its clock, the extra-data object and pictures. Slot numbers are in the comments.
#pragma once
#include <orvi/Com.h>

// A wave format block: the 18-byte WAVEFORMATEX layout followed by up to 162 extra bytes. On
// Windows the system's multimedia headers skip theirs after this one (and this one after theirs).
#ifndef _WAVEFORMATEX_
#define _WAVEFORMATEX_
#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *NPWAVEFORMATEX, *LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;
#pragma pack(pop)
#endif
static_assert(sizeof(WAVEFORMATEX) == 18);
constexpr std::size_t WAVE_FORMAT_BLOCK_SIZE = 180;
constexpr std::size_t WAVE_FORMAT_MAX_EXTRA = WAVE_FORMAT_BLOCK_SIZE - sizeof(WAVEFORMATEX);

#ifdef _WIN32
// The system's headers define some of these names as macros, a few with other values
// (WAVE_FORMAT_FLAC); the component's values hold in both forms.
#undef WAVE_FORMAT_PCM
#undef WAVE_FORMAT_ADPCM
#undef WAVE_FORMAT_IEEE_FLOAT
#undef WAVE_FORMAT_ALAW
#undef WAVE_FORMAT_MULAW
#undef WAVE_FORMAT_DTS
#undef WAVE_FORMAT_IMA_ADPCM
#undef WAVE_FORMAT_GSM610
#undef WAVE_FORMAT_MPEG
#undef WAVE_FORMAT_MPEGLAYER3
#undef WAVE_FORMAT_FLAC
#undef WAVE_FORMAT_EXTENSIBLE
#endif
constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_ADPCM = 0x0002;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr WORD WAVE_FORMAT_ALAW = 0x0006;
constexpr WORD WAVE_FORMAT_MULAW = 0x0007;
constexpr WORD WAVE_FORMAT_DTS = 0x0008;
constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr WORD WAVE_FORMAT_GSM610 = 0x0031;
constexpr WORD WAVE_FORMAT_MPEG = 0x0050;
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr WORD WAVE_FORMAT_AC3 = 0x0092;
constexpr WORD WAVE_FORMAT_AMR = 0x0136;
constexpr WORD WAVE_FORMAT_QCELP = 0x0150;
constexpr WORD WAVE_FORMAT_MUSEPACK = 0x0888;
constexpr WORD WAVE_FORMAT_AIFC_IMA4 = 0x0BC9;
constexpr WORD WAVE_FORMAT_AIFC_MACE3 = 0x0BCA;  // AIFC "MAC3": 6 samples in 2 bytes per channel
constexpr WORD WAVE_FORMAT_AIFC_MACE6 = 0x0BCB;  // AIFC "MAC6": 6 samples in 1 byte per channel
constexpr WORD WAVE_FORMAT_FLAC = 0x5555;
constexpr WORD WAVE_FORMAT_OGG_VORBIS = 0x674F;
// Ogg files of other codecs: the bytes are the file's Ogg pages, as for Ogg Vorbis.
constexpr WORD WAVE_FORMAT_OGG_OPUS = 0x704F;
constexpr WORD WAVE_FORMAT_OGG_SPEEX = 0xA109;
constexpr WORD WAVE_FORMAT_OGG_FLAC = 0xF1AC;
constexpr WORD WAVE_FORMAT_AAC = 0xA106;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// An audio format: the fields of a wave format block as properties.
struct IMediaAudioFormat : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE CopyFrom(IMediaAudioFormat* source) = 0;                 // 7
    virtual HRESULT STDMETHODCALLTYPE Clone(IMediaAudioFormat** copy) = 0;                     // 8
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMediaAudioFormat* other, VARIANT_BOOL* equal) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;                                // 10
    virtual HRESULT STDMETHODCALLTYPE get_BlockAlign(LONG* value) = 0;                         // 11
    virtual HRESULT STDMETHODCALLTYPE put_BlockAlign(LONG value) = 0;                          // 12
    virtual HRESULT STDMETHODCALLTYPE get_FormatTag(LONG* value) = 0;                          // 13
    virtual HRESULT STDMETHODCALLTYPE put_FormatTag(LONG value) = 0;                           // 14
    virtual HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* value) = 0;                         // 15
    virtual HRESULT STDMETHODCALLTYPE put_SampleRate(LONG value) = 0;                          // 16
    virtual HRESULT STDMETHODCALLTYPE get_Bitrate(LONG* value) = 0;                            // 17 bits per second
    virtual HRESULT STDMETHODCALLTYPE put_Bitrate(LONG value) = 0;                             // 18 (MPEG layer 3: lowest rate)
    virtual HRESULT STDMETHODCALLTYPE get_Channels(LONG* value) = 0;                           // 19
    virtual HRESULT STDMETHODCALLTYPE put_Channels(LONG value) = 0;                            // 20
    virtual HRESULT STDMETHODCALLTYPE get_BitsPerSample(LONG* value) = 0;                      // 21
    virtual HRESULT STDMETHODCALLTYPE put_BitsPerSample(LONG value) = 0;                       // 22
    virtual HRESULT STDMETHODCALLTYPE get_AvgBytesPerSec(LONG* value) = 0;                     // 23
    virtual HRESULT STDMETHODCALLTYPE get_ExtraSize(LONG* value) = 0;                          // 24
    virtual HRESULT STDMETHODCALLTYPE get_IsCompressed(VARIANT_BOOL* value) = 0;               // 25
    virtual HRESULT STDMETHODCALLTYPE get_ChannelMask(LONG* value) = 0;                        // 26
    virtual HRESULT STDMETHODCALLTYPE put_ChannelMask(LONG value) = 0;                         // 27
    virtual HRESULT STDMETHODCALLTYPE get_WaveFormatSize(LONG* size) = 0;                      // 28
    // A copy of the block on the process heap; the caller frees it with HeapFree.
    virtual HRESULT STDMETHODCALLTYPE GetWaveFormat(BYTE** block, LONG* size) = 0;             // 29
    virtual HRESULT STDMETHODCALLTYPE SetWaveFormat(const BYTE* block, LONG size) = 0;         // 30
};

// MPEG layer 3 encoding settings.
struct IMediaMpeg3Format : IMediaAudioFormat {
    virtual HRESULT STDMETHODCALLTYPE get_Layer(LONG* value) = 0;             // 31
    virtual HRESULT STDMETHODCALLTYPE put_Layer(LONG value) = 0;              // 32
    virtual HRESULT STDMETHODCALLTYPE get_Mode(LONG* value) = 0;              // 33 channel mode
    virtual HRESULT STDMETHODCALLTYPE put_Mode(LONG value) = 0;               // 34
    virtual HRESULT STDMETHODCALLTYPE get_Quality(LONG* value) = 0;           // 35 encoder quality 0..9
    virtual HRESULT STDMETHODCALLTYPE put_Quality(LONG value) = 0;            // 36
    virtual HRESULT STDMETHODCALLTYPE get_MaxBitrate(LONG* value) = 0;        // 37 bits per second
    virtual HRESULT STDMETHODCALLTYPE put_MaxBitrate(LONG value) = 0;         // 38
    virtual HRESULT STDMETHODCALLTYPE get_VbrQuality(LONG* value) = 0;        // 39 0 best .. 9
    virtual HRESULT STDMETHODCALLTYPE put_VbrQuality(LONG value) = 0;         // 40
    virtual HRESULT STDMETHODCALLTYPE get_AverageBitrate(LONG* value) = 0;    // 41 0: none
    virtual HRESULT STDMETHODCALLTYPE put_AverageBitrate(LONG value) = 0;     // 42
    virtual HRESULT STDMETHODCALLTYPE get_Crc(VARIANT_BOOL* value) = 0;       // 43
    virtual HRESULT STDMETHODCALLTYPE put_Crc(VARIANT_BOOL value) = 0;        // 44
    virtual HRESULT STDMETHODCALLTYPE get_Original(VARIANT_BOOL* value) = 0;  // 45
    virtual HRESULT STDMETHODCALLTYPE put_Original(VARIANT_BOOL value) = 0;   // 46
    virtual HRESULT STDMETHODCALLTYPE get_Copyright(VARIANT_BOOL* value) = 0;  // 47
    virtual HRESULT STDMETHODCALLTYPE put_Copyright(VARIANT_BOOL value) = 0;  // 48
    virtual HRESULT STDMETHODCALLTYPE get_VariableBitrate(LONG* value) = 0;   // 49 -1 variable, 0 constant
    virtual HRESULT STDMETHODCALLTYPE put_VariableBitrate(LONG value) = 0;    // 50
};

// AAC encoding settings.
struct IMediaAacFormat : IMediaAudioFormat {
    virtual HRESULT STDMETHODCALLTYPE get_MpegVersion(LONG* value) = 0;   // 31 2 or 4
    virtual HRESULT STDMETHODCALLTYPE put_MpegVersion(LONG value) = 0;    // 32
    virtual HRESULT STDMETHODCALLTYPE get_UseTns(VARIANT_BOOL* value) = 0;  // 33
    virtual HRESULT STDMETHODCALLTYPE put_UseTns(VARIANT_BOOL value) = 0;   // 34
    virtual HRESULT STDMETHODCALLTYPE get_UseLtp(VARIANT_BOOL* value) = 0;  // 35
    virtual HRESULT STDMETHODCALLTYPE put_UseLtp(VARIANT_BOOL value) = 0;   // 36
    virtual HRESULT STDMETHODCALLTYPE get_OutputFormat(LONG* value) = 0;  // 37 0 raw, 1 ADTS
    virtual HRESULT STDMETHODCALLTYPE put_OutputFormat(LONG value) = 0;   // 38
    virtual HRESULT STDMETHODCALLTYPE get_ObjectType(LONG* value) = 0;    // 39 audio object type (2: LC)
    virtual HRESULT STDMETHODCALLTYPE put_ObjectType(LONG value) = 0;     // 40
};

// Ogg Vorbis encoding settings.
struct IMediaOggVorbisFormat : IMediaAudioFormat {
    virtual HRESULT STDMETHODCALLTYPE get_Quality(float* value) = 0;      // 31 -0.1 .. 1.0
    virtual HRESULT STDMETHODCALLTYPE put_Quality(float value) = 0;       // 32
    virtual HRESULT STDMETHODCALLTYPE get_MinBitrate(LONG* value) = 0;    // 33 bits per second, 0: none
    virtual HRESULT STDMETHODCALLTYPE put_MinBitrate(LONG value) = 0;     // 34
    virtual HRESULT STDMETHODCALLTYPE get_MaxBitrate(LONG* value) = 0;    // 35
    virtual HRESULT STDMETHODCALLTYPE put_MaxBitrate(LONG value) = 0;     // 36
    virtual HRESULT STDMETHODCALLTYPE get_ManagedBitrate(VARIANT_BOOL* value) = 0;  // 37
    virtual HRESULT STDMETHODCALLTYPE put_ManagedBitrate(VARIANT_BOOL value) = 0;   // 38
};

// A block of audio bytes: a wave format block at the front, then the audio it describes.
struct IMediaAudioBuffer : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Capacity(LONG* bytes) = 0;              // 7
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;                                // 8
    virtual HRESULT STDMETHODCALLTYPE Allocate(LONG bytes) = 0;                   // 9 0: empty
    virtual HRESULT STDMETHODCALLTYPE get_Buffer(BYTE** first) = 0;               // 10 null when empty
    virtual HRESULT STDMETHODCALLTYPE get_HeaderSize(LONG* bytes) = 0;            // 11 18 + extra bytes of the front block
    virtual HRESULT STDMETHODCALLTYPE get_DataSize(LONG* bytes) = 0;              // 12 front block included
    virtual HRESULT STDMETHODCALLTYPE put_DataSize(LONG bytes) = 0;               // 13
    virtual HRESULT STDMETHODCALLTYPE get_Discontinuity(SHORT* value) = 0;        // 14
    virtual HRESULT STDMETHODCALLTYPE put_Discontinuity(SHORT value) = 0;         // 15
    virtual HRESULT STDMETHODCALLTYPE get_SyncPoint(SHORT* value) = 0;            // 16
    virtual HRESULT STDMETHODCALLTYPE get_TimeStamp(double* ms) = 0;              // 17
    virtual HRESULT STDMETHODCALLTYPE put_TimeStamp(double ms) = 0;               // 18
    virtual HRESULT STDMETHODCALLTYPE put_SyncPoint(SHORT value) = 0;             // 19
    virtual HRESULT STDMETHODCALLTYPE get_Duration(double* ms) = 0;               // 20
    virtual HRESULT STDMETHODCALLTYPE put_Duration(double ms) = 0;                // 21
    virtual HRESULT STDMETHODCALLTYPE get_SampleCount(LONG* frames) = 0;          // 22 PCM frames behind the block
    virtual HRESULT STDMETHODCALLTYPE get_FormatTag(LONG* value) = 0;             // 23
    virtual HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* value) = 0;            // 24
    virtual HRESULT STDMETHODCALLTYPE get_Channels(LONG* value) = 0;              // 25
    virtual HRESULT STDMETHODCALLTYPE get_BitsPerSample(LONG* value) = 0;         // 26
    virtual HRESULT STDMETHODCALLTYPE get_PayloadSize(LONG* bytes) = 0;           // 27 bytes behind the block
    // Copies a wave format block and the payload into the buffer, growing it as needed.
    virtual HRESULT STDMETHODCALLTYPE SetData(const BYTE* waveFormat, LONG formatSize, const BYTE* payload,
                            LONG payloadSize) = 0;             // 28
    virtual HRESULT STDMETHODCALLTYPE CopyFrom(IMediaAudioBuffer* source) = 0;    // 29
    virtual HRESULT STDMETHODCALLTYPE get_Marker(LONG* value) = 0;                // 30
    virtual HRESULT STDMETHODCALLTYPE put_Marker(LONG value) = 0;                 // 31 opaque
};

// Where the converter stands since its last Reset.
struct IMediaAudioClock : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_InputBytes(LONGLONG* bytes) = 0;      // 7 coded or PCM bytes taken in
    virtual HRESULT STDMETHODCALLTYPE get_OutputBytes(LONGLONG* bytes) = 0;     // 8 bytes handed out
    virtual HRESULT STDMETHODCALLTYPE get_Time(double* ms) = 0;                 // 9 converter output so far
    virtual HRESULT STDMETHODCALLTYPE get_SampleCount(LONGLONG* frames) = 0;    // 10 sample frames consumed
    virtual HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* rate) = 0;           // 11
    virtual HRESULT STDMETHODCALLTYPE get_Marker(LONG* value) = 0;              // 12
};

constexpr LONG CONVERTER_RESET_DECODE = 20;
constexpr LONG CONVERTER_RESET_ENCODE = 1000;

// The codec engine: decodes to the output layout after Reset(20), encodes to the input
// format object's format after Reset(1000).
struct IMediaAudioConverter : IDispatch {
    // S_OK when ready; any other value means the conversion cannot be done.
    virtual HRESULT STDMETHODCALLTYPE Reset(LONG mode) = 0;                                            // 7
    // Flushes what an encoder still holds; *out is null when nothing is left.
    virtual HRESULT STDMETHODCALLTYPE Drain(IMediaAudioBuffer** out) = 0;                              // 8
    // S_OK with a buffer in the target layout, or S_OK with null when nothing came out yet.
    virtual HRESULT STDMETHODCALLTYPE Convert(IMediaAudioBuffer* in, IMediaAudioBuffer** out) = 0;     // 9
    virtual HRESULT STDMETHODCALLTYPE SetOutputFormat(LONG rate, LONG channels, LONG bits, LONG mask) = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE get_OutputSampleRate(LONG* value) = 0;                           // 11
    virtual HRESULT STDMETHODCALLTYPE get_OutputChannels(LONG* value) = 0;                             // 12
    virtual HRESULT STDMETHODCALLTYPE get_OutputBitsPerSample(LONG* value) = 0;                        // 13
    virtual HRESULT STDMETHODCALLTYPE get_OutputChannelMask(LONG* value) = 0;                          // 14
    virtual HRESULT STDMETHODCALLTYPE get_Mode(LONG* value) = 0;                                       // 15 last Reset mode
    virtual HRESULT STDMETHODCALLTYPE get_DecoderDelay(LONG* frames) = 0;                              // 16
    virtual HRESULT STDMETHODCALLTYPE get_EncoderDelay(LONG* frames) = 0;                              // 17
    virtual HRESULT STDMETHODCALLTYPE get_FrameSize(LONG* frames) = 0;                                 // 18 encoder frame, 0: any
    virtual HRESULT STDMETHODCALLTYPE get_LastError(BSTR* text) = 0;                                   // 19
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;                                                // 20
    virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;                                                // 21
    virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;                                                // 22
    virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;                                                // 23
    virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;                                                // 24
    virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;                                                // 25
    virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;                                                // 26
    virtual HRESULT STDMETHODCALLTYPE GetInputFormat(IMediaAudioFormat** format) = 0;                  // 27
    virtual HRESULT STDMETHODCALLTYPE SetInputFormat(IMediaAudioFormat* format) = 0;                   // 28
    virtual HRESULT STDMETHODCALLTYPE GetClock(IMediaAudioClock** clock) = 0;                          // 29
    virtual HRESULT STDMETHODCALLTYPE GetAdditionalParam(BSTR name, VARIANT* value) = 0;               // 30
    virtual HRESULT STDMETHODCALLTYPE SetAdditionalParam(BSTR name, VARIANT value) = 0;                // 31
};

// Pictures. On Windows they are the system's OLE pictures (olectl.h); elsewhere an OLE-style
// picture holds a decoded image as 32-bit pixels.
#ifndef _WIN32
constexpr SHORT PICTYPE_BITMAP = 1;
struct IPicture : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) = 0;                // 3
    virtual HRESULT STDMETHODCALLTYPE get_Width(LONG* pixels) = 0;              // 4
    virtual HRESULT STDMETHODCALLTYPE get_Height(LONG* pixels) = 0;             // 5
    // The picture as a BMP file on the process heap; the caller frees it with HeapFree.
    virtual HRESULT STDMETHODCALLTYPE SaveAsFile(BYTE** bytes, LONG* size) = 0;  // 6
    // Top-down rows of B, G, R, A bytes, width * height * 4 of them; owned by the picture.
    virtual HRESULT STDMETHODCALLTYPE get_Pixels(const BYTE** pixels) = 0;       // 7
};
struct IPictureDisp : IDispatch {};

// Makes a picture from top-down B, G, R, A rows.
HRESULT OleCreatePictureFromPixels(const BYTE* pixels, LONG width, LONG height, REFIID riid,
                                   void** ppv);
#endif

// The image bytes a picture was loaded from, so that saving it in the same format needs no
// new encoding.
struct IEncodedPicture : IUnknown {
    // The bytes (owned by the picture) and their MIME type ("image/jpeg", "image/png",
    // "image/bmp"); null, 0 and null for a picture made from pixels.
    virtual HRESULT STDMETHODCALLTYPE GetEncodedImage(const BYTE** bytes, LONG* size, BSTR* mimeType) = 0;  // 3
};

// Makes a picture from image bytes (BMP, PNG or JPEG), asking it for riid; outside Windows the
// picture keeps the bytes (IEncodedPicture).
HRESULT OleLoadPictureFromBytes(const BYTE* bytes, LONG size, REFIID riid, void** ppv);
// The picture as an image file (BMP for a bitmap) in a process-heap block that the caller
// frees with HeapFree.
HRESULT OleSavePictureToBytes(IPicture* picture, BYTE** bytes, LONG* size);

// A file's tags as they cross the component's boundary.
struct IExtraData : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Album(BSTR* v) = 0;               // 7
    virtual HRESULT STDMETHODCALLTYPE put_Album(BSTR v) = 0;                // 8
    virtual HRESULT STDMETHODCALLTYPE get_Artist(BSTR* v) = 0;              // 9
    virtual HRESULT STDMETHODCALLTYPE put_Artist(BSTR v) = 0;               // 10
    virtual HRESULT STDMETHODCALLTYPE get_Comment(BSTR* v) = 0;             // 11
    virtual HRESULT STDMETHODCALLTYPE put_Comment(BSTR v) = 0;              // 12
    virtual HRESULT STDMETHODCALLTYPE get_Copyright(BSTR* v) = 0;           // 13
    virtual HRESULT STDMETHODCALLTYPE put_Copyright(BSTR v) = 0;            // 14
    virtual HRESULT STDMETHODCALLTYPE get_Title(BSTR* v) = 0;               // 15
    virtual HRESULT STDMETHODCALLTYPE put_Title(BSTR v) = 0;                // 16
    virtual HRESULT STDMETHODCALLTYPE get_Year(LONG* v) = 0;                // 17
    virtual HRESULT STDMETHODCALLTYPE put_Year(LONG v) = 0;                 // 18
    virtual HRESULT STDMETHODCALLTYPE get_URL(BSTR* v) = 0;                 // 19
    virtual HRESULT STDMETHODCALLTYPE put_URL(BSTR v) = 0;                  // 20
    virtual HRESULT STDMETHODCALLTYPE get_TrackNumber(LONG* v) = 0;         // 21
    virtual HRESULT STDMETHODCALLTYPE put_TrackNumber(LONG v) = 0;          // 22
    virtual HRESULT STDMETHODCALLTYPE get_EncodedBy(BSTR* v) = 0;           // 23
    virtual HRESULT STDMETHODCALLTYPE put_EncodedBy(BSTR v) = 0;            // 24
    virtual HRESULT STDMETHODCALLTYPE get_Composer(BSTR* v) = 0;            // 25
    virtual HRESULT STDMETHODCALLTYPE put_Composer(BSTR v) = 0;             // 26
    virtual HRESULT STDMETHODCALLTYPE get_Genre(BSTR* v) = 0;               // 27
    virtual HRESULT STDMETHODCALLTYPE put_Genre(BSTR v) = 0;                // 28
    virtual HRESULT STDMETHODCALLTYPE get_OriginalArtist(BSTR* v) = 0;      // 29
    virtual HRESULT STDMETHODCALLTYPE put_OriginalArtist(BSTR v) = 0;       // 30
    virtual HRESULT STDMETHODCALLTYPE get_Picture(IPictureDisp** v) = 0;    // 31
    virtual HRESULT STDMETHODCALLTYPE put_Picture(IPictureDisp* v) = 0;     // 32
    virtual HRESULT STDMETHODCALLTYPE get_TagsCount(LONG* count) = 0;       // 33
    virtual HRESULT STDMETHODCALLTYPE GetTag(LONG index, BSTR* name, BSTR* value) = 0;  // 34
    virtual HRESULT STDMETHODCALLTYPE SetTag(LONG index, BSTR name, BSTR value) = 0;    // 35
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;                                      // 36
    virtual HRESULT STDMETHODCALLTYPE get_MarkersCount(LONG* count) = 0;                // 37
    virtual HRESULT STDMETHODCALLTYPE GetMarker(LONG index, double* start, double* length, BSTR* label,
                              BSTR* note) = 0;                        // 38
    virtual HRESULT STDMETHODCALLTYPE SetMarker(LONG index, double start, double length, BSTR label,
                              BSTR note) = 0;                         // 39
};
