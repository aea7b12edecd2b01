// The reading rules, through the extract-all driver and through setupzip
// extract alike: the central directory's sizes are the sizes, a local header
// that disagrees is damage, links judged after their own "." and empty parts
// are dropped, folders marked by their MS-DOS attribute alone, names from
// Unix without the UTF-8 flag, CP437 and "\" from DOS. Each archive holds
// one fault (tests/fixtures/gen/reading_rules.py); the tree left in the
// destination is compared whole, links and folders included.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "launcher/unzipall.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"
#include "tools/setupzip/setupzip.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Every path below root, "/"-separated: files with their content, folders
// with a trailing "/", links as "-> target".
std::map<std::string, std::string> TreeOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        fs::file_status st = it->symlink_status(ec);
        if (fs::is_symlink(st))
            tree[rel] = "-> " + fs::read_symlink(it->path(), ec).generic_string();
        else if (fs::is_directory(st))
            tree[rel + "/"] = "";
        else
            tree[rel] = ReadFile(it->path().string());
    }
    return tree;
}

struct Case {
    const char* Archive;
    int Status;  // setupzip's
    std::map<std::string, std::string> Tree;
};

const std::string kGood = "good\n";

#ifndef _WIN32
// Ten folders of one 30-byte name, the file in the last.
std::map<std::string, std::string> LongPathTree()
{
    std::map<std::string, std::string> tree;
    std::string path;
    for (int i = 0; i < 10; ++i) {
        path += (i ? "/" : "") + std::string("日本語の長い名前です");
        tree[path + (i < 9 ? "/" : ".txt")] = i < 9 ? "" : "long\n";
    }
    return tree;
}
#endif

}  // namespace

TEST(ReadingRules, TreesAndStatusesAsThePeersThatGetThemRight)
{
    const Case cases[] = {
        // Every entry's local header says more than the directory's 5 bytes.
        {"local-size-bomb.zip", setupzip::ExitEntriesFailed, {{"good.txt", kGood}}},
        // A descriptor leaves the local sizes out; the directory's 5 bytes
        // still end what is read, though the stream goes on behind them.
        {"descriptor-bomb.zip", setupzip::ExitEntriesFailed, {{"good.txt", kGood}}},
        {"shifted-local-extra.zip", setupzip::ExitEntriesFailed, {{"b.txt", std::string(300, 'B')}}},
        {"local-name-differs.zip", setupzip::ExitEntriesFailed, {{"good.txt", kGood}}},
        {"local-method-differs.zip", setupzip::ExitEntriesFailed, {{"good.txt", kGood}}},
        {"inflates-past-size.zip", setupzip::ExitEntriesFailed, {{"good.txt", kGood}}},
        {"inflates-short-of-size.zip", setupzip::ExitEntriesFailed, {{"good.txt", kGood}}},
        {"stored-past-size.zip", setupzip::ExitEntriesFailed, {{"good.txt", kGood}}},
        {"stored-short-of-size.zip", setupzip::ExitEntriesFailed, {{"good.txt", kGood}}},
#ifndef _WIN32
        // Three links that climb out once "." and empty parts no longer count
        // as folders; one that stays inside.
        {"links-with-dot-parts.zip",
         setupzip::ExitEntriesFailed,
         {{"good.txt", kGood}, {"sub/", ""}, {"sub/in", "-> ../good.txt"}, {"x/", ""}}},
        // Names beyond ASCII: the tree is read back through the narrow file API, which is UTF-8 only here.
        {"unix-utf8-without-flag.zip", setupzip::ExitOk, {{"café.txt", "1\n"}, {"日本語.txt", "2\n"}}},
        {"dos-cp437.zip", setupzip::ExitOk, {{"café.txt", "1\n"}, {"Äb.txt", "2\n"}}},
        {"long-utf8-path.zip", setupzip::ExitOk, LongPathTree()},
#endif
        {"dos-folder-attribute.zip", setupzip::ExitOk, {{"def/", ""}, {"def/foo", "foo\n"}}},
        {"dos-backslash.zip", setupzip::ExitOk, {{"a/", ""}, {"a/b/", ""}, {"a/b/c", "abc\n"}, {"d/", ""}, {"d/e/", ""}}},
        {"encrypted-directory.zip", setupzip::ExitBadArchive, {}},
        {"zip64-count-lies.zip", setupzip::ExitBadArchive, {}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        std::string archive = GenPath(std::string("rules/") + c.Archive);
        for (bool viaDriver : {true, false}) {
            std::string dest = dir / (viaDriver ? "driver" : "setupzip");
            std::error_code ec;
            fs::remove_all(dest, ec);
            std::string destWithSep = dest + platform::PathSep;
            std::string what = std::string(c.Archive) + (viaDriver ? " via ExtractAll" : " via setupzip");
            if (viaDriver) {
                unzipall::ExtractAll(archive.c_str(), destWithSep.c_str());
            } else {
                const char* argv[] = {"setupzip", "-q", "extract", "-d", dest.c_str(), archive.c_str()};
                std::ostringstream out, err;
                EXPECT_EQ(c.Status, setupzip::Run(6, argv, out, err, false)) << what << "\n" << err.str();
            }
            EXPECT_EQ(c.Tree, TreeOf(dest)) << what;
        }
        // Nothing beside the destinations: no link led out.
        std::map<std::string, std::string> around = TreeOf(dir.Path());
        for (const auto& [path, content] : around)
            EXPECT_TRUE(path.rfind("driver", 0) == 0 || path.rfind("setupzip", 0) == 0) << c.Archive << ": " << path;
    }
}
