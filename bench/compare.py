#!/usr/bin/env python3
"""Extraction speed of setupzip against the peers, in one run.

Makes its payloads under a folder in memory where there is one (/dev/shm),
so that the figures are the programs' and not the disk's, then times every
contender on every payload, alternating the contenders round by round so that
machine noise hits all alike, and prints one table: minimum and median
seconds, the ratio to setupzip's median, and peak memory.

usage: bench/compare.py --setupzip build-bench/tools/setupzip [--rounds 5] [--work DIR]
       [--inflate-bench build-bench/bench/bench_inflate] [--engine-bench build-bench/bench/bench_engine]
       [--setup-exe PATH [--setup-package ZIP]] ... [--setup-icon ICO] [--baseline OLD-SETUPZIP] [--quick]
"""
import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

LEGACY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "legacy")


def memory_folder():
    """/dev/shm when it is a writable tmpfs with room for the payloads."""
    try:
        with open("/proc/mounts") as mounts:
            tmpfs = any(line.split()[1:3] == ["/dev/shm", "tmpfs"] for line in mounts)
        st = os.statvfs("/dev/shm")
        return "/dev/shm" if tmpfs and os.access("/dev/shm", os.W_OK) and st.f_bavail * st.f_frsize > 2e9 else None
    except OSError:
        return None


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def copy_real_files(dest, budget):
    """An installer-like tree of real files: shared libraries, documentation, locale files."""
    sources = ["/usr/lib/x86_64-linux-gnu", "/usr/share/doc", "/usr/share/locale", "/usr/share/man"]
    shares = [0.55, 0.2, 0.15, 0.1]
    total = 0
    for source, share in zip(sources, shares):
        limit = total + budget * share
        for root, dirs, files in os.walk(source):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                if size > 20 << 20 or total + size > limit:
                    continue
                target = os.path.join(dest, os.path.relpath(path, "/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(path, target)
                total += size
            if total >= limit:
                break
    return total


def repeat_entries(source, dest, copies):
    """Writes dest with every entry of source copies times over, its compressed
    bytes unchanged, so that a legacy payload runs long enough to time."""
    data = open(source, "rb").read()
    end = data.rindex(b"PK\x05\x06")
    count, cd_offset = struct.unpack_from("<H", data, end + 10)[0], struct.unpack_from("<I", data, end + 16)[0]
    entries = []
    at = cd_offset
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        csize, = struct.unpack_from("<I", data, at + 20)
        local, = struct.unpack_from("<I", data, at + 42)
        lname, lextra = struct.unpack_from("<HH", data, local + 26)
        entries.append((data[at:at + 46], data[at + 46:at + 46 + name_len],
                        data[local:local + 26], data[local + 30 + lname + lextra:local + 30 + lname + lextra + csize]))
        at += 46 + name_len + extra_len + comment_len
    body, central = bytearray(), bytearray()
    for copy in range(copies):
        for central_fixed, name, local_fixed, payload in entries:
            name = f"{copy}/".encode() + name
            offset = len(body)
            body += local_fixed + struct.pack("<HH", len(name), 0) + name + payload
            header = bytearray(central_fixed)
            struct.pack_into("<HHHHHII", header, 28, len(name), 0, 0, 0, 0, 0, offset)
            central += header + name
    total = len(entries) * copies
    end_record = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, total, total, len(central), len(body), 0)
    open(dest, "wb").write(bytes(body + central + end_record))


def make_payloads(work, quick):
    payloads = {}
    tree = os.path.join(work, "tree")
    if not os.path.isdir(tree):
        os.makedirs(tree)
        size = copy_real_files(tree, (40 if quick else 200) << 20)
        log(f"tree of real files: {size / 1e6:.0f} MB")

    def zip_of(name, folder, *opts):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            subprocess.run(["zip", "-q", "-r", *opts, path, "."], cwd=folder, check=True)
        return path

    payloads["a deflated tree"] = zip_of("a-deflated.zip", tree)
    payloads["b stored tree"] = zip_of("b-stored.zip", tree, "-0")

    small = os.path.join(work, "small")
    if not os.path.isdir(small):
        rng = random.Random(20000)
        words = open("/usr/share/dict/words").read().split() if os.path.exists("/usr/share/dict/words") else \
            "setup archive entry window folder progress deflate install file data".split()
        for i in range(2000 if quick else 20000):
            folder = os.path.join(small, f"d{i // 500:02d}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"f{i:05d}.txt"), "w") as f:
                f.write(" ".join(rng.choice(words) for _ in range(rng.randint(10, 600))))
    payloads["c 20000 small files"] = zip_of("c-small.zip", small)

    text = os.path.join(work, "text")
    if not os.path.isdir(text):
        os.makedirs(text)
        want = (10 if quick else 50) << 20
        with open(os.path.join(text, "big.txt"), "wb") as out:
            written = 0
            for root, _, files in os.walk("/usr/share/doc"):
                for name in sorted(files):
                    path = os.path.join(root, name)
                    if name.endswith((".gz", ".png", ".jpg", ".svg")) or os.path.islink(path):
                        continue
                    data = open(path, "rb").read()
                    out.write(data)
                    written += len(data)
                    if written >= want:
                        break
                if written >= want:
                    break
            while written < want:  # not enough text on the machine: repeat what there is
                out.flush()
                data = open(os.path.join(text, "big.txt"), "rb").read(want - written)
                out.write(data)
                written += len(data)
    payloads["d 50 MB text file"] = zip_of("d-text.zip", text)
    return payloads


def timed(cmd, cwd=None):
    """Runs cmd; returns (wall seconds, peak KB, exit status) or None when it failed to report.
    The wall clock is read around the run to the microsecond (/usr/bin/time's own
    figure comes in 10 ms steps); /usr/bin/time gives the peak memory, which a
    child of this process would report no lower than the Python that forked it."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    last = result.stderr.strip().splitlines()[-1] if result.stderr.strip() else ""
    try:
        return seconds, int(last), result.returncode
    except ValueError:
        return None


def measure(rows, title, contenders, rounds, dest, megabytes=None):
    """contenders: list of (name, argv, needs_empty_dest). Alternates them round by round.
    megabytes: output per run, for a speed column."""
    samples = {name: [] for name, _, _ in contenders}
    peaks = {name: 0 for name, _, _ in contenders}
    failures = {name: 0 for name, _, _ in contenders}
    for _ in range(rounds):
        for name, argv, fresh in contenders:
            if fresh:
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
            got = timed(argv)
            if got is None:
                failures[name] += 1
                continue
            seconds, peak, code = got
            if code != 0:
                failures[name] += 1
            samples[name].append(seconds)
            peaks[name] = max(peaks[name], peak)
    load = os.getloadavg()[0]  # the last minute's, as this payload's runs end
    base = statistics.median(samples[contenders[0][0]]) if samples[contenders[0][0]] else None
    for name, _, _ in contenders:
        s = samples[name]
        if not s:
            rows.append((title, name, None, None, None, None, failures[name], None, load))
            continue
        med = statistics.median(s)
        speed = megabytes / med if megabytes and med > 0 else None
        rows.append((title, name, min(s), med, (med / base) if base else None, peaks[name], failures[name], speed,
                     load))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setupzip", required=True)
    ap.add_argument("--baseline", help="another setupzip (say, a build from before a change) timed beside it, "
                    "alternating, on every payload")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--work")
    ap.add_argument("--inflate-bench")
    ap.add_argument("--engine-bench")
    ap.add_argument("--setup-exe", action="append", default=[])
    ap.add_argument("--setup-package", action="append", default=[],
                    help="the package embedded in the --setup-exe of the same position, left out of its size")
    ap.add_argument("--setup-icon", help="the icon in every --setup-exe, also left out of its size")
    ap.add_argument("--quick", action="store_true", help="small payloads, for trying the script")
    args = ap.parse_args()

    setupzip = os.path.abspath(args.setupzip)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    work = args.work or os.path.join(memory_folder() or tempfile.gettempdir(), "setupzip-bench")
    log(f"payloads and output under {work}")
    os.makedirs(work, exist_ok=True)
    payloads = make_payloads(work, args.quick)
    dest = os.path.join(work, "out")
    rows = []
    have = lambda tool: shutil.which(tool) is not None

    for title, archive in payloads.items():
        log(f"extract: {title}")
        # The default uses every core; --threads 1 beside it shows what one core does.
        contenders = [("setupzip extract", [setupzip, "-q", "extract", "-o", "-d", dest, archive], True),
                      ("setupzip extract --threads 1", [setupzip, "-q", "extract", "--threads", "1", "-o", "-d", dest, archive], True),
                      ("unzip -qq -o", ["unzip", "-qq", "-o", archive, "-d", dest], True)]
        if baseline:
            contenders.insert(1, ("baseline extract", [baseline, "-q", "extract", "-o", "-d", dest, archive], True))
        if have("7z"):
            contenders.append(("7z x", ["7z", "x", "-y", "-bd", f"-o{dest}", archive], True))
        if have("bsdtar"):
            contenders.append(("bsdtar -xf", ["bsdtar", "-xf", archive, "-C", dest], True))
        measure(rows, "extract " + title, contenders, args.rounds, dest)

        log(f"test: {title}")
        contenders = [("setupzip test", [setupzip, "-q", "test", archive], False),
                      ("setupzip test --threads 1", [setupzip, "-q", "test", "--threads", "1", archive], False),
                      ("unzip -tq", ["unzip", "-tq", archive], False)]
        if baseline:
            contenders.insert(1, ("baseline test", [baseline, "-q", "test", archive], False))
        if have("7z"):
            contenders.append(("7z t", ["7z", "t", "-bd", archive], False))
        measure(rows, "test " + title, contenders, args.rounds, dest)

    # The legacy fixtures hold about 230 KB each; sixteen copies of every
    # entry make about 3.7 MB of output per archive.
    legacy = os.path.join(work, "legacy")
    os.makedirs(legacy, exist_ok=True)
    legacy_names = ["shrink_all.zip", "reduce1_all.zip", "reduce4_all.zip", "implode_4k_lit_all.zip",
                    "implode_8k_nolit_all.zip"]
    for name in legacy_names:
        repeat_entries(os.path.join(LEGACY, name), os.path.join(legacy, name), 16)
    for name in legacy_names:
        archive = os.path.join(legacy, name)
        with zipfile.ZipFile(archive) as z:
            out_mb = sum(i.file_size for i in z.infolist()) / 1e6
        loop = 'for i in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null 2>&1; done; true'
        contenders = [("setupzip test x10", ["sh", "-c", loop, "sh", setupzip, "-q", "test", archive], False)]
        if not name.startswith("reduce"):  # unzip cannot decode reduced entries
            contenders.append(("unzip -tq x10", ["sh", "-c", loop, "sh", "unzip", "-tq", archive], False))
        measure(rows, "legacy " + name, contenders, args.rounds, dest, megabytes=10 * out_mb)

    print("wall seconds (each run's own, to the millisecond); ratio: median over setupzip's; MB/s: output per second;"
          " load: the machine's load average over the minute that ended the payload's runs")
    print(f"{'payload':38} {'contender':20} {'min s':>8} {'median s':>9} {'ratio':>6} {'peak MB':>8} {'fails':>5}"
          f" {'load':>5} {'MB/s':>7}")
    for title, name, lo, med, ratio, peak, fails, speed, load in rows:
        cells = [f"{lo:8.3f}" if lo is not None else f"{'-':>8}", f"{med:9.3f}" if med is not None else f"{'-':>9}",
                 f"{ratio:6.2f}" if ratio is not None else f"{'-':>6}",
                 f"{peak / 1024:8.1f}" if peak is not None else f"{'-':>8}"]
        print(f"{title:38} {name:20} {' '.join(cells)} {fails:5} {load:5.2f} {f'{speed:7.1f}' if speed else ''}")

    for i, path in enumerate(args.setup_exe):
        if os.path.exists(path):
            stripped = os.path.join(work, f"stripped-{i}.exe")
            strip = "i686-w64-mingw32-strip" if "i686" in path else "x86_64-w64-mingw32-strip"
            subprocess.run([strip, "-o", stripped, path], check=False)
            size = os.path.getsize(stripped) if os.path.exists(stripped) else os.path.getsize(path)
            package = args.setup_package[i] if i < len(args.setup_package) else None
            line = f"size of {path}: {size / 1024:.1f} KB stripped"
            if package and os.path.exists(package):
                line += f", {(size - os.path.getsize(package)) / 1024:.1f} KB without its {os.path.getsize(package) / 1024:.1f} KB package"
                if args.setup_icon and os.path.exists(args.setup_icon):
                    rest = size - os.path.getsize(package) - os.path.getsize(args.setup_icon)
                    line += f", {rest / 1024:.1f} KB ({rest} bytes) without the package and the icon"
            print(line)

    if args.engine_bench and os.path.exists(args.engine_bench):
        print()
        sys.stdout.flush()
        subprocess.run([args.engine_bench, *[os.path.join(legacy, n) for n in legacy_names]], check=False)

    if args.inflate_bench and os.path.exists(args.inflate_bench):
        print()
        sys.stdout.flush()
        subprocess.run([args.inflate_bench], check=False)


if __name__ == "__main__":
    main()
