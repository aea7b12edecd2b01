// CRC-32 of ZIP (reflected polynomial 0xEDB88320), folded into CrcValue.
// Large blocks go through carry-less multiplication where the processor has
// it (chosen once, at run time), 256 bits at a time where it multiplies
// that wide; the rest through slicing by 8 tables.
#include "unzip/crc32_run.h"
#include "unzip/engine_state.h"

#include <array>
#include <atomic>
#include <cstring>

#ifdef SETUP_CRC_PIECES
#include <cpuid.h>
#define SETUP_CRC_CLMUL 1
// Only 64-bit builds: the 32-bit one is Setup's, kept small.
#if defined(__x86_64__) && !defined(SETUP_NO_WIDE_CRC)
#define SETUP_CRC_WIDE 1
#endif
#endif

namespace unzip {

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr void FillCrcTables(CrcTables& t)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
}

#ifdef SETUP_CRC_TABLES_AT_START
// Setup fills its tables at its start, before any worker (FillCrcTablesAtStart):
// 8 KB less in the program that is downloaded.
CrcTables Tables;
#else
constexpr CrcTables MakeCrcTables()
{
    CrcTables t{};
    FillCrcTables(t);
    return t;
}

constexpr CrcTables Tables = MakeCrcTables();
#endif

uint32_t Load32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t CrcSlicing(uint32_t crc, const uint8_t* p, size_t n)
{
    while (n >= 8) {
        uint32_t lo = Load32(p) ^ crc, hi = Load32(p + 4);
        crc = Tables[7][lo & 0xFF] ^ Tables[6][(lo >> 8) & 0xFF] ^ Tables[5][(lo >> 16) & 0xFF] ^ Tables[4][lo >> 24] ^
              Tables[3][hi & 0xFF] ^ Tables[2][(hi >> 8) & 0xFF] ^ Tables[1][(hi >> 16) & 0xFF] ^ Tables[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = Tables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef SETUP_CRC_CLMUL

#define SETUP_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

SETUP_CLMUL_TARGET inline __m128i Load128(const uint8_t* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x times x^(k.lo) on its low half and x^(k.hi) on its high half, added to next.
SETUP_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The 128-bit register reduced to its 32-bit value (Barrett).
SETUP_CLMUL_TARGET uint32_t Reduce(__m128i x)
{
    const __m128i k3k4 = CrcFoldBy16();
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    // 128 bits to 64, then to 32.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k3k4, 0x10), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5, 0x00), _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    x = _mm_xor_si128(x, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

// Folds 64 bytes at a time in four 128-bit lanes, then the lanes into one,
// then reduces to 32 bits. Constants are powers of x modulo the
// polynomial, bit-reflected. Handles a multiple of 16 bytes, at least 64.
SETUP_CLMUL_TARGET uint32_t CrcClmul(uint32_t crc, const uint8_t* p, size_t n)
{
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k3k4 = CrcFoldBy16();

    __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = Fold(x0, k1k2, Load128(p));
        x1 = Fold(x1, k1k2, Load128(p + 16));
        x2 = Fold(x2, k1k2, Load128(p + 32));
        x3 = Fold(x3, k1k2, Load128(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i x = Fold(x0, k3k4, x1);
    x = Fold(x, k3k4, x2);
    x = Fold(x, k3k4, x3);
    while (n >= 16) {
        x = Fold(x, k3k4, Load128(p));
        p += 16;
        n -= 16;
    }
    return Reduce(x);
}

#ifdef SETUP_CRC_WIDE

#define SETUP_WIDE_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

SETUP_WIDE_TARGET inline __m256i Load256(const uint8_t* q)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// Fold on both 128-bit halves at once.
SETUP_WIDE_TARGET inline __m256i Fold256(__m256i x, __m256i k, __m256i next)
{
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
}

SETUP_WIDE_TARGET inline __m256i FoldBy(long long lo, long long hi)
{
    return _mm256_set_epi64x(hi, lo, hi, lo);
}

// As CrcClmul, 128 bytes at a time in four 256-bit lanes (eight 128-bit
// ones), which then fold into one by 64, 32 and 16 bytes. Handles a
// multiple of 16 bytes, at least 128.
SETUP_WIDE_TARGET uint32_t CrcClmulWide(uint32_t crc, const uint8_t* p, size_t n)
{
    const __m256i by128 = FoldBy(0x1e88ef372LL, 0x14a7fe880LL);
    __m256i y0 = _mm256_xor_si256(Load256(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
    __m256i y1 = Load256(p + 32), y2 = Load256(p + 64), y3 = Load256(p + 96);
    p += 128;
    n -= 128;
    while (n >= 128) {
        y0 = Fold256(y0, by128, Load256(p));
        y1 = Fold256(y1, by128, Load256(p + 32));
        y2 = Fold256(y2, by128, Load256(p + 64));
        y3 = Fold256(y3, by128, Load256(p + 96));
        p += 128;
        n -= 128;
    }
    const __m256i by64 = FoldBy(0x154442bd4LL, 0x1c6e41596LL);
    y2 = Fold256(y0, by64, y2);
    y3 = Fold256(y1, by64, y3);
    y3 = Fold256(y2, FoldBy(0x0f1da05aaLL, 0x15a546366LL), y3);
    __m128i x = Fold(_mm256_castsi256_si128(y3), CrcFoldBy16(), _mm256_extracti128_si256(y3, 1));
    while (n >= 16) {
        x = Fold(x, CrcFoldBy16(), Load128(p));
        p += 16;
        n -= 16;
    }
    return Reduce(x);
}

#endif

enum ClmulWidth : int8_t { NoClmul, Clmul128, Clmul256 };

// Asked of the processor directly: the compiler's feature query brings a
// table of every processor model along.
ClmulWidth ProcessorClmul()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return NoClmul;
    if ((ecx & bit_PCLMUL) == 0 || (ecx & bit_SSE4_1) == 0) return NoClmul;
#ifdef SETUP_CRC_WIDE
    // The 256-bit registers are usable only where the system saves them.
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return Clmul128;
    unsigned saved = 0, savedHigh = 0;
    __asm__("xgetbv" : "=a"(saved), "=d"(savedHigh) : "c"(0));
    if ((saved & 6) != 6) return Clmul128;
    constexpr unsigned Avx2 = 1u << 5, Vpclmulqdq = 1u << 10;  // leaf 7: ebx, ecx
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return Clmul128;
    if ((ebx & Avx2) != 0 && (ecx & Vpclmulqdq) != 0) return Clmul256;
#endif
    return Clmul128;
}

// Asked once, whichever thread comes first; two threads that both ask get
// the same answer, so the race is harmless and the atomic keeps it defined.
// (A function-local static would need the lock that Windows builds leave out.)
std::atomic<int8_t> g_clmul{-1};

ClmulWidth ClmulAvailable()
{
    int8_t known = g_clmul.load(std::memory_order_relaxed);
    if (known < 0) {
        known = ProcessorClmul();
        g_clmul.store(known, std::memory_order_relaxed);
    }
    return static_cast<ClmulWidth>(known);
}

bool HasClmul() { return ClmulAvailable() != NoClmul; }

// A multiple of 16 bytes, at least 64.
uint32_t CrcBulk(uint32_t crc, const uint8_t* p, size_t n)
{
#ifdef SETUP_CRC_WIDE
    if (n >= 256 && ClmulAvailable() == Clmul256) return CrcClmulWide(crc, p, n);
#endif
    return CrcClmul(crc, p, n);
}

// A run is started only where the processor multiplies carry-less.
SETUP_CLMUL_TARGET uint32_t ReduceRun(const CrcRun& r)
{
    return Reduce(Load128(reinterpret_cast<const uint8_t*>(r.Folded)));
}

SETUP_CLMUL_TARGET void AddToStartedRun(CrcRun& r, const uint8_t* p, size_t n)
{
    if (n >= 256) {
        // Many pieces at once go through the four lanes; the last one starts
        // the register again.
        r.Crc = CrcBulk(ReduceRun(r), p, n - 16);
        CrcRunStart(r, p + n - 16);
        return;
    }
    __m128i x = Load128(reinterpret_cast<const uint8_t*>(r.Folded));
    for (; n > 0; n -= 16, p += 16) x = CrcFoldPiece(x, CrcFoldBy16(), p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.Folded), x);
}

#endif

}  // namespace

#ifdef SETUP_CRC_TABLES_AT_START
void FillCrcTablesAtStart() { FillCrcTables(Tables); }
#endif

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t n)
{
#ifdef SETUP_CRC_CLMUL
    if (n >= 64 && HasClmul()) {
        size_t bulk = n & ~size_t(15);
        crc = CrcBulk(crc, data, bulk);
        data += bulk;
        n -= bulk;
    }
#endif
    return CrcSlicing(crc, data, n);
}

void CrcRunAdd(CrcRun& r, const uint8_t* p, size_t n)
{
#ifdef SETUP_CRC_CLMUL
    if (r.Started) return AddToStartedRun(r, p, n);
#endif
    r.Crc = UpdateCrc32(r.Crc, p, n);
}

uint32_t CrcRunValue(const CrcRun& r, const uint8_t* tail, size_t n)
{
#ifdef SETUP_CRC_CLMUL
    if (r.Started) return UpdateCrc32(ReduceRun(r), tail, n);
#endif
    return UpdateCrc32(r.Crc, tail, n);
}

bool CrcPiecesAvailable()
{
#ifdef SETUP_CRC_CLMUL
    return HasClmul();
#else
    return false;
#endif
}

bool CrcPiecesPay()
{
#ifdef SETUP_CRC_CLMUL
    return ClmulAvailable() == Clmul128;
#else
    return false;
#endif
}

uint32_t UpdateCrc32Portable(uint32_t crc, const uint8_t* data, size_t n) { return CrcSlicing(crc, data, n); }

void FoldCrc(const uint8_t* data, int32_t n)
{
    EngineStateRec& s = Engine();
    if (n > 0) s.CrcValue = UpdateCrc32(s.CrcValue, data, static_cast<size_t>(n));
}

}  // namespace unzip
