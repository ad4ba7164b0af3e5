#!/usr/bin/python3
"""Writes the same source pictures with the image writers installed here, decodes each file
with corvandel-convert and compares its pixels with the source (lossless variants) or with
the writer's own read-back (variants the writer quantises).

    writer-matrix.py CONVERTER [WORKDIR]

Prints writer x format: tried/opened/equal and every failure. Exits 0 when every file written
opens and matches, 1 otherwise, and 77 (skipped) when no writer is installed.
"""
import atexit
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

W, H = 37, 23  # odd sizes: row padding and run lengths never line up by chance


def source_rgb():
    px = bytearray()
    for y in range(H):
        for x in range(W):
            px += bytes(((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256))
    return bytes(px)


def few_colours_rgb():
    # Eight flat colours in blocks: paletted and run-length writers keep them exactly.
    cols = [(0, 0, 0), (255, 255, 255), (200, 30, 30), (30, 200, 30), (30, 30, 200), (250, 200, 0), (0, 128, 128), (90, 90, 90)]
    px = bytearray()
    for y in range(H):
        for x in range(W):
            px += bytes(cols[(x // 5 + y // 4) % len(cols)])
    return bytes(px)


def alpha_ramp():
    # Opacity rising left to right, 0 to 255.
    return [round(255 * x / (W - 1)) for x in range(W)]


def grey_of(rgb):
    return bytes((rgb[i] * 2 + rgb[i + 1] * 5 + rgb[i + 2]) // 8 for i in range(0, len(rgb), 3))


def bilevel_rgb():
    # Black and white shapes of every run length: a fax coder's and a 1-bit packer's cases.
    px = bytearray()
    for y in range(H):
        for x in range(W):
            on = (x * x + y * 3) % 11 < 5 if y % 7 else x % 2 == 0
            px += b"\0\0\0" if on else b"\xff\xff\xff"
    return bytes(px)


def over_white(rgb, alpha):
    # alpha: one value per pixel; 8-bit compositing with rounding.
    out = bytearray(len(rgb))
    for i, c in enumerate(rgb):
        a = alpha[i // 3]
        out[i] = (c * a + 255 * (255 - a) + 127) // 255
    return bytes(out)


def write_ppm(path, rgb, w=W, h=H):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb)


def write_pgm(path, grey, w=W, h=H):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h) + grey)


def write_pbm(path, rgb, w=W, h=H):
    # P4: 1 is black, rows padded to a byte.
    rows = bytearray()
    for y in range(h):
        bits = 0
        for x in range(w):
            bits = bits << 1 | (rgb[3 * (y * w + x)] == 0)
        pad = (-w) % 8
        rows += (bits << pad).to_bytes((w + pad) // 8, "big")
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h) + bytes(rows))


def write_png(path, rgb, alpha=None, w=W, h=H):
    # Plain 8-bit RGB or RGBA PNG, so that the PNG optimisers get an input no other writer made.
    ch = 4 if alpha else 3
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            i = y * w + x
            raw += rgb[3 * i:3 * i + 3]
            if alpha:
                raw.append(alpha[i])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6 if alpha else 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


def read_rgba_tiff(data):
    """The uncompressed 8-bit RGBA strips tiff2rgba writes, premultiplied, put over white."""
    e = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack(e + "I", data[4:8])[0]
    tags = {}
    for k in range(struct.unpack(e + "H", data[ifd:ifd + 2])[0]):
        tag, typ, count, value = struct.unpack(e + "HHI4s", data[ifd + 2 + 12 * k:ifd + 14 + 12 * k])
        size, code = {3: (2, "H"), 4: (4, "I")}.get(typ, (1, "B"))
        raw = value[:count * size] if count * size <= 4 else data[struct.unpack(e + "I", value)[0]:][:count * size]
        tags[tag] = struct.unpack(e + code * count, raw)
    if tags.get(259, (1,))[0] != 1 or tags.get(277, (1,))[0] not in (3, 4):
        raise ValueError("not an uncompressed RGB(A) TIFF")
    w, h, spp = tags[256][0], tags[257][0], tags[277][0]
    px = b"".join(data[o:o + c] for o, c in zip(tags[273], tags[279]))[:w * h * spp]
    if spp == 3:
        return w, h, px
    rgb = bytearray()
    for i in range(0, len(px), 4):
        a = px[i + 3]
        rgb += bytes(min(255, c + 255 - a) for c in px[i:i + 3])
    return w, h, bytes(rgb)


def read_ppm(data):
    # P5 or P6 with maxval 255.
    parts = []
    i = 0
    while len(parts) < 4:
        while data[i:i + 1].isspace() or data[i:i + 1] == b"#":
            if data[i:i + 1] == b"#":
                i = data.index(b"\n", i)
            i += 1
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        parts.append(data[i:j])
        i = j
    i += 1
    if parts[0] not in (b"P5", b"P6") or int(parts[3]) != 255:
        raise ValueError("not an 8-bit P5/P6")
    px = data[i:]
    if parts[0] == b"P5":
        px = bytes(v for v in px for _ in range(3))
    return int(parts[1]), int(parts[2]), px


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, **kw)


def max_diff(a, b):
    return max((abs(x - y) for x, y in zip(a, b)), default=0)


class Matrix:
    def __init__(self, converter, work):
        self.converter = converter
        self.work = work
        self.rows = {}      # (writer, format) -> [tried, opened, equal]
        self.failures = []  # (writer, format, variant, what)
        self.notes = []     # (writer, format, variant, why the reference is what it is)
        self.src = os.path.join(work, "src.ppm")
        self.few = os.path.join(work, "few.ppm")
        write_ppm(self.src, source_rgb())
        write_ppm(self.few, few_colours_rgb())
        # The same pictures in the other shapes writers take: grey, bilevel, with alpha.
        grey = grey_of(source_rgb())
        self.grey_rgb = bytes(v for v in grey for _ in range(3))
        self.grey = os.path.join(work, "grey.pgm")
        write_pgm(self.grey, grey)
        self.bw_rgb = bilevel_rgb()
        self.bw = os.path.join(work, "bw.pbm")
        write_pbm(self.bw, self.bw_rgb)
        self.bw_ppm = os.path.join(work, "bw.ppm")
        write_ppm(self.bw_ppm, self.bw_rgb)
        self.alpha = os.path.join(work, "alpha.png")
        write_png(self.alpha, source_rgb(), alpha_ramp() * H)
        self.alpha_over_white = over_white(source_rgb(), alpha_ramp() * H)
        # Few colours with a fully transparent band: what palette writers keep as one
        # transparent index.
        cut = [0 if x < 6 else 255 for x in range(W)] * H
        self.cut = os.path.join(work, "cut.png")
        write_png(self.cut, few_colours_rgb(), cut)
        self.cut_over_white = over_white(few_colours_rgb(), cut)
        self.pngs = {}
        for name, rgb in [("src", source_rgb()), ("few", few_colours_rgb()), ("grey", self.grey_rgb), ("bw", self.bw_rgb)]:
            self.pngs[name] = os.path.join(work, name + ".png")
            write_png(self.pngs[name], rgb)

    def path(self, writer, fmt, variant):
        return os.path.join(self.work, "%s-%s-%s.%s" % (writer, fmt, variant, fmt))

    def ours(self, path):
        out = path + ".ours.ppm"
        r = run([self.converter, path, out])
        if r.returncode != 0 or not os.path.exists(out):
            return None, r.stderr.decode("utf-8", "replace").strip()
        with open(out, "rb") as f:
            return read_ppm(f.read()), ""

    def check(self, writer, fmt, variant, make, reference, tolerance=0, note=None):
        """make(path) writes the file; reference(path) gives its expected (w, h, rgb); note says
        why the reference is not the plain source or read-back, printed under the table."""
        if note:
            self.notes.append((writer, fmt, variant, note))
        key = (writer, fmt)
        counts = self.rows.setdefault(key, [0, 0, 0])
        path = self.path(writer, fmt, variant)
        try:
            make(path)
            with open(path, "rb") as f:
                head = f.read(4)
            if not any(head.startswith(mg) for mg in MAGIC[fmt]):
                raise RuntimeError("the writer wrote another format (%r)" % head)
        except Exception as e:  # the writer itself does not offer this variant here
            self.failures.append((writer, fmt, variant, "not written: %s" % str(e).splitlines()[0][:120], True))
            return
        counts[0] += 1
        got, err = self.ours(path)
        if got is None:
            self.failures.append((writer, fmt, variant, "refused: " + err, False))
            return
        counts[1] += 1
        try:
            want = reference(path)
        except Exception as e:
            self.failures.append((writer, fmt, variant, "no read-back: %s" % str(e).splitlines()[0][:120], False))
            return
        if (got[0], got[1]) != (want[0], want[1]):
            self.failures.append((writer, fmt, variant, "size %dx%d, expected %dx%d" % (got[0], got[1], want[0], want[1]), False))
            return
        d = max_diff(got[2], want[2])
        if d > tolerance:
            self.failures.append((writer, fmt, variant, "pixels differ by up to %d" % d, False))
            return
        counts[2] += 1


def sh(cmd):
    r = subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode("utf-8", "replace").strip() or "exit %d" % r.returncode)
    return r.stdout


def ppm_of(cmd):
    return lambda path: read_ppm(sh(cmd.format(path=path)))


def source_over_white(_path):
    # The source with ImageMagick's -fx 'i/w' alpha, put over white.
    rgb = source_rgb()
    out = bytearray(len(rgb))
    for y in range(H):
        for x in range(W):
            a = x / W
            for k in range(3):
                i = 3 * (y * W + x) + k
                out[i] = int(rgb[i] * a + 255 * (1 - a) + 0.5)
    return W, H, bytes(out)


def flipped(reference):
    def f(path):
        w, h, px = reference(path)
        return w, h, b"".join(px[y * w * 3:(y + 1) * w * 3] for y in reversed(range(h)))
    return f


# The first bytes of a file each writer must give, so that a writer which silently falls back
# to another format (GraphicsMagick 1.3 has no PSD writer and writes a PPM) is not counted.
MAGIC = {"bmp": [b"BM"], "gif": [b"GIF8"], "jpg": [b"\xff\xd8"], "pcx": [b"\x0a"], "png": [b"\x89PNG"],
         "psd": [b"8BPS"], "tif": [b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"], "tga": [b""]}


def source(path_of_ppm):
    with open(path_of_ppm, "rb") as f:
        data = read_ppm(f.read())
    return lambda _path: data


def pixels(rgb, w=W, h=H):
    return lambda _path: (w, h, rgb)


def tolerance_of(fmt, variant):
    # JPEG: libjpeg's IDCT and upsampling choices differ by a level or two between builds.
    if fmt == "jpg" or variant == "jpeg":
        return 2
    # 5/6-bit channels and 16-bit samples or palette entries are widened or narrowed with
    # rounding here (v*255/31, v/257 rounded); ImageMagick shifts or truncates: one level apart.
    if variant in ("rgb565", "rgb555", "grey16", "rgb16", "rgb48", "float16") or (fmt in ("tif", "psd") and variant == "pal"):
        return 1
    # Alpha put over white: at 8 bits here, at 16 bits in ImageMagick Q16 before its rounding.
    if variant in ("argb32", "rgba", "grey-alpha", "rgba64", "rgba-associated"):
        return 1
    # CMYK to RGB: ink times the rest of black, rounded here, truncated in ImageMagick.
    if variant == "cmyk":
        return 1
    return 0


GIMP_PRELUDE = r'''
(define log (open-output-file "%(log)s"))
(define (D i) (car (gimp-image-get-active-drawable i)))
(define (idx i n) (gimp-image-convert-indexed i CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE n FALSE FALSE ""))
(define (mono i) (gimp-image-convert-indexed i CONVERT-DITHER-NONE CONVERT-PALETTE-MONO 2 FALSE FALSE ""))
(define (grey i) (gimp-image-convert-grayscale i))
(define (deep i p) (gimp-image-convert-precision i p))
(define (readback path out)
  (let ((img (car (gimp-file-load RUN-NONINTERACTIVE path path))))
    (gimp-context-set-background '(255 255 255))
    ; Over white in the stored (sRGB) values, as we and every 8-bit decoder do, not in linear light.
    (for-each (lambda (l) (gimp-layer-set-mode l LAYER-MODE-NORMAL-LEGACY))
              (vector->list (cadr (gimp-image-get-layers img))))
    (gimp-image-flatten img)
    (if (not (= (car (gimp-image-base-type img)) RGB)) (gimp-image-convert-rgb img))
    (if (not (= (car (gimp-image-get-precision img)) PRECISION-U8-GAMMA)) (deep img PRECISION-U8-GAMMA))
    (file-pnm-save RUN-NONINTERACTIVE img (D img) out out 1)
    (gimp-image-delete img)))
(define sources '())
(define (source src)
  ; Each source loaded once, then copied: a file load is a plug-in run.
  (let ((known (assoc src sources)))
    (if known (cdr known)
        (let ((img (car (gimp-file-load RUN-NONINTERACTIVE src src))))
          (set! sources (cons (cons src img) sources))
          img))))
(define (job path src back proc)
  (let ((img (car (gimp-image-duplicate (source src)))))
    (if (catch #f (begin (proc img path) #t))
        (begin (display "written " log) (display path log) (newline log)
               (if back (catch #f (readback path (string-append path ".gimp.ppm")))))
        (begin (display "refused " log) (display path log) (newline log)))
    (gimp-image-delete img)))
'''


def gimp_section(m):
    """Every GIMP export in one gimp-console run: starting GIMP costs more than all the exports."""
    gimp = shutil.which("gimp-console")
    if not gimp:
        return False
    bmp = "(file-bmp-save2 1 i (D i) p p %d %d %d)"
    jpg = '(file-jpeg-save 1 i (D i) p p %s 0 %d %d "" %d %d %d %d)'  # quality optimize progressive subsmp baseline restart dct
    png = "(file-png-save2 1 i (D i) p p %d 9 0 0 0 0 0 0 %d)"         # interlace ... keep colour under alpha
    tga = "(file-tga-save 1 i (D i) p p %d %d)"                        # rle origin (0 top-left, 1 bottom-left)
    # file-tiff-save2 (colour kept under alpha) and file-gif-save2 with layers as frames fail
    # in batch mode ("Operation not supported", or no file): their variants are left out.
    tif = "(file-tiff-save 1 i (D i) p p %d)"                          # compression
    psd = "(file-psd-save 1 i (D i) p p %d 0)"
    second_layer = ("(let ((l (car (gimp-layer-new i 20 10 RGBA-IMAGE \"deux\" 60 LAYER-MODE-NORMAL-LEGACY))))"
                    " (gimp-image-insert-layer i l 0 0) (gimp-layer-set-offsets l 5 4)"
                    " (gimp-context-set-foreground '(250 200 0)) (gimp-drawable-fill l FILL-FOREGROUND))")
    src, few, alpha, cut = m.src, m.few, m.alpha, m.cut
    exact, white, back = pixels(source_rgb()), pixels(m.alpha_over_white), "back"
    jobs = [
        ("bmp", "rgb24", src, bmp % (0, 0, 3), exact), ("bmp", "rgbx32", src, bmp % (0, 0, 5), exact),
        ("bmp", "v5-colour-space", src, bmp % (0, 1, 3), exact),
        ("bmp", "rgb565", src, bmp % (0, 0, 0), back), ("bmp", "rgb555", src, bmp % (0, 0, 2), back),
        ("bmp", "rgba32", alpha, bmp % (0, 0, 4), white), ("bmp", "rgba5551", alpha, bmp % (0, 0, 1), back),
        ("bmp", "pal8", src, "(idx i 200) " + bmp % (0, 0, 3), back), ("bmp", "rle8", src, "(idx i 200) " + bmp % (1, 0, 3), back),
        ("bmp", "pal4", few, "(idx i 16) " + bmp % (0, 0, 3), back), ("bmp", "rle4", few, "(idx i 16) " + bmp % (1, 0, 3), back),
        ("bmp", "bilevel", src, "(mono i) " + bmp % (0, 0, 3), back), ("bmp", "grey", src, "(grey i) " + bmp % (0, 0, 3), back),
        ("gif", "pal", src, "(idx i 255) (file-gif-save 1 i (D i) p p 0 0 0 0)", back),
        ("gif", "interlaced", src, "(idx i 255) (file-gif-save 1 i (D i) p p 1 0 0 0)", back),
        ("gif", "grey", src, "(grey i) (file-gif-save 1 i (D i) p p 0 0 0 0)", back),
        ("gif", "bilevel", src, "(mono i) (file-gif-save 1 i (D i) p p 0 0 0 0)", back),
        ("gif", "transparent", cut, "(idx i 16) (file-gif-save 1 i (D i) p p 0 0 0 0)", pixels(m.cut_over_white)),
        ("jpg", "q90-444", src, jpg % ("0.9", 0, 0, 2, 1, 0, 0), back), ("jpg", "420", src, jpg % ("0.9", 0, 0, 0, 1, 0, 0), back),
        ("jpg", "422", src, jpg % ("0.9", 0, 0, 1, 1, 0, 0), back), ("jpg", "440", src, jpg % ("0.9", 0, 0, 3, 1, 0, 0), back),
        ("jpg", "progressive", src, jpg % ("0.9", 0, 1, 2, 0, 0, 0), back), ("jpg", "optimize", src, jpg % ("0.9", 1, 0, 0, 1, 0, 0), back),
        ("jpg", "restart", src, jpg % ("0.9", 0, 0, 0, 1, 1, 0), back), ("jpg", "float-dct", src, jpg % ("0.9", 0, 0, 2, 1, 0, 2), back),
        ("jpg", "q100", src, jpg % ("1.0", 0, 0, 2, 1, 0, 0), back), ("jpg", "grey", src, "(grey i) " + jpg % ("0.9", 0, 0, 2, 1, 0, 0), back),
        ("pcx", "rgb", src, "(file-pcx-save 1 i (D i) p p)", exact), ("pcx", "pal8", src, "(idx i 200) (file-pcx-save 1 i (D i) p p)", back),
        ("pcx", "pal4", few, "(idx i 16) (file-pcx-save 1 i (D i) p p)", back),
        ("pcx", "bilevel", src, "(mono i) (file-pcx-save 1 i (D i) p p)", back),
        ("pcx", "grey", src, "(grey i) (file-pcx-save 1 i (D i) p p)", back),
        ("png", "rgb", src, png % (0, 0), exact), ("png", "interlaced", src, png % (1, 0), exact),
        ("png", "rgba", alpha, png % (0, 1), white), ("png", "rgba-interlaced", alpha, png % (1, 0), white),
        ("png", "rgb16", src, "(deep i PRECISION-U16-GAMMA) " + png % (0, 0), exact),
        ("png", "rgba16", alpha, "(deep i PRECISION-U16-GAMMA) " + png % (0, 0), white),
        ("png", "pal", src, "(idx i 200) " + png % (0, 0), back), ("png", "pal4", few, "(idx i 16) " + png % (0, 0), back),
        ("png", "pal-transparent", cut, "(idx i 16) " + png % (0, 0), pixels(m.cut_over_white)),
        ("png", "bilevel", src, "(mono i) " + png % (0, 0), back), ("png", "grey", src, "(grey i) " + png % (0, 0), back),
        ("png", "grey-alpha", alpha, "(grey i) " + png % (0, 0), back),
        ("png", "grey16", src, "(grey i) (deep i PRECISION-U16-GAMMA) " + png % (0, 0), back),
        ("psd", "rgb", src, psd % 0, exact), ("psd", "rle", src, psd % 1, exact), ("psd", "rgba", alpha, psd % 0, white),
        ("psd", "grey", src, "(grey i) " + psd % 0, back), ("psd", "pal", src, "(idx i 200) " + psd % 0, back),
        ("psd", "rgb16", src, "(deep i PRECISION-U16-GAMMA) " + psd % 0, exact),
        ("psd", "layers", src, second_layer + " " + psd % 1, back),
        ("tga", "rgb", src, tga % (0, 1), exact), ("tga", "rgb-top-left", src, tga % (0, 0), exact),
        ("tga", "rle", src, tga % (1, 1), exact), ("tga", "rle-top-left", src, tga % (1, 0), exact),
        ("tga", "rgba", alpha, tga % (0, 1), white), ("tga", "rgba-rle", alpha, tga % (1, 0), white),
        ("tga", "pal", src, "(idx i 200) " + tga % (0, 1), back), ("tga", "pal-rle", src, "(idx i 200) " + tga % (1, 1), back),
        ("tga", "grey", src, "(grey i) " + tga % (0, 1), back), ("tga", "grey-rle", src, "(grey i) " + tga % (1, 0), back),
        ("tif", "none", src, tif % 0, exact), ("tif", "lzw", src, tif % 1, exact), ("tif", "packbits", src, tif % 2, exact),
        ("tif", "deflate", src, tif % 3, exact), ("tif", "jpeg", src, tif % 4, back),
        ("tif", "rgba", alpha, tif % 1, white),
        ("tif", "pal", src, "(idx i 200) " + tif % 1, back), ("tif", "grey", src, "(grey i) " + tif % 1, back),
        ("tif", "bilevel-g3", src, "(mono i) " + tif % 5, back), ("tif", "bilevel-g4", src, "(mono i) " + tif % 6, back),
        ("tif", "rgb16", src, "(deep i PRECISION-U16-GAMMA) " + tif % 1, exact),
        ("tif", "grey16", src, "(grey i) (deep i PRECISION-U16-GAMMA) " + tif % 1, back),
        ("tif", "float", src, "(deep i PRECISION-FLOAT-GAMMA) " + tif % 1, back),
        ("tif", "half", src, "(deep i PRECISION-HALF-GAMMA) " + tif % 0, back),
    ]
    log = os.path.join(m.work, "gimp.log")
    script = [GIMP_PRELUDE % {"log": log}]
    for fmt, variant, source_file, body, ref in jobs:
        path = m.path("gimp", fmt, variant)
        for old in (path, path + ".gimp.ppm"):
            if os.path.exists(old):
                os.remove(old)
        script.append('(job "%s" "%s" %s (lambda (i p) %s))' % (path, source_file, "#t" if ref == back else "#f", body))
    script.append("(close-output-port log)")
    with open(os.path.join(m.work, "gimp-batch.scm"), "w") as f:
        f.write("\n".join(script) + "\n")
    # A profile of its own each run: GIMP as root on a fresh machine, no state carried over.
    home = tempfile.mkdtemp(prefix="gimp-home-", dir=m.work)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    # GIMP's TGA plug-in opens a display even in batch mode and crashes without one.
    xvfb = [] if os.environ.get("DISPLAY") or not shutil.which("xvfb-run") else ["xvfb-run", "-a"]
    try:
        subprocess.run(xvfb + [gimp, "-i", "-d", "-f", "-b", '(load "%s")' % os.path.join(m.work, "gimp-batch.scm"), "-b", "(gimp-quit 0)"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240, env=env, cwd=m.work)
    except subprocess.TimeoutExpired:
        pass
    shutil.rmtree(home, ignore_errors=True)
    refused = set()
    if os.path.exists(log):
        with open(log) as f:
            refused = {line.split(" ", 1)[1].strip() for line in f if line.startswith("refused ")}

    def made(path, refused=refused):
        if path in refused or not os.path.exists(path):
            raise RuntimeError("GIMP refused this export" if path in refused else "GIMP wrote nothing")

    for fmt, variant, _src, _body, ref in jobs:
        path = m.path("gimp", fmt, variant)
        if path in refused and os.path.exists(path):
            os.remove(path)  # a half-written file of an export GIMP gave up on
        reference = ppm_of("cat '{path}.gimp.ppm'") if ref == back else ref
        m.check("gimp", fmt, variant, made, reference, tolerance=tolerance_of(fmt, variant))
    return True


def libtiff_back(path):
    # libtiff's read-back: tiff2rgba decodes through the same RGBA interface every libtiff program uses.
    out = path + ".rgba.tif"
    sh("tiff2rgba -c none '%s' '%s'" % (path, out))
    with open(out, "rb") as f:
        return read_rgba_tiff(f.read())


def libtiff_section(m):
    """libtiff's own tools: ppm2tiff writes, tiffcp rewrites in each layout, the others convert."""
    if not (shutil.which("tiffcp") and shutil.which("ppm2tiff")):
        return False
    base = os.path.join(m.work, "libtiff-base.tif")
    grey = os.path.join(m.work, "libtiff-grey.tif")
    bw = os.path.join(m.work, "libtiff-bw.tif")
    sh("ppm2tiff '%s' '%s' && ppm2tiff '%s' '%s' && ppm2tiff '%s' '%s'" % (m.src, base, m.grey, grey, m.bw, bw))
    raw, raw_band = os.path.join(m.work, "libtiff-src.rgb"), os.path.join(m.work, "libtiff-src.planes")
    with open(raw, "wb") as f:
        f.write(source_rgb())
    with open(raw_band, "wb") as f:
        f.write(b"".join(source_rgb()[k::3] for k in range(3)))
    back = libtiff_back
    exact, grey_exact, bw_exact = pixels(source_rgb()), pixels(m.grey_rgb), pixels(m.bw_rgb)
    cases = [
        ("ppm2tiff-none", "ppm2tiff '%s' {p}" % m.src, exact), ("ppm2tiff-lzw", "ppm2tiff -c lzw '%s' {p}" % m.src, exact),
        ("ppm2tiff-zip", "ppm2tiff -c zip '%s' {p}" % m.src, exact), ("ppm2tiff-packbits", "ppm2tiff -c packbits '%s' {p}" % m.src, exact),
        ("ppm2tiff-jpeg", "ppm2tiff -c jpeg -r 16 '%s' {p}" % m.src, back), ("ppm2tiff-rows1", "ppm2tiff -r 1 '%s' {p}" % m.src, exact),
        ("ppm2tiff-grey", "ppm2tiff '%s' {p}" % m.grey, grey_exact), ("ppm2tiff-bilevel", "ppm2tiff '%s' {p}" % m.bw, bw_exact),
        ("none", "tiffcp -c none {b} {p}", exact), ("lzw", "tiffcp -c lzw {b} {p}", exact),
        ("lzw-predictor", "tiffcp -c lzw:2 {b} {p}", exact), ("zip", "tiffcp -c zip {b} {p}", exact),
        ("zip-predictor", "tiffcp -c zip:2 {b} {p}", exact), ("packbits", "tiffcp -c packbits {b} {p}", exact),
        ("lzma", "tiffcp -c lzma {b} {p}", exact), ("zstd", "tiffcp -c zstd {b} {p}", exact),
        ("webp-lossless", "tiffcp -c webp:p100 {b} {p}", exact), ("webp", "tiffcp -c webp:p80 {b} {p}", back),
        ("lerc", "tiffcp -c lerc {b} {p}", exact),
        ("jpeg-ycbcr", "tiffcp -c jpeg:90 -r 16 {b} {p}", back), ("jpeg-rgb", "tiffcp -c jpeg:r:90 -r 16 {b} {p}", back),
        ("tiled", "tiffcp -t -w 16 -l 16 {b} {p}", exact), ("tiled-lzw", "tiffcp -t -w 16 -l 16 -c lzw:2 {b} {p}", exact),
        ("tiled-jpeg", "tiffcp -t -w 16 -l 16 -c jpeg {b} {p}", back),
        ("planar", "tiffcp -p separate {b} {p}", exact), ("planar-lzw", "tiffcp -p separate -c lzw:2 {b} {p}", exact),
        ("planar-tiled", "tiffcp -p separate -t -w 16 -l 16 {b} {p}", exact),
        ("rows1", "tiffcp -r 1 {b} {p}", exact), ("rows7", "tiffcp -r 7 -c packbits {b} {p}", exact),
        ("big-endian", "tiffcp -B -c lzw:2 {b} {p}", exact), ("bigtiff", "tiffcp -8 {b} {p}", exact),
        ("grey-lzw", "tiffcp -c lzw:2 {g} {p}", grey_exact), ("grey-tiled", "tiffcp -t -w 16 -l 16 {g} {p}", grey_exact),
        ("bilevel-g3", "tiffcp -c g3 {w} {p}", bw_exact), ("bilevel-g3-2d", "tiffcp -c g3:2d:fill {w} {p}", bw_exact),
        ("bilevel-g4", "tiffcp -c g4 {w} {p}", bw_exact), ("bilevel-lsb2msb", "tiffcp -f lsb2msb -c g4 {w} {p}", bw_exact),
        ("bilevel-lsb2msb-none", "tiffcp -f lsb2msb {w} {p}", bw_exact), ("bilevel-packbits", "tiffcp -c packbits {w} {p}", bw_exact),
        ("bilevel-jbig", "tiffcp -c jbig {w} {p}", bw_exact),
        ("tiff2bw", "tiff2bw -c lzw {b} {p}", back), ("tiffmedian", "tiffmedian -c lzw {b} {p}", back),
        ("tiffdither", "tiffdither -c g4 {g} {p}", back),
        ("pal2rgb", "tiffmedian {b} {p}.pal.tif && pal2rgb -c packbits {p}.pal.tif {p}", back),
        ("raw2tiff", "raw2tiff -w %d -l %d -b 3 -d byte -p rgb '%s' {p}" % (W, H, raw), exact),
        ("raw2tiff-band", "raw2tiff -w %d -l %d -b 3 -i band -p rgb -c lzw '%s' {p}" % (W, H, raw_band), exact),
        ("tiffcrop-rotate90", "tiffcrop -R 90 {b} {p}", lambda _p: rotated90(W, H, source_rgb())),
    ]
    for variant, cmd, ref in cases:
        m.check("libtiff", "tif", variant, lambda p, c=cmd: sh(c.format(b=base, g=grey, w=bw, p="'%s'" % p)),
                back if ref == back else ref, tolerance=tolerance_of("tif", "jpeg" if "jpeg" in variant else variant))
    return True


def rotated90(w, h, rgb):
    # Clockwise: the new row y is the old column y read bottom to top.
    out = bytearray()
    for y in range(w):
        for x in range(h):
            i = 3 * ((h - 1 - x) * w + y)
            out += rgb[i:i + 3]
    return h, w, bytes(out)


def png_optimisers_section(m):
    """optipng and pngcrush rewrite a plain PNG losslessly into the smallest colour type and depth."""
    found = False
    inputs = [("src", m.pngs["src"], pixels(source_rgb())), ("few", m.pngs["few"], pixels(few_colours_rgb())),
              ("grey", m.pngs["grey"], pixels(m.grey_rgb)), ("bilevel", m.pngs["bw"], pixels(m.bw_rgb)),
              ("alpha", m.alpha, pixels(m.alpha_over_white)), ("cut", m.cut, pixels(m.cut_over_white))]
    if shutil.which("optipng"):
        found = True
        for name, png, ref in inputs:
            for variant, opts in [("o2", "-o2"), ("interlaced", "-o1 -i1")] + ([("o7-nc", "-o7 -nc"), ("nb-np", "-o2 -nb -np")] if name in ("few", "cut") else []):
                m.check("optipng", "png", "%s-%s" % (name, variant),
                        lambda p, o=opts, i=png: sh("rm -f '%s' && optipng -quiet %s -out '%s' '%s'" % (p, o, p, i)), ref)
    if shutil.which("pngcrush"):
        found = True
        for name, png, ref in inputs:
            for variant, opts in [("reduce", "-reduce"), ("brute", "-brute -reduce"), ("grey-alpha", "-c 4"), ("rgba", "-c 6")]:
                if variant == "grey-alpha" and name not in ("grey", "bilevel"):
                    continue
                m.check("pngcrush", "png", "%s-%s" % (name, variant),
                        lambda p, o=opts, i=png: sh("pngcrush -q -force %s '%s' '%s'" % (o, i, p)), ref)
    return found


def gifsicle_section(m, pil):
    """gifsicle reads GIFs only: its inputs come from Pillow, whose read-back also stands in for
    gifsicle's where it requantises (gifsicle has no decoder of its own)."""
    if not (shutil.which("gifsicle") and pil):
        return False
    few = os.path.join(m.work, "gifsicle-few-in.gif")
    cut = os.path.join(m.work, "gifsicle-cut-in.gif")
    many = os.path.join(m.work, "gifsicle-src-in.gif")
    pil.open(m.few).convert("RGB").save(few)
    pil.open(m.cut).convert("RGBA").save(cut)
    pil.open(m.src).convert("RGB").save(many)

    def pil_back(path):
        im = pil.open(path)
        im.load()
        rgba = im.convert("RGBA")
        white = pil.new("RGBA", rgba.size, (255, 255, 255, 255))
        rgb = pil.alpha_composite(white, rgba).convert("RGB")
        return rgb.width, rgb.height, rgb.tobytes()
    exact = pixels(few_colours_rgb())
    cases = [
        ("o3", "-O3 '%s'" % few, exact), ("interlaced", "--interlace '%s'" % few, exact),
        ("careful", "--careful -O2 '%s'" % few, exact), ("transparent", "-O3 '%s'" % cut, pixels(m.cut_over_white)),
        ("transparent-black", "--transparent '#000000' '%s'" % few, pil_back),
        ("colours4", "--colors 4 '%s'" % few, pil_back), ("colours16-dither", "--dither --colors 16 '%s'" % many, pil_back),
        ("lossy", "-O3 --lossy=80 '%s'" % many, pil_back), ("many-o3", "-O3 '%s'" % many, pil_back),
        ("crop", "--crop 5,3+20x12 '%s'" % few, lambda _p: cropped(few_colours_rgb(), 5, 3, 20, 12)),
        ("rotate90", "--rotate-90 '%s'" % few, lambda _p: rotated90(W, H, few_colours_rgb())),
        ("animation", "-O2 '%s' '%s' '%s'" % (few, many, cut), exact),
        ("resize", "--resize 50x30 '%s'" % few, pil_back),
    ]
    for variant, args, ref in cases:
        m.check("gifsicle", "gif", variant, lambda p, a=args: sh("gifsicle %s -o '%s'" % (a, p)), ref)
    return True


def cropped(rgb, x0, y0, w, h):
    return w, h, b"".join(rgb[3 * (y * W + x0):3 * (y * W + x0 + w)] for y in range(y0, y0 + h))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    converter = sys.argv[1]
    if len(sys.argv) > 2:
        work = sys.argv[2]
    else:
        # A work folder made here goes when the run ends; one named on the command line stays.
        work = tempfile.mkdtemp(prefix="writer-matrix-")
        atexit.register(shutil.rmtree, work, True)
    os.makedirs(work, exist_ok=True)
    m = Matrix(converter, work)
    # WRITER_MATRIX_ONLY=gimp,libtiff runs those writers alone, to look into one of them.
    only = set(filter(None, os.environ.get("WRITER_MATRIX_ONLY", "").split(",")))

    def want(name):
        return not only or name in only
    im = want("imagemagick") and (shutil.which("convert-im6.q16") or shutil.which("convert"))
    gm = want("graphicsmagick") and shutil.which("gm")
    have_any = False

    if im:
        have_any = True
        # ImageMagick's own read-back, over white where there is alpha.
        back = ppm_of(im + " '{path}' -background white -flatten -depth 8 ppm:-")
        for fmt, variant, opts, src in [
            ("bmp", "bmp3-24", "BMP3:", m.src), ("bmp", "bmp-v5-24", "BMP:", m.src),
            ("bmp", "rle8", "-colors 200 -type palette BMP3:", m.src),
            ("bmp", "pal8", "-colors 200 -type palette -compress none BMP3:", m.src),
            ("bmp", "pal4", "-colors 8 -type palette -compress none BMP3:", m.few),
            ("bmp", "bilevel", "-monochrome BMP3:", m.src),
            ("bmp", "rgb565", "-define bmp:subtype=RGB565 BMP:", m.src),
            ("gif", "default", "", m.src), ("gif", "interlaced", "-interlace GIF", m.src),
            ("jpg", "q90", "-quality 90", m.src), ("jpg", "progressive", "-interlace JPEG -quality 90", m.src),
            ("jpg", "grey", "-colorspace Gray", m.src), ("jpg", "cmyk", "-colorspace CMYK", m.src),
            ("pcx", "rgb", "", m.src), ("pcx", "pal8", "-colors 200 -type palette", m.src),
            # ImageMagick 6.9.11 writes no 1-bit PCX (-monochrome, -type bilevel, -colors 2, -depth 1):
            # bilevel and grey pictures go out as 24-bit, two-colour palettes as 8-bit, so the
            # inverted 1-bit files reported of it cannot be made here.
            ("pcx", "bilevel", "-monochrome", m.src),
            ("bmp", "argb32", "-alpha set -channel A -fx 'i/w' +channel BMP:", m.src),
            ("png", "rgba", "-alpha set -channel A -fx 'i/w' +channel PNG32:", m.src),
            ("tga", "rgba", "-alpha set -channel A -fx 'i/w' +channel", m.src),
            ("tif", "rgba", "-alpha set -channel A -fx 'i/w' +channel", m.src),
            ("gif", "transparent", "-transparent black", m.few),
            ("png", "rgb", "", m.src), ("png", "pal", "-colors 200 PNG8:", m.src), ("png", "grey16", "-colorspace Gray -depth 16", m.src),
            ("png", "interlaced", "-interlace PNG", m.src), ("png", "rgb48", "-depth 16 PNG48:", m.src),
            ("psd", "rgb", "", m.src), ("psd", "grey", "-colorspace Gray", m.src), ("psd", "rle", "-compress RLE", m.src),
            ("psd", "rgba", "-alpha set -channel A -fx 'i/w' +channel", m.src), ("psd", "rgb16", "-depth 16", m.src),
            ("tga", "rgb", "", m.src), ("tga", "rle", "-compress RLE", m.src), ("tga", "pal", "-colors 200 -type palette", m.src),
            ("tif", "none", "-compress none", m.src), ("tif", "lzw", "-compress LZW", m.src), ("tif", "zip", "-compress Zip", m.src),
            ("tif", "packbits", "-compress RLE", m.src), ("tif", "jpeg", "-compress JPEG", m.src),
            ("tif", "pal", "-colors 200 -type palette", m.src), ("tif", "planar", "-interlace Plane", m.src),
            ("tif", "rgb16", "-depth 16", m.src), ("tif", "tiled", "-define tiff:tile-geometry=16x16", m.src),
            ("tif", "bilevel-g4", "-monochrome -compress Group4", m.src),
            ("bmp", "bmp2", "BMP2:", m.src), ("bmp", "rgb555", "-define bmp:subtype=RGB555 BMP:", m.src),
            ("bmp", "grey", "-colorspace Gray BMP3:", m.src), ("bmp", "v4", "-define bmp:format=bmp4 BMP:", m.src),
            ("gif", "colours16", "-colors 16", m.src), ("gif", "bilevel", "-monochrome", m.src), ("gif", "grey", "-colorspace Gray", m.src),
            ("jpg", "444", "-sampling-factor 1x1 -quality 90", m.src), ("jpg", "422", "-sampling-factor 2x1 -quality 90", m.src),
            ("jpg", "q100", "-quality 100", m.src), ("jpg", "restart", "-define jpeg:restart-interval=1", m.src),
            ("jpg", "arith", "-define jpeg:arithmetic-coding=true", m.src), ("jpg", "optimize", "-define jpeg:optimize-coding=true", m.src),
            ("pcx", "grey", "-colorspace Gray", m.src), ("pcx", "pal16", "-colors 8 -type palette", m.few),
            ("pcx", "rgba", "-alpha set -channel A -fx 'i/w' +channel", m.src),
            ("png", "png24", "PNG24:", m.src), ("png", "pal-transparent", "PNG8:", m.cut),
            ("png", "bilevel", "-colorspace Gray -define png:bit-depth=1 -define png:color-type=0", m.bw_ppm),
            ("png", "grey4", "-colorspace Gray -depth 4", m.src), ("png", "grey-alpha", "-colorspace Gray -alpha set -channel A -fx 'i/w' +channel", m.src),
            ("png", "pal4", "-colors 8 PNG8:", m.few), ("png", "rgba64", "-depth 16 -alpha set -channel A -fx 'i/w' +channel PNG64:", m.src),
            ("psd", "cmyk", "-colorspace CMYK", m.src), ("psd", "pal", "-colors 200 -type palette", m.src),
            ("psd", "bilevel", "-monochrome", m.src), ("psd", "grey16", "-colorspace Gray -depth 16", m.src),
            ("tga", "grey", "-colorspace Gray", m.src), ("tga", "grey-rle", "-colorspace Gray -compress RLE", m.src),
            ("tga", "pal-rle", "-colors 200 -type palette -compress RLE", m.src),
            ("tif", "lzw-predictor", "-compress LZW -define tiff:predictor=2", m.src), ("tif", "big-endian", "-endian MSB -compress Zip", m.src),
            ("tif", "rows1", "-define tiff:rows-per-strip=1", m.src), ("tif", "grey", "-colorspace Gray", m.src),
            ("tif", "grey16", "-colorspace Gray -depth 16", m.src), ("tif", "cmyk", "-colorspace CMYK", m.src),
            ("tif", "bilevel-fax", "-monochrome -compress Fax", m.src), ("tif", "bilevel-lsb", "-monochrome -define tiff:fill-order=lsb", m.src),
            # Uncompressed floating point fails in ImageMagick 6.9.11 with libtiff 4.5 ("Unknown tag
            # 317", the predictor): compressed it is written.
            ("tif", "float", "-depth 32 -define quantum:format=floating-point -compress Zip", m.src),
            ("tif", "float16", "-depth 16 -define quantum:format=floating-point -compress Zip", m.src),
            ("tif", "pal16", "-colors 8 -type palette", m.few), ("tif", "planar-lzw", "-interlace Plane -compress LZW", m.src),
            ("tif", "tiled-zip", "-define tiff:tile-geometry=16x16 -compress Zip", m.src),
            ("tif", "rgba-associated", "-alpha set -channel A -fx 'i/w' +channel -define tiff:alpha=associated", m.src),
            ("tif", "orient-bottom-left", "-orient BottomLeft", m.src),
        ]:
            prefix = opts.split()[-1] if opts.endswith(":") else ""
            flags = opts[: len(opts) - len(prefix)] if prefix else opts
            # ImageMagick 6.9 reads its own PSD with alpha back unblended in some pixels and
            # blended in others: that one is compared with the source over white.
            # ImageMagick 6.9 writes TGA rows top row first under a header that declares them
            # bottom-up, and reads its own files back the same wrong way: we follow the header.
            # -orient sets the orientation tag only; ImageMagick's read-back does not apply it, we do.
            # ImageMagick 6.9 cannot read back its own indexed PSD ("improper image header"): that one
            # is compared with the quantised picture it meant to write.
            reference, note = back, None
            if fmt == "tga" or variant == "orient-bottom-left":
                reference = flipped(back)
                note = ("rows top first under a bottom-up header: compared with what the header declares" if fmt == "tga"
                        else "orientation tag applied here, not by ImageMagick's read-back")
            elif (fmt, variant) == ("psd", "rgba"):
                reference, note = source_over_white, "ImageMagick's read-back blends some pixels only: the source over white"
            elif (fmt, variant) == ("psd", "pal"):
                note = "ImageMagick cannot read its indexed PSD back: its quantised picture, one level apart (rounding)"
                # One level apart: the PSD palette rounds the quantised Q16 colours to 8 bits, the PPM
                # written with -depth 8 keeps their high byte (942 is 4 there, 3 here).
                reference = ppm_of("%s '%s' %s -depth 8 ppm:-" % (im, src, flags))
            m.check("imagemagick", fmt, variant,
                    lambda p, f=flags, s=src, pre=prefix: sh("%s '%s' %s '%s%s'" % (im, s, f, pre, p)), reference,
                    tolerance=tolerance_of(fmt, variant), note=note)

    if im:
        # Two pictures make a PSD of two layers; the merged picture stored before them is the first.
        for variant, flags in [("zip", "-compress Zip"), ("layers", "'%s'" % m.few), ("layers-rle", "'%s' -compress RLE" % m.few)]:
            m.check("imagemagick", "psd", variant, lambda p, f=flags: sh("%s '%s' %s 'PSD:%s'" % (im, m.src, f, p)),
                    ppm_of(im + " '{path}[0]' -depth 8 ppm:-"))

    if gm:
        have_any = True
        back = ppm_of(gm + " convert '{path}' -depth 8 ppm:-")
        for fmt, variant, opts, src in [
            ("bmp", "24", "", m.src), ("bmp", "pal8", "-colors 200", m.src), ("gif", "default", "", m.src),
            ("jpg", "q90", "-quality 90", m.src), ("pcx", "rgb", "", m.src), ("png", "rgb", "", m.src),
            ("psd", "rgb", "", m.src), ("tga", "rgb", "", m.src), ("tif", "lzw", "-compress LZW", m.src),
            ("tif", "none", "-compress None", m.src), ("tif", "zip", "-compress Zip", m.src), ("tif", "pal", "-colors 200 -type Palette", m.src),
            ("tga", "rle", "-compress RLE", m.src), ("pcx", "pal", "-colors 200 -type Palette", m.src),
            ("gif", "interlaced", "-interlace Line", m.src), ("png", "pal", "-colors 200 -type Palette", m.src),
            ("jpg", "progressive", "-interlace Line -quality 90", m.src), ("bmp", "bilevel", "-monochrome", m.src),
            ("bmp", "rle8", "-colors 200 -compress RLE", m.src), ("bmp", "grey", "-colorspace Gray", m.src),
            ("tif", "tiled", "-define tiff:tile-geometry=16x16", m.src), ("tif", "planar", "-interlace Plane -compress LZW", m.src),
            ("tif", "predictor", "-compress LZW -define tiff:predictor=2", m.src), ("tif", "grey", "-colorspace Gray", m.src),
            ("tif", "bilevel-g4", "-monochrome -compress Group4", m.src), ("tif", "rgb16", "-depth 16", m.src),
            ("tif", "jpeg", "-compress JPEG", m.src), ("tif", "bilevel-fax", "-monochrome -compress Fax", m.src),
            ("png", "grey", "-colorspace Gray", m.src),
            ("png", "rgb48", "-depth 16", m.src), ("pcx", "bilevel", "-monochrome", m.src),
            ("tga", "pal", "-colors 200 -type Palette", m.src), ("tga", "grey", "-colorspace Gray", m.src),
            ("gif", "bilevel", "-monochrome", m.src), ("jpg", "grey", "-colorspace Gray", m.src),
        ]:
            m.check("graphicsmagick", fmt, variant, lambda p, o=opts, s=src: sh("gm convert '%s' %s '%s'" % (s, o, p)),
                    back, tolerance=tolerance_of(fmt, variant))
        # With alpha: GraphicsMagick's read-back to PPM drops the alpha, so the reference is the source over white.
        for fmt, variant, prefix in [("png", "rgba", "PNG32:"), ("tif", "rgba", "TIFF:"), ("tga", "rgba", "TGA:"), ("bmp", "rgba", "BMP:")]:
            m.check("graphicsmagick", fmt, variant, lambda p, pre=prefix: sh("gm convert '%s' '%s%s'" % (m.alpha, pre, p)),
                    pixels(m.alpha_over_white), tolerance=1)

    if want("netpbm") and shutil.which("ppmtobmp"):
        have_any = True
        for fmt, variant, cmd, src in [
            ("bmp", "24", "ppmtobmp '{src}' > '{p}'", m.src), ("bmp", "os2", "ppmtobmp -os2 '{src}' > '{p}'", m.src),
            ("bmp", "pal", "ppmtobmp '{src}' > '{p}'", m.few),
            ("pcx", "24", "ppmtopcx -24bit '{src}' > '{p}'", m.src), ("pcx", "pal", "ppmtopcx '{src}' > '{p}'", m.few),
            ("tga", "rgb", "ppmtotga -rgb -norle '{src}' > '{p}'", m.src), ("tga", "rle", "ppmtotga -rgb '{src}' > '{p}'", m.src),
            ("tga", "pal", "ppmtotga -cmap '{src}' > '{p}'", m.few),
            ("tif", "none", "pnmtotiff '{src}' > '{p}'", m.src), ("tif", "lzw", "pnmtotiff -lzw '{src}' > '{p}'", m.src),
            ("tif", "packbits", "pnmtotiff -packbits '{src}' > '{p}'", m.src), ("tif", "pal", "pnmtotiff '{src}' > '{p}'", m.few),
            ("png", "rgb", "pnmtopng '{src}' > '{p}'", m.src), ("png", "interlaced", "pnmtopng -interlace '{src}' > '{p}'", m.src),
            ("png", "pal", "pnmtopng '{src}' > '{p}'", m.few),
            ("bmp", "bpp1", "ppmtobmp -bpp 1 '{src}' > '{p}'", m.bw_ppm), ("bmp", "bpp4", "ppmtobmp -bpp 4 '{src}' > '{p}'", m.few),
            ("bmp", "bpp8", "ppmtobmp -bpp 8 '{src}' > '{p}'", m.few), ("bmp", "os2-pal", "ppmtobmp -os2 '{src}' > '{p}'", m.few),
            ("bmp", "grey", "ppmtobmp '{src}' > '{p}'", m.grey),
            ("png", "grey", "pnmtopng '{src}' > '{p}'", m.grey), ("png", "bilevel", "pnmtopng '{src}' > '{p}'", m.bw),
            ("png", "rgb16", "pamdepth 65535 '{src}' | pnmtopng > '{p}'", m.src),
            ("png", "uncompressed", "pnmtopng -compression 0 '{src}' > '{p}'", m.src),
            ("tif", "predictor", "pnmtotiff -lzw -predictor 2 '{src}' > '{p}'", m.src), ("tif", "rows1", "pnmtotiff -rowsperstrip 1 '{src}' > '{p}'", m.src),
            ("tif", "flate", "pnmtotiff -flate '{src}' > '{p}'", m.src), ("tif", "grey", "pnmtotiff '{src}' > '{p}'", m.grey),
            ("tif", "bilevel-g4", "pnmtotiff -g4 '{src}' > '{p}'", m.bw), ("tif", "bilevel-g3", "pnmtotiff -g3 '{src}' > '{p}'", m.bw),
            ("tif", "bilevel-lsb2msb", "pnmtotiff -lsb2msb '{src}' > '{p}'", m.bw), ("tif", "miniswhite", "pnmtotiff -miniswhite '{src}' > '{p}'", m.bw),
            ("tif", "rgb16", "pamdepth 65535 '{src}' | pnmtotiff > '{p}'", m.src), ("tif", "truecolor", "pnmtotiff -truecolor '{src}' > '{p}'", m.few),
            ("tga", "mono", "ppmtotga -mono '{src}' > '{p}'", m.grey), ("tga", "mono-norle", "ppmtotga -mono -norle '{src}' > '{p}'", m.grey),
            ("pcx", "8bit", "ppmtopcx -8bit '{src}' > '{p}'", m.few), ("pcx", "planes4", "ppmtopcx -planes 4 '{src}' > '{p}'", m.few),
            ("pcx", "packed", "ppmtopcx -packed '{src}' > '{p}'", m.few), ("pcx", "bilevel", "ppmtopcx '{src}' > '{p}'", m.bw),
            ("gif", "pamtogif", "pamtogif '{src}' > '{p}'", m.few), ("gif", "interlaced", "pamtogif -interlace '{src}' > '{p}'", m.few),
            ("gif", "sorted", "pamtogif -sort '{src}' > '{p}'", m.few),
        ]:
            reference, note = pixels(m.bw_rgb) if src == m.bw else source(src), None
            if variant == "bilevel-lsb2msb" and not shutil.which("tiff2rgba"):
                continue
            if variant == "bilevel-lsb2msb":
                # pnmtotiff -lsb2msb (Netpbm 11.1) declares FillOrder 2 but leaves the bits most
                # significant first; libtiff, ImageMagick and we follow the header: libtiff's reading.
                reference, note = libtiff_back, "FillOrder 2 declared, bits left MSB first: compared with libtiff's reading of the header"
            m.check("netpbm", fmt, variant, lambda p, c=cmd, s=src: sh(c.format(src=s, p=p)), reference, note=note)

    if want("cjpeg") and shutil.which("cjpeg") and shutil.which("djpeg"):
        have_any = True
        for variant, opts in [("q90", "-quality 90"), ("progressive", "-progressive"), ("grey", "-grayscale"),
                              ("optimize", "-optimize"), ("restart", "-restart 1"), ("420", "-sample 2x2"), ("arith", "-arithmetic"),
                              ("444", "-sample 1x1"), ("422", "-sample 2x1"), ("float-dct", "-dct float"), ("q20-baseline", "-quality 20 -baseline"),
                              ("smooth", "-smooth 50"), ("rgb", "-rgb"), ("q100", "-quality 100 -sample 1x1")]:
            m.check("cjpeg", "jpg", variant, lambda p, o=opts: sh("cjpeg %s '%s' > '%s'" % (o, m.src, p)),
                    ppm_of("djpeg -pnm '{path}'"), tolerance=2)
        if shutil.which("jpegtran"):
            # jpegtran rewrites a cjpeg file without decoding it: libjpeg's djpeg reads the result.
            first = os.path.join(m.work, "jpegtran-in.jpg")
            sh("cjpeg -quality 90 -sample 1x1 '%s' > '%s'" % (m.src, first))
            for variant, opts in [("rotate90", "-rotate 90 -trim"), ("flip", "-flip vertical -trim"), ("progressive", "-progressive"),
                                  ("grey", "-grayscale"), ("arith", "-arithmetic"), ("crop", "-crop 20x12+8+8"), ("optimize", "-optimize -copy none")]:
                m.check("jpegtran", "jpg", variant, lambda p, o=opts: sh("jpegtran %s '%s' > '%s'" % (o, first, p)),
                        ppm_of("djpeg -pnm '{path}'"), tolerance=2)

    try:
        import PIL.Image as Image
        have_any = True
    except ImportError:
        Image = None
    if Image and want("pillow"):
        base = Image.open(m.src).convert("RGB")

        def pil_back(path):
            im = Image.open(path)
            im.load()
            if im.mode in ("RGBA", "LA", "PA") or (im.mode == "P" and "transparency" in im.info):
                rgba = im.convert("RGBA")
                white = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
                im = Image.alpha_composite(white, rgba)
            rgb = im.convert("RGB")
            return rgb.width, rgb.height, rgb.tobytes()

        alpha = base.copy()
        alpha.putalpha(Image.linear_gradient("L").resize(base.size))
        few = Image.open(m.few).convert("RGB")
        cut = Image.open(m.cut)
        cut.load()
        grey16 = Image.frombytes("I;16", base.size, b"".join(struct.pack("<H", v * 257 + 3) for v in grey_of(source_rgb())))
        for fmt, variant, save in [
            ("bmp", "24", lambda p: base.save(p, "BMP")), ("bmp", "pal", lambda p: base.quantize(200).save(p, "BMP")),
            ("bmp", "bilevel", lambda p: base.convert("1").save(p, "BMP")), ("bmp", "grey", lambda p: base.convert("L").save(p, "BMP")),
            ("gif", "default", lambda p: base.save(p, "GIF")), ("gif", "interlaced", lambda p: base.save(p, "GIF", interlace=True)),
            ("jpg", "q90", lambda p: base.save(p, "JPEG", quality=90)), ("jpg", "progressive", lambda p: base.save(p, "JPEG", progressive=True)),
            ("jpg", "cmyk", lambda p: base.convert("CMYK").save(p, "JPEG")),
            ("pcx", "rgb", lambda p: base.save(p, "PCX")), ("pcx", "pal", lambda p: base.quantize(200).save(p, "PCX")),
            ("pcx", "grey", lambda p: base.convert("L").save(p, "PCX")), ("pcx", "bilevel", lambda p: base.convert("1").save(p, "PCX")),
            ("png", "rgb", lambda p: base.save(p, "PNG")), ("png", "rgba", lambda p: alpha.save(p, "PNG")),
            ("png", "pal", lambda p: base.quantize(200).save(p, "PNG")), ("png", "grey", lambda p: base.convert("L").save(p, "PNG")),
            ("tga", "rgb", lambda p: base.save(p, "TGA")), ("tga", "rle", lambda p: base.save(p, "TGA", compression="tga_rle")),
            ("tga", "rgba", lambda p: alpha.save(p, "TGA")), ("tga", "pal", lambda p: base.quantize(200).save(p, "TGA")),
            ("tif", "none", lambda p: base.save(p, "TIFF")), ("tif", "lzw", lambda p: base.save(p, "TIFF", compression="tiff_lzw")),
            ("tif", "deflate", lambda p: base.save(p, "TIFF", compression="tiff_adobe_deflate")),
            ("tif", "rgba", lambda p: alpha.save(p, "TIFF")), ("tif", "pal", lambda p: base.quantize(200).save(p, "TIFF")),
            ("tif", "jpeg", lambda p: base.save(p, "TIFF", compression="jpeg")),
            ("bmp", "rgba", lambda p: alpha.save(p, "BMP")), ("bmp", "pal16", lambda p: few.quantize(8).save(p, "BMP")),
            ("gif", "bilevel", lambda p: base.convert("1").save(p, "GIF")), ("gif", "grey", lambda p: base.convert("L").save(p, "GIF")),
            ("gif", "transparent", lambda p: cut.save(p, "GIF")), ("gif", "optimize", lambda p: few.save(p, "GIF", optimize=True)),
            ("jpg", "444", lambda p: base.save(p, "JPEG", quality=90, subsampling=0)),
            ("jpg", "422", lambda p: base.save(p, "JPEG", quality=90, subsampling=1)),
            ("jpg", "q100", lambda p: base.save(p, "JPEG", quality=100)), ("jpg", "optimize", lambda p: base.save(p, "JPEG", optimize=True)),
            ("jpg", "grey", lambda p: base.convert("L").save(p, "JPEG")),
            ("png", "grey-alpha", lambda p: alpha.convert("LA").save(p, "PNG")), ("png", "grey16", lambda p: grey16.save(p, "PNG")),
            ("png", "pal-transparent", lambda p: cut.convert("RGBA").quantize(16).save(p, "PNG")),
            ("png", "pal4", lambda p: few.quantize(8).save(p, "PNG", bits=4)), ("png", "bilevel", lambda p: base.convert("1").save(p, "PNG")),
            ("png", "optimize", lambda p: base.save(p, "PNG", optimize=True)),
            ("tif", "packbits", lambda p: base.save(p, "TIFF", compression="packbits")),
            ("tif", "bilevel-g4", lambda p: base.convert("1").save(p, "TIFF", compression="group4")),
            ("tif", "bilevel-g3", lambda p: base.convert("1").save(p, "TIFF", compression="group3")),
            ("tif", "bilevel", lambda p: base.convert("1").save(p, "TIFF")), ("tif", "grey", lambda p: base.convert("L").save(p, "TIFF")),
            ("tif", "grey-alpha", lambda p: alpha.convert("LA").save(p, "TIFF")), ("tif", "grey16", lambda p: grey16.save(p, "TIFF")),
            ("tif", "cmyk", lambda p: base.convert("CMYK").save(p, "TIFF")),
            ("tga", "grey", lambda p: base.convert("L").save(p, "TGA")), ("tga", "grey-alpha", lambda p: alpha.convert("LA").save(p, "TGA")),
            ("tga", "top-left", lambda p: base.save(p, "TGA", orientation=1)),
            ("tga", "pal-rle", lambda p: base.quantize(200).save(p, "TGA", compression="tga_rle")),
            ("pcx", "pal16", lambda p: few.quantize(8).save(p, "PCX")),
        ]:
            # Pillow 9.4 clips 16-bit grey to 255 when it converts it to RGB: those are compared with the source.
            m.check("pillow", fmt, variant, save, pixels(m.grey_rgb) if variant == "grey16" else pil_back,
                    tolerance=tolerance_of(fmt, variant), note="Pillow clips 16-bit grey to RGB: the source" if variant == "grey16" else None)

    if want("vips") and shutil.which("vips"):
        have_any = True
        for fmt, variant, suffix in [("png", "rgb", ""), ("jpg", "q90", "[Q=90]"), ("tif", "lzw", "[compression=lzw]"),
                                     ("tif", "tiled", "[tile,tile-width=16,tile-height=16]"), ("gif", "default", ""),
                                     ("png", "interlaced", "[interlace]"), ("png", "pal", "[palette,bitdepth=8]"),
                                     ("png", "pal4", "[palette,bitdepth=4]"), ("jpg", "progressive", "[Q=90,interlace]"),
                                     ("jpg", "444", "[Q=90,subsample-mode=off]"), ("jpg", "optimize", "[optimize-coding,Q=90]"),
                                     ("tif", "jpeg", "[compression=jpeg,Q=90]"), ("tif", "deflate-predictor", "[compression=deflate,predictor=horizontal]"),
                                     ("tif", "packbits", "[compression=packbits]"), ("tif", "pyramid", "[tile,pyramid,tile-width=16,tile-height=16]"),
                                     ("tif", "bigtiff", "[bigtiff]"), ("tif", "zstd", "[compression=zstd]"),
                                     ("gif", "dither", "[dither=0.5]"), ("gif", "bitdepth4", "[bitdepth=4]")]:
            m.check("vips", fmt, variant, lambda p, s=suffix: sh("vips copy '%s' '%s%s'" % (m.src, p, s)),
                    ppm_of("vips copy '{path}' '{path}.vips.ppm' && cat '{path}.vips.ppm'"),
                    tolerance=tolerance_of(fmt, variant))

    for name, section in (("gimp", gimp_section), ("libtiff", libtiff_section), ("png-optimisers", png_optimisers_section)):
        have_any = (want(name) and section(m)) or have_any
    have_any = (want("gifsicle") and gifsicle_section(m, Image)) or have_any

    if not have_any:
        print("no writer installed: skipped")
        return 77

    print("%-16s %-5s %6s %6s %6s" % ("writer", "fmt", "tried", "opened", "equal"))
    print("(equal: exact, except up to 2 levels for JPEG, 1 for 5/6-bit, 16-bit, float16, palette TIFF/PSD,")
    print(" CMYK and alpha over white: widening, narrowing and blending round differently between decoders)")
    for (writer, fmt), (t, o, e) in sorted(m.rows.items()):
        print("%-16s %-5s %6d %6d %6d" % (writer, fmt, t, o, e))
    for writer, fmt, variant, why in m.notes:
        print("  note    %s %s %s: %s" % (writer, fmt, variant, why))
    unexplained = 0
    for writer, fmt, variant, what, not_written in m.failures:
        if not_written:
            print("  skipped %s %s %s: %s" % (writer, fmt, variant, what))
        else:
            print("  FAILED  %s %s %s: %s" % (writer, fmt, variant, what))
            unexplained += 1
    print("files in", work)
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
