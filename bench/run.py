#!/usr/bin/env python3
"""Measure plaze beside minimal baselines, interleaved in the same run.

Usage: bench/run.py [--runs N] [--only SCENARIO,...] [--plaze PATH] [--baseline PATH]
                    [--work DIR]

Builds the baselines of bench/ with the C compiler, takes a copy of the
release build of plaze (build/release/plaze unless --plaze is given), runs the
commands of each scenario in turn, the round repeated --runs times, and prints
for each scenario the median wall time of each command, its ratio to the
baseline and its peak resident set. Every command is started through
bench/spawnloop. With --baseline, every plaze command is also run with the
binary given there (labelled "[before]"), interleaved in the same rounds, so
that a change is measured against the build it started from in one run. The figures and how to read them: doc/performance.md.
Not part of the test run.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def build_baselines(outdir):
    os.makedirs(outdir, exist_ok=True)
    for name in ("rwcopy", "cfrcopy", "seekcopy", "stagecopy", "tmpcopy", "clonecopy", "cmpread",
                 "empty", "spawnloop"):
        src = os.path.join(HERE, name + ".c")
        exe = os.path.join(outdir, name)
        newest = max(os.path.getmtime(src), os.path.getmtime(os.path.join(HERE, "baseline.h")))
        if not os.path.exists(exe) or os.path.getmtime(exe) < newest:
            subprocess.run(["cc", "-O2", "-o", exe, src], check=True)
    return outdir


SPAWNLOOP = None  # set in main: the path of the built bench/spawnloop
PLAZE = None      # set in main: the plaze under test, and the one to compare with
BEFORE = None


def with_before(cmds):
    """cmds ({label: argv} or {label: (calls, argv)}) with, after each plaze
    command, the same command run by the --baseline binary."""
    if not BEFORE:
        return cmds
    out = {}
    for label, cmd in cmds.items():
        out[label] = cmd
        argv = cmd[1] if isinstance(cmd, tuple) else cmd
        # Options that the baseline may not know are left to the build under test.
        if argv and argv[0] == PLAZE and not any(x.startswith(("--reflink", "--transaction")) for x in argv):
            argv = [BEFORE] + argv[1:]
            out[label + " [before]"] = (cmd[0], argv) if isinstance(cmd, tuple) else argv
    return out


def loop_time(cmd, n=1, env=None):
    """Run cmd n times through spawnloop; return (seconds, max RSS KiB).

    The command is started by a small C program rather than by Python: the
    peak resident set the kernel reports for a child includes that of the
    process it was started from, which for Python is some 15 MiB. With
    spawnloop the floor is about 1.5 MiB, the same for every command, and
    the empty program shows it."""
    p = subprocess.run([SPAWNLOOP, str(n)] + cmd, capture_output=True, text=True, env=env)
    if p.returncode != 0:
        shown = cmd if len(cmd) < 8 else cmd[:4] + ["... (%d arguments)" % len(cmd)]
        raise SystemExit("command failed: %s\n%s" % (" ".join(shown), p.stderr))
    out = p.stdout.split()
    return float(out[0]), int(out[1])


def run_timed(cmd, setup=None):
    """Run cmd once after setup(); return (seconds, max RSS KiB)."""
    if setup:
        setup()
    return loop_time(cmd)


def interleave(cmds, runs, setup=None):
    """cmds: {label: argv}. Returns {label: (median s, max rss)}."""
    cmds = with_before(cmds)
    times = {k: [] for k in cmds}
    rss = {k: 0 for k in cmds}
    for _ in range(runs):
        for label, cmd in cmds.items():
            t, r = run_timed(cmd, setup)
            times[label].append(t)
            rss[label] = max(rss[label], r)
    return {k: (statistics.median(v), rss[k]) for k, v in times.items()}


def report(title, results, baseline, extra=None):
    base = results[baseline][0]
    print("\n## %s" % title)
    print("| command | median s | ratio to %s | max RSS KiB |" % baseline)
    print("|---|---|---|---|")
    for label, (t, r) in results.items():
        print("| %s | %.4f | %.2f | %d |" % (label, t, t / base if base else 0, r))
    if extra:
        print(extra)
    sys.stdout.flush()


def ratios(res, floor, *labels):
    """A line of ratios to FLOOR of the LABELS (and of their [before] runs)."""
    parts = []
    for label in labels:
        for lab in (label, label + " [before]"):
            if lab in res and res[floor][0]:
                parts.append("%s / %s: %.3f" % (lab, floor, res[lab][0] / res[floor][0]))
    return "; ".join(parts)


def have(prog):
    return shutil.which(prog) is not None


def rm(*names):
    for n in names:
        if os.path.isdir(n) and not os.path.islink(n):
            shutil.rmtree(n)
        elif os.path.lexists(n):
            os.unlink(n)


def fresh_dir(d):
    """D, empty: removed if there and made again."""
    rm(d)
    os.mkdir(d)


def write_file(name, data):
    with open(name, "wb") as f:
        f.write(data)


def make_files(srcdir, count, pattern, content):
    """Make SRCDIR with COUNT files named by PATTERN % i, each holding
    content(); return their names."""
    os.mkdir(srcdir)
    names = [os.path.join(srcdir, pattern % i) for i in range(count)]
    for n in names:
        write_file(n, content())
    return names


def make_big(src, mib=512):
    """A file of MIB times one random MiB, read once to warm the cache."""
    with open(src, "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(mib):
            f.write(chunk)
    subprocess.run(["cat", src], stdout=subprocess.DEVNULL, check=True)


def loop_mount(work, fstype):
    """A fresh file system of FSTYPE on a 3 GiB sparse image under WORK,
    loop-mounted; its mount point, or None (with the reason printed) where
    that cannot be done here."""
    mkfs = {"btrfs": ["mkfs.btrfs", "-q", "-f"], "xfs": ["mkfs.xfs", "-q", "-f", "-m", "reflink=1"]}[fstype]
    if os.geteuid() != 0:
        print("\n## %s: skipped (a loop mount needs root)" % fstype)
        return None
    if not have(mkfs[0]):
        print("\n## %s: skipped (%s is not installed)" % (fstype, mkfs[0]))
        return None
    img = os.path.join(work, fstype + ".img")
    with open(img, "wb") as f:
        f.truncate(3 << 30)
    mnt = os.path.join(work, fstype + ".mnt")
    os.mkdir(mnt)
    if subprocess.run(mkfs + [img], capture_output=True).returncode != 0:
        print("\n## %s: skipped (%s failed)" % (fstype, mkfs[0]))
        return None
    p = subprocess.run(["mount", "-o", "loop", img, mnt], capture_output=True, text=True)
    if p.returncode != 0:
        print("\n## %s: skipped (loop devices unavailable: %s)" % (fstype, p.stderr.strip()))
        os.rmdir(mnt)
        os.unlink(img)
        return None
    return mnt


def loop_unmount(mnt):
    subprocess.run(["umount", mnt], check=False)
    os.rmdir(mnt)
    img = mnt[:-len(".mnt")] + ".img"
    if os.path.exists(img):
        os.unlink(img)


def call_series(group, runs, d, env=None):
    """group: {label: (calls, argv)}, the argv run CALLS times in a row in a
    fresh directory D. Returns {label: (median s scaled to 300 calls, max rss)}."""
    group = with_before(group)
    times = {k: [] for k in group}
    rss = {k: 0 for k in group}
    for _ in range(runs):
        for k, (n, cmd) in group.items():
            fresh_dir(d)
            t, r = loop_time(cmd, n, env)
            times[k].append(t * 300 / n)
            rss[k] = max(rss[k], r)
    return {k: (statistics.median(v), rss[k]) for k, v in times.items()}


def bench_transaction(plaze, work, runs):
    """--transaction: 2000 replacements with and without it, and its --sync
    (one flush per file system) against the run without --sync."""
    srcdir = os.path.join(work, "txn.src")
    names = make_files(srcdir, 2000, "f%04d", lambda: os.urandom(4096))
    dstdir = os.path.join(work, "txn.dst")
    os.mkdir(dstdir)
    subprocess.run([plaze] + names + [dstdir], check=True)
    cmds = {
        "plaze (replace 2000)": [plaze] + names + [dstdir],
        "plaze --transaction": [plaze, "--transaction"] + names + [dstdir],
        "plaze --transaction --sync": [plaze, "--transaction", "--sync"] + names + [dstdir],
    }
    res = interleave(cmds, runs)
    report("transaction: 2000 existing files of 4 KiB replaced in one call", res,
           "plaze (replace 2000)",
           "--transaction / plain: %.3f (limit 1.15); --transaction --sync / plain: %.3f (limit 1.5)"
           % (res["plaze --transaction"][0] / res["plaze (replace 2000)"][0],
              res["plaze --transaction --sync"][0] / res["plaze (replace 2000)"][0]))
    # Today's --sync flushes one file after another: slow, so fewer runs.
    slow = interleave({"plaze --sync (replace 2000)": [plaze, "--sync"] + names + [dstdir],
                       "plaze --transaction --sync": [plaze, "--transaction", "--sync"] + names + [dstdir]},
                      max(1, min(runs, 3)))
    report("transaction-sync: 2000 replacements made durable, one flush each against one per file system",
           slow, "plaze --sync (replace 2000)")
    rm(srcdir, dstdir)


def report_scenario(plaze, work, runs):
    """--report on 2000 files of 4 KiB into one directory, beside the same
    run without it (the cost of the records, their sums and the libraries)."""
    srcdir = os.path.join(work, "report.src")
    names = make_files(srcdir, 2000, "f%04d", lambda: os.urandom(4096))
    dstdir = os.path.join(work, "report.dst")
    out = os.path.join(work, "report.jsonl")
    cmds = {
        "plaze (2000 files)": [plaze] + names + [dstdir],
        "plaze --report (2000 files)": [plaze, "--report=" + out] + names + [dstdir],
    }
    res = interleave(cmds, runs, setup=lambda: fresh_dir(dstdir))
    report("report: 2000 files of 4 KiB into one directory, with and without --report", res,
           "plaze (2000 files)")
    rm(srcdir, dstdir, out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--only", default="")
    ap.add_argument("--plaze", default=os.path.join(ROOT, "build", "release", "plaze"))
    ap.add_argument("--baseline", default=None,
                    help="another plaze binary (the starting commit's release build) run beside")
    ap.add_argument("--work", default=None, help="directory for the test files (default: a new one under /tmp)")
    ap.add_argument("--no-peers", action="store_true", help="leave out rsync and Python's shutil")
    a = ap.parse_args()
    only = set(filter(None, a.only.split(",")))
    bins = build_baselines(os.path.join(ROOT, "build", "bench"))
    B = lambda n: os.path.join(bins, n)
    global SPAWNLOOP
    SPAWNLOOP = B("spawnloop")
    # A private copy, so that a rebuild during the run changes nothing.
    plaze = os.path.join(bins, "plaze-under-test")
    shutil.copy2(os.path.abspath(a.plaze), plaze)
    global PLAZE, BEFORE
    PLAZE = plaze
    if a.baseline:
        BEFORE = os.path.join(bins, "plaze-baseline")
        shutil.copy2(os.path.abspath(a.baseline), BEFORE)
    work = tempfile.mkdtemp(prefix="plaze-bench-", dir=a.work)
    py = sys.executable
    peers = not a.no_peers
    print("plaze: %s (copied to %s)\nwork: %s\nruns: %d" % (os.path.abspath(a.plaze), plaze, work, a.runs))
    if BEFORE:
        print("baseline: %s (copied to %s)" % (os.path.abspath(a.baseline), BEFORE))
    print("locale: %s" % " ".join("%s=%s" % (k, os.environ[k]) for k in sorted(os.environ)
                                   if k == "LANG" or k.startswith("LC_")) or "(none set)")

    def want(name):
        return not only or name in only

    try:
        if want("big"):
            src = os.path.join(work, "big.src")
            make_big(src)
            dst = os.path.join(work, "big.dst")
            cmds = {
                "plaze -m 644": [plaze, "-m", "644", src, dst],
                "rwcopy": [B("rwcopy"), src, dst],
                "cfrcopy": [B("cfrcopy"), src, dst],
            }
            if peers and have("rsync"):
                cmds["rsync"] = ["rsync", src, dst]
            if peers:
                cmds["python shutil"] = [py, "-c", "import shutil,sys; shutil.copyfile(sys.argv[1], sys.argv[2])", src, dst]
            cmds["empty"] = [B("empty")]
            res = interleave(cmds, a.runs, setup=lambda: rm(dst))
            fastest = min(res["rwcopy"][0], res["cfrcopy"][0])
            report("big: one 512 MiB file, warm cache", res, "rwcopy",
                   "plaze / faster minimal copier: %.2f; plaze peak RSS above the empty program: %d KiB"
                   % (res["plaze -m 644"][0] / fastest, res["plaze -m 644"][1] - res["empty"][1]))
            rm(src, dst)

        if want("big-tmpfs"):
            # The same on tmpfs (/dev/shm), which neither clones nor maps extents.
            shm = "/dev/shm"
            if not os.path.isdir(shm):
                print("\n## big-tmpfs: skipped (no /dev/shm)")
            else:
                tdir = tempfile.mkdtemp(prefix="plaze-bench-", dir=shm)
                try:
                    src = os.path.join(tdir, "big.src")
                    make_big(src)
                    dst = os.path.join(tdir, "big.dst")
                    cmds = {
                        "plaze -m 644": [plaze, "-m", "644", src, dst],
                        "rwcopy": [B("rwcopy"), src, dst],
                        "cfrcopy": [B("cfrcopy"), src, dst],
                    }
                    res = interleave(cmds, a.runs, setup=lambda: rm(dst))
                    report("big-tmpfs: one 512 MiB file on tmpfs, warm cache", res, "cfrcopy")
                finally:
                    shutil.rmtree(tdir, ignore_errors=True)

        for fstype in ("btrfs", "xfs"):
            if not want("cow") and not want("cow-" + fstype):
                continue
            # 1 GiB on a copy-on-write file system, loop-mounted from an image
            # made here: plaze clones it by default; the floor is a minimal
            # clone copier.  Then -C on the cloned pair, beside reading it.
            mnt = loop_mount(work, fstype)
            if not mnt:
                continue
            try:
                src = os.path.join(mnt, "big.src")
                make_big(src, 1024)
                os.sync()
                dst = os.path.join(mnt, "big.dst")
                cmds = {
                    "plaze (clone, the default)": [plaze, src, dst],
                    "clonecopy": [B("clonecopy"), src, dst],
                    "plaze --reflink=never": [plaze, "--reflink=never", src, dst],
                }
                res = interleave(cmds, a.runs, setup=lambda: rm(dst))
                report("cow-%s: one 1 GiB file on a loop-mounted %s" % (fstype, fstype), res, "clonecopy")
                rm(dst)
                subprocess.run([plaze, src, dst], check=True)
                cmds = {
                    "plaze -C (cloned pair)": [plaze, "-C", src, dst],
                    "cmpread (reading both)": [B("cmpread"), src, dst],
                }
                res = interleave(cmds, a.runs)
                report("cow-%s: -C on the cloned 1 GiB pair, beside reading it" % fstype, res,
                       "cmpread (reading both)")
            finally:
                loop_unmount(mnt)

        if want("sparse"):
            src = os.path.join(work, "sparse.src")
            with open(src, "wb") as f:
                f.seek(1 << 30)
                f.write(os.urandom(1 << 20))
                f.seek(3 << 30)
                f.write(os.urandom(1 << 20))
                f.truncate(4 << 30)
            os.sync()
            dst = os.path.join(work, "sparse.dst")
            cmds = {
                "plaze": [plaze, src, dst],
                "seekcopy": [B("seekcopy"), src, dst],
            }
            if peers and have("rsync"):
                cmds["rsync -S"] = ["rsync", "-S", src, dst]
            res = interleave(cmds, a.runs, setup=lambda: rm(dst))
            subprocess.run([plaze, src, dst], check=True)
            blocks_plaze = os.stat(dst).st_blocks
            rm(dst)
            subprocess.run([B("seekcopy"), src, dst], check=True)
            blocks_base = os.stat(dst).st_blocks
            report("sparse: 4 GiB with two 1 MiB data extents", res, "seekcopy",
                   "allocated 512-byte blocks: source %d, plaze %d, seekcopy %d"
                   % (os.stat(src).st_blocks, blocks_plaze, blocks_base))
            rm(src, dst)

        if want("compare-sparse"):
            src = os.path.join(work, "csparse.src")
            with open(src, "wb") as f:
                f.seek(5 << 30)
                f.write(b"x")
                f.truncate(10 << 30)
            dst = os.path.join(work, "csparse.dst")
            cmds = {
                "plaze -C (unchanged)": [plaze, "-C", "-m", "644", src, dst],
                "plaze (copy)": [plaze, "-m", "644", src, dst],
            }
            res = interleave(cmds, a.runs, setup=lambda: os.path.exists(dst) or
                             subprocess.run([plaze, "-m", "644", src, dst], check=True))
            report("compare-sparse: -C of an unchanged 10 GiB file with one byte of data", res, "plaze (copy)")
            rm(src, dst)

        if want("many") or want("compare"):
            srcdir = os.path.join(work, "many.src")
            names = make_files(srcdir, 2000, "f%04d", lambda: os.urandom(4096))
            dstdir = os.path.join(work, "many.dst")

            def fresh():
                fresh_dir(dstdir)

            cmds = {
                "plaze (2000 files)": [plaze] + names + [dstdir],
                "rwcopy (one process)": [B("rwcopy")] + names + [dstdir],
                "tmpcopy (staging floor)": [B("tmpcopy")] + names + [dstdir],
            }
            if peers and have("rsync"):
                cmds["rsync"] = ["rsync"] + names + [dstdir + "/"]
            if peers:
                cmds["python shutil"] = [py, "-c", "import shutil,sys\nfor n in sys.argv[1:-1]: shutil.copy(n, sys.argv[-1])"] + names + [dstdir]
            if want("many"):
                res = interleave(cmds, a.runs, setup=fresh)
                report("many: 2000 files of 4 KiB into one directory", res, "rwcopy (one process)",
                       ratios(res, "tmpcopy (staging floor)", "plaze (2000 files)"))
            if want("compare"):
                fresh()
                subprocess.run([plaze, "-m", "644"] + names + [dstdir], check=True)
                cmp_cmds = {
                    "plaze -C (unchanged)": [plaze, "-C", "-m", "644"] + names + [dstdir],
                    "cmpread (one process)": [B("cmpread")] + names + [dstdir],
                    "plaze (copy)": [plaze, "-m", "644"] + names + [dstdir],
                    "rwcopy (one process)": [B("rwcopy")] + names + [dstdir],
                }
                res = interleave(cmp_cmds, a.runs)
                report("compare: -C over 2000 unchanged files", res, "cmpread (one process)",
                       "plaze -C / plaze copying: %.2f" % (res["plaze -C (unchanged)"][0] / res["plaze (copy)"][0]))
            rm(srcdir, dstdir)

        if want("replace") or want("sync"):
            # Replacing existing files, as plaze now does it, beside a minimal
            # copier that also stages each file and renames it over the old one.
            srcdir = os.path.join(work, "replace.src")
            names = make_files(srcdir, 2000, "f%04d", lambda: os.urandom(4096))
            dstdir = os.path.join(work, "replace.dst")
            os.mkdir(dstdir)
            subprocess.run([plaze] + names + [dstdir], check=True)
            if want("replace"):
                cmds = {
                    "plaze (replace 2000)": [plaze] + names + [dstdir],
                    "stagecopy (one process)": [B("stagecopy")] + names + [dstdir],
                    "rwcopy (overwrite in place)": [B("rwcopy")] + names + [dstdir],
                }
                if peers and have("rsync"):
                    cmds["rsync -I"] = ["rsync", "-I"] + names + [dstdir + "/"]
                res = interleave(cmds, a.runs)
                report("replace: 2000 existing files of 4 KiB in one call", res, "stagecopy (one process)")
            if want("sync"):
                few = names[:200]
                cmds = {
                    "plaze (replace 200)": [plaze] + few + [dstdir],
                    "plaze --sync (replace 200)": [plaze, "--sync"] + few + [dstdir],
                    "stagecopy (one process)": [B("stagecopy")] + few + [dstdir],
                }
                res = interleave(cmds, a.runs)
                report("sync: 200 existing files of 4 KiB replaced, with and without --sync", res,
                       "plaze (replace 200)")
            rm(srcdir, dstdir)

        if want("transaction"):
            bench_transaction(plaze, work, a.runs)

        if want("replace-big"):
            src = os.path.join(work, "rbig.src")
            make_big(src)
            dst = os.path.join(work, "rbig.dst")
            shutil.copyfile(src, dst)
            cmds = {
                "plaze -m 644 (replace)": [plaze, "-m", "644", src, dst],
                "stagecopy": [B("stagecopy"), src, dst],
                "rwcopy (overwrite in place)": [B("rwcopy"), src, dst],
                "cfrcopy (overwrite in place)": [B("cfrcopy"), src, dst],
                "plaze --sync (replace)": [plaze, "--sync", "-m", "644", src, dst],
            }
            res = interleave(cmds, a.runs)
            fastest = min(res["stagecopy"][0], res["rwcopy (overwrite in place)"][0],
                          res["cfrcopy (overwrite in place)"][0])
            report("replace-big: one 512 MiB file replacing an existing one, warm cache", res, "stagecopy",
                   "plaze / faster minimal copier: %.2f; --sync costs %.2f x"
                   % (res["plaze -m 644 (replace)"][0] / fastest,
                      res["plaze --sync (replace)"][0] / res["plaze -m 644 (replace)"][0]))
            rm(src, dst)

        if want("startup"):
            src = os.path.join(work, "small.src")
            write_file(src, os.urandom(1024))
            # Every call creates a new file in a fresh directory, for plaze as
            # for the baseline.
            d = os.path.join(work, "startup.dst")
            # Each entry: label -> (calls, argv); python is slow to start, so it
            # makes fewer calls and its time is scaled to 300.
            series = {
                "plaze x300": (300, [plaze, src, d + "/p{}"]),
                "rwcopy x300": (300, [B("rwcopy"), src, d + "/r{}"]),
                "tmpcopy x300": (300, [B("tmpcopy"), src, d + "/t{}"]),
            }
            if peers:
                series["python shutil (x30, scaled to 300)"] = (30, [py, "-c", "import shutil,sys; shutil.copyfile(sys.argv[1], sys.argv[2])", src, d + "/s{}"])
            vers = {
                "plaze --version x300": (300, [plaze, "--version"]),
                "empty x300": (300, [B("empty")]),
            }
            for title, group, base in (("start-up: 300 calls, each copying one 1 KiB file", series, "rwcopy x300"),
                                       ("start-up: 300 calls of --version", vers, "empty x300")):
                res = call_series(group, a.runs, d)
                report(title, res, base, ratios(res, "tmpcopy x300", "plaze x300") if base == "rwcopy x300"
                       else ratios(res, "empty x300", "plaze --version x300"))
            rm(src, d)

        if want("backups"):
            # 500 files replaced with numbered and existing-style backups in a
            # directory of 2,000 and of 200,000 entries: the backup names must
            # not cost a reading of the whole directory per file.
            srcdir = os.path.join(work, "bk.src")
            names = make_files(srcdir, 500, "f%03d", lambda: b"x" * 100)
            res_all = {}
            for entries in (2000, 200000):
                dst = os.path.join(work, "bk.%d" % entries)
                os.mkdir(dst)
                for i in range(entries - 1000):
                    open(os.path.join(dst, "other%06d" % i), "wb").close()

                def fresh(dst=dst):
                    # The 500 destinations and one numbered backup each, again.
                    for i in range(500):
                        for n in ("f%03d" % i, "f%03d.~1~" % i):
                            write_file(os.path.join(dst, n), b"old")
                        b2 = os.path.join(dst, "f%03d.~2~" % i)
                        if os.path.exists(b2):
                            os.unlink(b2)

                cmds = {
                    "plaze --backup=numbered (%d entries)" % entries: [plaze, "--backup=numbered"] + names + [dst],
                    "plaze -b (%d entries)" % entries: [plaze, "-b"] + names + [dst],
                    "plaze, no backup (%d entries)" % entries: [plaze] + names + [dst],
                }
                res_all.update(interleave(cmds, a.runs, setup=fresh))
                rm(dst)
            small = res_all["plaze --backup=numbered (2000 entries)"][0]
            report("backups: 500 files into a directory of 2,000 and of 200,000 entries", res_all,
                   "plaze --backup=numbered (2000 entries)",
                   "200,000 / 2,000 entries: --backup=numbered %.2f, -b %.2f"
                   % (res_all["plaze --backup=numbered (200000 entries)"][0] / small,
                      res_all["plaze -b (200000 entries)"][0] / res_all["plaze -b (2000 entries)"][0]))
            rm(srcdir)

        if want("startup-locale"):
            # The start-up figures again under a UTF-8 locale (the C library's
            # C.UTF-8, and one generated into the locale archive), whatever the
            # locale of the driver: only LANG is set.
            src = os.path.join(work, "small.src")
            write_file(src, os.urandom(1024))
            d = os.path.join(work, "startup.dst")
            base_env = {k: v for k, v in os.environ.items() if k != "LANG" and not k.startswith("LC_")
                        and k != "LANGUAGE"}
            for loc in ("C.UTF-8", "de_DE.UTF-8"):
                env = dict(base_env, LANG=loc)
                probe = subprocess.run([py, "-c", "import locale; locale.setlocale(locale.LC_ALL, '')"],
                                       env=env, capture_output=True)
                if probe.returncode != 0:
                    print("\n## start-up under LANG=%s: skipped (locale not installed)" % loc)
                    continue
                group = {
                    "plaze x300": (300, [plaze, src, d + "/p{}"]),
                    "rwcopy x300": (300, [B("rwcopy"), src, d + "/r{}"]),
                    "tmpcopy x300": (300, [B("tmpcopy"), src, d + "/t{}"]),
                    "plaze --version x300": (300, [plaze, "--version"]),
                    "plaze --help x300": (300, [plaze, "--help"]),
                    "empty x300": (300, [B("empty")]),
                }
                res = call_series(group, a.runs, d, env)
                report("start-up under LANG=%s: 300 calls copying one 1 KiB file; --version, --help" % loc,
                       res, "rwcopy x300",
                       "--version / empty: %.2f; --help / empty: %.2f\n%s"
                       % (res["plaze --version x300"][0] / res["empty x300"][0],
                          res["plaze --help x300"][0] / res["empty x300"][0],
                          ratios(res, "tmpcopy x300", "plaze x300")))
            rm(src, d)

        if want("report"):
            report_scenario(plaze, work, a.runs)

        if want("syscalls") and have("strace"):
            src = os.path.join(work, "sys.src")
            write_file(src, os.urandom(1024))
            print("\n## system calls for one small-file copy (strace -c -f)")
            for label, cmd in (("plaze", [plaze, src, src + ".p"]), ("rwcopy", [B("rwcopy"), src, src + ".r"])):
                out = subprocess.run(["strace", "-f", "-c", "-o", "/dev/stdout"] + cmd, capture_output=True, text=True).stdout
                total = [l for l in out.splitlines() if l.strip().endswith("total")]
                print("### %s: %s calls" % (label, total[0].split()[3] if total else "?"))
                print("```\n" + out.strip() + "\n```")
            rm(src, src + ".p", src + ".r")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
