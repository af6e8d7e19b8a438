#!/usr/bin/env python3
"""Writes a generated clip library into an existing, empty database file made by the program.

Clips of realistic text: words drawn with a skewed frequency from a varied vocabulary (some
accented and non-Latin words), sizes from 20 bytes to 20 KB with most of them short, some with
URLs, and source context as a browser, an editor or a terminal would leave it. Every clip has
its chunk and both full-text rows, as a save writes them: the newest clips' in the small
full-text tables of recent rows, nearly as many as they hold before their older half moves down,
and every other clip's in the archive tables.

usage: make_library.py DATABASE CLIPS [SEED]
"""
import json
import math
import random
import sqlite3
import sys

START = 1_700_000_000
# Nearly the 768 index pages after which the program moves the older half down.
RECENT_CLIPS = 4800

APPS = [
    ("firefox", True), ("chromium", True), ("code", False), ("gnome-terminal-server", False),
    ("libreoffice", False), ("thunderbird", False), ("slack", False), ("evince", False),
]
SITES = ["docs.example.org", "en.wikipedia.org", "github.com", "news.example.com", "mail.example.net",
         "stackoverflow.com", "intranet.example.local", "shop.example.de"]
COMMON = ("the of and to in is that for it as with was on be at by this have from or an are not but "
          "which you all they their one has we can more will if its been were would so what when about "
          "there out up into than other time only new some could these two may first then do any like "
          "my now over such our man me even most made after also did many before must through back").split()
ACCENTED = ["café", "naïve", "über", "Straße", "résumé", "façade", "jalapeño", "smørrebrød", "Ärger",
            "déjà", "coöperate", "Ελλάδα", "данные", "привет", "東京", "データ", "мир", "İstanbul"]


def vocabulary(rng):
    words = []
    for i in range(30_000):
        length = 2 + int(rng.expovariate(0.35)) % 12
        word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyzaeiouaeiouetn") for _ in range(length))
        if i % 9 == 0:
            word = word.capitalize()
        words.append(word)
    return words


def text_of_size(rng, vocab, size):
    parts = []
    total = 0
    while total < size:
        u = rng.random()
        if u < 0.35:
            word = rng.choice(COMMON)
        elif u < 0.37:
            word = rng.choice(ACCENTED)
        elif u < 0.372:
            word = "https://%s/%s/%d" % (rng.choice(SITES), rng.choice(vocab).lower(), rng.randrange(10_000))
        else:
            word = vocab[int(rng.random() ** 3 * (len(vocab) - 1))]
        sep = "\n" if rng.random() < 0.06 else (". " if rng.random() < 0.08 else " ")
        parts.append(word)
        parts.append(sep)
        total += len(word.encode()) + len(sep)
    return "".join(parts)[:size].strip() or "x"


def clip_size(rng):
    # Log-normal around a few hundred bytes, cut to 20 B .. 20 KB.
    return max(20, min(20_000, int(rng.lognormvariate(math.log(350), 1.3))))


def main():
    database, clips = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20261216)
    vocab = vocabulary(rng)
    db = sqlite3.connect(database)
    if db.execute("SELECT COUNT(*) FROM files").fetchone()[0] != 0:
        sys.exit("make_library.py: the database is not empty")
    has_recent = db.execute("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'recent_files_fts'").fetchone()[0] == 1
    db.execute("BEGIN")
    t = START
    for i in range(clips):
        t += 1 + int(rng.expovariate(1 / 40))
        app, browser = rng.choice(APPS)
        content = text_of_size(rng, vocab, clip_size(rng))
        image = rng.random() < 0.01
        if image:
            digest = "%016x" % rng.getrandbits(64)
            path = "clipboard-image://%d-%s" % (t, digest)
        else:
            path = "clipboard://%d" % t
        url = page = fragment = None
        formats = ["UTF8_STRING", "TEXT", "text/plain"]
        title = "%s - %s" % (" ".join(rng.choice(vocab) for _ in range(rng.randrange(1, 5))), app)
        if browser and rng.random() < 0.7:
            site = rng.choice(SITES)
            url = "https://%s/%s/%s" % (site, rng.choice(vocab).lower(), rng.choice(vocab).lower())
            page = " ".join(rng.choice(vocab) for _ in range(rng.randrange(2, 8)))
            fragment = "<p>%s</p>" % content[:2000].replace("&", "&amp;").replace("<", "&lt;")
            formats = ["text/html", "text/x-moz-url-priv", "UTF8_STRING", "text/plain"]
            title = page + " - " + app
        cur = db.execute(
            "INSERT INTO files (path, content, mtime, clip_type, image_rel_path, image_mime, image_width, "
            "image_height, image_hash, ocr_status, source_app, window_title, source_url, page_title, "
            "html_fragment, clipboard_formats) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (path, content, t, "image" if image else "text",
             ("clipboard-images/x/clip-%d.png" % t) if image else None, "image/png" if image else None,
             1280 if image else 0, 720 if image else 0, (digest * 4) if image else None,
             "done" if image else "not_applicable", app, title, url, page, fragment,
             json.dumps(["image/png"] if image else formats, separators=(",", ":"))))
        file_id = cur.lastrowid
        cur = db.execute("INSERT INTO chunks (file_id, chunk_index, content, position) VALUES (?, 0, ?, 0)",
                         (file_id, content))
        prefix = "recent_" if has_recent and i >= clips - RECENT_CLIPS else ""
        db.execute("INSERT INTO %schunks_fts (rowid, content) VALUES (?, ?)" % prefix, (cur.lastrowid, content))
        db.execute("INSERT INTO %sfiles_fts (rowid, path, content) VALUES (?, ?, ?)" % prefix,
                   (file_id, path, content))
    db.execute("COMMIT")
    db.close()


if __name__ == "__main__":
    main()
