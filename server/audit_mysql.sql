-- The audit trail of session mode. On SQLite it has a database file of its
-- own (audit.db beside the archive), so that its steady writes do not
-- make every reader of the archive reload its cache; on MariaDB it is a
-- table of the archive database.
-- Append-only audit trail: who read and changed what, never values.
-- 'ids' are the IDs of the rows of 'tbl' concerned, 'records' the record
-- IDs concerned, both as decimal numbers joined by ",". Rows of 'info'
-- are the records themselves: their IDs are in 'ids' only.
CREATE TABLE IF NOT EXISTS audit (
  ID BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  at VARCHAR(19) NOT NULL,
  account INT NOT NULL,
  address VARCHAR(64) NOT NULL DEFAULT '',
  kind VARCHAR(32) NOT NULL,
  tbl VARCHAR(32) NOT NULL DEFAULT '',
  ids MEDIUMTEXT NOT NULL,
  records MEDIUMTEXT NOT NULL,
  KEY audit_account (account, ID)
) ENGINE=InnoDB DEFAULT CHARSET=ascii COLLATE=ascii_bin;
