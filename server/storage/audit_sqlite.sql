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
  ID INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  account INTEGER NOT NULL,
  address TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  tbl TEXT NOT NULL DEFAULT '',
  ids TEXT NOT NULL DEFAULT '',
  records TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  prev TEXT NOT NULL DEFAULT '',
  hash TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS audit_account ON audit (account, ID);
-- The head of the chain: the last row's ID and hash. Writers read it in
-- their transaction and move it on with their rows.
CREATE TABLE IF NOT EXISTS audit_head (
  id INTEGER PRIMARY KEY,
  last_id INTEGER NOT NULL,
  hash TEXT NOT NULL
);
