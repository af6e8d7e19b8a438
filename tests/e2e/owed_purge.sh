#!/usr/bin/env bash
# A deletion's purge that a killed run left owed is run by the next start of the program: the
# deleted clip's words leave the database file and the mark is cleared, while the program runs.
# Usage: owed_purge.sh PROGRAM CLOSE-WINDOW-TOOL
set -euo pipefail

program=$1
close_window=$2
source "$(dirname "$0")/program_session.sh"

db="$work/appdata/Tallowby/tallowby.db"
mkdir -p "$(dirname "$db")"
# What a run killed between its deletion and the purge leaves: the clip's rows gone, its words
# still in the full-text segments, and the purge owed.
python3 - "$db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE, content TEXT, mtime INTEGER)")
db.execute("CREATE TABLE chunks (id INTEGER PRIMARY KEY, file_id INTEGER, chunk_index INTEGER, content TEXT, position TEXT)")
db.execute("CREATE VIRTUAL TABLE chunks_fts USING fts5(content, tokenize = 'unicode61')")
db.execute("CREATE VIRTUAL TABLE files_fts USING fts5(path, content)")
for i in range(25):
    text = "Card 4111 1111 1111 1111 code 482913 quillwort" if i == 12 else "hazel clip %d" % (i * 7919)
    with db:
        fid = db.execute("INSERT INTO files (path, content, mtime) VALUES (?, ?, ?)",
                         ("clipboard://%d" % (1000 + i), text, 1000 + i)).lastrowid
        db.execute("INSERT INTO chunks (id, file_id, chunk_index, content, position) VALUES (?, ?, 0, ?, 0)",
                   (fid, fid, text))
        db.execute("INSERT INTO chunks_fts (rowid, content) VALUES (?, ?)", (fid, text))
        db.execute("INSERT INTO files_fts (rowid, path, content) VALUES (?, ?, ?)", (fid, "clipboard://%d" % (1000 + i), text))
with db:
    for table in ("chunks_fts", "files_fts", "chunks", "files"):
        db.execute("DELETE FROM %s WHERE %s = 13" % (table, "rowid" if table.endswith("fts") else "id"))
    db.execute("CREATE TABLE deleted_text_purge (id INTEGER PRIMARY KEY CHECK (id = 1), generation INTEGER NOT NULL)")
    db.execute("INSERT INTO deleted_text_purge VALUES (1, 1)")
PY
grep -qa quillwort "$db" || fail "the fixture holds no words to purge"

main_window=""
find_main() { main_window=$(window_named Tallowby 1280) && [ "$(map_state "$main_window")" = IsViewable ]; }
purged() {
  ! grep -qa -e quillwort -e 482913 "$db" &&
    [ "$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM deleted_text_purge").fetchone()[0])' "$db")" = 0 ]
}

start_program "$program"
wait_for "the main window to be shown" find_main
wait_for "the owed purge to run" purged

"$close_window" "$main_window" || fail "could not send the close request"
status=0
wait_for_exit || status=$?
[ "$status" -eq 0 ] || fail "the program ended with code $status"
echo "ok: the owed purge ran at start"
