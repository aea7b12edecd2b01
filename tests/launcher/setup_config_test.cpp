// A packed program's configuration as pack writes it and the launcher reads
// it, and the arguments handed on under CommandLineToArgvW's quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "launcher/setup.h"
#include "launcher/setup_config.h"
#include "tools/setupzip/pack.h"

#ifdef _WIN32
#include "platform/win32/win.h"
#include <shellapi.h>
#endif

namespace {

setup::Config Parsed(const pe::Bytes& bytes)
{
    setup::Config config;
    EXPECT_TRUE(setup::ParseConfig(reinterpret_cast<const char*>(bytes.data()), bytes.size(), config));
    return config;
}

TEST(SetupConfig, WhatPackWritesTheLauncherReads)
{
    pe::Bytes zip = {'P', 'K', 5, 6, 0, 0, 0, 0};
    setupzip::PackOptions opt;
    opt.SilentArgs = {"/S", "/VERYSILENT", "--quiet"};
    std::string problem = "unset";
    setup::Config config = Parsed(setupzip::ConfigResource(opt, zip, problem));
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(config.Wait);
    EXPECT_TRUE(config.HaveCrc);
    EXPECT_EQ(config.PackageCrc, setup::PackageCrc(zip.data(), zip.size()));
    ASSERT_EQ(config.SilentCount, 3u);
    EXPECT_EQ(std::string(config.Silent[1].Text, config.Silent[1].Length), "/VERYSILENT");
    // Switches match in any case, whole.
    for (const char* yes : {"/S", "/s", "/verysilent", "--QUIET"}) EXPECT_TRUE(setup::IsSilentArg(config, yes)) << yes;
    for (const char* no : {"/SS", "/", "", "/S ", "quiet", "/D=C:\\x"})
        EXPECT_FALSE(setup::IsSilentArg(config, no)) << no;

    opt.Wait = false;
    opt.SilentArgs.clear();
    config = Parsed(setupzip::ConfigResource(opt, zip, problem));
    EXPECT_FALSE(config.Wait);
    EXPECT_EQ(config.SilentCount, 0u);
    EXPECT_FALSE(setup::IsSilentArg(config, "/S"));

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"/S\n"}, {""}, std::vector<std::string>(setup::MaxSilentArgs + 1, "/S")}) {
        opt.SilentArgs = bad;
        setupzip::ConfigResource(opt, zip, problem);
        EXPECT_NE(problem, "") << bad.size();
    }
}

TEST(SetupConfig, OnlyThisVersionWellFormedIsRead)
{
    struct Case {
        const char* text;
        bool good;
    } cases[] = {
        {"setup-config 1\n", true},
        {"setup-config 1\r\nwait=no\r\npackage-crc32=DEADBEEF\r\n", true},
        {"setup-config 1\nlater-key=anything\n\nwait=yes", true},
        {"", false},
        {"setup-config 2\nwait=yes\n", false},
        {"setup-config 1\nwait=maybe\n", false},
        {"setup-config 1\npackage-crc32=1234567\n", false},
        {"setup-config 1\npackage-crc32=1234567g\n", false},
        {"setup-config 1\nno equals sign\n", false},
        {"setup-config 1\nsilent-arg=\n", false},
    };
    for (const Case& c : cases) {
        setup::Config config;
        EXPECT_EQ(setup::ParseConfig(c.text, std::string(c.text).size(), config), c.good) << c.text;
    }
    setup::Config config;
    ASSERT_TRUE(setup::ParseConfig(cases[1].text, std::string(cases[1].text).size(), config));
    EXPECT_FALSE(config.Wait);
    EXPECT_EQ(config.PackageCrc, 0xDEADBEEFu);
}

TEST(SetupArguments, QuotedOnlyWhereNeededUnderTheWindowsRules)
{
    struct Case {
        std::string arg, line;
    } cases[] = {
        {"/S", "/S"},
        {"C:\\a\\b", "C:\\a\\b"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\My dir\\", "\"C:\\My dir\\\\\""},
        {"x\\\"y", "\"x\\\\\\\"y\""},
    };
    for (const Case& c : cases) {
        const char* args[] = {c.arg.c_str()};
        char* line = setup::JoinArguments(args, 1);
        EXPECT_EQ(std::string(line), c.line) << c.arg;
        delete[] line;
    }
    const char* two[] = {"/S", "a b"};
    char* line = setup::JoinArguments(two, 2);
    EXPECT_STREQ(line, "/S \"a b\"");
    delete[] line;
    line = setup::JoinArguments(nullptr, 0);
    EXPECT_STREQ(line, "");
    delete[] line;
}

#ifdef _WIN32
// Arguments a deployment tool gives: paths with blanks, quotes, backslashes
// before quotes and at the end, empty ones.
const std::vector<std::string> kHardArguments = {
    "/S", "/D=C:\\Program Files\\Acme", "", "a\"b", "C:\\dir with blank\\", "\\\\server\\share", "x\\\"y",
    "tab\there", "caf\xC3\xA9", "\\", "trailing\\\\",
};

// The real reader gives back exactly what was joined.
TEST(SetupArguments, CommandLineToArgvWReadsThemBack)
{
    std::vector<const char*> args;
    for (const std::string& a : kHardArguments) args.push_back(a.c_str());
    char* line = setup::JoinArguments(args.data(), static_cast<int>(args.size()));
    std::wstring wide = L"Setup.exe ";
    for (const char* p = line; *p; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    delete[] line;
    int count = 0;
    wchar_t** read = ::CommandLineToArgvW(wide.c_str(), &count);
    ASSERT_TRUE(read);
    ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        std::wstring want;
        for (const char* p = args[i]; *p; ++p) want += static_cast<wchar_t>(static_cast<unsigned char>(*p));
        EXPECT_EQ(std::wstring(read[i + 1]), want) << args[i];
    }
    ::LocalFree(read);
}
#endif

}  // namespace
