// Hospital account passwords at rest (doctor.pw): Argon2id hashes in
// libsodium's string form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash").
// Values written before the server hashed passwords are still plain text;
// Verify accepts them once and asks the caller to store the hash instead.
//
// Passwords are hashed as the UTF-8 bytes of the text. Each hash or hashed
// verification takes 64 MiB for a moment, so only a few run at once (one
// per processor, at least two); the others wait their turn. Neither
// passwords nor hashes are ever logged or printed.
#pragma once

#include <QString>

namespace PasswordHash {

// The stored form of 'password'; empty when it could not be made (no
// memory for the hash).
QString Hash(const QString &password);

// Whether 'stored' is a well-formed Argon2id hash string.
bool IsHash(const QString &stored);

// A stored value no password matches: accounts made through the forum
// sign in with their forum password only.
QString LockedValue();

struct Verdict
{
    bool match = false;
    // The password matched but the stored value should be replaced by
    // Hash(password): it is plain text, or hashed with weaker settings.
    bool rehash = false;
};

// Checks 'password' against the stored value: an Argon2id hash, the locked
// value (never matches), or a legacy plain-text password (exact match,
// compared in constant time; an empty one matches an empty password).
// A value that starts like a hash but is damaged never matches: it is not
// taken for a plain-text password.
Verdict Verify(const QString &stored, const QString &password);

} // namespace PasswordHash
