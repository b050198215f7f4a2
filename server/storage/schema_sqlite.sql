-- Archive tables on SQLite. Column order matters: "SELECT *" replies list
-- the columns in this order. Every column a statement may leave out has a
-- default. Dates are yyyy-mm-dd text, compared as text.
CREATE TABLE IF NOT EXISTS info (
  ID INTEGER PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  sex INTEGER NOT NULL DEFAULT 0,
  age INTEGER NOT NULL DEFAULT 0,
  type INTEGER NOT NULL DEFAULT 0,
  number TEXT NOT NULL DEFAULT '',
  zhenduan TEXT NOT NULL DEFAULT '',
  tag TEXT NOT NULL DEFAULT '',
  docname TEXT NOT NULL DEFAULT '',
  departmentnum INTEGER NOT NULL DEFAULT 0,
  addperson INTEGER NOT NULL DEFAULT 0,
  changenum INTEGER NOT NULL DEFAULT 0,
  secret INTEGER NOT NULL DEFAULT 0,
  date TEXT NOT NULL DEFAULT '',
  treetype TEXT NOT NULL DEFAULT '',
  del INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS info_addperson ON info (addperson, del, date);
CREATE INDEX IF NOT EXISTS info_department ON info (departmentnum, secret, del, date);
CREATE INDEX IF NOT EXISTS info_date ON info (date);

CREATE TABLE IF NOT EXISTS saveimg (
  ID INTEGER PRIMARY KEY,
  personID INTEGER NOT NULL DEFAULT 0,
  imgname TEXT NOT NULL DEFAULT '',
  imgdate TEXT NOT NULL DEFAULT '',
  filelen INTEGER NOT NULL DEFAULT 0,
  imgorder INTEGER NOT NULL DEFAULT 0,
  addperson INTEGER NOT NULL DEFAULT 0,
  del INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS saveimg_person ON saveimg (personID, del);

CREATE TABLE IF NOT EXISTS bone (
  ID INTEGER PRIMARY KEY,
  parentID INTEGER NOT NULL DEFAULT 0,
  typename TEXT NOT NULL DEFAULT '',
  departmentnum INTEGER NOT NULL DEFAULT 0,
  del INTEGER NOT NULL DEFAULT 0,
  tag TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS bone_department ON bone (departmentnum);

CREATE TABLE IF NOT EXISTS doctor (
  ID INTEGER PRIMARY KEY,
  number INTEGER NOT NULL DEFAULT 0 UNIQUE,
  pw TEXT NOT NULL DEFAULT '',
  docname TEXT NOT NULL DEFAULT '',
  departmentnum INTEGER NOT NULL DEFAULT 0,
  power INTEGER NOT NULL DEFAULT 0,
  stopuse INTEGER NOT NULL DEFAULT 0,
  phone TEXT NOT NULL DEFAULT '',
  favorite TEXT NOT NULL DEFAULT '',
  jiaoban TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS department (
  ID INTEGER PRIMARY KEY,
  departname TEXT NOT NULL DEFAULT '',
  code TEXT NOT NULL DEFAULT '',
  type INTEGER NOT NULL DEFAULT 0
);

-- Sessions of the server-enforced accounts: only a SHA-256 digest of each
-- token is kept. 'seen' is the Unix time of the last request.
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  account INTEGER NOT NULL,
  edition INTEGER NOT NULL,
  address TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL,
  seen INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions (account);

-- Passwords that must be changed at the next sign-in (session mode): a
-- one-time password of account.php ('expires': Unix time, 0 for none), or a
-- plain-text password of the token protocol hashed at sign-in. A row counts
-- only while the account's doctor.pw is still the hash 'pw', so a password
-- set in any other way is never held to it. Never readable by statements.
CREATE TABLE IF NOT EXISTS password_state (
  account INTEGER NOT NULL,
  pw TEXT NOT NULL,
  expires INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account, pw)
);

-- Sign-in slowing shared by every server copy: one row per failed attempt
-- (the account key is a SHA-256 digest of the account as typed, the prefix
-- the client's /24 or /64), and the prefixes each account signed in from.
CREATE TABLE IF NOT EXISTS signin_failures (
  id INTEGER PRIMARY KEY,
  account_key TEXT NOT NULL,
  prefix TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS signin_failures_account ON signin_failures (account_key, at);
CREATE INDEX IF NOT EXISTS signin_failures_prefix ON signin_failures (prefix, at);
CREATE INDEX IF NOT EXISTS signin_failures_at ON signin_failures (at);

CREATE TABLE IF NOT EXISTS signin_trusted (
  account_key TEXT NOT NULL,
  prefix TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (account_key, prefix)
);
