// OrviGetFormatInfo: the readable formats of the table, for hosts.
#include <gtest/gtest.h>

#include <orvi/AudioFile4.h>

#include "formats/FormatTable.h"

namespace orvi::test {
namespace {

TEST(FormatList, ListsEveryRowOfTheTableThenSFalse)
{
    const auto table = formats::FormatTable();
    ORVI_FORMAT_INFO info{};
    // The index is the row number: with n rows, 0 to n - 1 succeed and n ends the list with
    // S_FALSE.
    for (std::size_t i = 0; i < table.size(); ++i) {
        ASSERT_EQ(OrviGetFormatInfo(static_cast<LONG>(i), &info), S_OK);
        EXPECT_EQ(info.Name, table[i].Name);
        EXPECT_EQ(info.FileType, table[i].FileType);
        EXPECT_EQ(info.DetectedByContent != 0, table[i].ProbeOrder > 0);
        std::string extensions;
        // Joins the extensions with single spaces and none in front, so "a" and "b" give "a b".
        for (const auto& e : table[i].Extensions) extensions += (extensions.empty() ? "" : " ") + std::string(e.Extension);
        EXPECT_EQ(info.Extensions, extensions);
    }
    // Clears what the last row left, so the null Name below shows that the call past the end
    // stored none.
    info = {};
    EXPECT_EQ(OrviGetFormatInfo(static_cast<LONG>(table.size()), &info), S_FALSE);
    EXPECT_EQ(info.Name, nullptr);
    EXPECT_EQ(OrviGetFormatInfo(-1, &info), E_INVALIDARG);
    EXPECT_EQ(OrviGetFormatInfo(0, nullptr), E_POINTER);
}

}  // namespace
}  // namespace orvi::test
