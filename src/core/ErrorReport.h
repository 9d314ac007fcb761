// The component's error codes, their HRESULTs and messages, and the one routine that turns a
// code into an HRESULT with COM error info.
#pragma once
#include <orvi/AudioFile4.h>

#include "formats/HandlerResult.h"

namespace orvi::core {

// Error codes raised inside the component.
enum ErrorCode : int {
    kUnexpected = -1,
    kOk = 0,
    kBusy = 1,
    kMemory = 2,
    kFileAccess = 3,
    kFileFormat = 4,
    kAudioFormat = 6,
    kNotInstalled = 9,
    kAudioCodecNotInstalled = 17,
};

struct ErrorRow {
    HRESULT hr;
    const char16_t* message;  // null for code 0
};

// The row of a code; codes outside the table (negative ones included) give the
// "Unexpected error." row.
ErrorRow errorRow(int code);

// The error code of a handler's outcome.
int handlerError(formats::HandlerResult result);

// S_OK for code 0 (error info untouched); otherwise sets error info and returns the row's HRESULT.
HRESULT Report(int code);
// The same for another interface and class of the component (the tag editor).
HRESULT Report(int code, REFIID iid, REFCLSID source);

// Reports a message given as a string-resource number. No string table ships with the
// component, so the text is "Unknown Error"; without an HRESULT the result is
// 0x80040000 combined with the number.
HRESULT ReportResource(UINT resourceId, HRESULT hr = S_OK);

}  // namespace orvi::core
