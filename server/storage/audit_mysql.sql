-- The audit trail of session mode. On SQLite it has a database file of its
-- own (audit.db beside the archive), so that its steady writes do not
-- make every reader of the archive reload its cache; on MariaDB it is a
-- table of the archive database.
-- Append-only audit trail: who read and changed what, never values.
-- 'ids' are the IDs of the rows of 'tbl' concerned, 'records' the record
-- IDs concerned, both as decimal numbers joined by ",". Rows of 'info'
-- are the records themselves: their IDs are in 'ids' only. 'note' says
-- what a pruning row removed. 'prev' and 'hash' chain the rows (see
-- server/auditlog.h); a trail written before the chain gains these three
-- columns when the server starts, its rows with empty hashes.
CREATE TABLE IF NOT EXISTS audit (
  ID BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  at VARCHAR(19) NOT NULL,
  account INT NOT NULL,
  address VARCHAR(64) NOT NULL DEFAULT '',
  kind VARCHAR(32) NOT NULL,
  tbl VARCHAR(32) NOT NULL DEFAULT '',
  ids MEDIUMTEXT NOT NULL,
  records MEDIUMTEXT NOT NULL,
  note VARCHAR(255) NOT NULL DEFAULT '',
  prev VARCHAR(64) NOT NULL DEFAULT '',
  hash VARCHAR(64) NOT NULL DEFAULT '',
  KEY audit_account (account, ID)
) ENGINE=InnoDB DEFAULT CHARSET=ascii COLLATE=ascii_bin;
-- The head of the chain: the last row's ID and hash. Writers lock it (FOR
-- UPDATE) in their transaction and move it on with their rows.
CREATE TABLE IF NOT EXISTS audit_head (
  id INT NOT NULL PRIMARY KEY,
  last_id BIGINT NOT NULL,
  hash VARCHAR(64) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=ascii COLLATE=ascii_bin;
