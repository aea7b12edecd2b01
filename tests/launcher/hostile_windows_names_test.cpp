// Names that Windows treats specially, judged by the one rule both the driver
// and setupzip use (on any system, with the Windows rules asked for).
#include <gtest/gtest.h>

#include "extract/entry_path.h"
#include "tests/support/test_support.h"

using testing_support::Native;

TEST(HostileWindowsNames, DevicesTrailingDotsAndForbiddenCharactersAreSkipped)
{
    struct Case {
        const char* Name;
        bool OnWindows;  // may be written there
    };
    const Case cases[] = {
        {"NUL", false},           {"nul.txt", false},         {"dir/Com1.log", false},  {"AUX/inner.txt", false},
        {"lpt9", false},          {"CONOUT$", false},         {"con .txt", false},      {"prn", false},
        {"dot.", false},          {"space ", false},          {"dir./x", false},        {".. /x", false},
        {"a<b", false},           {"a:b", false},             {"c:/x", false},          {"q?", false},
        {"star*", false},         {"pipe|", false},           {"quote\"", false},       {"tab\there", false},
        {"console.txt", true},    {"com10", true},            {"com0", true},           {"lpt", true},
        {"nul-free.txt", true},   {"auxiliary/x", true},      {"./x", true},            {".hidden", true},
        {"caf\xc3\xa9.txt", true}, {"dir/", true},            {"a b/c d.txt", true},
    };
    for (const Case& c : cases) {
        std::string name = Native(c.Name);
        EXPECT_EQ(c.OnWindows, extract::JudgeEntryName(name.c_str(), true) == nullptr) << c.Name;
        // Elsewhere only ".." counts.
        bool dotDot = std::string(c.Name).find("..") != std::string::npos && std::string(c.Name) != ".. /x";
        EXPECT_EQ(!dotDot, extract::JudgeEntryName(name.c_str(), false) == nullptr) << c.Name;
    }
    EXPECT_NE(nullptr, extract::JudgeEntryName(Native("a/../b").c_str(), false));
}
