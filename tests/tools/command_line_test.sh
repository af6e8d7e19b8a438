#!/usr/bin/env bash
# Usage: command_line_test.sh answers PROGRAM TOOL VERSION SOURCE-DIR
#        command_line_test.sh install CMAKE BUILD-DIR VERSION SOURCE-DIR
#   answers: the program and the tool answer their own options as command-line programs do,
#   without a display and without starting anything; the tool lists the router's commands.
#   install: `cmake --install` lays out the program, the tool with its modules and the clipboard
#   keeper, the desktop entry, the metainfo, the manual page and the icons; what it installs
#   works from there, and the list it keeps removes it whole.
set -euo pipefail

case_name=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The command names as the router's table spells them, one a line.
table_names() { sed -n 's/^ *{"\([a-z_]*\)",.*/\1/p' "$1/src/command_table.cpp"; }

# run COMMAND...: runs it without a display and with a data folder of its own, keeping its status,
# standard output and error in $status, $out and $err.
run() {
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$work/appdata" "$@" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# A DOCX file is a ZIP archive whose text lies in word/document.xml.
make_docx() {
  python3 - "$1" "$2" <<'PY'
import sys, zipfile
ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("word/document.xml", '<?xml version="1.0"?><w:document xmlns:w="%s"><w:body><w:p><w:r>'
               '<w:t>%s</w:t></w:r></w:p></w:body></w:document>' % (ns, sys.argv[2]))
PY
}

# A one-page PDF showing one line of text.
make_pdf() {
  python3 - "$1" "$2" <<'PY'
import sys
content = "BT /F1 12 Tf 60 720 Td (%s) Tj ET\n" % sys.argv[2]
objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 3 0 R >> >> >>",
           "<< /Length %d >>\nstream\n%sendstream" % (len(content), content)]
pdf, offsets = "%PDF-1.4\n", []
for number, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += "%d 0 obj\n%s\nendobj\n" % (number, body)
xref = len(pdf)
pdf += "xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + "".join("%010d 00000 n \n" % o for o in offsets)
pdf += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "w").write(pdf)
PY
}

case $case_name in
  answers)
    program=$2 tool=$3 version=$4 source=$5
    # arguments ; status ; standard output's first line ; standard error's first line
    while IFS=';' read -r args want_status want_out want_err; do
      read -r -a argv <<<"$args"
      run "$program" "${argv[@]}"
      [ "$status" = "$want_status" ] || fail "tallowby $args exited $status, not $want_status"
      [ "$(head -n1 <<<"$out")" = "$want_out" ] || fail "tallowby $args printed [$out]"
      [ "$(head -n1 <<<"$err")" = "$want_err" ] || fail "tallowby $args wrote [$err] to standard error"
    done <<TABLE
--version;0;Tallowby $version;
-V;0;Tallowby $version;
--help;0;Usage: tallowby [--help | --version];
-h;0;Usage: tallowby [--help | --version];
--versions;2;;tallowby: unrecognized argument '--versions'
main;2;;tallowby: unrecognized argument 'main'
--help --version;2;;tallowby: too many arguments
TABLE
    # Nothing of the program started: it made no data folder.
    [ ! -e "$work/appdata" ] || fail "an answered option started the program"

    run "$tool" --help
    [ "$status" = 0 ] && [ "$(head -n1 <<<"$out")" = "usage: tallowby-invoke NAME [JSON | -]" ] ||
      fail "tallowby-invoke --help exited $status, printing [$out]"
    grep -q "tallowby-invoke list" <<<"$out" || fail "tallowby-invoke --help does not tell of list"
    run "$tool" list
    [ "$status" = 0 ] || fail "tallowby-invoke list exited $status"
    [ "$out" = "$(table_names "$source")" ] || fail "tallowby-invoke list printed [$out]"
    run "$tool"
    [ "$status" = 2 ] && [ -z "$out" ] && [ "$(head -n1 <<<"$err")" = "usage: tallowby-invoke NAME [JSON | -]" ] ||
      fail "tallowby-invoke without arguments exited $status, writing [$err]"
    ;;
  install)
    cmake=$2 build=$3 version=$4 source=$5
    identifier=com.orvane.tallowby
    # Every install rewrites the build's manifest: the user's own install keeps its record.
    manifest="$build/install_manifest.txt"
    if [ -f "$manifest" ]; then cp -p "$manifest" "$work/manifest.kept"; fi
    trap 'if [ -f "$work/manifest.kept" ]; then mv "$work/manifest.kept" "$manifest"; else rm -f "$manifest"; fi; rm -rf "$work"' EXIT
    # A prefix with a blank, which the desktop entry's Exec line must quote; and a staged install
    # (DESTDIR), whose entry names the final place.
    for layout in "prefix|$work/pre fix|" "staged|/usr|$work/stage"; do
      IFS='|' read -r name prefix destdir <<<"$layout"
      root="$destdir$prefix"
      DESTDIR="$destdir" "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "$name: cmake --install failed"; continue; }

      [ -x "$root/bin/tallowby" ] || fail "$name: no program in bin/"
      [ "$(readlink -f "$root/bin/tallowby-invoke")" = "$(readlink -f "$root/libexec/tallowby/tallowby-invoke")" ] ||
        fail "$name: bin/tallowby-invoke does not lead to the tool beside its modules"
      [ "$(readlink "$root/bin/tallowby-invoke" | cut -c1)" != / ] || fail "$name: the tool's link is not relative"
      for module in "$build"/tallowby-*.so; do
        [ -f "$root/libexec/tallowby/$(basename "$module")" ] || fail "$name: module $(basename "$module") not installed"
      done
      # Without the keeper, the installed program would empty the clipboard it owned when it ends.
      [ -x "$root/libexec/tallowby/tallowby-clipboard-keeper" ] || fail "$name: no clipboard keeper beside the tool"
      # Without the PDF reader, every PDF of a source would be indexed with empty text.
      [ -x "$root/libexec/tallowby/tallowby-pdf-text" ] || fail "$name: no PDF reader beside the tool"

      entry="$root/share/applications/$identifier.desktop"
      desktop-file-validate "$entry" || fail "$name: the desktop entry does not validate"
      grep -qx "Exec=\"$prefix/bin/tallowby\"" "$entry" || fail "$name: the entry's Exec is $(grep ^Exec= "$entry")"
      grep -qx "Icon=$identifier" "$entry" || fail "$name: the entry's icon is $(grep ^Icon= "$entry")"
      grep -qx "StartupWMClass=$identifier" "$entry" || fail "$name: the entry does not name the window's class"
      for size in 32 48 128 256; do
        icon="$root/share/icons/hicolor/${size}x${size}/apps/$identifier.png"
        file "$icon" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
          fail "$name: icon $size: $(file "$icon")"
      done
      file "$root/share/icons/hicolor/scalable/apps/$identifier.svg" | grep -q "SVG" || fail "$name: no scalable icon"
      appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1 ||
        { cat "$work/appstream.log" >&2; fail "$name: the metainfo does not validate"; }
      grep -q "<release version=\"$version\"" "$root/share/metainfo/$identifier.metainfo.xml" ||
        fail "$name: the metainfo does not name version $version"
      man -l "$root/share/man/man1/tallowby.1" 2>/dev/null | grep -q "Tallowby $version" ||
        fail "$name: the manual page does not read"

      run "$root/bin/tallowby" --version
      [ "$out" = "Tallowby $version" ] || fail "$name: the installed program answered [$out] to --version"
      # The installed tool finds its modules and helpers: a DOCX needs the document module, a PDF
      # the PDF reader.
      mkdir -p "$work/docs"
      make_docx "$work/docs/note.docx" "quince harbour"
      make_pdf "$work/docs/plan.pdf" "walnut orchard"
      run "$root/bin/tallowby-invoke" scan_and_store "{\"dir\":\"$work/docs\"}"
      python3 -c 'import json, sys; sys.exit(0 if sorted(f["content"].strip() for f in json.loads(sys.argv[1])) == ["quince harbour", "walnut orchard"] else 1)' \
        "$out" 2>/dev/null || fail "$name: the installed tool answered [$out] [$err] to scan_and_store"
      rm -rf "$work/appdata"

      # The list kept with the install, by which README removes it, names everything it laid out
      # (each path without DESTDIR), as the build's manifest does.
      record="$root/share/tallowby/installed-files"
      [ "$(sort "$record")" = "$(sort "$manifest")" ] || fail "$name: the kept list differs from the build's manifest"
      while IFS= read -r installed; do
        case $installed in
          "$prefix"/*) rm -f "$destdir$installed"; rmdir -p "$destdir${installed%/*}" 2>/dev/null || true ;;
          *) fail "$name: the kept list names $installed, outside the prefix" ;;
        esac
      done <"$record"
      left=$(find "$root" -mindepth 1 2>/dev/null || true)  # the prefix itself may be gone
      [ -z "$left" ] || fail "$name: removing what the kept list names leaves $left"
    done
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "passed"
