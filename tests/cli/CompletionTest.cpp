// The bash completion, sourced into bash with the bash-completion helpers and called as bash
// calls it: commands, options (the very ones each command's --help lists), values and files.
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/CliTesting.h"

namespace orvi::test {
namespace {

constexpr const char* kHelpers = "/usr/share/bash-completion/bash_completion";

using Words = std::set<std::string>;

// A set drops order and repeats, so comparisons look only at which words are offered. Blank text
// gives an empty set, which is how "nothing offered" is expressed.
Words wordsOf(const std::string& text)
{
    std::istringstream in(text);
    Words out;
    for (std::string word; in >> word;) out.insert(word);
    return out;
}

class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (!haveTool("bash") || !std::filesystem::exists(kHelpers)) GTEST_SKIP() << "bash and bash-completion are needed";
        // The only folder among the files, so completing a directory has exactly one answer. The
        // files can be empty because the cases look for their names.
        std::filesystem::create_directory(dir_.file("flac"));
        for (const char* name : {"song.mp3", "song.wav", "cover.png"}) writeFile(dir_.file(name), {});
    }

    // What completing the end of `line` offers, with the cursor at its end, in the test's folder.
    Words complete(const std::string& line)
    {
        // The script lives outside dir_, or complete.sh would turn up among the files offered.
        const std::string script = scripts_.file("complete.sh");
        // Rebuilds by hand the variables bash sets for a completion function. read drops a
        // trailing space, so an empty word is added for the one about to be typed: "orviaudio
        // convert song.wav --to " gives five words, COMP_CWORD 4, and a call with '' as the
        // current word and --to as the previous one.
        const std::string text = std::string("source ") + kHelpers + "\nsource " + shellQuoted(ORVIAUDIO_COMPLETION) +
                                 "\n"
                                 // compopt only works while bash itself runs a completion.
                                 "compopt() { :; }\n"
                                 "cd " + shellQuoted(dir_.path()) + "\n"
                                 "COMP_LINE=" + shellQuoted(line) + "\nCOMP_POINT=${#COMP_LINE}\n"
                                 "read -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
                                 "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
                                 "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                 "_orviaudio orviaudio \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
                                 "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        writeFile(script, std::vector<std::uint8_t>(text.begin(), text.end()));
        std::string out;
        // With stderr merged in, a complaint from bash becomes extra words and spoils the
        // comparison. That matters because the script's status is that of its closing printf.
        EXPECT_EQ(run("bash --norc --noprofile " + shellQuoted(script) + " 2>&1", &out), 0) << line;
        return wordsOf(out);
    }

    TempDir dir_, scripts_;
};

TEST_F(CompletionTest, CommandsValuesAndFiles)
{
    const std::string written = "wav aiff mp3 mp2 aac ogg flac ac3 dts amr awb qcp orvif raw";
    struct Case {
        const char* line;
        std::string expected;
    };
    // A line ending in a space asks for all choices at that place, and one without it narrows them
    // by the last word. An empty expectation means that nothing may be offered.
    const Case cases[] = {
        {"orviaudio ", "info decode convert tags formats register unregister selftest help --help --version"},
        {"orviaudio con", "convert"},
        {"orviaudio help ", "info decode convert tags formats register unregister selftest"},
        {"orviaudio help decode ", ""},
        {"orviaudio convert song.wav --to ", written},
        {"orviaudio convert song.wav --to f", "flac"},
        {"orviaudio convert song.wav --to=o", "ogg orvif"},
        {"orviaudio convert song.wav -t a", "aiff aac ac3 amr awb"},
        {"orviaudio formats ", written + " au mpc"},
        {"orviaudio tags song.mp3 --set ti", "title="},
        {"orviaudio tags song.mp3 --unset tr", "trackNumber"},
        {"orviaudio tags song.mp3 --picture c", "cover.png"},
        {"orviaudio decode so", "song.mp3 song.wav"},
        {"orviaudio convert song.wav -o song.", "song.mp3 song.wav"},
        {"orviaudio convert song.wav -d ", "flac"},
        {"orviaudio convert song.wav --rate ", ""},
        {"orviaudio info --j", "--json --jobs"},
        {"orviaudio selftest --", "--help"},
        {"orviaudio nosuch --", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(complete(c.line), wordsOf(c.expected)) << c.line;
}

TEST_F(CompletionTest, EachCommandOffersTheOptionsItsHelpLists)
{
    // Takes the first long option of an indented line, after an optional short form: "  -t, --to"
    // yields --to. Options named later in a line are not picked up.
    const std::regex option("^ +(?:-[a-z], )?(--[a-z-]+)");
    for (const char* command : {"info", "decode", "convert", "tags", "formats", "register", "unregister", "selftest"}) {
        SCOPED_TRACE(command);
        const auto help = orviaudio({command, "--help"});
        ASSERT_EQ(help.status, 0);
        // Set beforehand, so --help is expected even where a help text does not list it.
        Words listed = {"--help"};
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, option)) listed.insert(m[1]);
        }
        // Equality catches both an option that completion lacks and one that the help does not
        // list.
        EXPECT_EQ(complete(std::string("orviaudio ") + command + " song.wav --"), listed);
    }
}

}  // namespace
}  // namespace orvi::test
