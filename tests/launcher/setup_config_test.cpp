// A packed program's configuration as pack writes it and the launcher reads
// it, and the arguments handed on under CommandLineToArgvW's quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/setup.h"
#include "launcher/setup_config.h"
#include "platform/launcher_platform.h"
#include "tools/setupzip/pack.h"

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
    pe::Bytes bytes = setupzip::ConfigResource(opt, zip, problem);  // the switches point into it
    setup::Config config = Parsed(bytes);
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(config.Wait);
    EXPECT_TRUE(config.HaveCrc);
    EXPECT_EQ(config.PackageCrc, setup::PackageCrc(zip.data(), zip.size()));
    ASSERT_EQ(config.SilentCount, 3u);
    EXPECT_STREQ(config.Silent[1], "/VERYSILENT");
    // Switches match in any case, whole.
    for (const char* yes : {"/S", "/s", "/verysilent", "--QUIET"}) EXPECT_TRUE(setup::IsSilentArg(config, yes)) << yes;
    for (const char* no : {"/SS", "/", "", "/S ", "quiet", "/D=C:\\x"})
        EXPECT_FALSE(setup::IsSilentArg(config, no)) << no;

    opt.Wait = false;
    opt.SilentArgs.clear();
    bytes = setupzip::ConfigResource(opt, zip, problem);
    config = Parsed(bytes);
    EXPECT_FALSE(config.Wait);
    EXPECT_EQ(config.SilentCount, 0u);
    EXPECT_FALSE(setup::IsSilentArg(config, "/S"));

    for (const std::vector<std::string>& bad : {std::vector<std::string>{"/S\n"}, {""}, {std::string("/S\0x", 4)},
                                                std::vector<std::string>(setup::MaxSilentArgs + 1, "/S")}) {
        opt.SilentArgs = bad;
        setupzip::ConfigResource(opt, zip, problem);
        EXPECT_NE(problem, "") << bad.size();
    }
}

TEST(SetupConfig, OnlyThisVersionWholeIsRead)
{
    setupzip::PackOptions opt;
    opt.SilentArgs = {"/S", "/quiet"};
    std::string problem;
    pe::Bytes good = setupzip::ConfigResource(opt, pe::Bytes(), problem);
    auto changed = [&](size_t at, uint8_t value) {
        pe::Bytes b = good;
        b[at] = value;
        return b;
    };
    const std::vector<pe::Bytes> bad = {
        pe::Bytes(good.begin(), good.begin() + setup::ConfigHeaderSize - 1),  // cut in the header
        pe::Bytes(good.begin(), good.end() - 1),                                // the last switch unended
        changed(0, 'X'),                                                        // not the magic
        changed(4, 2),                                                          // a later version
        changed(6, 3),                                                          // more switches than it holds
        changed(6, setup::MaxSilentArgs + 1),
        changed(setup::ConfigHeaderSize, 0),  // an empty switch
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        setup::Config config;
        EXPECT_FALSE(setup::ParseConfig(reinterpret_cast<const char*>(bad[i].data()), bad[i].size(), config)) << i;
    }
    setup::Config config = Parsed(good);
    EXPECT_EQ(config.SilentCount, 2u);
    EXPECT_EQ(config.PackageCrc, 0u);  // of no bytes
}

// A package after the image: its place and length (past 4 GiB too) before
// the switches; a record cut in them is not read.
TEST(SetupConfig, APackageAfterTheImageIsPlacedByTheRecord)
{
    setupzip::PackOptions opt;
    opt.SilentArgs = {"/S"};
    setupzip::PackageAfterImage after;
    after.At = 0x123456789ull;
    after.Length = 0x100000001ull;
    std::string problem = "unset";
    pe::Bytes bytes = setupzip::ConfigResource(opt, 0xCAFEF00Du, &after, problem);
    EXPECT_EQ(problem, "");
    setup::Config config = Parsed(bytes);
    EXPECT_TRUE(config.AfterImage);
    EXPECT_EQ(config.PackageAt, after.At);
    EXPECT_EQ(config.PackageLength, after.Length);
    EXPECT_EQ(config.PackageCrc, 0xCAFEF00Du);
    ASSERT_EQ(config.SilentCount, 1u);
    EXPECT_STREQ(config.Silent[0], "/S");
    EXPECT_FALSE(Parsed(setupzip::ConfigResource(opt, 0, nullptr, problem)).AfterImage);
    for (size_t cut : {setup::ConfigHeaderSize, setup::ConfigHeaderSize + setup::ConfigPlacementSize - 1}) {
        setup::Config shorter;
        EXPECT_FALSE(setup::ParseConfig(reinterpret_cast<const char*>(bytes.data()), cut, shorter)) << cut;
    }
}

#ifndef _WIN32
// The POSIX stand-in hands the arguments on as Windows would read them.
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
        EXPECT_EQ(platform::QuoteArguments(args, 1), c.line) << c.arg;
    }
    const char* two[] = {"/S", "a b"};
    EXPECT_EQ(platform::QuoteArguments(two, 2), "/S \"a b\"");
    EXPECT_EQ(platform::QuoteArguments(nullptr, 0), "");
}
#endif

}  // namespace
