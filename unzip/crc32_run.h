// CRC-32 of a decoder's output taken as it is produced: a loop may fold
// 16-byte pieces into the register among its own work, where the
// carry-less multiplications cost next to nothing, instead of a pass of
// their own over each window. Between pieces the register is kept
// unreduced (128 bits); its 32-bit value is taken out when it is needed.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SETUP_CRC_PIECES 1
#define SETUP_CRC_PIECE_TARGET __attribute__((target("pclmul")))
#endif

namespace unzip {

struct CrcRun {
    uint64_t Folded[2];  // the unreduced register, once Started
    uint32_t Crc;        // the register while not Started
    bool Started;        // only a loop that folds pieces starts a run
};

inline void CrcRunBegin(CrcRun& r, uint32_t crc)
{
    r.Crc = crc;
    r.Started = false;
}

// Adds n bytes, a multiple of 16.
void CrcRunAdd(CrcRun& r, const uint8_t* p, size_t n);

// The register over everything added and then over n more bytes (any
// count); the run itself is left as it was.
uint32_t CrcRunValue(const CrcRun& r, const uint8_t* tail, size_t n);

#ifdef SETUP_CRC_TABLES_AT_START
// Fills the tables; called once at the program's start, before any thread.
void FillCrcTablesAtStart();
#endif

// Whether a loop may fold pieces (the processor multiplies carry-less).
bool CrcPiecesAvailable();
// Whether folding pieces in a loop beats a pass over what it wrote: not
// where the processor multiplies 256 bits at a time.
bool CrcPiecesPay();

#ifdef SETUP_CRC_PIECES

// Starts the run with its first 16 bytes: the register goes into their low end.
SETUP_CRC_PIECE_TARGET inline void CrcRunStart(CrcRun& r, const uint8_t* p)
{
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                              _mm_cvtsi32_si128(static_cast<int>(r.Crc)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.Folded), x);
    r.Started = true;
}

// x^(128+64) and x^128 modulo the polynomial (bit-reflected, shifted by
// one): multiplying the register's halves by them moves it past 16 more bytes.
SETUP_CRC_PIECE_TARGET inline __m128i CrcFoldBy16()
{
    return _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
}

// The register moved past the 16 bytes at p, which are added to it.
SETUP_CRC_PIECE_TARGET inline __m128i CrcFoldPiece(__m128i x, __m128i k, const uint8_t* p)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

#endif

}  // namespace unzip
