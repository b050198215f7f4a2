-- The audit trail of session mode. On SQLite it has a database file of its
-- own (audit.db beside the archive), so that its steady writes do not
-- make every reader of the archive reload its cache; on MariaDB it is a
-- table of the archive database.
-- Append-only audit trail: who read and changed what, never values.
-- 'ids' are the IDs of the rows of 'tbl' concerned, 'records' the record
-- IDs concerned, both as decimal numbers joined by ",". Rows of 'info'
-- are the records themselves: their IDs are in 'ids' only.
CREATE TABLE IF NOT EXISTS audit (
  ID INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  account INTEGER NOT NULL,
  address TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  tbl TEXT NOT NULL DEFAULT '',
  ids TEXT NOT NULL DEFAULT '',
  records TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS audit_account ON audit (account, ID);
