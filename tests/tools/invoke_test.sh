#!/usr/bin/env bash
# Usage: invoke_test.sh sqlite_only|loaded_facilities TOOL
#        invoke_test.sh missing_module TOOL
#        invoke_test.sh http TOOL FAKE-SERVICE PORT
#   sqlite_only: library commands answer as before and load none of the tool's modules.
#   loaded_facilities: commands that need the clipboard, text recognition, document extraction,
#   digests or the credential store load that module (and only the ones they need) and answer for
#   real.
#   missing_module: a copy of the tool without its modules answers a command that needs one (document
#   text, digests) with that command's error instead of ending.
#   http: the connection status and revoke reach the fake service through the HTTP module (TOOL
#   built for the service on PORT).
#   loaded_facilities and http need the desktop session of scripts/headless-session; skipped (77) without one.
set -euo pipefail

case_name=$1
tool=$2
work=$(mktemp -d)
selection_pid=""
service_pid=""
cleanup() {
  if [ -n "$selection_pid" ]; then kill "$selection_pid" 2>/dev/null || true; fi
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export APPDATA="$work/appdata"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# within SECONDS CMD...: runs CMD every 0.1 s until it succeeds; false when SECONDS pass first.
within() {
  local tries=$(($1 * 10))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

has_png_target() { xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx image/png; }

# The session's keyring may hold a credential another test stored: the cases that read it start
# from none.
clear_credential() {
  secret-tool clear xdg:schema Tallowby.Desktop.AiAccess.v1 user "Tallowby Desktop" 2>/dev/null || true
}

# Libraries of the heavy facilities, which no command that needs only SQLite may load.
heavy_libraries='lib(X11|Xtst|tesseract|lept|curl|poppler|archive|secret-1|atspi|gtk-3|webkit2gtk-4\.1|crypto)\.so'

# invoke NAME ARGS: runs the tool, keeping its answer in $answer, the modules it loaded in $loaded
# (space-separated short names, such as "ocr x11") and the heavy libraries it loaded in $heavy.
invoke() {
  local name=$1 args=$2
  if ! answer=$(LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader" "$tool" "$name" "$args"); then
    fail "$name $args exited non-zero, answering: $answer"
  fi
  local files
  files=$(cat "$work"/loader.* 2>/dev/null | sed -n 's|.*file=\([^ ]*\) .*|\1|p' | sort -u)
  rm -f "$work"/loader.*
  loaded=$(sed -n 's|.*/tallowby-\([a-z0-9-]*\)\.so$|\1|p' <<<"$files" | xargs)
  heavy=$(grep -E "$heavy_libraries" <<<"$files" | xargs || true)
  if [ -z "$loaded" ] && [ -n "$heavy" ]; then fail "$name loaded $heavy without a module that needs it"; fi
}

# expect NAME ARGS ANSWER MODULES: the exact answer, loading exactly MODULES.
expect() {
  invoke "$1" "$2"
  [ "$answer" = "$3" ] || fail "$1 answered $answer, not $3"
  [ "$loaded" = "$4" ] || fail "$1 loaded modules [$loaded], not [$4]"
}

# expect_json NAME ARGS PYTHON-TEST MODULES [VALUE]: the answer passes the test, on `a` (the parsed
# answer) and sys.argv[2] (VALUE).
expect_json() {
  invoke "$1" "$2"
  python3 -c "import json, sys; a = json.loads(sys.argv[1]); sys.exit(0 if ($3) else 1)" "$answer" "${5:-}" ||
    fail "$1 answered $answer, which fails: $3"
  [ "$loaded" = "$4" ] || fail "$1 loaded modules [$loaded], not [$4]"
}

case $case_name in
  sqlite_only)
    folder="$work/notes"
    mkdir -p "$folder"
    expect get_sources '{}' '[]' ""
    expect add_source "{\"path\":\"$folder\"}" 'null' ""
    expect get_sources '{}' "[\"$folder\"]" ""
    printf 'walrus ledger\n' >"$folder/a.txt"
    expect_json scan_and_store "{\"dir\":\"$folder\"}" \
      '[(f["path"], f["content"]) for f in a] == [(sys.argv[2] + "/a.txt", "walrus ledger\n")]' "" "$folder"
    expect_json search '{"query":"walrus"}' '[f["content"] for f in a] == ["walrus ledger\n"]' ""
    expect_json get_all_files '{}' '[f["path"] for f in a] == [sys.argv[2] + "/a.txt"]' "" "$folder"
    # A deleted clip's words are purged from the file before the tool exits. Each clip is its own
    # transaction, so the words lie in merged full-text segments, as in a library used for a while.
    python3 - "$APPDATA/Tallowby/tallowby.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for i in range(25):
    text = "Card 4111 1111 1111 1111 code 482913 quillwort" if i == 12 else "hazel clip %d" % (i * 7919)
    with db:
        fid = db.execute("INSERT INTO files (path, content, mtime) VALUES (?, ?, ?)",
                         ("clipboard://%d" % (1000 + i), text, 1000 + i)).lastrowid
        cid = db.execute("INSERT INTO chunks (file_id, chunk_index, content, position) VALUES (?, 0, ?, 0)",
                         (fid, text)).lastrowid
        db.execute("INSERT INTO chunks_fts (rowid, content) VALUES (?, ?)", (cid, text))
        db.execute("INSERT INTO files_fts (rowid, path, content) VALUES (?, ?, ?)", (fid, "clipboard://%d" % (1000 + i), text))
PY
    grep -qa quillwort "$APPDATA/Tallowby/tallowby.db" || fail "the clip's words were never stored"
    expect delete_clip '{"path":"clipboard://1012"}' 'true' ""
    for word in quillwort 482913 "4111 1111"; do
      if grep -qa "$word" "$APPDATA/Tallowby/tallowby.db"; then fail "delete_clip left \"$word\" in the file"; fi
    done
    # A failing command still answers through the tool, also without its modules.
    if "$tool" no_such_command '{}' >/dev/null 2>&1; then fail "an unknown command succeeded"; fi
    ;;
  missing_module)
    # The tool opens its modules from its own folder, which here holds nothing else.
    mkdir -p "$work/bare" "$work/docs"
    cp "$tool" "$work/bare/tallowby-invoke"
    # expect_missing NAME ARGS MODULE: the command fails with its error, which names MODULE.
    expect_missing() {
      set +e
      answer=$("$work/bare/tallowby-invoke" "$1" "$2" 2>"$work/stderr")
      status=$?
      set -e
      [ "$status" -eq 1 ] || fail "$1: a missing module ended the tool with status $status, not the command's error (1)"
      python3 -c 'import json, sys; a = json.loads(sys.argv[1]); sys.exit(0 if isinstance(a, str) and sys.argv[2] in a else 1)' \
        "$answer" "$3" || fail "$1: the command's error does not name the missing $3: $answer"
    }
    printf 'not an archive' >"$work/docs/note.docx"
    expect_missing scan_and_store "{\"dir\":\"$work/docs\"}" tallowby-documents.so
    # A connection's first need is the digest of its verifier, before any request.
    expect_missing connect_ai_access '{}' tallowby-crypto.so
    ;;
  loaded_facilities)
    if [ -z "${DISPLAY:-}" ]; then
      echo "no display: run inside scripts/headless-session"
      exit 77
    fi
    # A document: a DOCX file is a ZIP archive whose text lies in word/document.xml.
    mkdir -p "$work/docs"
    python3 - "$work/docs/note.docx" <<'PY'
import sys, zipfile
ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("word/document.xml", '<?xml version="1.0"?><w:document xmlns:w="%s"><w:body><w:p><w:r>'
               '<w:t>marmalade zeppelin</w:t></w:r></w:p></w:body></w:document>' % ns)
PY
    expect_json scan_and_store "{\"dir\":\"$work/docs\"}" '[f["content"] for f in a] == ["marmalade zeppelin"]' \
      "documents"
    expect_json search '{"query":"zeppelin"}' '[f["path"] for f in a] == [sys.argv[2]]' "" "$work/docs/note.docx"

    # An image with text on the clipboard: captured through X11 and read by text recognition.
    /usr/bin/convert -size 800x200 xc:white -font DejaVu-Sans -pointsize 48 -annotate +20+100 "Quokka lantern" \
      "png:$work/text.png"
    xclip -selection clipboard -t image/png -i -quiet "$work/text.png" >/dev/null 2>&1 &
    selection_pid=$!
    within 20 has_png_target || { fail "xclip never offered image/png"; exit 1; }
    expect_json save_clipboard_image_clip '{}' \
      'a["status"] == "db_insert_ok" and a["ocr_status"] == "ok" and a["clip"]["content"].split() == ["Quokka", "lantern"]' \
      "crypto ocr x11"
    clip_path=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["clip"]["path"])' "$answer")
    expect_json search '{"query":"lantern"}' '[f["clip_type"] for f in a] == ["image"]' ""
    # Its thumbnail: a data URL whose base64 comes from the digests' module.
    expect_json get_clip_image_data_url "{\"path\":\"$clip_path\"}" 'a.startswith("data:image/png;base64,iVBOR")' \
      "crypto"

    # The credential store of the session is empty: not connected, and no request is sent.
    clear_credential
    expect get_ai_access_connection_status '{}' '{"connected":false,"device_name":null}' "secret-store"
    ;;
  http)
    service=$3
    port=$4
    if [ -z "${DISPLAY:-}" ]; then
      echo "no desktop session: run inside scripts/headless-session"
      exit 77
    fi
    credential=tool-test-credential
    # The port is fixed at build time, and other sessions on this machine may run this test too.
    exec 9>"/tmp/tallowby-tool-service-$port.lock"
    flock 9
    "$service" --port "$port" --credential "$credential" >"$work/service.log" 2>&1 &
    service_pid=$!
    service_listening() {
      kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.log" >&2; fail "the fake service ended"; exit 1; }
      grep -q "^http://127.0.0.1:$port\$" "$work/service.log"
    }
    within 20 service_listening || { fail "the fake service never listened"; exit 1; }

    # Nothing stored: the answer comes from the credential store alone.
    clear_credential
    expect get_ai_access_connection_status '{}' '{"connected":false,"device_name":null}' "secret-store"
    # The credential as the program stores it: its schema and user in the session's keyring.
    printf %s "$credential" | secret-tool store --label="Tallowby AI Access" \
      xdg:schema Tallowby.Desktop.AiAccess.v1 user "Tallowby Desktop"
    expect get_ai_access_connection_status '{}' "{\"connected\":true,\"device_name\":\"Ana's laptop\"}" \
      "http secret-store"
    expect disconnect_ai_access '{}' '{"disconnected":true,"deleted":0}' "crypto http secret-store"
    expect get_ai_access_connection_status '{}' '{"connected":false,"device_name":null}' "secret-store"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "passed"
