#!/usr/bin/env python3
# `velmora /C1` of one A4 Group 4 page at 300 dpi beside tiff2pdf, both pinned to two cores
# (taskset -c 0,1), runs alternating: wall time and processor time (user + system) of each,
# medians and best, and the libraries the program loads. The page (text-like lines) is made in a
# private temporary folder with tiffcp. Usage:
#   python3 bench/formats/one_page_two_cores.py build/velmora/velmora [runs]
import os, random, resource, statistics, struct, subprocess, sys, tempfile, time

program = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
folder = tempfile.mkdtemp(prefix="onepage-")
W, H = 2480, 3508
bpl = (W + 7) // 8
random.seed(3)
bits = bytearray(bpl * H)
for line in range(260, H - 260, 76):
    for x in range(200, W - 300):
        if (x // 30) % 5 != 4:
            for y in range(line - 30, line):
                if random.random() < 0.3:
                    bits[y * bpl + x // 8] |= 0x80 >> (x % 8)
# An uncompressed little-endian TIFF (min-is-white), then Group 4 by tiffcp.
entries = [(256, 4, W), (257, 4, H), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 0), (277, 3, 1),
           (278, 4, H), (279, 4, len(bits)), (282, 5, 0), (283, 5, 0), (296, 3, 2)]
ifd = 8
res = ifd + 2 + 12 * len(entries) + 4
data = res + 16
raw = bytearray(b"II*\x00" + struct.pack("<I", ifd) + struct.pack("<H", len(entries)))
for tag, kind, value in entries:
    value = {273: data, 282: res, 283: res + 8}.get(tag, value)
    raw += struct.pack("<HHIHH", tag, kind, 1, value, 0) if kind == 3 else struct.pack("<HHII", tag, kind, 1, value)
raw += struct.pack("<I", 0) + struct.pack("<IIII", 300, 1, 300, 1) + bits
open(os.path.join(folder, "raw.tif"), "wb").write(raw)
page = os.path.join(folder, "one.tif")
subprocess.run(["tiffcp", "-c", "g4", os.path.join(folder, "raw.tif"), page], check=True)

env = dict(os.environ)
env.pop("TESSDATA_PREFIX", None)
cpu = {}
wall = {}


def run(name, cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", "0,1"] + cmd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env)
    wall.setdefault(name, []).append(time.perf_counter() - start)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu.setdefault(name, []).append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)


load = os.getloadavg()[0]
for _ in range(runs):
    for f in ("v.pdf", "t.pdf"):
        if os.path.exists(os.path.join(folder, f)):
            os.remove(os.path.join(folder, f))
    run("velmora", [program, "/C1", page, "/D:" + os.path.join(folder, "v.pdf"), "/T:-"])
    run("tiff2pdf", ["tiff2pdf", "-o", os.path.join(folder, "t.pdf"), page])
libraries = subprocess.run(["ldd", program], capture_output=True, text=True).stdout.count("=>")
print(f"runs {runs}, load average {load:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")
print(f"libraries the program loads (ldd): {libraries}")
for what, table in (("wall", wall), ("cpu", cpu)):
    v, t = table["velmora"], table["tiff2pdf"]
    print(f"{what}: velmora median {statistics.median(v):.3f} s best {min(v):.3f} s; tiff2pdf median "
          f"{statistics.median(t):.3f} s best {min(t):.3f} s; ratio median {statistics.median(v) / statistics.median(t):.2f} "
          f"best {min(v) / min(t):.2f}")
for f in os.listdir(folder):
    os.remove(os.path.join(folder, f))
os.rmdir(folder)
