#!/usr/bin/env python3
"""Measures each path of a large library beside its floor and prints the table:
path | today (min / median) | floor (min / median) | ratio of the medians.

usage: scripts/headless-session bench/run_table.py [BUILD_DIR] [--runs N] [--work DIR] [--cpu]
                                                  [--soak SECONDS] [--sizes N,N] [--large-only]
                                                  [--processors LIST]

Libraries are generated once into the work folder (default /tmp/tallowby-bench) and reused.
Figures are wall-clock seconds (processor seconds with --cpu; MB for memory) over N runs each.
With --soak, the running program is also fed a copy every 1.5 s for SECONDS (25 minutes show a
trend), starting on the 1,000-clip library, and its memory growth once the page has settled is set
beside the library's own growth over the same time.

A second table takes the paths that look at every clip on libraries of 100,000 and 1,000,000
clips (--sizes), each beside its floor: the bare query in a C program that links SQLite only.
The program and its floor alternate run by run. --large-only prints that table alone; with
--processors 0,1 both sides run on those two processors only, as on a small laptop.
"""
import argparse
import json
import os
import random
import re
import resource
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FILE_COLUMNS = ("f.path, f.content, f.mtime, COALESCE(f.clip_type, 'text'), COALESCE(f.image_width, 0), "
                "COALESCE(f.image_height, 0), COALESCE(f.ocr_status, 'not_applicable'), f.source_app, "
                "f.window_title, f.source_url, f.page_title, f.html_fragment, f.clipboard_formats")
CANDIDATE_QUERY = ("SELECT id, path, substr(COALESCE(content, ''), 1, 12000), mtime, source_app, window_title, "
                   "source_url, CASE WHEN path <> ?1 AND content = (SELECT content FROM files WHERE path = ?1) "
                   "THEN 1 ELSE 0 END FROM files WHERE path LIKE 'clipboard://%' OR path LIKE "
                   "'clipboard-image://%' ORDER BY id ASC")


# With --cpu, figures are the processor time (user + system) of the measured process instead of
# wall-clock time: on a machine shared with other work that is the steadier measure.
CPU_TIME = False
# With --processors, the large table's program and floor run on these processors only.
PROCESSORS = None


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(argv, env=None, stdin=None, check=True):
    start, cpu = time.perf_counter(), children_cpu()
    subprocess.run(argv, env=env, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=check)
    return children_cpu() - cpu if CPU_TIME else time.perf_counter() - start


def peak_kb(argv, env=None):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    return int(out.stderr.strip().splitlines()[-1])


def timed(fn, runs):
    values = [fn(i) for i in range(runs)]
    return min(values), statistics.median(values)


class Library:
    """A generated library in APPDATA-style layout: DIR/Tallowby/tallowby.db."""

    def __init__(self, tool, work, clips):
        self.appdata = os.path.join(work, "library-%d" % clips)
        self.db = os.path.join(self.appdata, "Tallowby", "tallowby.db")
        if not os.path.exists(self.db + ".done"):
            shutil.rmtree(self.appdata, ignore_errors=True)
            # The program makes the schema; the generator only fills it.
            subprocess.run([tool, "get_sources"], env=self.env(), stdout=subprocess.DEVNULL, check=True)
            print("generating %d clips ..." % clips, file=sys.stderr)
            subprocess.run([sys.executable, os.path.join(HERE, "make_library.py"), self.db, str(clips)], check=True)
            open(self.db + ".done", "w").close()

    def env(self, appdata=None):
        env = dict(os.environ)
        env["APPDATA"] = appdata or self.appdata
        return env

    def copy_to(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "Tallowby"))
        shutil.copy(self.db, os.path.join(folder, "Tallowby", "tallowby.db"))
        return folder

    def paths(self, count):
        with sqlite3.connect(self.db) as db:
            return [row[0] for row in db.execute(
                "SELECT path FROM files WHERE path LIKE 'clipboard://%' ORDER BY random() LIMIT ?", (count,))]

    def newest_clip(self):
        """The first card of the window's list."""
        with sqlite3.connect(self.db) as db:
            return db.execute("SELECT path FROM files WHERE path LIKE 'clipboard://%' ORDER BY mtime DESC, path ASC "
                              "LIMIT 1").fetchone()[0]

    def middle_clip(self):
        with sqlite3.connect(self.db) as db:
            return db.execute("SELECT path FROM files WHERE path LIKE 'clipboard://%' ORDER BY id "
                              "LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM files)").fetchone()[0]


def row(table, name, today, floor, unit="s"):
    ratio = today[1] / floor[1] if floor[1] else float("inf")
    table.append((name, "%.3f / %.3f %s" % (today[0], today[1], unit), "%.3f / %.3f %s" % (floor[0], floor[1], unit),
                  "%.2f" % ratio))


# The web process takes about six minutes to settle (its compiled code and caches); growth is
# measured from then.
SOAK_SETTLE_SECONDS = 360


def soak(table, build, seconds, work, library):
    """Growth of each process's resident memory beside the library's growth, from the first three
    samples after the page has settled to the last three. The program starts on a copy of
    `library`, so the page shows a full list and holds a full search cache from the start: on an
    empty library the first 200 copies each add a shown card, and the first 500 a cache entry,
    which is the page filling its bounded working set, not growth per clip. The samples are kept
    in WORK/soak.txt."""
    env = dict(os.environ, SOAK_LIBRARY=library.db)
    out = subprocess.run(["bash", os.path.join(HERE, "soak.sh"), build, str(seconds), "1.5"],
                         stdout=subprocess.PIPE, text=True, check=True, env=env).stdout
    with open(os.path.join(work, "soak.txt"), "w") as f:
        f.write(out)
    samples = [[int(v) for v in line.split()] for line in out.splitlines()
               if line[:1].isdigit() and int(line.split()[0]) >= SOAK_SETTLE_SECONDS]
    if len(samples) < 6:
        table.append(("memory of the running program", "too few samples: soak longer", "", ""))
        return
    mb = lambda rows, col: statistics.median(r[col] for r in rows) / 1024
    first, last = samples[:3], samples[-3:]
    library = mb(last, 4) - mb(first, 4)
    clips = last[-1][1] - first[0][1]
    for col, name in ((2, "main"), (3, "web")):
        grown = mb(last, col) - mb(first, col)
        table.append(("%s process memory, %d s, %d clips (goal <= library)" % (name, seconds - SOAK_SETTLE_SECONDS,
                                                                           clips),
                      "%+.1f MB" % grown, "library %+.1f MB" % library,
                      "%.2f" % (grown / library) if library > 0 else "-"))


GLINT_CANDIDATE_QUERY = ("SELECT id, path, substr(COALESCE(content, ''), 1, 12000), mtime, source_app, window_title, "
                         "source_url, CASE WHEN content = ?1 THEN 1 ELSE 0 END FROM files WHERE path LIKE "
                         "'clipboard://%' OR path LIKE 'clipboard-image://%' ORDER BY id ASC")
SEARCH_QUERY = ("SELECT %s FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid JOIN files f ON f.id = c.file_id "
                "WHERE chunks_fts MATCH ?1 ORDER BY chunks_fts.rowid DESC LIMIT 10") % FILE_COLUMNS.replace("f.content", "c.content")
VALIDATED_ITEMS = 40_000


def alternating(program, floor, runs):
    """Program and floor run by turns; (min, median) of each."""
    mine, theirs = [], []
    for i in range(runs):
        mine.append(program(i))
        theirs.append(floor(i))
    return (min(mine), statistics.median(mine)), (min(theirs), statistics.median(theirs))


def cell(today, floor, unit="s"):
    return "%.3f / %.3f %s (%.2fx)" % (today[1], floor[1], unit, today[1] / floor[1] if floor[1] else float("inf"))


def bench_sides(out, columns):
    """The today and floor lines of a bench's output, by the name of the block above them: the
    numbers in the given columns of each."""
    sides, name = {}, None
    for line in out.splitlines():
        words = line.split()
        if line and not line.startswith(" "):
            name = line
        elif words[:1] in (["today"], ["floor"]):
            sides[(name, words[0])] = tuple(float(words[c]) for c in columns)
    return sides


def word_in_share(db_path, share, sample=4000):
    """A word of four or more letters in about `share` of the clips, and its share."""
    with sqlite3.connect(db_path) as db:
        top = db.execute("SELECT MAX(id) FROM files").fetchone()[0]
        rng = random.Random(7)
        ids = sorted(rng.sample(range(1, top + 1), min(sample, top)))
        counts = {}
        for (content,) in db.execute("SELECT content FROM files WHERE id IN (%s)" % ",".join(map(str, ids))):
            for word in set(re.findall(r"[^\W_]{4,}", (content or "").lower())):
                counts[word] = counts.get(word, 0) + 1
        word = min(counts, key=lambda w: abs(counts[w] - share * len(ids)))
        hits = db.execute("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH ?", (word,)).fetchone()[0]
        clips = db.execute("SELECT COUNT(*) FROM files").fetchone()[0]
    return word, hits / clips


def glint_text(db_path, chars=2000):
    """About `chars` characters of clips from the middle of the library, as a captured context."""
    with sqlite3.connect(db_path) as db:
        middle = db.execute("SELECT MAX(id) / 2 FROM files").fetchone()[0]
        text = ""
        for (content,) in db.execute("SELECT content FROM files WHERE id >= ? ORDER BY id LIMIT 100", (middle,)):
            text += (content or "") + "\n"
            if len(text) >= chars:
                break
    return text[:chars]


def sync_items_file(work, repeat_at):
    """A sync_ai_access argument of VALIDATED_ITEMS clip items of about 500 characters whose item
    `repeat_at` repeats the first one's id, so that validation runs up to it and stops there."""
    path = os.path.join(work, "sync-items-%d.json" % repeat_at)
    if not os.path.exists(path):
        rng = random.Random(11)
        words = ["plan", "budget", "river", "quarter", "launch", "garden", "invoice", "travel", "café", "naïve"]
        items = []
        for i in range(VALIDATED_ITEMS):
            content = " ".join(rng.choice(words) for _ in range(80))[:500]
            item_id = "clipboard_clip_%d" % (0 if i == repeat_at else i)
            items.append({"local_item_id": item_id, "item_type": "clip", "title": "Clipboard clip",
                          "content": content, "source_label": "Clipboard", "local_created_at": 1_700_000_000 + i,
                          "mtime": 1_700_000_000 + i, "is_favorite": False, "sync_reason": "other",
                          "archived": False})
        with open(path, "w") as f:
            json.dump({"items": items}, f)
    return path


def on_processors(argv):
    """`argv` run on the processors of --processors (taskset), as on a smaller machine."""
    return ["taskset", "-c", PROCESSORS] + argv if PROCESSORS else argv


def large_table(args, tool):
    floor_bin = os.path.join(args.work, "query_floor")
    subprocess.run(["cc", "-O2", "-o", floor_bin, os.path.join(HERE, "query_floor.c"), "-lsqlite3"], check=True)
    glint = os.path.abspath(os.path.join(args.build, "bench", "glint_retrieval"))
    sizes = [int(n) for n in args.sizes.split(",")]
    runs = args.runs

    def write(name, text):
        path = os.path.join(args.work, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    related_sql = write("related.sql", CANDIDATE_QUERY)
    glint_sql = write("glint.sql", GLINT_CANDIDATE_QUERY)
    search_sql = write("search.sql", SEARCH_QUERY)
    floor = lambda lib, sql, parameter: (lambda i: run(on_processors([floor_bin, lib.db, sql, parameter])))
    on = " on processors %s" % PROCESSORS if PROCESSORS else ""
    rows = {}
    for n in sizes:
        lib = Library(tool, args.work, n)
        seed = lib.middle_clip()
        seed_file = write("seed-%d.txt" % n, seed)
        page = json.dumps({"path": seed, "offset": 0, "limit": 50})
        rows.setdefault("find_related_copies, a page of 50%s (goal <= 2.5)" % on, {})[n] = cell(*alternating(
            lambda i: run(on_processors([tool, "find_related_copies", page]), lib.env()),
            floor(lib, related_sql, seed_file), runs))

        text_file = write("glint-%d.txt" % n, glint_text(lib.db))
        rows.setdefault("Glint retrieval, 2,000 characters%s (goal <= 2.5)" % on, {})[n] = cell(*alternating(
            lambda i: run(on_processors([glint, lib.appdata, text_file])), floor(lib, glint_sql, text_file), runs))
        peaks = alternating(lambda i: peak_kb([glint, lib.appdata, text_file]) / 1024,
                            lambda i: peak_kb([floor_bin, lib.db, glint_sql, text_file]) / 1024, min(runs, 3))
        rows.setdefault("Glint retrieval peak memory (goal: flat)", {})[n] = cell(*peaks, unit="MB")

        word, share = word_in_share(lib.db, 0.01)
        word_file = write("word-%d.txt" % n, word)
        rows.setdefault("search, a word in about 1% of clips (goal <= 2)", {})[n] = cell(*alternating(
            lambda i: run([tool, "search", json.dumps({"query": word})], lib.env()), floor(lib, search_sql, word_file),
            runs)) + " '%s' in %.2f%%" % (word, share * 100)

        # The purge after a deletion, for a recent and an old clip, beside FTS5's optimize of the same
        # file after the same kind of deletion: its own bench, on a copy of the library.
        purging = os.path.abspath(os.path.join(args.build, "bench", "purge_vs_optimize"))
        if os.path.exists(purging):
            out = subprocess.run([purging, lib.db, str(min(runs, 3))], stdout=subprocess.PIPE, text=True, check=True,
                                 env=dict(os.environ, TALLOWBY_BENCH_WORK=args.work)).stdout
            sides = bench_sides(out, (5, 12))
            for name, label in (("purge after deleting a recent clip", "purge after a recent clip's deletion"),
                                ("purge after deleting an old clip", "purge after an old clip's deletion")):
                today, floor_side = sides[(name, "today")], sides[(name, "floor")]
                rows.setdefault(label + " (goal <= 1.5), time", {})[n] = "%.3f / %.3f s (%.2fx)" % (
                    today[0], floor_side[0], today[0] / floor_side[0])
                rows.setdefault(label + " (goal <= 1.5), MB written", {})[n] = "%.1f / %.1f MB (%.2fx)" % (
                    today[1], floor_side[1], today[1] / floor_side[1])

    # Validation reads the same argument either way; the floor's repeat stops it at the second item.
    whole, second = sync_items_file(args.work, VALIDATED_ITEMS - 1), sync_items_file(args.work, 1)
    sync_env = dict(os.environ, APPDATA=os.path.join(args.work, "sync-appdata"))

    def validate(path):
        def one(i):
            with open(path) as items:
                return run([tool, "sync_ai_access", "-"], sync_env, items, check=False)
        return one
    today, floor_only = alternating(validate(whole), validate(second), runs)
    validation = (today[0] - floor_only[0], today[1] - floor_only[1])

    names = ["%d clips" % n for n in sizes]
    table = [(name,) + tuple(rows[name].get(n, "") for n in sizes) for name in rows]
    table.append(("sync_ai_access, %d items: whole command / reading only" % VALIDATED_ITEMS, cell(today, floor_only))
                 + ("",) * (len(sizes) - 1))
    table.append(("  validation itself (goal < 1 s)", "%.3f s" % validation[1]) + ("",) * (len(sizes) - 1))
    header = ("path (median today / median floor)",) + tuple(names)
    widths = [max(len(r[i]) for r in table + [header]) for i in range(len(header))]
    line = lambda r: " | ".join(c.ljust(w) for c, w in zip(r, widths))
    print(line(header))
    print("-+-".join("-" * w for w in widths))
    for r in table:
        print(line(r))


WINDOW_SIZES = (200, 10_000, 100_000, 1_000_000)
WINDOW_QUERY = "time"
WINDOW_SECONDS = 180


def window_figures(binary, argv, env):
    """One run of the window bench: its "name value" lines. A run cut off by the time limit keeps
    the figures it printed."""
    try:
        out = subprocess.run([binary] + argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             timeout=WINDOW_SECONDS).stdout
    except subprocess.TimeoutExpired as cut:
        out = cut.stdout.decode() if isinstance(cut.stdout, bytes) else (cut.stdout or "")
    return {line.split()[0]: float(line.split()[1]) for line in out.splitlines() if len(line.split()) == 2}


def window_rows(table, build, work, runs):
    """The main window's paths on libraries of 200 to 1,000,000 clips, each beside its floor: a
    bare web view painting 200 cards for the start and the web process, the bare full-text query
    for a search, the same window at 200 clips for a card click (its cost must grow neither with
    the library nor with the cards shown), the candidate query alone for the related view."""
    tool = os.path.abspath(os.path.join(build, "tallowby-invoke"))
    binary = os.path.abspath(os.path.join(build, "bench", "window_paths_linux"))
    floor = [window_figures(binary, ["floor"], dict(os.environ)) for _ in range(runs)]
    floor_start = timed(lambda i: floor[i]["start_s"], runs)
    # The related view's floor: its candidate query alone, for the clip the bench selects.
    query_floor = os.path.join(work, "query_floor")
    subprocess.run(["cc", "-O2", "-o", query_floor, os.path.join(HERE, "query_floor.c"), "-lsqlite3"], check=True)
    related_sql = os.path.join(work, "related.sql")
    with open(related_sql, "w") as f:
        f.write(CANDIDATE_QUERY)
    small = small_wide = None
    for clips in WINDOW_SIZES:
        library = Library(tool, work, clips)
        figures = [window_figures(binary, ["app", WINDOW_QUERY], library.env()) for _ in range(runs)]
        pick = lambda name: timed(lambda i: figures[i].get(name, float("nan")), runs)
        query = "SELECT f.path FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid JOIN files f ON f.id = " \
                "c.file_id WHERE chunks_fts MATCH '%s' LIMIT 10" % WINDOW_QUERY
        bare = timed(lambda i: run(["sqlite3", library.db, query]), runs)
        row(table, "window start to first card, %d clips" % clips, pick("start_s"), floor_start)
        row(table, "window Enter to results, %d clips" % clips, pick("one_search_s"), bare)
        if small is None:
            small = pick("click_s")
        row(table, "window card click, %d clips (vs 200)" % clips, pick("click_s"), small)
        if small_wide is None:
            small_wide = pick("wide_click_s")
        row(table, "window card click among %d cards, %d clips (vs 200)" % (min(clips, 1000), clips),
            pick("wide_click_s"), small_wide)
        bare_web = timed(lambda i: floor[i]["web_mb"], runs)
        row(table, "window web process at start, %d clips" % clips, pick("start_web_mb"), bare_web, "MB")
        row(table, "window web process after 5 searches, %d clips (goal < 1024)" % clips, pick("web_mb"), bare_web,
            "MB")
        seed = library.newest_clip()
        seed_file = os.path.join(work, "window-seed-%d.txt" % clips)
        with open(seed_file, "w") as f:
            f.write(seed)
        row(table, "window Find Related Copies to its view, %d clips" % clips, pick("related_s"),
            timed(lambda i: run([query_floor, library.db, related_sql, seed_file]), runs))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default="/tmp/tallowby-bench")
    parser.add_argument("--cpu", action="store_true", help="processor time instead of wall-clock time")
    parser.add_argument("--window", action="store_true",
                        help="only the main window's rows, 200 to 1,000,000 clips (in the headless session)")
    parser.add_argument("--soak", type=int, default=0, metavar="SECONDS",
                        help="also soak the running program for SECONDS (in the headless session)")
    parser.add_argument("--sizes", default="100000,1000000", help="clips of the large libraries, comma-separated")
    parser.add_argument("--large-only", action="store_true", help="only the table of the large libraries")
    parser.add_argument("--processors", metavar="LIST",
                        help="run the large table's program and floor on these processors only (taskset -c LIST)")
    args = parser.parse_args()
    global CPU_TIME, PROCESSORS
    CPU_TIME = args.cpu
    PROCESSORS = args.processors
    tool = os.path.abspath(os.path.join(args.build, "tallowby-invoke"))
    scoring = os.path.abspath(os.path.join(args.build, "bench", "related_scoring_threads"))
    os.makedirs(args.work, exist_ok=True)
    if args.large_only:
        large_table(args, tool)
        return
    runs = args.runs
    table = []
    if args.window:
        window_rows(table, args.build, args.work, runs)
        print_table(table)
        return
    big, small, mid = (Library(tool, args.work, n) for n in (100_000, 1_000, 50_000))

    # delete_clip on 100,000 clips beside 1,000: each run deletes another clip of a fresh copy.
    for lib, label in ((big, "big"), (small, "small")):
        lib.scratch = lib.copy_to(os.path.join(args.work, "scratch-" + label))
        lib.victims = lib.paths(runs)
    delete = lambda lib: timed(
        lambda i: run([tool, "delete_clip", json.dumps({"path": lib.victims[i]})], lib.env(lib.scratch)), runs)
    # The tool waits for the purge of the deleted words before it exits: these include it.
    row(table, "delete_clip through the tool, with its purge, 100,000 clips vs 1,000", delete(big), delete(small))
    # In the program the command answers first and the purge follows on the blocking pool.
    deleting = os.path.abspath(os.path.join(args.build, "bench", "delete_vs_floor"))
    if os.path.exists(deleting):
        out = subprocess.run([deleting, big.db, str(runs)], stdout=subprocess.PIPE, text=True, check=True).stdout
        sides = bench_sides(out, (2, 5))
        for name, label in (("delete_clip command, until its answer", "delete_clip command, 100,000 clips"),
                            ("save_clipboard_text while a purge runs", "capture during a purge, 100,000 clips")):
            row(table, label, sides[(name, "today")], sides[(name, "floor")])

    # Indexing: its own bench, which alternates the two sides over the same generated files.
    indexing = os.path.abspath(os.path.join(args.build, "bench", "indexing_vs_floor"))
    if os.path.exists(indexing):
        out = subprocess.run([indexing, str(runs)], stdout=subprocess.PIPE, text=True, check=True).stdout
        side = {line.split()[0]: (float(line.split()[2]), float(line.split()[5]))
                for line in out.splitlines() if line.split()[:1] in (["today"], ["floor"])}
        row(table, "indexing 1,000 small text files (goal <= 2)", side["today"], side["floor"])

    # get_all_files through the tool beside sqlite3 -json on the same rows.
    query = "SELECT %s FROM files f ORDER BY f.path ASC" % FILE_COLUMNS
    row(table, "get_all_files, 100,000 clips (time)",
        timed(lambda i: run([tool, "get_all_files"], big.env()), runs),
        timed(lambda i: run(["sqlite3", "-json", big.db, query]), runs))
    answer = subprocess.run([tool, "get_all_files"], env=big.env(), stdout=subprocess.PIPE, check=True).stdout
    answer_mb = len(answer) / 1e6
    del answer
    peak = timed(lambda i: peak_kb([tool, "get_all_files"], big.env()) * 1024 / 1e6, min(runs, 3))
    row(table, "get_all_files peak memory vs answer size (goal <= 2.5)", peak, (answer_mb, answer_mb), "MB")

    # find_related_copies over 50,000 clips beside the candidate query alone.
    seed = mid.middle_clip()
    floor_sql = ".parameter set ?1 '%s'\n%s;\n" % (seed, CANDIDATE_QUERY)
    with open(os.path.join(args.work, "candidates.sql"), "w") as f:
        f.write(floor_sql)

    def candidate_query(i):
        with open(os.path.join(args.work, "candidates.sql")) as sql:
            return run(["sqlite3", mid.db], stdin=sql)

    row(table, "find_related_copies, 50,000 clips (goal <= 2.5)",
        timed(lambda i: run([tool, "find_related_copies", json.dumps({"path": seed})], mid.env()), runs),
        timed(candidate_query, runs))
    if os.path.exists(scoring):
        out = subprocess.run([scoring, mid.appdata, seed, str(runs)], stdout=subprocess.PIPE, text=True,
                             check=True).stdout
        figures = {line.split()[0]: line.split()[1:] for line in out.splitlines()}
        # Scoring runs while the rows are read, and reading is one thread's work: what the
        # threads share is the time beyond reading.
        reading = [float(v) / 1000 for v in figures["candidate_query_steps"]]
        beyond = lambda name: tuple(float(v) / 1000 - r for v, r in zip(figures[name], reading))
        one, eight = beyond("scoring_1_thread"), beyond("scoring_8_threads")
        table.append(("scoring beyond reading the rows, 8 threads vs 1 (goal >= 4)", "%.3f / %.3f s" % eight,
                      "%.3f / %.3f s" % one, "%.2f" % (one[1] / eight[1])))

    # The tool's start beside a C program that links SQLite only, both listing the sources.
    floor_bin = os.path.join(args.work, "sqlite_floor")
    subprocess.run(["cc", "-O2", "-o", floor_bin, os.path.join(HERE, "sqlite_floor.c"), "-lsqlite3"], check=True)
    row(table, "tallowby-invoke start (get_sources, goal <= 3)",
        timed(lambda i: run([tool, "get_sources"], small.env()), runs * 4),
        timed(lambda i: run([floor_bin, small.db]), runs * 4))
    libs = sum(1 for line in subprocess.run(["ldd", tool], stdout=subprocess.PIPE, text=True).stdout.splitlines())
    table.append(("  shared libraries the tool loads", str(libs), "", ""))

    if args.soak:
        soak(table, args.build, args.soak, args.work, small)
    else:
        table.append(("memory of the running program over time", "run with --soak SECONDS", "", ""))

    print_table(table)
    print()
    large_table(args, tool)


def print_table(table):
    header = ("path", "today (min / median)", "floor (min / median)", "ratio")
    widths = [max(len(r[i]) for r in table + [header]) for i in range(4)]
    line = lambda r: " | ".join(c.ljust(w) for c, w in zip(r, widths))
    print(line(header))
    print("-+-".join("-" * w for w in widths))
    for r in table:
        print(line(r))


if __name__ == "__main__":
    main()
