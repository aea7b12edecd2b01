// Hand-written deflate streams: the malformed ones that must be refused, and
// the unusual ones that must be accepted.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/unzip/inflate_helpers.h"
#include "unzip/unzip.h"

using namespace packdefs;
using namespace testing_support;
using namespace inflate_test;

namespace {

// A table of hand-built deflate streams, each with its expected result and output, drives two
// tests. One feeds the raw stream straight to InflateEntry through RunInflate; the other wraps the
// accepted streams in archives and goes through ExtractEntry. The builders before the table fix
// the block header and code lengths and leave the symbols to a callback, so a refused case can
// differ from a valid stream in one chosen spot. Two further tests cover entries with a data
// descriptor and an abort requested from the progress window.
struct StreamCase {
    std::string Name;
    std::string Raw;
    int Result;
    std::string Output;  // checked when the result is ExtractOk
};

// The final bit and block type 1 come first. body must write the end-of-block symbol 256 itself;
// leaving it out gives a stream that runs dry.
std::string FixedStream(const std::function<void(BitWriter&)>& body)
{
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    body(w);
    return w.Finish();
}

// 286 literal/length codes: 0-225 eight bits, 226-285 nine bits (complete).
std::vector<int> Literals286()
{
    std::vector<int> l(286);
    // An eight-bit code covers two nine-bit patterns: 226 * 2 + 60 = 512, so no pattern is left
    // over. Changing the split or the count breaks that.
    for (int v = 0; v < 286; ++v) l[v] = v < 226 ? 8 : 9;
    return l;
}

// 258 literal/length codes, 13 distance codes of which only the first has a
// (single one-bit) code; the code-length sequence ends with the zeros of
// the last 12 distance lengths as one repeat of 18, with the extra value given.
std::string RepeatAtEnd(int extra18)
{
    std::vector<int> lit(258);
    // 254 * 2 + 4 = 512 nine-bit patterns, again a complete code, which leaves the repeat at the
    // end as the one thing under test.
    for (int v = 0; v < 258; ++v) lit[v] = v < 254 ? 8 : 9;
    std::vector<int> dist(13, 0);
    dist[0] = 1;
    std::vector<std::pair<int, int>> seq;
    for (int l : lit) seq.push_back({l, 0});
    seq.push_back({1, 0});
    // Symbol 18 writes 11 + extra zeros. 258 + 1 lengths precede it and 258 + 13 = 271 are
    // declared: extra 1 gives 12 zeros and ends exactly at 271, extra 2 gives 13 and ends at 272.
    seq.push_back({18, extra18});
    BitWriter w;
    DynamicCodes c = DynamicHeader(w, true, lit, dist, seq);
    DynamicSymbol(w, c.Literal, c.LiteralCodes, 'A');
    DynamicSymbol(w, c.Literal, c.LiteralCodes, 256);
    return w.Finish();
}

// A dynamic block declaring 288 literal/length and 32 distance codes, all
// complete; body writes the data.
std::string Dynamic288(const std::function<void(BitWriter&, const DynamicCodes&)>& body)
{
    std::vector<int> lit(288);
    // 224 * 2 + 64 = 512, and 32 five-bit distance codes fill all 32 patterns. Symbols 286, 287
    // and distances 30, 31 therefore have readable codes and must be refused for what they are,
    // not for a missing code.
    for (int v = 0; v < 288; ++v) lit[v] = v < 224 ? 8 : 9;
    std::vector<int> dist(32, 5);
    BitWriter w;
    DynamicCodes c = DynamicHeader(w, true, lit, dist);
    body(w, c);
    return w.Finish();
}

std::string Dynamic286WithDistances(const std::vector<int>& dist,
                                    const std::function<void(BitWriter&, const DynamicCodes&)>& body)
{
    BitWriter w;
    DynamicCodes c = DynamicHeader(w, true, Literals286(), dist);
    body(w, c);
    return w.Finish();
}

// Writes the bare code. Extra bits, where a symbol has them, are up to the caller; 257, 258 and
// distance 0 have none.
void Lit(BitWriter& w, const DynamicCodes& c, int v) { DynamicSymbol(w, c.Literal, c.LiteralCodes, v); }
void Dist(BitWriter& w, const DynamicCodes& c, int v) { DynamicSymbol(w, c.Distance, c.DistanceCodes, v); }

std::vector<StreamCase> Cases()
{
    std::vector<StreamCase> cases;
    {
        BitWriter w;
        w.Bits(1, 1);
        // Type 3 is reserved in deflate, so these three bits are enough for a refusal.
        w.Bits(3, 2);
        cases.push_back({"block type 3", w.Finish(), ExtractBadArchive, ""});
    }
    {
        BitWriter w;
        // NLEN must be the complement of LEN. Here it is the complement of 4 while LEN is 5.
        w.StoredBlock(true, "hello", 5, 0xFFFF ^ 4);
        cases.push_back({"stored length check fails", w.Finish(), ExtractBadArchive, ""});
    }
    {
        BitWriter w;
        w.StoredBlock(false, "abc", 3, 0xFFFF ^ 3);
        // An empty final block is valid: LEN 0 with its complement 0xFFFF. It ends the stream
        // without adding output.
        w.StoredBlock(true, "", 0, 0xFFFF);
        cases.push_back({"stored blocks, the last empty", w.Finish(), ExtractOk, "abc"});
    }
    for (int code : {286, 287})
        cases.push_back({"fixed length code " + std::to_string(code), FixedStream([&](BitWriter& w) {
                             w.FixedLiteral('a');
                             // The fixed code gives 280-287 eight bits each, so 286 and 287 can be
                             // written but stand for no length. The distance and end symbol after
                             // it keep the rest well formed, so the refusal has to come from this
                             // symbol.
                             w.FixedLiteral(code);
                             w.FixedDistance(0);
                             w.FixedLiteral(256);
                         }),
                         ExtractBadArchive, ""});
    for (int code : {30, 31})
        cases.push_back({"fixed distance code " + std::to_string(code), FixedStream([&](BitWriter& w) {
                             w.FixedLiteral('a');
                             w.FixedLiteral(257);
                             // Fixed distances are plain five-bit numbers, so 30 and 31 can be
                             // written although deflate defines distances for 0-29 alone.
                             w.FixedDistance(code);
                             w.FixedLiteral(256);
                         }),
                         ExtractBadArchive, ""});
    // 3 + 8 + 7 = 18 bits make three bytes, and PackedSize is exactly that. The decoder must
    // finish here without needing a byte past the end.
    cases.push_back({"fixed block ends where the data ends", FixedStream([](BitWriter& w) {
                         w.FixedLiteral('a');
                         w.FixedLiteral(256);
                     }),
                     ExtractOk, "a"});
    cases.push_back({"data runs out", FixedStream([](BitWriter& w) {
                         // 3 + 9 * 8 = 75 bits leave five zero padding bits, too few to pass for
                         // the seven-bit end code 0000000. The decoder therefore asks for more
                         // input and fails.
                         for (char ch : std::string("truncated")) w.FixedLiteral(ch);
                     }),
                     ExtractReadFailed, ""});
    {
        // Literal A, then 150 bytes from distance 101: the first 100 lie before the entry.
        std::string expect = "A";
        // The result is A, 100 zeros, A again at i = 101, then 49 zeros: 151 bytes. The zeros
        // depend on the window being cleared beforehand, as RunInflate does when it allocates it.
        for (int i = 1; i <= 150; ++i) expect += i < 101 ? '\0' : expect[static_cast<size_t>(i - 101)];
        cases.push_back({"distance before the first byte reads zeros", FixedStream([](BitWriter& w) {
                             w.FixedLiteral('A');
                             w.FixedLiteral(281);  // 131 + 5 extra bits
                             // 131 + 19 = 150 for the length; the distance below is 97 + 4 = 101.
                             w.Bits(19, 5);
                             w.FixedDistance(13);  // 97 + 6 extra bits
                             w.Bits(4, 6);
                             w.FixedLiteral(256);
                         }),
                         ExtractOk, expect});
    }
    cases.push_back({"288/32 codes declared, extra ones unused", Dynamic288([](BitWriter& w, const DynamicCodes& c) {
                         Lit(w, c, 'x');
                         // The length exceeds the distance, so the match copies bytes it has just
                         // written: one x becomes four.
                         Lit(w, c, 257);  // length 3
                         Dist(w, c, 0);   // distance 1
                         Lit(w, c, 256);
                     }),
                     ExtractOk, "xxxx"});
    for (int code : {286, 287})
        cases.push_back({"dynamic length code " + std::to_string(code), Dynamic288([&](BitWriter& w, const DynamicCodes& c) {
                             Lit(w, c, 'x');
                             Lit(w, c, code);
                             Dist(w, c, 0);
                             Lit(w, c, 256);
                         }),
                         ExtractBadArchive, ""});
    for (int code : {30, 31})
        cases.push_back({"dynamic distance code " + std::to_string(code),
                         Dynamic288([&](BitWriter& w, const DynamicCodes& c) {
                             Lit(w, c, 'x');
                             Lit(w, c, 257);
                             Dist(w, c, code);
                             Lit(w, c, 256);
                         }),
                         ExtractBadArchive, ""});
    {
        // Both symbols written below do have codes, so the refusal must come from the unfilled
        // code itself, not from a failed lookup.
        std::vector<int> lit(286, 9);  // 286 of 512 nine-bit patterns
        BitWriter w;
        DynamicCodes c = DynamicHeader(w, true, lit, {1});
        Lit(w, c, 'q');
        Lit(w, c, 256);
        cases.push_back({"incomplete literal/length code", w.Finish(), ExtractBadArchive, ""});
    }
    {
        // 0-2 without codes through a leading repeat of the previous length (none: 0).
        std::vector<int> lit(258, 8);
        lit[0] = lit[1] = lit[2] = 0;
        // The seven-bit code takes the room of two eight-bit ones: 2 + 254 = 256 patterns, which
        // keeps the code complete with three symbols missing.
        lit[3] = 7;
        std::vector<std::pair<int, int>> seq = {{16, 0}};
        for (size_t v = 3; v < lit.size(); ++v) seq.push_back({lit[v], 0});
        seq.push_back({1, 0});
        BitWriter w;
        DynamicCodes c = DynamicHeader(w, true, lit, {1}, seq);
        Lit(w, c, 'A');
        Lit(w, c, 256);
        cases.push_back({"repeat 16 before any length repeats 0", w.Finish(), ExtractOk, "A"});
    }
    cases.push_back({"repeat ending at the declared count", RepeatAtEnd(1), ExtractOk, "A"});
    cases.push_back({"repeat running past the declared count", RepeatAtEnd(2), ExtractBadArchive, ""});
    {
        std::vector<int> lit(258, 8);
        for (int v = 254; v < 258; ++v) lit[v] = 9;
        std::vector<std::pair<int, int>> seq;
        for (int v = 0; v < 200; ++v) seq.push_back({lit[v], 0});
        // The run would end at 200 + 138 = 338, past even the 288 + 32 = 320 lengths a header can
        // declare. The count must be checked before the zeros are stored, or they would overrun a
        // table of that size.
        seq.push_back({18, 127});  // 138 zeros from 200 on, of 259 lengths
        BitWriter w;
        DynamicHeader(w, true, lit, {1}, seq);
        cases.push_back({"repeat of 138 zeros at 200 of 259", w.Finish(), ExtractBadArchive, ""});
    }
    // One one-bit code leaves half the patterns free, yet it is accepted for distances, unlike the
    // incomplete literal/length code above.
    cases.push_back({"single one-bit distance code", Dynamic286WithDistances({1}, [](BitWriter& w, const DynamicCodes& c) {
                         Lit(w, c, 'z');
                         Lit(w, c, 258);  // length 4
                         Dist(w, c, 0);
                         Lit(w, c, 256);
                     }),
                     ExtractOk, "zzzzz"});
    cases.push_back({"unused pattern of a one-bit distance code",
                     Dynamic286WithDistances({1}, [](BitWriter& w, const DynamicCodes& c) {
                         Lit(w, c, 'z');
                         Lit(w, c, 258);
                         // The lone distance code is 0, so bit 1 matches no symbol. The header
                         // passes and the refusal comes when the pattern is read.
                         w.Code(1, 1);
                         Lit(w, c, 256);
                     }),
                     ExtractBadArchive, ""});
    cases.push_back({"distance lengths all 0, literals only",
                     Dynamic286WithDistances({0, 0}, [](BitWriter& w, const DynamicCodes& c) {
                         Lit(w, c, 'o');
                         Lit(w, c, 'k');
                         Lit(w, c, 256);
                     }),
                     ExtractOk, "ok"});
    cases.push_back({"distance lengths all 0, a match", Dynamic286WithDistances({0, 0}, [](BitWriter& w, const DynamicCodes& c) {
                         Lit(w, c, 'o');
                         // The length calls for a distance, and no distance code exists to read it
                         // with.
                         Lit(w, c, 257);
                         Lit(w, c, 256);
                     }),
                     ExtractBadArchive, ""});
    {
        // The code-length code with three two-bit codes and one pattern free.
        BitWriter w;
        w.Bits(1, 1);
        w.Bits(2, 2);
        // The three count fields hold the count minus 257, 1 and 4, so zeros declare 257
        // literal/length codes, one distance code and four code-length lengths.
        w.Bits(0, 5);
        w.Bits(0, 5);
        w.Bits(0, 4);  // four code-length lengths: 16, 17, 18, 0
        // Three two-bit codes fill three of four patterns. The stream stops after these lengths,
        // so the refusal must come before any code length is decoded.
        for (int l : {2, 2, 2, 0}) w.Bits(static_cast<uint32_t>(l), 3);
        cases.push_back({"incomplete code-length code", w.Finish(), ExtractBadArchive, ""});
    }
    return cases;
}

}  // namespace

TEST(InflateStreams, ResultsOfHandWrittenStreams)
{
    ScratchDir dir;
    for (const StreamCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        // No archive header or CRC check takes part here, so the result is the decoder's own.
        InflateRun r = RunInflate(c.Raw, dir);
        EXPECT_EQ(c.Result, r.Result);
        if (c.Result == ExtractOk) {
            EXPECT_EQ(c.Output, r.Output);
        } else {
            EXPECT_EQ("", r.Output);  // nothing decoded since the last flush is written
        }
    }
}

// The same streams as entries of archives, so ExtractEntry's CRC check also sees the bytes.
TEST(InflateStreams, AcceptedStreamsExtractThroughArchives)
{
    ScratchDir dir;
    for (const StreamCase& c : Cases()) {
        if (c.Result != ExtractOk) continue;
        SCOPED_TRACE(c.Name);
        ZipEntry e;
        e.Name = "e.bin";
        e.Data = c.Raw;
        e.Method = 8;
        // Taken from the expected output, not from what the decoder produced, so a wrong byte also
        // shows up as a CRC mismatch.
        e.Crc = Crc32(c.Output);
        e.UncompressedSize = static_cast<uint32_t>(c.Output.size());
        WriteFile(dir / "a.zip", BuildZip({e}));
        EXPECT_EQ(ExtractOk, unzip::ExtractEntry((dir / "a.zip").c_str(), (dir / "e.bin").c_str(), 0, 0, 0, 0));
        EXPECT_EQ(c.Output, ReadFile(dir / "e.bin"));
    }
}

TEST(InflateStreams, StreamedEntryWithDescriptor)
{
    ScratchDir dir;
    std::string raw = ReadFile(GenPath("inflate/raw/default-text.txt.deflate"));
    ZipEntry e;
    e.Name = "t.txt";
    e.Method = 8;
    // Flag bit 3 says that the CRC and sizes follow the data in a descriptor. With zero sizes in
    // the local header, the end-of-block symbol is what marks the end of the data.
    e.Flags = 8;
    e.Data = FixedStream([](BitWriter& w) {
        for (char ch : std::string("descriptor")) w.FixedLiteral(ch);
        w.FixedLiteral(256);
    });
    e.Crc = Crc32("descriptor");
    e.UncompressedSize = 10;
    e.LocalSizesZero = true;
    e.Descriptor = true;
    // The copy keeps the method, flag, zero sizes and descriptor; name, data, CRC and size must
    // each be replaced.
    ZipEntry big = e;
    big.Name = "big.txt";
    big.Data = raw;
    big.Crc = Crc32(ReadFile(GenPath("inflate/src/text.txt")));
    big.UncompressedSize = 150000;
    ZipLayout layout;
    WriteFile(dir / "a.zip", BuildZip({e, big}, "", &layout));
    EXPECT_EQ(ExtractOk, unzip::ExtractEntry((dir / "a.zip").c_str(), (dir / "t.txt").c_str(), 0, 0, 0, 0));
    EXPECT_EQ("descriptor", ReadFile(dir / "t.txt"));
    // The second entry starts after the first one's data and descriptor, so its offset comes from
    // the layout.
    EXPECT_EQ(ExtractOk, unzip::ExtractEntry((dir / "a.zip").c_str(), (dir / "big.txt").c_str(), 0,
                                             layout.LocalOffsets[1], 0, 0));
    EXPECT_TRUE(ReadFile(GenPath("inflate/src/text.txt")) == ReadFile(dir / "big.txt"));
}

TEST(InflateStreams, AbortFromTheProgressWindowBetweenSymbols)
{
    ScratchDir dir;
    std::string archive = GenPath("inflate/zip-6.zip");
    CentralEntry e = FindEntry(archive, "text.txt");
    ProgressRecorder rec;
    // Answering 0xFFFF requests the abort; echoing the percentage lets the extraction go on. The
    // index counts from 0, so index 3 is the fourth report, and a total of four shows that none
    // followed it.
    rec.Answer = [](uint16_t percent, size_t index) -> uint16_t { return index == 3 ? 0xFFFF : percent; };
    std::string out = dir / "text.txt";
    EXPECT_EQ(ExtractAborted, unzip::ExtractEntry(archive.c_str(), out.c_str(), 0, e.LocalOffset, rec.Handle(), rec.Command));
    EXPECT_EQ(4u, rec.Percents.size());  // start, then three refills
    EXPECT_FALSE(FileExists(out));
}
