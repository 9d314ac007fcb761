// The format table: every extension names one format, the probes have an order, every output
// format is written by a row that offers it, and no row's handler takes an empty file for a
// stream it could describe.
#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "formats/FormatTable.h"
#include "formats/FormatsTesting.h"
#include "support/TestSupport.h"
#include "tags/TagSet.h"

namespace orvi::test {
namespace {

using namespace orvi::formats;

TEST(FormatTable, ExtensionsAndProbesAreUnambiguous)
{
    std::set<std::string_view> extensions;
    std::set<int> probeOrders;
    for (const FormatRow& row : FormatTable()) {
        EXPECT_TRUE(row.Make) << row.Name;
        for (const FormatExtension& extension : row.Extensions) {
            EXPECT_TRUE(extensions.insert(extension.Extension).second) << extension.Extension;
            EXPECT_EQ(LowerExtension("x" + std::string(extension.Extension)), extension.Extension);
            EXPECT_EQ(DetectionCodeForExtension(extension.Extension), extension.DetectionCode) << extension.Extension;
        }
        if (row.ProbeOrder > 0) {
            EXPECT_TRUE(probeOrders.insert(row.ProbeOrder).second) << row.Name;
            EXPECT_NE(row.ProbeCode, kDetectNone) << row.Name;
        } else {
            EXPECT_TRUE(std::any_of(row.Extensions.begin(), row.Extensions.end(),
                                    [](const FormatExtension& e) { return e.DetectionCode != kDetectNone; }))
                << row.Name << " can be found neither by content nor by name";
        }
    }
}

TEST(FormatTable, EveryOutputFormatIsWrittenByARowThatOffersIt)
{
    for (const FormatRow& row : FormatTable())
        for (LONG tag : row.OutputTags) {
            const FormatRow* writer = RowForWriting(row.FileType, tag);
            ASSERT_TRUE(writer);
            EXPECT_EQ(writer, &row) << row.Name << " " << tag;
        }
    // A stream the type does not list is written by the type's first row; no row, no writer.
    const FormatRow* mpeg = RowForWriting(FILETYPE_MPEG, WAVE_FORMAT_PCM);
    ASSERT_TRUE(mpeg);
    EXPECT_EQ(mpeg->Name, "MPEG audio");
    EXPECT_EQ(RowForWriting(FILETYPE_NONE, WAVE_FORMAT_PCM), nullptr);
    EXPECT_EQ(RowForWriting(42, WAVE_FORMAT_PCM), nullptr);
}

// Detection reads only the source it is given: the same bytes in memory, under a name whose
// folder does not exist, are found as the file is, and a handler that a probe opened
// describes the stream as one opened afterwards does.
TEST(FormatTable, DetectionReadsOnlyTheOpenedSource)
{
    int files = 0;
    for (const char* folder : {"codecs", "aiff", "qcelp", "tags", "mpeg"})
        for (const auto& entry : std::filesystem::directory_iterator(fixture(folder))) {
            const std::string path = entry.path().string();
            if (!entry.is_regular_file() || LowerExtension(path) == ".pcm" || LowerExtension(path) == ".sh") continue;
            SCOPED_TRACE(path);
            ++files;
            const Detected onDisk = DetectFormat(path);
            platform::File memory = platform::File::inMemory(readFile(path));
            const std::string unreachable = "/nonexistent-folder/" + entry.path().filename().string();
            tags::TagSet tags;
            const Detected inMemory = DetectFormat(memory, unreachable, HandlerSettings{}, &tags);
            EXPECT_EQ(inMemory.Row, onDisk.Row);
            EXPECT_EQ(inMemory.Code, onDisk.Code);
            if (!inMemory.Opened) {
                EXPECT_EQ(memory.tell(), 0) << "a probe moved the source";
                continue;
            }
            auto reopened = inMemory.Row->Make(inMemory.Code);
            tags::TagSet again;
            ASSERT_EQ(reopened->Open(path, &again), kHandlerOk);
            EXPECT_EQ(inMemory.Opened->Format(), reopened->Format());
            EXPECT_EQ(inMemory.Opened->TotalSamples(), reopened->TotalSamples());
            EXPECT_EQ(tags::TagSet::text(tags.Title), tags::TagSet::text(again.Title));
            EXPECT_EQ(tags.NamedTags.size(), again.NamedTags.size());
            std::vector<BYTE> first(64), second(64);
            EXPECT_EQ(inMemory.Opened->Read(first.data(), 64), reopened->Read(second.data(), 64));
            EXPECT_EQ(first, second) << "the opened handler stands at the first audio byte";
        }
    EXPECT_GT(files, 20);
}

// A row's Starts only spare its probe files that it refuses: every fixture a probe accepts,
// and a FLAC stream behind an ID3 tag, starts as the row lists.
TEST(FormatTable, EveryFileAProbeAcceptsStartsAsItsRowLists)
{
    std::vector<std::pair<std::string, std::vector<BYTE>>> files;
    for (const char* folder : {"codecs", "aiff", "qcelp", "mpeg"})
        for (const auto& entry : std::filesystem::directory_iterator(fixture(folder)))
            if (entry.is_regular_file()) files.emplace_back(entry.path().string(), readFile(entry.path().string()));
    std::vector<BYTE> id3First = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 16};
    id3First.resize(26, 0);
    const std::vector<BYTE> flac = readFile(fixture("codecs/flac.flac"));
    id3First.insert(id3First.end(), flac.begin(), flac.end());
    files.emplace_back("FLAC behind an ID3 tag", id3First);

    std::set<std::string_view> accepting;
    for (const auto& [name, bytes] : files)
        for (const FormatRow& row : FormatTable()) {
            if (row.ProbeOrder == 0) continue;
            platform::File source = platform::File::inMemory(bytes);
            const bool accepted = row.Probe ? row.Probe(source)
                                            : row.Make(row.ProbeCode)->Open(source.share(), name, nullptr) == kHandlerOk;
            if (!accepted) continue;
            accepting.insert(row.Name);
            const std::string_view first(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 4));
            EXPECT_TRUE(row.Starts.empty() || std::any_of(row.Starts.begin(), row.Starts.end(),
                                                          [&](std::string_view start) { return first.starts_with(start); }))
                << row.Name << " accepts " << name;
        }
    EXPECT_EQ(accepting.size(), 5u) << "a probe row found none of its files";
}

TEST(FormatTable, HandlersDescribeNoStreamInAnEmptyFile)
{
    for (const FormatRow& row : FormatTable()) {
        const int code = row.ProbeOrder > 0 ? row.ProbeCode : row.Extensions.front().DetectionCode;
        auto handler = row.Make(code);
        tags::TagSet tags;
        const HandlerResult opened = handler->Open(memorySource({}), "empty", &tags);
        handler->Close(nullptr, 0);
        // Headerless audio has no header to be wrong: an empty file is an empty stream.
        if (row.FileType == FILETYPE_HEADERLESS) {
            EXPECT_EQ(opened, kHandlerOk);
            EXPECT_EQ(handler->TotalSamples(), 0u);
        } else if (opened == kHandlerOk) {
            // Some parsers describe a stream without a rate, which the object refuses.
            const BYTE* rate = handler->Format().data() + 4;
            EXPECT_EQ(rate[0] | rate[1] | rate[2] | rate[3], 0) << row.Name;
        } else {
            EXPECT_TRUE(opened == kFileAccessError || opened == kFileFormatError) << row.Name << " " << opened;
        }
    }
}

}  // namespace
}  // namespace orvi::test
