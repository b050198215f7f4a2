-- Archive tables on MariaDB (10.2 or later: TEXT columns here have literal
-- defaults, which MySQL does not accept). Column order matters: "SELECT *"
-- replies list the columns in this order. Every column a statement may leave
-- out has a default. Dates are yyyy-mm-dd text (VARCHAR), compared as text.
-- Texts are utf8mb4 with the general collation; the statement gateway makes
-- text equality exact and LIKE case-insensitive only, whatever the
-- collation, and keeps every value within the column types declared here.
CREATE TABLE IF NOT EXISTS info (
  ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(255) NOT NULL DEFAULT '',
  sex INT NOT NULL DEFAULT 0,
  age INT NOT NULL DEFAULT 0,
  type INT NOT NULL DEFAULT 0,
  number VARCHAR(255) NOT NULL DEFAULT '',
  zhenduan TEXT NOT NULL DEFAULT '',
  tag MEDIUMTEXT NOT NULL DEFAULT '',
  docname VARCHAR(255) NOT NULL DEFAULT '',
  departmentnum INT NOT NULL DEFAULT 0,
  addperson INT NOT NULL DEFAULT 0,
  changenum INT NOT NULL DEFAULT 0,
  secret INT NOT NULL DEFAULT 0,
  date VARCHAR(10) NOT NULL DEFAULT '',
  treetype TEXT NOT NULL DEFAULT '',
  del INT NOT NULL DEFAULT 0,
  KEY info_addperson (addperson, del, date),
  KEY info_department (departmentnum, secret, del, date),
  KEY info_date (date)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS saveimg (
  ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  personID INT NOT NULL DEFAULT 0,
  imgname VARCHAR(255) NOT NULL DEFAULT '',
  imgdate VARCHAR(10) NOT NULL DEFAULT '',
  filelen INT NOT NULL DEFAULT 0,
  imgorder INT NOT NULL DEFAULT 0,
  addperson INT NOT NULL DEFAULT 0,
  del INT NOT NULL DEFAULT 0,
  KEY saveimg_person (personID, del)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS bone (
  ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  parentID INT NOT NULL DEFAULT 0,
  typename VARCHAR(255) NOT NULL DEFAULT '',
  departmentnum INT NOT NULL DEFAULT 0,
  del INT NOT NULL DEFAULT 0,
  tag TEXT NOT NULL DEFAULT '',
  KEY bone_department (departmentnum)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS doctor (
  ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  number INT NOT NULL DEFAULT 0,
  pw VARCHAR(255) NOT NULL DEFAULT '',
  docname VARCHAR(255) NOT NULL DEFAULT '',
  departmentnum INT NOT NULL DEFAULT 0,
  power INT NOT NULL DEFAULT 0,
  stopuse INT NOT NULL DEFAULT 0,
  phone VARCHAR(64) NOT NULL DEFAULT '',
  favorite TEXT NOT NULL DEFAULT '',
  jiaoban MEDIUMTEXT NOT NULL DEFAULT '',
  UNIQUE KEY doctor_number (number)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS department (
  ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  departname VARCHAR(255) NOT NULL DEFAULT '',
  code VARCHAR(64) NOT NULL DEFAULT '',
  type INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Sessions of the server-enforced accounts: only a SHA-256 digest of each
-- token is kept. 'seen' is the Unix time of the last request.
CREATE TABLE IF NOT EXISTS sessions (
  token_hash CHAR(64) NOT NULL PRIMARY KEY,
  account INT NOT NULL,
  edition INT NOT NULL,
  address VARCHAR(64) NOT NULL DEFAULT '',
  created BIGINT NOT NULL,
  seen BIGINT NOT NULL,
  KEY sessions_account (account)
) ENGINE=InnoDB DEFAULT CHARSET=ascii COLLATE=ascii_bin;

-- Passwords that must be changed at the next sign-in (session mode): a
-- one-time password of account.php ('expires': Unix time, 0 for none), or a
-- plain-text password of the token protocol hashed at sign-in. A row counts
-- only while the account's doctor.pw is still the hash 'pw', so a password
-- set in any other way is never held to it. Never readable by statements.
CREATE TABLE IF NOT EXISTS password_state (
  account INT NOT NULL,
  pw VARCHAR(255) NOT NULL,
  expires BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (account, pw)
) ENGINE=InnoDB DEFAULT CHARSET=ascii COLLATE=ascii_bin;

-- Sign-in slowing shared by every server copy: one row per failed attempt
-- (the account key is a SHA-256 digest of the account as typed, the prefix
-- the client's /24 or /64), and the prefixes each account signed in from.
CREATE TABLE IF NOT EXISTS signin_failures (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  account_key CHAR(64) NOT NULL,
  prefix VARCHAR(64) NOT NULL,
  at BIGINT NOT NULL,
  KEY signin_failures_account (account_key, at),
  KEY signin_failures_prefix (prefix, at),
  KEY signin_failures_at (at)
) ENGINE=InnoDB DEFAULT CHARSET=ascii COLLATE=ascii_bin;

CREATE TABLE IF NOT EXISTS signin_trusted (
  account_key CHAR(64) NOT NULL,
  prefix VARCHAR(64) NOT NULL,
  at BIGINT NOT NULL,
  PRIMARY KEY (account_key, prefix)
) ENGINE=InnoDB DEFAULT CHARSET=ascii COLLATE=ascii_bin;
