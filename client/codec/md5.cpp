/*
 * Computes MD5 digests: Md5Digest passes each full 64-byte block of the input to Transform, then
 * pads the remainder into one or two further blocks and writes the four chaining words out least
 * significant byte first; Md5Hex hashes the GBK bytes of a text and returns the hexadecimal form.
 */
#include "codec/md5.h"
#include "codec/gbk.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Per-step left rotations and the sine-derived constants T[i] = floor(2^32 * |sin(i + 1)|).
constexpr std::array<int, 64> Shifts = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

constexpr std::array<uint32_t, 64> Sines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

uint32_t RotateLeft(uint32_t x, int n)
{
    // n is always between 4 and 23 here, so neither shift reaches 32 bits.
    return (x << n) | (x >> (32 - n));
}

// One 64-byte block into the four chaining values.
void Transform(std::array<uint32_t, 4> &state, const unsigned char *block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8
               | uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int k;
        switch (i / 16) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        // The four rounds differ only in the mixing function f and in k, the order in which the
        // sixteen message words are taken; for example, step 17 in the second round uses word (5 *
        // 17 + 1) % 16 = 6.
        const uint32_t rotated = RotateLeft(a + f + Sines[size_t(i)] + x[k], Shifts[size_t(i)]);
        // The registers shift one place each step, so over the 64 steps each register takes every
        // role.
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    // Adding this block's result to the incoming state chains the blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

QByteArray Md5Digest(const QByteArray &data)
{
    std::array<uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const size_t length = size_t(data.size());

    size_t done = 0;
    for (; length - done >= 64; done += 64)
        Transform(state, bytes + done);

    // Padding: a 1 bit, zeros up to 56 bytes modulo 64, the bit length as
    // 64 bits, least significant byte first.
    unsigned char tail[128] = {};
    const size_t remaining = length - done;
    std::memcpy(tail, bytes + done, remaining);
    tail[remaining] = 0x80;
    // With 56 or more bytes left, the 0x80 and the 8-byte length do not fit in one block, so a
    // second block follows; for example, with 60 bytes left, 0x80 goes at 60 and the length at
    // 120..127.
    const size_t tailLength = remaining < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(length) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailLength - 8 + size_t(i)] = static_cast<unsigned char>(bits >> (8 * i));
    for (size_t offset = 0; offset < tailLength; offset += 64)
        Transform(state, tail + offset);

    QByteArray digest(16, Qt::Uninitialized);
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            digest[w * 4 + i] = char(state[size_t(w)] >> (8 * i));
    return digest;
}

QString Md5Hex(const QString &text)
{
    return QString::fromLatin1(Md5Digest(ToGbk(text)).toHex());
}
