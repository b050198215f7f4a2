-- Forum member table on SQLite (the server's own small forum database).
-- password = md5(md5(password) + salt) as 32 lower-case hex digits.
CREATE TABLE IF NOT EXISTS %FORUM_TABLE% (
  uid INTEGER PRIMARY KEY,
  username TEXT NOT NULL DEFAULT '' UNIQUE,
  password TEXT NOT NULL DEFAULT '',
  salt TEXT NOT NULL DEFAULT ''
);
