-- Forum member table on MariaDB, for a forum database the server
-- creates itself. password = md5(md5(password) + salt), 32 lower-case hex.
CREATE TABLE IF NOT EXISTS %FORUM_TABLE% (
  uid INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  username VARCHAR(255) NOT NULL DEFAULT '',
  password VARCHAR(32) NOT NULL DEFAULT '',
  salt VARCHAR(16) NOT NULL DEFAULT '',
  UNIQUE KEY member_username (username)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
