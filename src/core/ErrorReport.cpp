#include "core/ErrorReport.h"
#include "com/Text.h"

#include "com/ComObject.h"

namespace orvi::core {
namespace {

constexpr ErrorRow kUnexpectedRow{static_cast<HRESULT>(0x80040300u), u"Unexpected error."};

// The position of a row is its error code, so rows must not be reordered or removed: kAudioFormat
// is 6 and picks 0x80040306. Past row 10 the position and the HRESULT digits part ways, as row 11
// holds 0x80040401.
constexpr ErrorRow kRows[] = {
    {S_OK, nullptr},
    {static_cast<HRESULT>(0x80040301u), u"Busy error."},
    {static_cast<HRESULT>(0x80040302u), u"Memory error."},
    {static_cast<HRESULT>(0x80040303u), u"File access error."},
    {static_cast<HRESULT>(0x80040304u), u"File format error."},
    {static_cast<HRESULT>(0x80040305u), u"Video format unsupported."},
    {static_cast<HRESULT>(0x80040306u), u"Audio format unsupported."},
    {static_cast<HRESULT>(0x80040307u), u"Invalid operation."},
    {static_cast<HRESULT>(0x80040308u), u"Invalid argument."},
    {static_cast<HRESULT>(0x80040309u), u"Control not installed."},
    {static_cast<HRESULT>(0x8004030Au), u"Index out of range."},
    {static_cast<HRESULT>(0x80040401u), u"QuickTime container not correct."},
    {static_cast<HRESULT>(0x80040402u), u"QuickTime video description not correct."},
    {static_cast<HRESULT>(0x80040403u), u"QuickTime audio description not correct."},
    {static_cast<HRESULT>(0x80040404u), u"QuickTime audio codec not installed."},
    {static_cast<HRESULT>(0x80040405u), u"QuickTime video codec is not installed."},
    {static_cast<HRESULT>(0x80040501u), u"AVI container not correct."},
    {static_cast<HRESULT>(0x80040502u), u"ACM audio codec is not installed."},
    {static_cast<HRESULT>(0x80040503u), u"ACM video codec is not installed."},
    {static_cast<HRESULT>(0x80040601u), u"DVD content protected data."},
    {static_cast<HRESULT>(0x80040701u), u"Output Driver error."},
    {static_cast<HRESULT>(0x80040702u), u"Input Driver error."},
    {static_cast<HRESULT>(0x80040703u), u"Mixer Driver error."},
    {static_cast<HRESULT>(0x80040704u), u"Aspi Driver error."},
    {static_cast<HRESULT>(0x80040705u), u"The stream is closed or unavailable."},
};

void setErrorInfo(const char16_t* description, REFIID iid = IID_IAudioFile4, REFCLSID source = CLSID_AudioFile4)
{
    com::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put())) || !create) return;
    create->SetGUID(iid);
    LPOLESTR progId = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(source, &progId)) && progId) {
        create->SetSource(progId);
        CoTaskMemFree(progId);
    } else {
        const char16_t* fallback =
            source == CLSID_AudioFile4 ? u"OrviAudioFile4.AudioFile4.1" : u"OrviAudioFile4.AudioFile4TagEditor.1";
        create->SetSource(const_cast<LPOLESTR>(com::ole(fallback)));
    }
    create->SetDescription(const_cast<LPOLESTR>(com::ole(description)));
    auto info = create.as<IErrorInfo>(IID_IErrorInfo);
    if (info) SetErrorInfo(0, info.get());
}

}  // namespace

int handlerError(formats::HandlerResult result)
{
    switch (result) {
    case formats::kHandlerOk: return kOk;
    case formats::kFileAccessError: return kFileAccess;
    case formats::kFileFormatError: return kFileFormat;
    case formats::kNotInstalledError: return kNotInstalled;
    }
    return static_cast<int>(result);
}

ErrorRow errorRow(int code)
{
    // As unsigned, kUnexpected (-1) becomes 4294967295, so one comparison rejects negative and too
    // large codes alike.
    auto index = static_cast<unsigned>(code);
    if (index < std::size(kRows)) return kRows[index];
    return kUnexpectedRow;
}

HRESULT Report(int code)
{
    // Returning here keeps row 0, whose message is null, away from setErrorInfo.
    if (code == kOk) return S_OK;
    ErrorRow row = errorRow(code);
    setErrorInfo(row.message);
    return row.hr;
}

HRESULT Report(int code, REFIID iid, REFCLSID source)
{
    if (code == kOk) return S_OK;
    ErrorRow row = errorRow(code);
    setErrorInfo(row.message, iid, source);
    return row.hr;
}

HRESULT ReportResource(UINT resourceId, HRESULT hr)
{
    setErrorInfo(u"Unknown Error");
    // S_OK stands for "no HRESULT given", so this function does not pass success on: resource 0x65
    // gives 0x80040065.
    if (hr == S_OK) return static_cast<HRESULT>(0x80040000u | resourceId);
    return hr;
}

}  // namespace orvi::core
