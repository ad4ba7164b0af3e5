#!/usr/bin/python3
"""Writes the same source pictures with the image writers installed here, decodes each file
with corvandel-convert and compares its pixels with the source (lossless variants) or with
the writer's own read-back (variants the writer quantises).

    writer-matrix.py CONVERTER [WORKDIR]

Prints writer x format: tried/opened/equal and every failure. Exits 0 when every file written
opens and matches, 1 otherwise, and 77 (skipped) when no writer is installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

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


def write_ppm(path, rgb, w=W, h=H):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb)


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
        self.src = os.path.join(work, "src.ppm")
        self.few = os.path.join(work, "few.ppm")
        write_ppm(self.src, source_rgb())
        write_ppm(self.few, few_colours_rgb())

    def ours(self, path):
        out = path + ".ours.ppm"
        r = run([self.converter, path, out])
        if r.returncode != 0 or not os.path.exists(out):
            return None, r.stderr.decode("utf-8", "replace").strip()
        with open(out, "rb") as f:
            return read_ppm(f.read()), ""

    def check(self, writer, fmt, variant, make, reference, tolerance=0):
        """make(path) writes the file; reference(path) gives its expected (w, h, rgb)."""
        key = (writer, fmt)
        counts = self.rows.setdefault(key, [0, 0, 0])
        path = os.path.join(self.work, "%s-%s-%s.%s" % (writer, fmt, variant, fmt))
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
         "psd": [b"8BPS"], "tif": [b"II*\0", b"MM\0*"], "tga": [b""]}


def source(path_of_ppm):
    with open(path_of_ppm, "rb") as f:
        data = read_ppm(f.read())
    return lambda _path: data


def tolerance_of(fmt, variant):
    # JPEG: libjpeg's IDCT and upsampling choices differ by a level or two between builds.
    if fmt == "jpg" or variant == "jpeg":
        return 2
    # 5/6-bit channels and 16-bit samples or palette entries are widened or narrowed with
    # rounding here (v*255/31, v/257 rounded); ImageMagick shifts or truncates: one level apart.
    if variant in ("rgb565", "grey16", "rgb16", "rgb48") or (fmt == "tif" and variant == "pal"):
        return 1
    # Alpha put over white: at 8 bits here, at 16 bits in ImageMagick Q16 before its rounding.
    if variant in ("argb32", "rgba"):
        return 1
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    converter = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="writer-matrix-")
    os.makedirs(work, exist_ok=True)
    m = Matrix(converter, work)
    im = shutil.which("convert-im6.q16") or shutil.which("convert")
    gm = shutil.which("gm")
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
        ]:
            prefix = opts.split()[-1] if opts.endswith(":") else ""
            flags = opts[: len(opts) - len(prefix)] if prefix else opts
            # ImageMagick 6.9 reads its own PSD with alpha back unblended in some pixels and
            # blended in others: that one is compared with the source over white.
            # ImageMagick 6.9 writes TGA rows top row first under a header that declares them
            # bottom-up, and reads its own files back the same wrong way: we follow the header.
            m.check("imagemagick", fmt, variant,
                    lambda p, f=flags, s=src, pre=prefix: sh("%s '%s' %s '%s%s'" % (im, s, f, pre, p)),
                    flipped(back) if fmt == "tga" else source_over_white if (fmt, variant) == ("psd", "rgba") else back,
                    tolerance=tolerance_of(fmt, variant))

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
        ]:
            m.check("graphicsmagick", fmt, variant, lambda p, o=opts, s=src: sh("gm convert '%s' %s '%s'" % (s, o, p)),
                    back, tolerance=tolerance_of(fmt, variant))

    if shutil.which("ppmtobmp"):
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
        ]:
            m.check("netpbm", fmt, variant, lambda p, c=cmd, s=src: sh(c.format(src=s, p=p)), source(src))

    if shutil.which("cjpeg") and shutil.which("djpeg"):
        have_any = True
        for variant, opts in [("q90", "-quality 90"), ("progressive", "-progressive"), ("grey", "-grayscale"),
                              ("optimize", "-optimize"), ("restart", "-restart 1"), ("420", "-sample 2x2"), ("arith", "-arithmetic")]:
            m.check("cjpeg", "jpg", variant, lambda p, o=opts: sh("cjpeg %s '%s' > '%s'" % (o, m.src, p)),
                    ppm_of("djpeg -pnm '{path}'"), tolerance=2)

    try:
        import PIL.Image as Image
        have_any = True
    except ImportError:
        Image = None
    if Image:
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
        ]:
            m.check("pillow", fmt, variant, save, pil_back, tolerance=tolerance_of(fmt, variant))

    if shutil.which("vips"):
        have_any = True
        for fmt, variant, suffix in [("png", "rgb", ""), ("jpg", "q90", "[Q=90]"), ("tif", "lzw", "[compression=lzw]"),
                                     ("tif", "tiled", "[tile,tile-width=16,tile-height=16]"), ("gif", "default", "")]:
            m.check("vips", fmt, variant, lambda p, s=suffix: sh("vips copy '%s' '%s%s'" % (m.src, p, s)),
                    ppm_of("vips copy '{path}' '{path}.vips.ppm' && cat '{path}.vips.ppm'"),
                    tolerance=tolerance_of(fmt, variant))

    if not have_any:
        print("no writer installed: skipped")
        return 77

    print("%-16s %-5s %6s %6s %6s" % ("writer", "fmt", "tried", "opened", "equal"))
    for (writer, fmt), (t, o, e) in sorted(m.rows.items()):
        print("%-16s %-5s %6d %6d %6d" % (writer, fmt, t, o, e))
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
