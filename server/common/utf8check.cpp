#include "common/utf8check.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define MEDIFOLIO_UTF8_SSSE3 1
#endif

namespace Utf8Check {

bool WellFormedByCharacter(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The lead byte gives the length and the range of the second byte
        // (which rules out overlong forms, surrogates and code points
        // beyond U+10FFFF); further bytes are 80..BF.
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += length;
    }
    return true;
}

#if defined(MEDIFOLIO_UTF8_SSSE3)

namespace {

// The check of Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte", 2021): every error of UTF-8 shows in a pair of
// neighbouring bytes, or in a byte that must continue a sequence begun two
// or three bytes before. Three table look-ups by half-byte (the high and
// low half of the first byte of the pair, the high half of the second)
// each give the set of errors that half allows; an error is one that all
// three allow. The bits:
constexpr uint8_t kTooShort = 1 << 0;     // 11______ 0_______, 11______ 11______
constexpr uint8_t kTooLong = 1 << 1;      // 0_______ 10______
constexpr uint8_t kOverlong3 = 1 << 2;    // 11100000 100_____
constexpr uint8_t kTooLarge = 1 << 3;     // 11110100 1001____, 11110100 101_____, 11110101+ 1001____/101_____
constexpr uint8_t kSurrogate = 1 << 4;    // 11101101 101_____
constexpr uint8_t kOverlong2 = 1 << 5;    // 1100000_ 10______
constexpr uint8_t kTooLarge1000 = 1 << 6; // 11110101+ 1000____
constexpr uint8_t kOverlong4 = 1 << 6;    // 11110000 1000____
constexpr uint8_t kTwoConts = 1 << 7;     // 10______ 10______ (an error unless a third or fourth byte)
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts; // errors the first byte's low half allows

constexpr char b(int v)
{
    return static_cast<char>(v);
}

struct State
{
    __m128i previous;
    __m128i error;
};

__attribute__((target("ssse3"))) inline void checkBlock(State &s, __m128i input)
{
    const __m128i lowHalf = _mm_set1_epi8(0x0F);
    const __m128i firstHigh = _mm_setr_epi8(
        // 0_______: ASCII
        b(kTooLong), b(kTooLong), b(kTooLong), b(kTooLong), b(kTooLong), b(kTooLong), b(kTooLong), b(kTooLong),
        // 10______: a continuation
        b(kTwoConts), b(kTwoConts), b(kTwoConts), b(kTwoConts),
        // 1100____, 1101____: lead of two bytes
        b(kTooShort | kOverlong2), b(kTooShort),
        // 1110____: lead of three
        b(kTooShort | kOverlong3 | kSurrogate),
        // 1111____: lead of four or more
        b(kTooShort | kTooLarge | kTooLarge1000 | kOverlong4));
    const __m128i firstLow =
        _mm_setr_epi8(b(kCarry | kOverlong3 | kOverlong2 | kOverlong4),                             // ____0000
                      b(kCarry | kOverlong2),                                                       // ____0001
                      b(kCarry), b(kCarry),                                                         // ____001_
                      b(kCarry | kTooLarge),                                                        // ____0100
                      b(kCarry | kTooLarge | kTooLarge1000),                                        // ____0101
                      b(kCarry | kTooLarge | kTooLarge1000), b(kCarry | kTooLarge | kTooLarge1000), // ____011_
                      b(kCarry | kTooLarge | kTooLarge1000), b(kCarry | kTooLarge | kTooLarge1000), // ____1___
                      b(kCarry | kTooLarge | kTooLarge1000), b(kCarry | kTooLarge | kTooLarge1000),
                      b(kCarry | kTooLarge | kTooLarge1000),
                      b(kCarry | kTooLarge | kTooLarge1000 | kSurrogate), // ____1101
                      b(kCarry | kTooLarge | kTooLarge1000), b(kCarry | kTooLarge | kTooLarge1000));
    const __m128i secondHigh = _mm_setr_epi8(
        // ________ 0_______: ASCII
        b(kTooShort), b(kTooShort), b(kTooShort), b(kTooShort), b(kTooShort), b(kTooShort), b(kTooShort), b(kTooShort),
        // ________ 1000____
        b(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4),
        // ________ 1001____
        b(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge),
        // ________ 101_____
        b(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge),
        b(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge),
        // ________ 11______: a lead
        b(kTooShort), b(kTooShort), b(kTooShort), b(kTooShort));

    // The byte before each byte, and the two and three before it.
    const __m128i prev1 = _mm_alignr_epi8(input, s.previous, 15);
    const __m128i prev2 = _mm_alignr_epi8(input, s.previous, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, s.previous, 13);
    const __m128i errors =
        _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(firstHigh, _mm_and_si128(_mm_srli_epi16(prev1, 4), lowHalf)),
                                    _mm_shuffle_epi8(firstLow, _mm_and_si128(prev1, lowHalf))),
                      _mm_shuffle_epi8(secondHigh, _mm_and_si128(_mm_srli_epi16(input, 4), lowHalf)));
    // Third bytes of a sequence of three or four (lead two before it is
    // 1110____ or above) and fourth bytes (lead three before is 11110___
    // or above) must be continuations: there two continuations in a row
    // are right, and kTwoConts flips from error to required.
    const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(b(0xE0 - 1)));
    const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(b(0xF0 - 1)));
    const __m128i mustContinue =
        _mm_and_si128(_mm_cmpgt_epi8(_mm_or_si128(third, fourth), _mm_setzero_si128()), _mm_set1_epi8(b(0x80)));
    s.error = _mm_or_si128(s.error, _mm_xor_si128(mustContinue, errors));
    s.previous = input;
}

// Whether no block so far showed an error.
__attribute__((target("ssse3"))) inline bool noError(const State &s)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(s.error, _mm_setzero_si128())) == 0xFFFF;
}

__attribute__((target("ssse3"))) bool wellFormedSsse3(const unsigned char *p, size_t size)
{
    State s{_mm_setzero_si128(), _mm_setzero_si128()};
    size_t at = 0;
    for (; size - at >= 64; at += 64) {
        checkBlock(s, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at)));
        checkBlock(s, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at + 16)));
        checkBlock(s, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at + 32)));
        checkBlock(s, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at + 48)));
        if (!noError(s))
            return false;
    }
    for (; size - at >= 16; at += 16)
        checkBlock(s, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at)));
    // The rest, followed by at least one zero byte: a sequence cut short
    // at the end meets an ASCII byte where it needs a continuation.
    alignas(16) unsigned char last[16] = {};
    if (size > at)
        std::memcpy(last, p + at, size - at);
    checkBlock(s, _mm_load_si128(reinterpret_cast<const __m128i *>(last)));
    return noError(s);
}

const bool g_ssse3 = __builtin_cpu_supports("ssse3");

} // namespace

bool Vectorised()
{
    return g_ssse3;
}

#else

bool Vectorised()
{
    return false;
}

#endif

} // namespace Utf8Check

bool IsWellFormedUtf8(QByteArrayView bytes)
{
#if defined(MEDIFOLIO_UTF8_SSSE3)
    if (Utf8Check::Vectorised())
        return Utf8Check::wellFormedSsse3(reinterpret_cast<const unsigned char *>(bytes.data()), size_t(bytes.size()));
#endif
    return Utf8Check::WellFormedByCharacter(bytes);
}
