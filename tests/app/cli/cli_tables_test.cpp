// The option tables of tessaly-cli against what tells users about them: every option a
// command takes is in that command's part of --help, and the bash completion offers exactly
// the options of each command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"

namespace tessaly::test {
namespace {

struct TCommandCase {
    TCliCommand Command;
    const char* Word;
};

const TCommandCase kCommands[] = {
    {TCliCommand::Batch, "batch"},
    {TCliCommand::Convert, "convert"},
    {TCliCommand::Info, "info"},
};

// Name as a word of Text: not inside a longer option name or word.
bool HasWord(const std::string& Text, const std::string& Name) {
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    };
    for (size_t at = Text.find(Name); at != std::string::npos; at = Text.find(Name, at + 1)) {
        const size_t end = at + Name.size();
        if ((at == 0 || !isNameChar(Text[at - 1])) &&
            (end == Text.size() || !isNameChar(Text[end])))
            return true;
    }
    return false;
}

// "batch --help" is the usage and part of batch alone, and names every option batch takes.
TEST(CliTables, HelpOfEachCommandNamesItsOptions) {
    for (const TCommandCase& c : kCommands) {
        const std::string help = HelpText(c.Command);
        EXPECT_EQ(help.rfind(std::string("Usage:\n  tessaly-cli ") + c.Word + " ", 0), 0u) << help;
        EXPECT_NE(help.find("\nExit status: "), std::string::npos) << c.Word;
        for (const TCommandCase& other : kCommands)
            EXPECT_EQ(help.find(std::string("\n") + other.Word + ": ") != std::string::npos,
                      other.Command == c.Command)
                << c.Word << " --help and the part of " << other.Word;
        for (const std::string& name : CommandOptionNames(c.Command))
            EXPECT_TRUE(HasWord(help, name)) << c.Word << " --help does not name " << name;
    }
}

TEST(CliTables, BashCompletionOffersTheOptionsOfEachCommand) {
    std::ifstream in(TESSALY_COMPLETION_TEMPLATE);
    ASSERT_TRUE(in) << TESSALY_COMPLETION_TEMPLATE;
    std::stringstream text;
    text << in.rdbuf();
    const std::string completion = text.str();
    for (const TCommandCase& c : kCommands) {
        // The line "            batch) opts="--out --width ..." ;;" of the command.
        const std::regex line(std::string("\\n *") + c.Word + "\\) opts=\"([^\"]*)\"");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(completion, m, line)) << c.Word;
        std::istringstream words(m[1].str());
        const std::set<std::string> offered{std::istream_iterator<std::string>(words),
                                            std::istream_iterator<std::string>()};
        const std::vector<std::string> names = CommandOptionNames(c.Command);
        EXPECT_EQ(offered, std::set<std::string>(names.begin(), names.end())) << c.Word;
    }
}

}  // namespace
}  // namespace tessaly::test
