// orviaudio formats [TYPE] [--json]: the formats the component reads, with their extensions,
// and for each file type it writes, the output formats its writing path offers.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "Args.h"
#include "Commands.h"
#include "Describe.h"
#include "FileTypes.h"
#include "Host.h"

namespace orviaudio {
namespace {

using Json = nlohmann::ordered_json;

// A copy of one entry of the component's format table, made so that the list can be filtered and
// printed without going back to the component.
struct ReadableFormat {
    std::string name;
    LONG fileType = 0;
    std::vector<std::string> extensions;
    bool byContent = false;
};

struct OutputFormat {
    LONG formatTag = 0;
    std::string name;   // the format object's
    std::string codec;  // ours
};

// Groups output formats by file type code, because several readable formats may share one code.
struct WritableType {
    LONG fileType = 0;
    std::vector<OutputFormat> outputs;
};

std::vector<ReadableFormat> readableFormats()
{
    std::vector<ReadableFormat> formats;
    // One structure is reused for each index, so its strings are copied into the list before the
    // next call overwrites it.
    ORVI_FORMAT_INFO info{};
    for (LONG i = 0; OrviGetFormatInfo(i, &info) == S_OK; ++i) {
        formats.push_back({info.Name, info.FileType, extensionsIn(info.Extensions), info.DetectedByContent != 0});
    }
    return formats;
}

// Takes ownership of the BSTR from get_Name: its length comes from SysStringLen, and it is freed
// after conversion. SysFreeString accepts null, so a null format or a missing name simply gives an
// empty text.
std::string nameOf(IMediaAudioFormat* format)
{
    BSTR name = nullptr;
    if (format) format->get_Name(&name);
    std::string text = name ? toUtf8(name, SysStringLen(name)) : std::string();
    SysFreeString(name);
    return text;
}

// The output formats that an object set to the file type offers.
std::vector<OutputFormat> outputFormatsOf(LONG fileType)
{
    // A new object for each file type, so no setting from a type asked earlier affects the list.
    // The file type has to be set before the count is read, since the offer depends on it. A
    // failing call throws, and runFormats catches it.
    Ptr<IAudioFile4> file = newAudioFile();
    check(file->put_FileType(fileType));
    LONG count = 0;
    check(file->get_availableAudioFormatsCount(&count));
    std::vector<OutputFormat> outputs;
    for (LONG i = 0; i < count; ++i) {
        Ptr<IUnknown> unknown;
        check(file->get_availableAudioFormat(i, unknown.put()));
        auto format = unknown.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
        // An entry without the format interface has no tag or name to show and is left out, so the
        // result can be shorter than the count.
        if (!format) continue;
        const LONG tag = formatValue(format.get(), &IMediaAudioFormat::get_FormatTag);
        const std::string name = nameOf(format.get());
        // Both names are kept: the format object's own, and the one codecName derives from the
        // tag, which falls back to the former for tags it does not know.
        outputs.push_back({tag, name, codecName(tag, name)});
    }
    return outputs;
}

// Every file type of the readable formats, once, in their order, with output formats.
std::vector<WritableType> writableTypes(const std::vector<ReadableFormat>& readable)
{
    std::vector<WritableType> types;
    for (const ReadableFormat& format : readable) {
        bool seen = false;
        // A linear search is enough for a table this short and keeps the order of the readable
        // formats, which a set would not.
        for (const WritableType& type : types) seen = seen || type.fileType == format.fileType;
        if (seen) continue;
        std::vector<OutputFormat> outputs = outputFormatsOf(format.fileType);
        // File types that offer no output formats are read but not written, so they do not appear
        // in the list.
        if (!outputs.empty()) types.push_back({format.fileType, std::move(outputs)});
    }
    return types;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    // The separator goes before each word except the first, so there is none at the end: ".wav"
    // and ".wave" give ".wav .wave".
    for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::string hexTag(LONG tag)
{
    char text[16];
    // The mask keeps the 16 bits that a format tag has, so the text is always "0x" and four
    // digits: 0x55 becomes "0x0055".
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(tag) & 0xFFFFu);
    return text;
}

void printText(const std::vector<ReadableFormat>& readable, const std::vector<WritableType>& writable)
{
    std::printf("Readable formats:\n");
    for (const ReadableFormat& format : readable) {
        std::string how = joined(format.extensions);
        // A format can be found by content, by extension or by both; the comma appears only when
        // there are extensions to follow.
        if (format.byContent) how = how.empty() ? "by content" : "by content, " + how;
        std::printf("  %-12s %-12s %s\n", format.name.c_str(), fileTypeName(format.fileType), how.c_str());
    }
    std::printf("\nOutput formats by file type:\n");
    for (const WritableType& type : writable) {
        std::printf("  %s (file type %ld)\n", fileTypeName(type.fileType), static_cast<long>(type.fileType));
        for (const OutputFormat& output : type.outputs)
            std::printf("    %s  %-16s %s\n", hexTag(output.formatTag).c_str(), output.codec.c_str(), output.name.c_str());
    }
}

// Uses the ordered JSON type, so keys appear in the order written here. File types are given both
// as code and as name, so that scripts need not know the codes.
Json toJson(const std::vector<ReadableFormat>& readable, const std::vector<WritableType>& writable)
{
    // Created as arrays explicitly, because a default JSON value is null and an empty list should
    // print as [].
    Json formats = Json::array();
    for (const ReadableFormat& format : readable)
        formats.push_back({{"name", format.name},
                           {"fileType", format.fileType},
                           {"fileTypeName", fileTypeName(format.fileType)},
                           {"extensions", format.extensions},
                           {"detectedByContent", format.byContent}});
    Json types = Json::array();
    for (const WritableType& type : writable) {
        Json outputs = Json::array();
        for (const OutputFormat& output : type.outputs)
            outputs.push_back({{"formatTag", output.formatTag}, {"codec", output.codec}, {"name", output.name}});
        types.push_back({{"fileType", type.fileType}, {"fileTypeName", fileTypeName(type.fileType)}, {"outputFormats", outputs}});
    }
    return Json{{"readable", formats}, {"writable", types}};
}

// TYPE: a file type code, or a type name as --to takes it.
bool parseType(const std::string& text, LONG& fileType)
{
    // A number is tried first and accepted without a range check; a code that no format has is
    // turned down later by runFormats, when its filter leaves nothing.
    if (auto number = parseInteger(text)) {
        fileType = static_cast<LONG>(*number);
        return true;
    }
    if (const FileTypeRow* row = typeNamed(text)) {
        // The code comes from the component's table by way of the row's first extension, so the
        // name aiff and the numeric code select the same formats.
        fileType = row->fileType;
        return true;
    }
    return false;
}

int runFormats(const std::vector<std::string>& arguments)
{
    Args args;
    if (std::string problem = args.parse(arguments, {{"json", 0, false}}); !problem.empty())
        return usageError(kFormatsCommand, problem);
    if (args.help()) return showHelp(kFormatsCommand);
    if (args.operands().size() > 1) return usageError(kFormatsCommand, "takes at most one file type");

    // Filtered before the output formats are asked for, so with a TYPE only that file type needs
    // component objects.
    std::vector<ReadableFormat> readable = readableFormats();
    if (!args.operands().empty()) {
        LONG fileType = 0;
        if (!parseType(args.operands()[0], fileType))
            return usageError(kFormatsCommand, "no file type " + args.operands()[0]);
        std::erase_if(readable, [&](const ReadableFormat& format) { return format.fileType != fileType; });
        // The type was understood but nothing readable has it. Ending here keeps an unused code
        // from printing two empty lists.
        if (readable.empty()) return usageError(kFormatsCommand, "no format has file type " + args.operands()[0]);
    }
    std::vector<WritableType> writable;
    // Everything is gathered before anything is printed, so a failure leaves standard output empty
    // and only the message on stderr. The code is 1, and the word formats takes the place where a
    // file name would stand.
    try {
        writable = writableTypes(readable);
    } catch (const Failure& failure) {
        printFailure("formats", failure);
        return 1;
    }
    if (args.has("json"))
        std::printf("%s\n", toJson(readable, writable).dump(2).c_str());
    else
        printText(readable, writable);
    return 0;
}

}  // namespace

const Command kFormatsCommand = {
    "formats",
    "list the formats read and the output formats written",
    "orviaudio formats [TYPE] [--json]\n",
    "\nTYPE narrows the list to one file type: its code (1 to 10) or a name such as wav, mp3\n"
    "or flac.\n\n"
    "      --json  one JSON object: \"readable\" (name, fileType, extensions, detectedByContent)\n"
    "              and \"writable\" (fileType and its outputFormats: formatTag, codec, name)\n",
    runFormats,
};

}  // namespace orviaudio
