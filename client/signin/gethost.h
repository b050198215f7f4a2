// The record server's address in the hospital edition: typed once by an
// administrator and kept in the file "h.ini" in the configuration folder
// (the program folder when it is writable, else the user's; see
// ConfigFolder()).
//
// File layout, little-endian: a 32-bit marker (written as 0x023E5AF2, never
// checked), an unsigned 16-bit letter count N, then N bytes "A".."P": the
// letter-pair encoding of the scrambled host text. Scrambling turns the host
// text into GBK bytes and exclusive-ors byte k (counted from 1) with k.
#pragma once

#include <QString>

// Most characters a host text may have.
inline constexpr int kMaxHostTextLength = 100;

// The file's full path: "h.ini" in the configuration folder.
QString HostFilePath();

// The typed address as it is stored: blanks trimmed from both ends, lower
// case, every "http:" and every "/" removed ("http://10.0.0.5:8080/" gives
// "10.0.0.5:8080"), repeated until nothing changes, so that normalising the
// result again gives the same text ("10.0.0.5 /" gives "10.0.0.5"). May come
// out empty.
QString NormaliseHostText(const QString &typed);

// Whether a normalised host text can be stored and read back as it is:
// 1 to 100 characters, no blank or control character inside, and every
// character in the ANSI code page (GBK).
bool IsStorableHostText(const QString &hostText);

// "http://" + host text + "/medfoldir/".
QString RecordServerBaseOfHost(const QString &hostText);

// The record-server base address kept in the file; empty when the file is
// missing, empty, unreadable or damaged (a count beyond the file, a letter
// outside "A".."P", an odd count, or a host text the saver could not have
// written).
QString GetHost();

// Writes the file for a normalised, storable host text through a temporary
// file, so that a failed write leaves the old file. False when the text is
// not one GetHost would read back, or the file could not be written.
bool SaveHost(const QString &hostText);
