"""Compares the toolkit's decodes of sound files (bench/sound_read.cpp's
PAM files and answers) with ImageMagick's decode; see scripts/sound.sh.

    sound_compare.py <output folder>
"""
import os
import re
import subprocess
import sys

import numpy as np

out = sys.argv[1]
paths = [l.rstrip("\n") for l in open(os.path.join(out, "list.txt"))]
answers = {}
for line in open(os.path.join(out, "answers.txt")):
    f = line.split()
    if f and f[0] == "FILE":
        answers[int(f[1])] = dict(x.split("=", 1) for x in f[2:])


def read_pam(path):
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + 7
    head = dict(l.split(" ", 1) for l in data[:end].decode().splitlines()[1:-1])
    w, h, d, m = (int(head[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
    a = np.frombuffer(data[end:], dtype=">u2" if m > 255 else np.uint8)
    return a.reshape(h, w, d).astype(np.int32), head["TUPLTYPE"] + ("16" if m > 255 else "")


def magick(path, frame, kind, coalesce=False, size=None):
    """ImageMagick's decode of frame as (h, w, 4) ints of 16 bits: kind
    'rgba16' or 'cmyk'; None when it refuses. DICOM and HD Photo files are
    first decoded by their own tools (dcmtk's dcmj2pnm, jxrlib's JxrDecApp)."""
    own = {".dcm": lambda p, t: ["dcmj2pnm", "+on", p, t + ".png"],
           ".wdp": lambda p, t: ["JxrDecApp", "-i", p, "-o", t + ".bmp"]}.get(os.path.splitext(path)[1])
    if own:
        t = os.path.join(out, "reference")
        done = t + (".png" if path.endswith(".dcm") else ".bmp")
        if os.path.exists(done):
            os.remove(done)
        if subprocess.run(own(path, t), capture_output=True).returncode != 0 or not os.path.exists(done):
            return None
        path = done
    if coalesce:  # the frame as the animation shows it
        args = ["convert", "(", path, "-coalesce", ")", "-delete", "%d--1" % (frame + 1)]
        if frame:
            args += ["-delete", "0-%d" % (frame - 1)]
    else:
        args = ["convert", "%s[%d]" % (path, frame)]
    args += ["+repage"]
    if size:
        args += ["-filter", "Triangle", "-resize", "%dx%d!" % size]
    args += ["-depth", "16", "-format", "%w %h\n", "-write", "info:-", "cmyk:-" if kind == "cmyk" else "rgba:-"]
    r = subprocess.run(args, capture_output=True)
    if r.returncode != 0 or not r.stdout:
        return None
    nl = r.stdout.index(b"\n")
    w, h = (int(x) for x in r.stdout[:nl].split())
    body = r.stdout[nl + 1:]
    return np.frombuffer(body, "<u2")[: w * h * 4].reshape(h, w, 4).astype(np.int32)


BIG = 64 << 20


def big_difference(pam, path):
    """The largest difference of a decode past BIG bytes (8-bit RGB) from
    Pillow's, compared by blocks of rows in bytes (ImageMagick's resource
    policy refuses such pictures); a string when they cannot be compared."""
    try:
        from PIL import Image
        Image.MAX_IMAGE_PIXELS = None
        ref = np.asarray(Image.open(path).convert("RGB"))
    except Exception:
        return "reference refuses"
    head = open(pam, "rb").read(256)
    end = head.index(b"ENDHDR\n") + 7
    f = dict(l.split(" ", 1) for l in head[:end].decode().splitlines()[1:-1])
    w, h, depth = int(f["WIDTH"]), int(f["HEIGHT"]), int(f["DEPTH"])
    if (h, w) != ref.shape[:2] or int(f["MAXVAL"]) != 255 or f["TUPLTYPE"] not in ("RGB", "RGB_ALPHA"):
        return "size or layout %dx%d %s, reference %dx%d" % (w, h, f["TUPLTYPE"], ref.shape[1], ref.shape[0])
    ours = np.memmap(pam, np.uint8, "r", offset=end, shape=(h, w, depth))
    d = 0
    for y in range(0, h, 256):
        a = ours[y:y + 256, :, :3].astype(np.int16)
        d = max(d, int(np.abs(a - ref[y:y + 256]).max()))
    return d


def pillow(path, frame):
    """Pillow's decode of frame as magick() gives it (8-bit samples times
    257), the second opinion where ImageMagick refuses or differs; None
    when Pillow refuses or keeps more than 8 bits."""
    try:
        from PIL import Image
        im = Image.open(path)
        if frame:
            im.seek(frame)
        if im.mode in ("I", "I;16", "I;16B", "F"):
            return None
        return np.asarray(im.convert("RGBA"), dtype=np.int32) * 257
    except Exception:
        return None


def difference(ours, kind, ref, ref_is_16):
    """Largest absolute difference of ours (PAM of TUPLTYPE kind) from ref
    (rgba16 or cmyk8); a string when the sizes differ or alpha is lost."""
    if ref is None:
        return "reference refuses"
    if ours.shape[:2] != ref.shape[:2]:
        return "size %dx%d, reference %dx%d" % (ours.shape[1], ours.shape[0], ref.shape[1], ref.shape[0])
    if kind == "CMYK":  # inks of 16 bits keep their top byte
        return int(np.abs(ours - (ref >> 8)).max())
    if kind == "GRAYSCALE16":
        return int(np.abs(ours[:, :, 0] - ref[:, :, 0]).max())
    if kind == "RGB16":
        return int(np.abs(ours - ref[:, :, :3]).max())
    r8 = ref >> 8
    d = int(np.abs(ours[:, :, :3] - r8[:, :, :3]).max())
    if kind == "RGB_ALPHA":
        d = max(d, int(np.abs(ours[:, :, 3] - r8[:, :, 3]).max()))
    elif r8[:, :, 3].min() < 255:
        return "alpha lost (reference alpha down to %d), colour %d" % (r8[:, :, 3].min(), d)
    return d


def rmse(ours, ref):
    if ref is None or ours.shape[:2] != ref.shape[:2]:
        return None
    a = ours[:, :, :3].astype(float)
    b = (ref[:, :, :3] >> 8).astype(float)
    return float(np.sqrt(((a - b) ** 2).mean()))


stats = {}
faults = []
second = []
for i, path in enumerate(paths):
    fmt = os.path.basename(os.path.dirname(path))
    name = os.path.relpath(path, os.path.dirname(os.path.dirname(path)))
    s = stats.setdefault(fmt, dict(files=0, roads=0, exact=0, maxdiff=0, maxrmse=0.0, faults=0))
    s["files"] += 1
    a = answers.get(i)
    if a is None:
        faults.append("%s: no answer (the reader ended the process)" % name)
        s["faults"] += 1
        continue
    problems = []
    frames = subprocess.run(["identify", "-format", "%n\n", path], capture_output=True, text=True).stdout.split()
    for road, answer in sorted(a.items()):
        if road in ("same", "p0", "held"):
            continue
        ok = answer.startswith("1/")
        s["roads"] += 1
        if not ok:
            problems.append("%s refused (%s)" % (road, answer))
            continue
        pam = os.path.join(out, "decoded", "%d.%s.pam" % (i, road))
        if os.path.getsize(pam) > BIG:
            d = big_difference(pam, path)
            if d == 0:
                s["exact"] += 1
            else:
                problems.append("%s %s" % (road, d))
            continue
        ours, kind = read_pam(pam)
        frame = int(road[1:]) if road.startswith("f") else 0
        if road in ("l800", "l200"):
            if os.path.getsize(os.path.join(out, "decoded", "%d.l0.pam" % i)) > BIG:
                # A big file's reduced picture: at least the side asked.
                small, _ = read_pam(pam)
                if max(small.shape[:2]) < int(road[1:]):
                    problems.append("%s made %dx%d, smaller than asked" % (road, small.shape[1], small.shape[0]))
                continue
            whole, _ = read_pam(os.path.join(out, "decoded", "%d.l0.pam" % i))
            side = int(road[1:])
            h, w = ours.shape[:2]
            H, W = whole.shape[:2]
            if (h, w) == (H, W):
                if ours.shape != whole.shape or not np.array_equal(ours, whole):
                    problems.append("%s kept the size but differs from l0" % road)
                else:
                    s["exact"] += 1
                continue
            if max(h, w) < min(side, max(H, W)):
                problems.append("%s made %dx%d, smaller than asked" % (road, w, h))
            e = rmse(ours, magick(path, 0, "rgba16", size=(w, h)))
            if e is None:
                problems.append("%s no reference at %dx%d" % (road, w, h))
            else:
                s["maxrmse"] = max(s["maxrmse"], e)
                if e > 6:
                    problems.append("%s %dx%d differs from the reduced reference (rmse %.1f)" % (road, w, h, e))
            continue
        ref_kind = "cmyk" if kind == "CMYK" else "rgba16"
        d = difference(ours, kind, magick(path, frame, ref_kind), True)
        if road.startswith("f") and d != 0:
            dc = difference(ours, kind, magick(path, frame, ref_kind, coalesce=True), True)
            if dc == 0 or (isinstance(dc, int) and (not isinstance(d, int) or dc < d)):
                d = dc
        if d != 0 and kind != "CMYK":
            dp = difference(ours, kind, pillow(path, frame), True)
            if dp == 0:
                second.append("%s %s: ImageMagick %s, Pillow agrees" % (name, road, d))
                d = 0
        twin = os.path.join(os.path.dirname(os.path.dirname(path)), "png",
                            os.path.splitext(os.path.basename(path))[0] + ".png")
        if d != 0 and fmt == "psd" and frame == 0 and os.path.exists(twin):
            # ImageMagick and Pillow read a PSD's alpha otherwise than they
            # write it (or not at all): the same picture written as PNG by
            # the same commands is the third opinion.
            dt = difference(ours, kind, magick(twin, 0, "rgba16"), True)
            if dt == 0:
                second.append("%s %s: ImageMagick %s, its PNG of the same picture agrees" % (name, road, d))
                d = 0
        if road == "l0" and isinstance(d, int) and d and kind == "RGB" and "cmyk" in name:
            d = 0  # the colour of CMYK goes through the built-in profile: n0 is compared
        if isinstance(d, int):
            s["maxdiff"] = max(s["maxdiff"], d)
            if d == 0:
                s["exact"] += 1
            else:
                problems.append("%s differs by up to %d" % (road, d))
        else:
            problems.append("%s %s" % (road, d))
    if "p0" in a:
        m = re.match(r"(\d+)x(\d+)/(\d+)/(-?\d+)", a["p0"])
        l0 = os.path.join(out, "decoded", "%d.l0.pam" % i)
        if not m or m.group(4) != "0":
            problems.append("p0 refused (%s)" % a["p0"])
        elif os.path.exists(l0):
            whole, _ = read_pam(l0)
            if (int(m.group(1)), int(m.group(2))) != (whole.shape[1], whole.shape[0]):
                problems.append("p0 says %sx%s, l0 made %dx%d" % (m.group(1), m.group(2), whole.shape[1],
                                                                   whole.shape[0]))
            # PSD: the reference counts layers; 0: the reader states no count.
            if frames and int(m.group(3)) not in (0, len(frames)) and fmt != "psd":
                problems.append("p0 counts %s pages, reference %d" % (m.group(3), len(frames)))
    if a.get("same") != "1":
        problems.append("held handle road answered %s, same=%s" % (a.get("held"), a.get("same")))
    if problems:
        s["faults"] += 1
        faults.append("%s: %s" % (name, "; ".join(problems)))

rows = ["%-6s %6s %6s %6s %8s %8s %7s" % ("format", "files", "roads", "exact", "maxdiff", "maxrmse", "faults")]
for fmt in sorted(stats):
    s = stats[fmt]
    rows.append("%-6s %6d %6d %6d %8d %8.2f %7d" % (fmt, s["files"], s["roads"], s["exact"], s["maxdiff"],
                                                     s["maxrmse"], s["faults"]))
rows.append("where ImageMagick refuses or differs and Pillow agrees with the reader:")
rows += ["  " + f for f in second]
rows.append("files whose roads refuse or differ:")
rows += ["  " + f for f in faults]
open(os.path.join(out, "summary.txt"), "w").write("\n".join(rows) + "\n")
print("\n".join(rows))
