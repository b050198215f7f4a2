// Well-formed UTF-8, checked fast: the gateway refuses statements that are
// not, and the server's LIKE checks stored texts with it before it answers
// "no match" from a byte search.
#pragma once

#include <QByteArrayView>

// Whether 'bytes' is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsWellFormedUtf8(QByteArrayView bytes);

namespace Utf8Check {
// The same answer, one character at a time: the definition the fast check
// is tested against, and its fallback on processors without SSSE3.
bool WellFormedByCharacter(QByteArrayView bytes);
// Whether IsWellFormedUtf8 runs 16 bytes at a time on this processor.
bool Vectorised();
} // namespace Utf8Check
