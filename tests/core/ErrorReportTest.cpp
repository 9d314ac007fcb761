// Error codes, their HRESULTs and messages, and the error info Report leaves.
#include "core/CoreTestSupport.h"
#include "core/ErrorReport.h"

namespace orvi::test {
namespace {

// Checks the return value and the error info for each code. The last three rows, 25, -1 and 1000,
// show that codes outside 1 to 24 on either side share 0x80040300 and "Unexpected error."
TEST(ErrorReport, MapsEveryCodeOfTheTable)
{
    struct Row {
        int code;
        // Unsigned because values such as 0x80040301 don't fit a positive 32-bit int; the cast to
        // HRESULT below gives the negative failure code.
        unsigned hr;
        const char* message;
    };
    const Row rows[] = {
        {1, 0x80040301, "Busy error."},
        {2, 0x80040302, "Memory error."},
        {3, 0x80040303, "File access error."},
        {4, 0x80040304, "File format error."},
        {5, 0x80040305, "Video format unsupported."},
        {6, 0x80040306, "Audio format unsupported."},
        {7, 0x80040307, "Invalid operation."},
        {8, 0x80040308, "Invalid argument."},
        {9, 0x80040309, "Control not installed."},
        {10, 0x8004030A, "Index out of range."},
        {11, 0x80040401, "QuickTime container not correct."},
        {12, 0x80040402, "QuickTime video description not correct."},
        {13, 0x80040403, "QuickTime audio description not correct."},
        {14, 0x80040404, "QuickTime audio codec not installed."},
        {15, 0x80040405, "QuickTime video codec is not installed."},
        {16, 0x80040501, "AVI container not correct."},
        {17, 0x80040502, "ACM audio codec is not installed."},
        {18, 0x80040503, "ACM video codec is not installed."},
        {19, 0x80040601, "DVD content protected data."},
        {20, 0x80040701, "Output Driver error."},
        {21, 0x80040702, "Input Driver error."},
        {22, 0x80040703, "Mixer Driver error."},
        {23, 0x80040704, "Aspi Driver error."},
        {24, 0x80040705, "The stream is closed or unavailable."},
        {25, 0x80040300, "Unexpected error."},
        {-1, 0x80040300, "Unexpected error."},
        {1000, 0x80040300, "Unexpected error."},
    };
    for (const Row& row : rows) {
        // Clears the thread's error info first, so what is found afterwards was set by this row's
        // Report and not left by something earlier.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(core::Report(row.code), static_cast<HRESULT>(row.hr)) << row.code;
        auto info = takeErrorInfo();
        // Stops the test at the first code without error info, as the text comparisons would only
        // add noise.
        ASSERT_TRUE(info.present) << row.code;
        EXPECT_EQ(info.description, row.message);
        EXPECT_EQ(info.source, "OrviAudioFile4.AudioFile4.1");
        EXPECT_EQ(info.guid, IID_IAudioFile4);
    }
}

TEST(ErrorReport, CodeZeroLeavesEarlierErrorInfo)
{
    core::Report(3);
    // Code 0 means success and neither clears nor replaces the info from code 3, so its message is
    // still there to take. Error info therefore says nothing about the latest call unless that
    // call failed.
    EXPECT_EQ(core::Report(0), S_OK);
    EXPECT_EQ(takeErrorInfo().description, "File access error.");
}

TEST(ErrorReport, ResourceNumbersWithoutAStringTable)
{
    // Without a second argument the number ends up in the low part of the HRESULT: 0x210 gives
    // 0x80040210.
    EXPECT_EQ(core::ReportResource(0x210), static_cast<HRESULT>(0x80040210u));
    EXPECT_EQ(takeErrorInfo().description, "Unknown Error");
    // A second argument is returned as it is, in place of the code derived from the number.
    EXPECT_EQ(core::ReportResource(0x210, E_FAIL), E_FAIL);
}

}  // namespace
}  // namespace orvi::test
