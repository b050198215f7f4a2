// Forum member passwords as the forum keeps them: a random salt and
// md5(md5(password) + salt) in lower-case hex. The password is hashed as
// GBK bytes, exactly as the client hashes what the user types, so that
// Chinese passwords match.
#pragma once

#include <QString>

namespace ForumPassword {

QString hash(const QString &password, const QString &salt);

// Six random characters from [0-9a-z], as the forum makes them.
QString randomSalt();

} // namespace ForumPassword
