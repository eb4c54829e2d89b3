// PDFs that other programs write, made here by the tools on the machine (img2pdf, tiff2pdf,
// Ghostscript, qpdf, Pillow through the system Python), read by CPDFParse and written as TIFF:
// each page must come back with its pixels, its resolution along each axis and its orientation,
// or be refused with the reason.

#include "FormatsTestSupport.h"
#include "formats/CPDFParse.h"
#include "formats/PdfImageSamples.h"
#include "imaging/AllocationLimit.h"
#include "platform/StringTable.h"
#include "support/ClaimPdf.h"
#include "support/KvdTestLibrary.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <tiffio.h>
#include <vector>

namespace {

// An absolute path, so this interpreter runs whatever PATH says, whereas gs, qpdf, img2pdf,
// tiff2pdf, cjpeg and the other tools are started by bare name and looked up through PATH. It runs
// both the script that makes the sources and the short inline scripts that damage a PDF or write
// its expected pixels.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Runs a program; its exit code (-1 when it does not start or end), its error output kept.
int RunIn(const QString& program, const QStringList& args, const QString& dir, QByteArray* err = nullptr) {
    // The tools and the script name their files without a folder ("src.pdf", "expected.rgb"), so
    // the working directory is what keeps one case's files apart from another's, also while
    // several cases are made at the same time.
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    // On this path err keeps whatever the caller had in it, since the error output is read only
    // from a process that ended.
    if (!testenv::FinishProcess(p))
        return -1;
    if (err)
        *err = p.readAllStandardError();
    // A crash counts as a failure of its own: the exit code says nothing after one, so it is
    // replaced by -1 and a caller need only compare with 0.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The image sources: a Python script (Pillow) that writes the files a case starts from and
// "expected.rgb", the RGB bytes of every pixel in the image's own row order, as the page must
// hold them.
const char* const kMakeSources = R"PY(
import sys
from PIL import Image, ImageCms
what = sys.argv[1]
W, H = 40, 30

def save_expected(rgb):
    open("expected.rgb", "wb").write(bytes(rgb))

def write_pdf(objs):
    # "src.pdf" of the objects (number: text) with a classic cross-reference table; 1 is the catalog.
    out = b"%PDF-1.4\n"
    offsets = {}
    for n in sorted(objs):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % offsets[n] for n in sorted(objs))
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    open("src.pdf", "wb").write(out)

def cmyk_device(c, m, y, k):
    # CMYK without a profile: each colour is the complement of its ink times that of black.
    return [(255 - c) * (255 - k) // 255, (255 - m) * (255 - k) // 255, (255 - y) * (255 - k) // 255]

if what == "grey100":
    im = Image.new("L", (300, 200))
    im.putdata([(x * 7 + y * 3) % 256 for y in range(200) for x in range(300)])
    im.save("src.png", dpi=(100, 100))
    save_expected([v for p in im.getdata() for v in (p, p, p)])
elif what == "fax":
    im = Image.new("1", (W * 4, H * 2))
    im.putdata([255 if (x // 5 + y // 3) % 2 else 0 for y in range(H * 2) for x in range(W * 4)])
    im.save("src.tif", compression="group4", dpi=(204, 98))
    save_expected([v for p in im.getdata() for v in (p, p, p)])
elif what == "rotated4":
    data = [(x + 2 * y) % 16 for y in range(H) for x in range(W)]
    hexdata = "".join("%x" % v for v in data)
    open("src.ps", "w").write("%%!PS\n<< /PageSize [300 200] >> setpagedevice\n"
        "100 20 translate 90 rotate 60 80 scale\n"
        "%d %d 4 [%d 0 0 -%d 0 %d] <%s> image showpage\n" % (W, H, W, H, H, hexdata))
    save_expected([v * 17 for v in data for _ in range(3)])
elif what == "grey85":
    data = [(x * 5 + y * 11) % 256 for y in range(H) for x in range(W)]
    hexdata = "".join("%02x" % v for v in data)
    open("src.ps", "w").write("%%!PS\n<< /PageSize [40 30] >> setpagedevice\n"
        "40 30 scale %d %d 8 [%d 0 0 -%d 0 %d] <%s> image showpage\n" % (W, H, W, H, H, hexdata))
    save_expected([v for v in data for _ in range(3)])
elif what == "palette":
    im = Image.new("P", (W, H))
    pal = [0, 0, 0, 255, 0, 0, 0, 160, 0, 20, 40, 250, 255, 255, 255]
    im.putpalette(pal + [0] * (768 - len(pal)))
    im.putdata([(x // 4 + y // 3) % 5 for y in range(H) for x in range(W)])
    im.save("src.pdf", resolution=150)
    save_expected([c for p in im.getdata() for c in pal[3 * p:3 * p + 3]])
elif what == "grey16":
    data = [(x * 4099 + y * 771) & 0xFFFF for y in range(H) for x in range(W)]
    im = Image.new("I;16", (W, H))
    im.putdata(data)
    im.save("src.png", dpi=(300, 300))
    save_expected([(v * 255 + 32767) // 65535 for v in data for _ in range(3)])
elif what in ("palette2", "palette4"):
    bits = 2 if what == "palette2" else 4
    n = 1 << bits
    pal = [(i * 53) % 256 for i in range(3 * n)]
    im = Image.new("P", (W, H))
    im.putpalette(pal + [0] * (768 - len(pal)))
    im.putdata([(x // 3 + y) % n for y in range(H) for x in range(W)])
    im.save("src.png", bits=bits, dpi=(200, 200))
    save_expected([c for p in im.getdata() for c in pal[3 * p:3 * p + 3]])
elif what in ("cmyk", "cmykicc"):
    im = Image.new("CMYK", (W, H))
    # Flat patches, so that JPEG keeps their values: white, cyan, magenta, yellow, black, a mix.
    patches = [(0, 0, 0, 0), (255, 0, 0, 0), (0, 255, 0, 0), (0, 0, 255, 0), (0, 0, 0, 255), (120, 60, 20, 40)]
    im.putdata([patches[(x // 8 + (y // 10) * 5) % 6] for y in range(H) for x in range(W)])
    if what == "cmyk":
        im.save("src.pdf", resolution=120)  # DCT with an inverted Decode, no profile
        save_expected([v for p in im.getdata() for v in cmyk_device(*p)])
    else:
        profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc"
        im.save("src.jpg", quality=98, dpi=(120, 120), icc_profile=open(profile, "rb").read())
        srgb = ImageCms.createProfile("sRGB")
        out = ImageCms.profileToProfile(im, profile, srgb, renderingIntent=0, outputMode="RGB")
        save_expected([v for p in out.getdata() for v in p])
elif what == "flatppm":
    # Flat patches of colour (so that the program's own JPEG pages keep them) as a PPM for cjpeg,
    # of a size that fills no whole 16 x 16 block.
    im = Image.new("RGB", (W * 2 + 2, H * 2 + 2))
    colours = [(255, 255, 255), (200, 30, 40), (20, 90, 200), (30, 160, 60), (120, 120, 120)]
    im.putdata([colours[(x // 12 + y // 10) % 5] for y in range(H * 2 + 2) for x in range(W * 2 + 2)])
    im.save("src.ppm")
elif what == "jp2":
    Image.new("RGB", (W, H), (200, 30, 60)).save("src.jp2")
elif what == "tree":
    # Three pages under one /Pages node that holds the images of all of them (legal and
    # common); each page draws its own image with "Do", and inherits the node's resources.
    objs = {}
    images = []
    for i in range(3):
        data = bytes(((x + y + 40 * i) % 256) for y in range(H) for x in range(W))
        images.append(data)
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[2] = b"<< /Type /Pages /Kids [ 3 0 R ] /Count 3 >>"
    objs[3] = (b"<< /Type /Pages /Parent 2 0 R /Kids [ 4 0 R 5 0 R 6 0 R ] /Count 3 /MediaBox [ 0 0 400 300 ]"
               b" /Resources << /XObject << /Im0 7 0 R /Im1 8 0 R /Im2 9 0 R >> >> >>")
    for i in range(3):
        objs[4 + i] = b"<< /Type /Page /Parent 3 0 R /Contents %d 0 R >>" % (10 + i)
        objs[7 + i] = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8"
                       b" /ColorSpace /DeviceGray /Length %d >>\nstream\n" % (W, H, W * H)) + images[i] + b"\nendstream"
        content = b"q %d 0 0 %d 10 10 cm /Im%d Do Q" % (W, H, i)
        objs[10 + i] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    write_pdf(objs)
    save_expected([v for d in images for v in d for _ in range(3)])
elif what == "hybrid":
    # A hybrid file: a classic table for older readers, and a cross-reference stream (its
    # /XRefStm) that alone places the page's resources, held in an object stream.
    import struct
    data = bytes(((x * 3 + y * 5) % 256) for y in range(H) for x in range(W))
    content = b"q 40 0 0 30 0 0 cm /Im1 Do Q"
    inner = b"<< /XObject << /Im1 5 0 R >> >>"
    header = b"7 0 "
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 40 30 ] /Resources 7 0 R /Contents 4 0 R >>",
        4: b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        5: (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8"
            b" /ColorSpace /DeviceGray /Length %d >>\nstream\n" % (W, H, W * H)) + data + b"\nendstream",
        6: b"<< /Type /ObjStm /N 1 /First %d /Length %d >>\nstream\n" % (len(header), len(header + inner))
           + header + inner + b"\nendstream",
    }
    out = b"%PDF-1.5\n"
    offsets = {}
    for n in sorted(objs):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
    stm = len(out)
    rows = struct.pack(">BIH", 0, 0, 65535)
    rows += b"".join(struct.pack(">BIH", 1, offsets[n], 0) for n in range(1, 7))
    rows += struct.pack(">BIH", 2, 6, 0) + struct.pack(">BIH", 1, stm, 0)
    out += b"8 0 obj\n<< /Type /XRef /Size 9 /W [ 1 4 2 ] /Length %d >>\nstream\n" % len(rows) + rows
    out += b"\nendstream\nendobj\n"
    table = len(out)
    out += b"xref\n0 7\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % offsets[n] for n in range(1, 7))
    out += b"trailer\n<< /Size 9 /Root 1 0 R /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (stm, table)
    open("src.pdf", "wb").write(out)
    save_expected([v for v in data for _ in range(3)])
elif what in ("lab", "lab50", "labpalette"):
    # Images in CIE L*a*b*: flat patches of red, green, blue, white, mid grey and brown.
    D50, D65 = (0.9642, 1.0, 0.8249), (0.9505, 1.0, 1.089)
    white = D50 if what != "lab" else D65
    bradford = [[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]]
    bradford_inv = [[0.9869929, -0.1470543, 0.1599627], [0.4323053, 0.5183603, 0.0492912],
                    [-0.0085287, 0.0400428, 0.9684867]]
    mul = lambda m, v: [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]
    def adapt(xyz, source, target):
        # Bradford: XYZ seen under the source white, as seen under the target white.
        s, t = mul(bradford, source), mul(bradford, target)
        cone = mul(bradford, xyz)
        return mul(bradford_inv, [cone[i] * t[i] / s[i] for i in range(3)])
    def lab_to_srgb(L, a, b):
        # L*a*b* relative to the colour space's white point: XYZ under that white, adapted to
        # D65 (Bradford) and into sRGB.
        fy = (L + 16) / 116.0
        fx, fz = fy + a / 500.0, fy - b / 200.0
        finv = lambda t: t ** 3 if t > 6 / 29.0 else 3 * (6 / 29.0) ** 2 * (t - 4 / 29.0)
        xyz = adapt([white[0] * finv(fx), finv(fy), white[2] * finv(fz)], white, D65)
        srgb = [[3.2404542, -1.5371385, -0.4985314], [-0.9692660, 1.8760108, 0.0415560],
                [0.0556434, -0.2040259, 1.0572252]]
        out = []
        for c in mul(srgb, xyz):
            c = min(max(c, 0.0), 1.0)
            c = 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
            out.append(int(round(c * 255)))
        return out
    def srgb_to_lab(rgb):
        # The way back: sRGB to XYZ under D65, adapted to the white point, to L*a*b*.
        lin = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in (v / 255.0 for v in rgb)]
        xyz = [[0.4124564, 0.3575761, 0.1804375], [0.2126729, 0.7151522, 0.0721750],
               [0.0193339, 0.1191920, 0.9503041]]
        X, Y, Z = adapt(mul(xyz, lin), D65, white)
        f = lambda t: t ** (1 / 3.0) if t > (6 / 29.0) ** 3 else t / (3 * (6 / 29.0) ** 2) + 4 / 29.0
        fx, fy, fz = f(X / white[0]), f(Y), f(Z / white[2])
        return (116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz))
    patches = [srgb_to_lab(c) for c in
               [(255, 0, 0), (0, 128, 0), (0, 0, 255), (255, 255, 255), (128, 128, 128), (150, 90, 40)]]
    index = [(x // 8 + (y // 10) * 5) % 6 for y in range(H) for x in range(W)]
    if what != "labpalette":
        # 8-bit samples over a* and b* from -128 to 127, the white point D65 or D50.
        space = b"[ /Lab << /WhitePoint [ %g %g %g ] /Range [ -128 127 -128 127 ] >> ]" % white
        samples = [(round(L * 2.55), round(a) + 128, round(b) + 128) for (L, a, b) in patches]
        values = [(s[0] / 2.55, s[1] - 128.0, s[2] - 128.0) for s in samples]
        data = bytes(v for i in index for v in samples[i])
        bpc = 8
    else:
        # 4-bit indexes into a palette of L*a*b* entries (bytes over the default range of a* and
        # b*, -100 to 100), a D50 white point.
        entries = [(round(L * 2.55), round((a + 100) * 1.275), round((b + 100) * 1.275)) for (L, a, b) in patches]
        entries = [(l, a, max(b, 0)) for (l, a, b) in entries]
        values = [(l / 2.55, a / 1.275 - 100, b / 1.275 - 100) for (l, a, b) in entries]
        space = b"[ /Indexed [ /Lab << /WhitePoint [ 0.9642 1 0.8249 ] >> ] 5 <%s> ]" % bytes(
            v for e in entries for v in e).hex().encode()
        data = bytes((index[y * W + x] << 4 | index[y * W + x + 1]) for y in range(H) for x in range(0, W, 2))
        bpc = 4
    rgb = [lab_to_srgb(*v) for v in values]
    # A red patch is red: the expected colours are what sRGB holds for these colours.
    assert max(abs(c - e) for c, e in zip(rgb[0], (255, 0, 0))) <= 4, rgb[0]
    assert max(abs(c - 255) for c in rgb[3]) <= 1, rgb[3]
    content = b"q %d 0 0 %d 0 0 cm /Im1 Do Q" % (W, H)
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 %d %d ] /Resources << /XObject << /Im1 5 0 R >> >>"
           b" /Contents 4 0 R >>" % (W, H),
        4: b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        5: (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent %d /ColorSpace %s"
            b" /Length %d >>\nstream\n" % (W, H, bpc, space, len(data))) + data + b"\nendstream",
    }
    write_pdf(objs)
    save_expected([v for i in index for v in rgb[i]])
elif what == "progressive":
    # A progressive JPEG of flat patches (so that the program's own JPEG pages keep them).
    im = Image.new("RGB", (W * 2, H * 2))
    colours = [(255, 255, 255), (200, 30, 40), (20, 90, 200), (30, 160, 60)]
    im.putdata([colours[(x // 16 + y // 15) % 4] for y in range(H * 2) for x in range(W * 2)])
    im.save("src.jpg", quality=98, progressive=True, dpi=(150, 150))
    decoded = Image.open("src.jpg").convert("RGB")
    assert decoded.info.get("progressive") or decoded.info.get("progression")
    save_expected([v for p in decoded.getdata() for v in p])
elif what == "rgba":
    # An RGBA picture: img2pdf keeps its transparency as a soft mask. On white, as viewers show it.
    im = Image.new("RGBA", (W, H))
    colours = [(200, 30, 40), (20, 90, 200), (0, 0, 0)]
    im.putdata([colours[(x // 10) % 3] + (min(255, y * 9),) for y in range(H) for x in range(W)])
    im.save("src.png", dpi=(100, 100))
    save_expected([(c * a + 255 * (255 - a) + 127) // 255 for (r, g, b, a) in im.getdata() for c in (r, g, b)])
elif what == "paletteicc":
    # A palette TIFF with an ICC profile: tiff2pdf writes its image under an ICC-based space of
    # one component whose alternate is the indexed space of the palette.
    im = Image.new("P", (W, H))
    pal = [0, 0, 0, 255, 0, 0, 0, 160, 0, 20, 40, 250, 255, 255, 255]
    im.putpalette(pal + [0] * (768 - len(pal)))
    im.putdata([(x // 4 + y // 3) % 5 for y in range(H) for x in range(W)])
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    im.save("src.tif", icc_profile=profile, dpi=(150, 150))
    save_expected([c for p in im.getdata() for c in pal[3 * p:3 * p + 3]])
elif what.startswith("smask"):
    # An RGB image of 60 x 40 whose soft mask has another size ("smask<w>x<h>"), on a page of
    # 60 x 40 points. The opacity is set in regions of 15 x 10 image pixels (0, 128, 255, 64 in
    # turn) that fall on whole mask samples at either size.
    import zlib
    mw, mh = map(int, what[5:].split("x"))
    def opacity(x, y):
        return [0, 128, 255, 64][(x // 15 + y // 10) % 4]
    rgb = bytes(v for y in range(40) for x in range(60) for v in ((x * 4) % 256, (y * 6) % 256, 200 - x - y))
    mask = bytes(opacity(mx * 60 // mw, my * 40 // mh) for my in range(mh) for mx in range(mw))
    content = b"q 60 0 0 40 0 0 cm /Im0 Do Q"
    image, alpha = zlib.compress(rgb), zlib.compress(mask)
    write_pdf({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 40] /Resources << /XObject << /Im0 5 0 R >> >> "
           b"/Contents 4 0 R >>",
        4: b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        5: b"<< /Type /XObject /Subtype /Image /Width 60 /Height 40 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
           b"/SMask 6 0 R /Filter /FlateDecode /Length %d >>\nstream\n" % len(image) + image + b"\nendstream",
        6: b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8 "
           b"/Filter /FlateDecode /Length %d >>\nstream\n" % (mw, mh, len(alpha)) + alpha + b"\nendstream",
    })
elif what == "text":
    open("src.ps", "w").write("%!PS\n/Helvetica findfont 12 scalefont setfont 10 10 moveto (Total) show showpage\n")
)PY";

// A page of a TIFF file as RGB bytes in its stored row order, with its resolution and
// orientation; libtiff decodes it (JPEG YCbCr pages as RGB).
struct StoredPage {
    int width = 0, height = 0;
    // The numbers as the file's resolution tags hold them. The resolution unit is not read, so
    // they are dots per inch only for a page that stores its resolution per inch. They stay 0 when
    // the page has no such tag.
    float xdpi = 0, ydpi = 0;
    // 1 is TIFF's own default, first row at the top and first column at the left. The pixels in
    // rgb are not turned by it, so a turned page keeps its stored width and height.
    uint16_t orientation = 1;
    // Three bytes for each pixel, rows one after another without padding: pixel (x, y) starts at
    // (y * width + x) * 3. This is the layout of expected.rgb too, so the two can be compared byte
    // by byte.
    std::vector<uint8_t> rgb;
};

// Reads the page by scanlines and brings each to 8-bit RGB in one of three ways: 8-bit RGB samples
// are copied, palette indexes are looked up, and grey or bilevel samples are stretched to 0..255.
// It returns false when the file does not open, the page is not there, a palette page lacks its
// colour map or a row does not decode. After a false result out may be partly filled, so callers
// assert on the result before they look at it.
bool ReadStored(const QString& path, int index, StoredPage& out) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    bool ok = TIFFSetDirectory(tif, tdir_t(index)) != 0;
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = 0, compression = 1;
    // Width and height have no default in libtiff and stay 0 when missing, which gives an empty
    // page. The calls with "Defaulted" fill in the standard's value for a tag the page leaves out,
    // for example 1 bit and 1 sample per pixel.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &out.xdpi);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &out.ydpi);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &out.orientation);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // The three arrays belong to libtiff and hold the map of the current page. They are used only
    // before TIFFClose and never freed here. A palette page without a map turns ok false, so the
    // loop below does not reach the null pointers.
    if (photometric == PHOTOMETRIC_PALETTE)
        ok = ok && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue);
    // This must come before TIFFScanlineSize below: it makes libtiff hand out upsampled, converted
    // RGB rows, and the length of a row changes with it. The local photometric value is changed as
    // well, so that the loop takes the RGB branch for these pages.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    out.width = int(w);
    out.height = int(h);
    // The product is formed in size_t from the first factor on, so it does not wrap at 32 bits for
    // a large page. The buffer starts black and is filled row by row.
    out.rgb.assign(size_t(w) * h * 3, 0);
    // With ok false the row buffer is empty, and the loop's own test of ok keeps it from being
    // read.
    std::vector<uint8_t> row(ok ? size_t(TIFFScanlineSize(tif)) : 0);
    for (uint32_t y = 0; ok && y < h; ++y) {
        ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
        for (uint32_t x = 0; ok && x < w; ++x) {
            uint8_t* o = &out.rgb[(size_t(y) * w + x) * 3];
            // Samples after the third, such as an alpha channel, are stepped over by spp and
            // dropped. The three colours are taken as lying next to each other within one row.
            if (photometric == PHOTOMETRIC_RGB && bps == 8 && spp >= 3) {
                std::copy(&row[size_t(x) * spp], &row[size_t(x) * spp] + 3, o);
                continue;
            }
            // Takes one sample of 1, 2 or 4 bits out of its byte, the leftmost pixel in the
            // highest bits. With 4 bits and x = 3: byte 3 * 4 / 8 = 1, shift 8 - 4 - 12 % 8 = 0,
            // mask 15, so the low half of byte 1. With 1 bit and x = 10: byte 1, shift 8 - 1 - 2 =
            // 5. This branch reads one sample for each pixel.
            unsigned v =
                bps == 8 ? row[x] : (row[x * bps / 8] >> (8 - bps - (x * bps) % 8)) & ((1u << bps) - 1);
            if (photometric == PHOTOMETRIC_PALETTE) {
                // A TIFF colour map holds 16-bit values, and the upper byte is the 8-bit colour:
                // 65535 gives 255.
                o[0] = uint8_t(red[v] >> 8);
                o[1] = uint8_t(green[v] >> 8);
                o[2] = uint8_t(blue[v] >> 8);
                continue;
            }
            // Stretches the sample to the full range: a 1-bit 1 becomes 255 and a 4-bit 9 becomes
            // 9 * 255 / 15 = 153. That equals the v * 17 with which the script writes the expected
            // bytes of its 4-bit image.
            v = v * 255 / ((1u << bps) - 1);
            // The inversion has to follow the stretching, because it is done on the scale of 0 to
            // 255: a fax page's 0 bit is first 0 and then 255, white.
            if (photometric == PHOTOMETRIC_MINISWHITE)
                v = 255 - v;
            o[0] = o[1] = o[2] = uint8_t(v);
        }
    }
    // Reached after a failed row as well, since errors only clear ok and end the loops. The colour
    // map pointers are no longer valid from here on.
    TIFFClose(tif);
    return ok;
}

// Makes a case's files in dir: the sources, then the tools' commands in order.
// kMakeSources as a file, written once.
QString SourceScript() {
    // A function's static is set up once even when several threads call it at the same time, so
    // the script is written a single time and each later call only returns its path.
    static const QString script = [] {
        const QString path = testenv::NewFolder(QStringLiteral("script")) + QStringLiteral("/make.py");
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(kMakeSources);
        // The path is returned even when the file could not be opened. Python then ends with an
        // error for the missing script, and MakeCaseFiles reports that as the case's failure.
        return path;
    }();
    return script;
}

// Makes a case's files in its folder: the sources, then its commands in order. What failed, or an
// empty text.
std::string MakeCaseFiles(const char* source, const std::vector<QStringList>& commands, const QString& dir) {
    // The failure goes back as text and is not asserted here, because the maker threads of the
    // first test call this too. The test's own thread asserts on the text later, where the trace
    // names the case. The first step that fails ends the work, as each command needs the files of
    // those before it.
    QByteArray err;
    if (RunIn(kPython, {SourceScript(), QString::fromLatin1(source)}, dir, &err) != 0)
        return "make.py " + std::string(source) + ": " + err.toStdString();
    // Element 0 is the program and the rest are its arguments. No shell stands between, so
    // arguments need no quoting, and a pipe or wildcard in them would have no effect.
    for (const QStringList& command : commands)
        if (RunIn(command[0], command.mid(1), dir, &err) != 0)
            return command.join(u' ').toStdString() + ": " + err.toStdString();
    return {};
}

void MakeCase(const char* source, const std::vector<QStringList>& commands, const QString& dir) {
    // A failed ASSERT leaves only this function, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with files that were not made.
    ASSERT_EQ(MakeCaseFiles(source, commands, dir), std::string());
}

struct ReadCase {
    const char* name;
    const char* source;                // what kMakeSources writes
    std::vector<QStringList> commands; // run in order in the case's folder ("python" runs kPython)
    // expected.rgb holds the pixels of this many pages one after another, each of width * height *
    // 3 bytes.
    int pages;
    int width, height; // of each image, as stored
    // Along the stored rows and columns, not along the page as it is seen: for an image drawn
    // turned, xdpi is the resolution along its own rows.
    double xdpi, ydpi;
    int orientation;
    // 0 asks for the exact pixels and suits the cases without loss. The larger values leave room
    // for JPEG, for rounding in colour conversion and for blending with white.
    int tolerance; // largest difference of a colour value
};

} // namespace

// Pages of other programs read right: pixels, resolution along each axis (±1 %) and orientation.
TEST(ForeignFilesPdf, PagesOfOtherProgramsComeBackAsTheyWereDrawn) {
    // These settings keep Ghostscript from changing the samples: Flate is used in place of a
    // filter picked by itself, which could be JPEG, and nothing is reduced in resolution. Only so
    // can its cases ask for a tolerance of 0. The inline size of 0 makes even a small image an
    // object of its own and not data inside the page's content.
    const QString gsImages = QStringLiteral("-dAutoFilterGrayImages=false -dGrayImageFilter=/FlateEncode "
                                            "-dDownsampleGrayImages=false -dMaxInlineImageSize=0");
    auto gs = [&](const QString& extra) {
        QStringList args = {QStringLiteral("gs"),        QStringLiteral("-q"),
                            QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                            QStringLiteral("-dSAFER"),   QStringLiteral("-sDEVICE=pdfwrite")};
        args += gsImages.split(u' ');
        // Splitting an empty text gives a list with one empty element, which would reach gs as an
        // empty argument, so the step is left out when there is nothing to add.
        if (!extra.isEmpty())
            args += extra.split(u' ');
        args += {QStringLiteral("-sOutputFile=src.pdf"), QStringLiteral("src.ps")};
        return args;
    };
    // The result goes to os.pdf, not back to src.pdf. The loop below reads os.pdf whenever it
    // exists, so adding this command to a case is enough to make the repacked file the one under
    // test.
    const QStringList objectStreams = {QStringLiteral("qpdf"), QStringLiteral("--object-streams=generate"),
                                       QStringLiteral("src.pdf"), QStringLiteral("os.pdf")};
    const QStringList linearized = {QStringLiteral("qpdf"), QStringLiteral("--linearize"),
                                    QStringLiteral("--object-streams=generate"), QStringLiteral("src.pdf"),
                                    QStringLiteral("os.pdf")};
    // Damage to a file with object streams: the cross-reference stream and what follows it cut
    // off, or a startxref that points at no cross-reference section.
    const QStringList cutXrefStream = {kPython, QStringLiteral("-c"), QStringLiteral(R"PY(
import re
d = open("os.pdf", "rb").read()
x = d.rfind(b"/Type /XRef")
assert x > 0
head = [m.start() for m in re.finditer(rb"\d+ 0 obj", d[:x])][-1]
open("os.pdf", "wb").write(d[:head])
)PY")};
    // Offset 1 lies inside the "%PDF-" header, so a reader that follows it finds no
    // cross-reference data. What stood before the last startxref stays as it was, the
    // cross-reference stream included. The assert makes the command fail if the word is not found,
    // so that an undamaged file cannot pass for a damaged one.
    const QStringList breakStartxref = {kPython, QStringLiteral("-c"), QStringLiteral(R"PY(
d = open("os.pdf", "rb").read()
s = d.rfind(b"startxref")
assert s > 0
open("os.pdf", "wb").write(d[:s] + b"startxref\n1\n%%EOF\n")
)PY")};
    // The pixels the reference decoder (djpeg) gives of a JPEG file, as expected.rgb.
    auto expectDjpeg = [](const QString& jpeg) {
        // The "flatppm" source writes no expected.rgb, so in its cases this command is what
        // supplies it, and it must stand after the command that makes the JPEG it names.
        // Converting to RGB repeats a grey value three times, as ReadStored does for a grey page.
        return QStringList{kPython, QStringLiteral("-c"),
                           QStringLiteral("import io, subprocess\n"
                                          "from PIL import Image\n"
                                          "d = subprocess.run(['djpeg', '-pnm', '%1'], check=True, "
                                          "capture_output=True).stdout\n"
                                          "open('expected.rgb', 'wb').write(Image.open(io.BytesIO(d))"
                                          ".convert('RGB').tobytes())\n")
                               .arg(jpeg)};
    };
    // Turns the script's src.ppm into src.jpg. The sampling options of a case come first and the
    // input file last. The picture is 82 x 62 pixels, which is no multiple of 16 either way, so
    // the blocks at the right and lower edges are only partly filled.
    auto cjpeg = [](const QStringList& options) {
        return QStringList{QStringLiteral("cjpeg")} + options +
               QStringList{QStringLiteral("-quality"), QStringLiteral("95"), QStringLiteral("-outfile"),
                           QStringLiteral("src.jpg"), QStringLiteral("src.ppm")};
    };
    // Without a page size in extra, the image is drawn at the size that its own resolution gives.
    // The JPEG files made by cjpeg name none, and the 96 in their rows below is the value img2pdf
    // falls back on.
    auto img2pdf = [](const QString& in, const QStringList& extra = {}) {
        return QStringList{QStringLiteral("img2pdf"), in, QStringLiteral("-o"), QStringLiteral("src.pdf")} +
               extra;
    };
    const QStringList tiff2pdf = {QStringLiteral("tiff2pdf"), QStringLiteral("-o"), QStringLiteral("src.pdf"),
                                  QStringLiteral("src.tif")};
    // An image of 300 x 200 pixels at 100 ppi is 216 x 144 points, which fits on A4, so "shrink"
    // leaves it at that size. A reader that uses the drawn size gets 300 * 72 / 216 = 100, while
    // one that took the page's width of about 595 points would get about 36.
    const QStringList a4 = {QStringLiteral("--pagesize"), QStringLiteral("A4"), QStringLiteral("--fit"),
                            QStringLiteral("shrink")};
    // The expected numbers follow from how each source is drawn. For the turned image the script
    // sets "90 rotate 60 80 scale": 40 pixels over 60 points are 40 * 72 / 60 = 48 dpi along a
    // row, and 30 rows over 80 points are 27 dpi. Its rows run upwards and the first one is at the
    // left, which is orientation 8. The images of the "tree" source cover 40 x 30 points with 40 x
    // 30 pixels, hence 72 dpi.
    const std::vector<ReadCase> cases = {
        // The resolution is the image's pixels over the size it is drawn at, not the page's.
        {"img2pdf, 100 ppi image on an A4 page",
         "grey100",
         {img2pdf("src.png", a4)},
         1,
         300,
         200,
         100,
         100,
         1,
         0},
        {"tiff2pdf, 204 x 98 fax", "fax", {tiff2pdf}, 1, 160, 60, 204, 98, 1, 0},
        {"img2pdf, 204 x 98 fax", "fax", {img2pdf("src.tif")}, 1, 160, 60, 204, 98, 1, 0},
        // An image drawn turned a quarter: its rows run up the page. 4-bit grey samples.
        {"Ghostscript, turned 4-bit image", "rotated4", {gs(QString())}, 1, 40, 30, 48, 27, 8, 0},
        // Text encodings in front of the image data.
        {"Pillow, palette under ASCIIHex", "palette", {}, 1, 40, 30, 150, 150, 1, 0},
        {"Ghostscript, grey under ASCII85",
         "grey85",
         {gs(QStringLiteral("-dASCII85EncodePages=true"))},
         1,
         40,
         30,
         72,
         72,
         1,
         0},
        // Depths and colour spaces no TIFF page holds as they are.
        {"img2pdf, 16-bit grey", "grey16", {img2pdf("src.png")}, 1, 40, 30, 300, 300, 1, 0},
        {"img2pdf, 2-bit palette", "palette2", {img2pdf("src.png")}, 1, 40, 30, 200, 200, 1, 0},
        {"img2pdf, 4-bit palette", "palette4", {img2pdf("src.png")}, 1, 40, 30, 200, 200, 1, 0},
        {"Pillow, CMYK JPEG", "cmyk", {}, 1, 40, 30, 120, 120, 1, 12},
        {"img2pdf, CMYK JPEG with its ICC profile",
         "cmykicc",
         {img2pdf("src.jpg")},
         1,
         40,
         30,
         120,
         120,
         1,
         12},
        // Cross-reference streams and object streams (PDF 1.5), linearized too.
        {"qpdf object streams of tiff2pdf", "fax", {tiff2pdf, objectStreams}, 1, 160, 60, 204, 98, 1, 0},
        {"qpdf linearized object streams of img2pdf",
         "grey100",
         {img2pdf("src.png", a4), linearized},
         1,
         300,
         200,
         100,
         100,
         1,
         0},
        // Images held by an intermediate /Pages node's resources for all of its pages.
        {"shared resources on a /Pages node", "tree", {}, 3, 40, 30, 72, 72, 1, 0},
        {"shared resources, object streams", "tree", {objectStreams}, 3, 40, 30, 72, 72, 1, 0},
        {"hybrid file, resources only in its cross-reference stream", "hybrid", {}, 1, 40, 30, 72, 72, 1, 0},
        // Damaged files with object streams: their objects are found in the file's text and in
        // its object streams, the catalog through a surviving cross-reference stream dictionary
        // or among the objects.
        {"object streams, cross-reference stream cut off",
         "fax",
         {tiff2pdf, objectStreams, cutXrefStream},
         1,
         160,
         60,
         204,
         98,
         1,
         0},
        {"object streams, startxref broken",
         "grey100",
         {img2pdf("src.png", a4), objectStreams, breakStartxref},
         1,
         300,
         200,
         100,
         100,
         1,
         0},
        {"shared resources in object streams, cross-reference stream cut off",
         "tree",
         {objectStreams, cutXrefStream},
         3,
         40,
         30,
         72,
         72,
         1,
         0},
        // L*a*b* images become sRGB (within 3 of the colours computed here).
        {"L*a*b* image, 8-bit, D65 white point", "lab", {}, 1, 40, 30, 72, 72, 1, 3},
        {"palette of L*a*b* colours, 4-bit", "labpalette", {}, 1, 40, 30, 72, 72, 1, 3},
        {"L*a*b* image, 8-bit, D50 white point", "lab50", {}, 1, 40, 30, 72, 72, 1, 3},
        // A progressive JPEG (libtiff warns that a TIFF page may not hold one): its page is the
        // program's own JPEG page of the image.
        {"img2pdf, progressive JPEG", "progressive", {img2pdf("src.jpg")}, 1, 80, 60, 150, 150, 1, 16},
        {"tiff2pdf, palette page with an ICC profile", "paletteicc", {tiff2pdf}, 1, 40, 30, 150, 150, 1, 0},
        {"img2pdf, RGBA picture (soft mask)", "rgba", {img2pdf("src.png")}, 1, 40, 30, 100, 100, 1, 1},
        // One-component JPEG data whose sampling factors are not 1 x 1 (they do not change its
        // samples), and a colour one sampled Y 1 x 1, Cb 2 x 2, Cr 1 x 1: the pixels djpeg gives.
        {"cjpeg, grey sampled 2 x 2",
         "flatppm",
         {cjpeg({QStringLiteral("-grayscale"), QStringLiteral("-sample"), QStringLiteral("2x2")}),
          img2pdf(QStringLiteral("src.jpg")), expectDjpeg(QStringLiteral("src.jpg"))},
         1,
         82,
         62,
         96,
         96,
         1,
         16},
        {"cjpeg, grey sampled 4 x 1",
         "flatppm",
         {cjpeg({QStringLiteral("-grayscale"), QStringLiteral("-sample"), QStringLiteral("4x1")}),
          img2pdf(QStringLiteral("src.jpg")), expectDjpeg(QStringLiteral("src.jpg"))},
         1,
         82,
         62,
         96,
         96,
         1,
         16},
        {"cjpeg, colour sampled Y 1 x 1, Cb 2 x 2, Cr 1 x 1",
         "flatppm",
         {cjpeg({QStringLiteral("-sample"), QStringLiteral("1x1,2x2,1x1")}),
          img2pdf(QStringLiteral("src.jpg")), expectDjpeg(QStringLiteral("src.jpg"))},
         1,
         82,
         62,
         96,
         96,
         1,
         16},
        // Ghostscript's grey conversion writes its JPEG images sampled 2 x 2 on their one component.
        {"Ghostscript, grey conversion of a colour JPEG page",
         "flatppm",
         {cjpeg({}),
          {QStringLiteral("img2pdf"), QStringLiteral("src.jpg"), QStringLiteral("-o"),
           QStringLiteral("colour.pdf")},
          {QStringLiteral("gs"), QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
           QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
           QStringLiteral("-sColorConversionStrategy=Gray"), QStringLiteral("-sOutputFile=src.pdf"),
           QStringLiteral("colour.pdf")},
          {QStringLiteral("pdfimages"), QStringLiteral("-j"), QStringLiteral("src.pdf"),
           QStringLiteral("img")},
          expectDjpeg(QStringLiteral("img-000.jpg"))},
         1,
         82,
         62,
         96,
         96,
         1,
         16},
        {"qpdf, PDF 2.0 of img2pdf",
         "grey100",
         {img2pdf("src.png", a4),
          {QStringLiteral("qpdf"), QStringLiteral("--force-version=2.0"), QStringLiteral("src.pdf"),
           QStringLiteral("os.pdf")}},
         1,
         300,
         200,
         100,
         100,
         1,
         0},
    };
    // The cases' files are made side by side, four cases at a time, each case's commands in order.
    std::vector<QString> dirs;
    // The folders are made here, on the test's own thread and before the makers start, so that
    // these only read dirs. Entry i of cases, dirs and made belong together.
    for (size_t i = 0; i < cases.size(); ++i)
        dirs.push_back(testenv::NewFolder(QStringLiteral("case")));
    // Given its full size beforehand: each thread then writes only the elements of the indexes it
    // took, nothing is moved, and no lock is needed.
    std::vector<std::string> made(cases.size());
    // Writes the script before a thread needs it. The result is not used here; the makers get the
    // same path from their own calls.
    SourceScript();
    {
        // The counter hands out the work: next++ gives each index to exactly one thread. The four
        // threads share out 0 to 3 in some order, the first to finish takes 4, and a thread that
        // gets an index at or past the end stops.
        std::atomic<size_t> next{0};
        std::vector<std::thread> makers;
        for (int t = 0; t < 4; ++t)
            makers.emplace_back([&] {
                for (size_t i = next++; i < cases.size(); i = next++)
                    made[i] = MakeCaseFiles(cases[i].source, cases[i].commands, dirs[i]);
            });
        // The threads hold references to made, dirs, cases and next, so they have to end before
        // this block does. Joining also makes what they wrote into made visible to the loop below.
        for (std::thread& t : makers)
            t.join();
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const ReadCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString& dir = dirs[i];
        // A case whose files could not be made ends the whole test, with the failed command and
        // its error output as the message. A tool that is not installed shows up here.
        ASSERT_EQ(made[i], std::string());
        // Commands that repack or damage a file write os.pdf, and in those cases src.pdf is only
        // the step before it.
        const QString pdf =
            dir + (QFileInfo::exists(dir + QStringLiteral("/os.pdf")) ? QStringLiteral("/os.pdf")
                                                                      : QStringLiteral("/src.pdf"));
        const QByteArray expected = testenv::ReadFileBytes(dir + QStringLiteral("/expected.rgb"));
        // For the "tree" cases this is 3 * 40 * 30 * 3 = 10800 bytes. The check must be fatal,
        // because the slices taken further down use the same numbers to step through expected and
        // would run past the end of a shorter file.
        ASSERT_EQ(expected.size(), c.pages * c.width * c.height * 3);
        // Both ways of opening must give the same file: the number of pages expected below does
        // not depend on the flag, so "tree" has to yield 3 pages in the second pass too. That pass
        // writes over the out.tif of the first.
        for (bool firstPageOnly : {false, true}) {
            SCOPED_TRACE(firstPageOnly ? "first page only" : "every page");
            CPDFParse parser(pdf, firstPageOnly);
            ASSERT_EQ(parser.IsValid(), 1) << CPDFParse::ErrorText(parser.ErrorCode()).toStdString();
            const QString tif = dir + QStringLiteral("/out.tif");
            ASSERT_EQ(parser.SaveAsTIFF(tif), 1) << CPDFParse::ErrorText(parser.ErrorCode()).toStdString();
            // This is the name under which the reader writes a page's red layer, as the test of
            // several images shows. None of these sources has one, and neither a palette nor a
            // soft mask may be taken for it.
            EXPECT_FALSE(QFileInfo::exists(tif + QStringLiteral(".br.tif")));
            ASSERT_EQ(fixtures::TiffPageCount(tif), c.pages);
            for (int p = 0; p < c.pages; ++p) {
                StoredPage page;
                ASSERT_TRUE(ReadStored(tif, p, page));
                ASSERT_EQ(page.width, c.width);
                ASSERT_EQ(page.height, c.height);
                // One percent of the expected value: 204 may be off by 2.04, 98 by 0.98 and 27 by
                // 0.27. A swap of the axes in the fax or the turned case is far outside that.
                EXPECT_NEAR(page.xdpi, c.xdpi, c.xdpi / 100);
                EXPECT_NEAR(page.ydpi, c.ydpi, c.ydpi / 100);
                EXPECT_EQ(page.orientation, c.orientation);
                // Width and height were asserted just above, so this is also the size of one page
                // in expected. In the "tree" cases it is 3600, and page 1 is compared with bytes
                // 3600 to 7199.
                const size_t size = page.rgb.size();
                const std::vector<uint8_t> want(expected.begin() + qsizetype(size_t(p) * size),
                                                expected.begin() + qsizetype(size_t(p + 1) * size));
                EXPECT_LE(fmt_test::MaxDiff(page.rgb, want), c.tolerance) << "page " << p;
            }
        }
    }
}

// A soft mask larger or smaller than its image covers the image all the same: the page is what
// poppler draws, the image over white by the mask scaled to it. Compared away from the edges of
// the opacity regions, where any way of scaling gives the same opacity.
TEST(ForeignFilesPdf, SoftMasksOfAnotherSizeAreFittedToTheirImage) {
    // The mask sizes are chosen so that a region of 15 x 10 image pixels covers whole mask
    // samples: 30 x 20 of them at 120 x 80, 5 x 5 at 20 x 20, and 60 x 2 at 240 x 8. The last one
    // is enlarged in one direction and reduced in the other.
    const struct {
        const char* name;
        int maskWidth, maskHeight;
    } cases[] = {{"twice the image", 120, 80}, {"a third and a half", 20, 20}, {"wider, lower", 240, 8}};
    // The same rule as opacity() in the script's "smask" branch, and the two must be changed
    // together. For x = 32 and y = 12: 32 / 15 = 2, 12 / 10 = 1, the sum 3 picks 64.
    const auto opacity = [](int x, int y) {
        return std::array<int, 4>{0, 128, 255, 64}[size_t((x / 15 + y / 10) % 4)];
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = testenv::NewFolder(QStringLiteral("smask"));
        // The script reads the mask's size out of this name, so "smask120x80" has to keep its
        // form: the word, the width, an x and the height.
        const std::string source = "smask" + std::to_string(c.maskWidth) + "x" + std::to_string(c.maskHeight);
        ASSERT_NO_FATAL_FAILURE(MakeCase(source.c_str(), {}, dir));
        const QString pdf = dir + QStringLiteral("/src.pdf");
        int rw = 0, rh = 0;
        std::vector<uint8_t> drawn;
        // At 72 dpi the page of 60 x 40 points is drawn with one pixel for each image pixel, so
        // that the drawn page and the written one can be compared at the same index without any
        // scaling.
        ASSERT_TRUE(fmt_test::RenderPage(pdf, 1, 72, &rw, &rh, &drawn));
        ASSERT_EQ(rw, 60);
        ASSERT_EQ(rh, 40);
        CPDFParse parser(pdf, false);
        ASSERT_EQ(parser.IsValid(), 1);
        const QString tif = dir + QStringLiteral("/out.tif");
        ASSERT_EQ(parser.SaveAsTIFF(tif), 1) << CPDFParse::ErrorText(parser.ErrorCode()).toStdString();
        StoredPage page;
        ASSERT_TRUE(ReadStored(tif, 0, page));
        ASSERT_EQ(page.width, 60);
        ASSERT_EQ(page.height, 40);
        int compared = 0, seeThrough = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                // A pixel counts only if all pixels up to 3 away have its opacity. Clamping lets
                // the picture's outer border count, as nothing different lies beyond it. Of the
                // columns 12, 9, 9 and 12 remain in the four regions, of the rows 7, 4, 4 and 7,
                // so 42 * 22 = 924 pixels are compared.
                bool inside = true;
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx)
                        inside = inside && opacity(std::clamp(x + dx, 0, 59), std::clamp(y + dy, 0, 39)) ==
                                               opacity(x, y);
                if (!inside)
                    continue;
                ++compared;
                seeThrough += opacity(x, y) < 255 ? 1 : 0;
                const size_t at = (size_t(y) * 60 + size_t(x)) * 3;
                for (size_t k = 0; k < 3; ++k)
                    ASSERT_NEAR(page.rgb[at + k], drawn[at + k], 2)
                        << "x " << x << " y " << y << " channel " << k;
            }
        // These floors keep the test from passing on an empty comparison. The regions give 924
        // compared pixels, of which 693 have an opacity below 255; the second count matters
        // because a reader that ignored the mask would still be right on the opaque ones.
        EXPECT_GT(compared, 400);
        EXPECT_GT(seeThrough, 300);
    }
}

// L*a*b* values name colours as seen under the colour space's white point: the same values under
// D65 and D50 are different colours, each what the CIE formulas give (XYZ under the white point,
// adapted to sRGB's D65 by Bradford's transform), within 3 levels.
TEST(ForeignFilesPdf, LabColoursAreSeenUnderTheirWhitePoint) {
    struct Case {
        const char* name;
        double white[3];
        // The first row shows the scale: sample 82 is L* 82 / 2.55 = 32.2, 207 is a* 207 - 128 =
        // 79 and 20 is b* 20 - 128 = -108. Under D65 that is close to sRGB's own blue, so {0, 1,
        // 255} is expected, while the same three samples under D50 give {89, 0, 255}.
        uint8_t samples[3]; // L* 0..100 and a*, b* -128..127 as 8-bit samples
        int rgb[3];
    };
    const Case cases[] = {
        {"saturated blue, D65", {0.9505, 1.0, 1.089}, {82, 207, 20}, {0, 1, 255}},
        {"saturated blue, D50", {0.9642, 1.0, 0.8249}, {82, 207, 20}, {89, 0, 255}},
        {"olive, D65", {0.9505, 1.0, 1.089}, {150, 100, 180}, {119, 153, 41}},
        {"olive, D50", {0.9642, 1.0, 0.8249}, {150, 100, 180}, {112, 154, 37}},
        {"white, D65", {0.9505, 1.0, 1.089}, {255, 128, 128}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The conversion is called directly with a layout of one pixel, so no PDF, filter or TIFF
        // page has a part in the result. Fields that are not set here keep the defaults of
        // PdfSampleLayout.
        PdfSampleLayout layout;
        layout.width = layout.height = 1;
        layout.components = 3;
        layout.lab = true;
        std::copy(c.white, c.white + 3, layout.labWhite);
        // Lowest and highest a*, then lowest and highest b*, in the order of a PDF /Range entry.
        // With these limits a sample of 128 stands for 0, which is why the white row has 128 for
        // both.
        const double range[4] = {-128, 127, -128, 127};
        std::copy(range, range + 4, layout.labRange);
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(PdfLabToRgb({c.samples[0], c.samples[1], c.samples[2]}, layout, rgb));
        ASSERT_EQ(rgb.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(rgb[size_t(k)], c.rgb[k], 3) << "channel " << k;
    }
}

// What is truly outside a PDF of image pages is refused with the reason, and nothing is written.
TEST(ForeignFilesPdf, RefusalsNameTheReason) {
    struct Case {
        const char* name;
        const char* source;
        std::vector<QStringList> commands;
        // The exact reason matters and not only the refusal: a reader that gave up on each of
        // these files with one general error would fail here.
        int code;
    };
    // The last command of each case writes src.pdf, the name the loop opens. The encrypted case
    // therefore lets img2pdf write plain.pdf first. img2pdf puts JPEG 2000 data into the PDF as it
    // is, so the reader meets that format itself and not a converted copy.
    const std::vector<Case> cases = {
        {"JPEG 2000 image",
         "jp2",
         {{QStringLiteral("img2pdf"), QStringLiteral("src.jp2"), QStringLiteral("-o"),
           QStringLiteral("src.pdf")}},
         CPDFParse::ErrJpeg2000},
        {"text drawn by Ghostscript",
         "text",
         {{QStringLiteral("gs"), QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
           QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
           QStringLiteral("-sOutputFile=src.pdf"), QStringLiteral("src.ps")}},
         CPDFParse::ErrNotImageOnly},
        {"encrypted, with object streams",
         "grey100",
         {{QStringLiteral("img2pdf"), QStringLiteral("src.png"), QStringLiteral("-o"),
           QStringLiteral("plain.pdf")},
          {QStringLiteral("qpdf"), QStringLiteral("--object-streams=generate"), QStringLiteral("--encrypt"),
           QStringLiteral(""), QStringLiteral("owner"), QStringLiteral("256"), QStringLiteral("--"),
           QStringLiteral("plain.pdf"), QStringLiteral("src.pdf")}},
         CPDFParse::ErrEncrypted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = testenv::NewFolder(QStringLiteral("case"));
        ASSERT_NO_FATAL_FAILURE(MakeCase(c.source, c.commands, dir));
        CPDFParse parser(dir + QStringLiteral("/src.pdf"), false);
        EXPECT_EQ(parser.IsValid(), 0);
        EXPECT_EQ(parser.ErrorCode(), c.code);
        EXPECT_FALSE(CPDFParse::ErrorText(c.code).isEmpty());
        // Saving is tried although the parser has refused the file: the call must return 0 and
        // leave no file behind. Each case has a folder of its own, so an out.tif found there could
        // come only from this call.
        EXPECT_EQ(parser.SaveAsTIFF(dir + QStringLiteral("/out.tif")), 0);
        EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/out.tif")));
    }
    // Each reason has a text of its own.
    EXPECT_NE(CPDFParse::ErrorText(CPDFParse::ErrJpeg2000), CPDFParse::ErrorText(CPDFParse::ErrUndecodable));
    EXPECT_NE(CPDFParse::ErrorText(CPDFParse::ErrColourSpace),
              CPDFParse::ErrorText(CPDFParse::ErrUndecodable));
}

// A small file whose image claims a page its stored data cannot describe, or a page larger than
// the allocation limit lets the program hold, is refused at once with the reason (which page, the
// claim, and what refuses it), before anything of the image is decoded or allocated; nothing is
// written. An image whose data can describe it still reads.
TEST(ForeignFilesPdf, ClaimsBeyondTheDataOrTheLimitAreRefusedWithTheReason) {
    // qCompress puts the unpacked length in 4 bytes before the zlib stream, and FlateDecode
    // expects the stream alone, hence mid(4). Deflate packs at most about 1032 to 1, so these 30
    // MB of zeros are near the most that so few bytes can hold. The claim of 60000 x 60000 x 3
    // bytes is 10.8 GB, hundreds of times more.
    const QByteArray zeros29k = qCompress(QByteArray(30 << 20, '\0'), 9).mid(4); // ~29 KB of Flate data
    ASSERT_LT(zeros29k.size(), 40000);
    // The counterpart to the refusals: 10000 equal samples packed more than 100 to 1. It is a
    // legitimate image, so a check that took any strong compression for a false claim would fail
    // on it.
    const QByteArray grey100Flate = qCompress(QByteArray(100 * 100, '\x80'), 9).mid(4);
    ASSERT_LT(grey100Flate.size(), 100);
    struct Case {
        const char* name;
        fixtures::PdfClaim claim;
        // In bytes. 64 GB is above every claim in the table, so that only the amount of data can
        // be the reason; 256 MB is below the 10.8 GB claim, and there the reason has to name the
        // limit.
        int64_t limit;             // the page allocation limit in force
        int code;                  // 0: reads
        std::vector<QString> says; // in the reason
    };
    // The names of the compressions are taken from the string table and not written out, so the
    // check follows the wording the program itself shows.
    const QString deflate = LoadResString(7611), g4 = LoadResString(7614), jpeg = LoadResString(7615),
                  packBits = LoadResString(7609);
    // How far the data falls short can be worked out for most rows. A Group 4 row takes at least
    // one bit, and 142 bytes have 1136 bits for 100000 rows. RunLength yields at most 128 bytes
    // from 2, so 1000 bytes give 64000 of the 400 million claimed. Each 'z' of ASCII85 stands for
    // 4 zero bytes, so 5000 of them leave 20000 bytes for Flate, which could unpack to some 20 MB
    // at the very most.
    const std::vector<Case> cases = {
        {"60000 x 60000 RGB, 29 KB of Flate data",
         {60000, 60000, 8, "/DeviceRGB", "/FlateDecode", "", zeros29k},
         int64_t(64) << 30,
         CPDFParse::ErrClaimTooLarge,
         {QStringLiteral("1ページ目"), QStringLiteral("60000×60000"), deflate}},
        {"the same over the allocation limit",
         {60000, 60000, 8, "/DeviceRGB", "/FlateDecode", "", zeros29k},
         int64_t(256) << 20,
         CPDFParse::ErrClaimTooLarge,
         {QStringLiteral("1ページ目"), QStringLiteral("60000×60000"), QStringLiteral("256 MB")}},
        {"100000 x 100000 bilevel, 142 bytes of Group 4 data",
         {100000, 100000, 1, "/DeviceGray", "/CCITTFaxDecode", "<< /K -1 /Columns 100000 /Rows 100000 >>",
          QByteArray(142, '\0')},
         int64_t(64) << 30,
         CPDFParse::ErrClaimTooLarge,
         {QStringLiteral("100000×100000"), g4}},
        {"30000 x 30000 grey JPEG of 2 KB",
         {30000, 30000, 8, "/DeviceGray", "/DCTDecode", "", QByteArray(2048, '\x11')},
         int64_t(64) << 30,
         CPDFParse::ErrClaimTooLarge,
         {QStringLiteral("30000×30000"), jpeg}},
        {"20000 x 20000 grey, Flate under ASCII85",
         {20000, 20000, 8, "/DeviceGray", "[/ASCII85Decode /FlateDecode]", "", QByteArray(5000, 'z')},
         int64_t(64) << 30,
         CPDFParse::ErrClaimTooLarge,
         {QStringLiteral("20000×20000"), deflate}},
        {"20000 x 20000 grey, 1000 bytes of RunLength data",
         {20000, 20000, 8, "/DeviceGray", "/RunLengthDecode", "", QByteArray(1000, '\x81')},
         int64_t(64) << 30,
         CPDFParse::ErrClaimTooLarge,
         {QStringLiteral("20000×20000"), packBits}},
        {"sound grey image under Flate",
         {100, 100, 8, "/DeviceGray", "/FlateDecode", "", grey100Flate},
         int64_t(64) << 30,
         0,
         {}},
    };
    const QString dir = testenv::NewFolder(QStringLiteral("claims"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In force before the parser below is made, so the claim is judged under this case's
        // limit.
        SetPageAllocationLimit(c.limit);
        const QString pdf = dir + QStringLiteral("/claim.pdf");
        ASSERT_TRUE(fixtures::WriteClaimPdf(pdf, c.claim));
        for (bool firstPageOnly : {false, true}) {
            SCOPED_TRACE(firstPageOnly ? "first page only" : "every page");
            CPDFParse parser(pdf, firstPageOnly);
            const QString tif = dir + QStringLiteral("/out.tif");
            if (c.code == 0) {
                ASSERT_EQ(parser.IsValid(), 1) << parser.ErrorMessage().toStdString();
                EXPECT_EQ(parser.SaveAsTIFF(tif), 1) << parser.ErrorMessage().toStdString();
                // The folder is shared by all cases and both passes. A file left here would make
                // the check that nothing was written fail for a refused case placed after this
                // one.
                QFile::remove(tif);
                continue;
            }
            EXPECT_EQ(parser.IsValid(), 0);
            EXPECT_EQ(parser.ErrorCode(), c.code);
            // ErrorMessage belongs to this parser and carries the page, the claimed size and what
            // refuses it. ErrorText, used in the other tests, knows only the code and could not
            // name them.
            const QString reason = parser.ErrorMessage();
            for (const QString& part : c.says)
                EXPECT_TRUE(reason.contains(part)) << reason.toStdString() << " lacks " << part.toStdString();
            EXPECT_EQ(parser.SaveAsTIFF(tif), 0);
            EXPECT_FALSE(QFileInfo::exists(tif));
        }
    }
    // The limit set in the loop outlives the loop, so it is replaced before another test in the
    // same process reads a page.
    SetPageAllocationLimit(0);
    EXPECT_FALSE(CPDFParse::ErrorText(CPDFParse::ErrClaimTooLarge).isEmpty());
}

namespace {

// A 20 x 20 grey image: Flate data, or a JPEG stream (fixtures' grey pattern) when jpeg is set.
fixtures::PdfClaim GreyImage(bool jpeg) {
    // Width, height, data and filter are set here, and the rest of the claim keeps its defaults.
    // Both kinds are 20 x 20 pixels, so they can stand for one another in the page contents of the
    // test below.
    fixtures::PdfClaim image;
    image.width = image.height = 20;
    if (jpeg) {
        // The claim needs the bytes of a JPEG stream, and the fixture writes a file, so the file
        // is made in a folder of its own and read back. The checks are EXPECT and not ASSERT
        // because a function that returns a value cannot hold an ASSERT.
        const QString file = testenv::NewFolder(QStringLiteral("jpeg")) + QStringLiteral("/grey.jpg");
        EXPECT_TRUE(fixtures::WriteJpeg(file, fixtures::MakePage(fixtures::Kind::Grey, 20, 20, 1, 3)));
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        image.data = f.readAll();
        image.filter = "/DCTDecode";
    } else {
        // 400 samples of one grey value, with qCompress's 4 length bytes cut off so that a plain
        // zlib stream is left for FlateDecode.
        image.data = qCompress(QByteArray(20 * 20, '\x40'), 9).mid(4);
        image.filter = "/FlateDecode";
    }
    return image;
}

// A 16 x 8 stencil of plain samples: bytes 0xF0 0x0F on even rows and 0x0F 0xF0 on odd ones.
fixtures::PdfClaim Stencil() {
    // A row of 16 pixels is 2 bytes, so the stencil has 16 bytes, half of their bits set. Each row
    // is the complement of the next one. Swapped polarity, or a page upside down, therefore gets
    // every pixel wrong and cannot slip through.
    QByteArray samples;
    for (int y = 0; y < 8; ++y)
        samples += y % 2 ? QByteArray("\x0F\xF0", 2) : QByteArray("\xF0\x0F", 2);
    return fixtures::StencilClaim(16, 8, samples);
}

// The 16 x 8 page the reader writes of dir/src.pdf, drawn from the stencil's samples: its bits per
// sample, and how many of its samples differ from the colour `want` gives for the stencil's bit at
// each pixel (left -1 when the page cannot be read).
void ReadStencilSizedPage(const QString& dir, const QByteArray& samples,
                          const std::function<const uint8_t*(int bit)>& want, int& bits, int& wrong) {
    // Set before the first ASSERT, which would leave only this function: the caller goes on, finds
    // -1 instead of 0 and fails as well. The count starts from 0 only once the page has been read
    // and has the right size.
    wrong = -1;
    CPDFParse parser(dir + QStringLiteral("/src.pdf"), false);
    ASSERT_EQ(parser.IsValid(), 1) << parser.ErrorMessage().toStdString();
    const QString tif = dir + QStringLiteral("/out.tif");
    ASSERT_EQ(parser.SaveAsTIFF(tif), 1) << parser.ErrorMessage().toStdString();
    // The page is read twice because each reader shows something else: this one gives the depth as
    // it is stored, ReadStored below the colours after palette and polarity are applied.
    fixtures::ReadPage raw;
    ASSERT_TRUE(fixtures::ReadTiffPage(tif, 0, raw));
    bits = raw.bitsPerSample;
    StoredPage got;
    ASSERT_TRUE(ReadStored(tif, 0, got));
    ASSERT_EQ(got.width, 16);
    ASSERT_EQ(got.height, 8);
    wrong = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // For x = 11 and y = 1 the byte is 1 * 2 + 11 / 8 = 3, which is 0xF0 in the stencil,
            // and the shift 7 - 3 = 4 gives bit 1. The leftmost pixel is the highest bit. The
            // pointer that want returns must stay valid for the three comparisons below.
            const uint8_t byte = uint8_t(samples[y * 2 + x / 8]);
            const uint8_t* colour = want((byte >> (7 - x % 8)) & 1);
            const uint8_t* o = &got.rgb[size_t(y * 16 + x) * 3];
            // Counts colour values and not pixels, so one wrong pixel can add up to 3 and a page
            // that is wrong throughout 384.
            for (int k = 0; k < 3; ++k)
                if (o[k] != colour[k])
                    ++wrong;
        }
}

} // namespace

// A page drawn from several images is kept only as a page of ours holds it: one image (drawn once,
// or again where it stands), or an image with a 1-bit red layer lying over it. Pictures side by
// side, one picture drawn in two places, or a second picture of many bits over the first are
// refused with the reason, and nothing is written, rather than giving part of the page.
TEST(ForeignFilesPdf, PagesOfSeveralImagesAreKeptWholeOrRefused) {
    // "20 0 0 20 x 0 cm" draws the image 20 points wide and high with its lower left corner at x.
    // On the page of 40 x 20 points these two fill the left and the right half without
    // overlapping.
    const QByteArray left = "q 20 0 0 20 0 0 cm /Im1 Do Q\n", right = "q 20 0 0 20 20 0 cm /Im2 Do Q\n";
    // 20 pixels of 1 bit take 3 bytes a row, the last 4 bits being padding, hence 3 * 20 bytes for
    // the 20 rows.
    const fixtures::PdfClaim redLayer = fixtures::StencilClaim(20, 20, QByteArray(3 * 20, '\x0F'));
    struct Case {
        const char* name;
        QByteArray content;
        // The images after the first one, in the order of their names in the content: /Im2, then
        // /Im3. The first is the JPEG image in each case.
        std::vector<fixtures::PdfClaim> others;
        int code;       // 0: reads
        bool companion; // a red layer is written
    };
    // What decides is where and what is drawn, not how many images the file holds. The second and
    // the fifth case have a single image and draw it twice, yet only the one drawn on both halves
    // is refused. The fourth and the last draw a second image exactly over the first, and only the
    // 1-bit one painted in red is accepted.
    const std::vector<Case> cases = {
        {"JPEG on the left, Flate on the right",
         left + right,
         {GreyImage(false)},
         CPDFParse::ErrNotImageOnly,
         false},
        {"one image drawn on both halves",
         left + "q 20 0 0 20 20 0 cm /Im1 Do Q\n",
         {},
         CPDFParse::ErrNotImageOnly,
         false},
        {"three images",
         left + right + "q 20 0 0 20 10 0 cm /Im3 Do Q\n",
         {GreyImage(false), GreyImage(false)},
         CPDFParse::ErrNotImageOnly,
         false},
        {"a grey picture over the first",
         left + "q 20 0 0 20 0 0 cm /Im2 Do Q\n",
         {GreyImage(false)},
         CPDFParse::ErrNotImageOnly,
         false},
        {"one image drawn twice where it stands", left + left, {}, 0, false},
        {"an image and its red layer", left + "q 1 0 0 rg 20 0 0 20 0 0 cm /Im2 Do Q\n", {redLayer}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::PdfPageClaim page;
        // The content refers to the images by position, so the JPEG has to be the first and the
        // case's own images follow it.
        page.images = {GreyImage(true)};
        page.images.insert(page.images.end(), c.others.begin(), c.others.end());
        page.pageWidth = 40;
        page.pageHeight = 20;
        page.content = c.content;
        const QString dir = testenv::NewFolder(QStringLiteral("images"));
        ASSERT_TRUE(fixtures::WritePagePdf(dir + QStringLiteral("/src.pdf"), page));
        const QString tif = dir + QStringLiteral("/out.tif");
        for (bool firstPageOnly : {false, true}) {
            SCOPED_TRACE(firstPageOnly ? "first page only" : "every page");
            CPDFParse parser(dir + QStringLiteral("/src.pdf"), firstPageOnly);
            if (c.code != 0) {
                EXPECT_EQ(parser.IsValid(), 0);
                EXPECT_EQ(parser.ErrorCode(), c.code);
                EXPECT_EQ(parser.SaveAsTIFF(tif), 0);
                EXPECT_FALSE(QFileInfo::exists(tif));
                continue;
            }
            ASSERT_EQ(parser.IsValid(), 1) << parser.ErrorMessage().toStdString();
            ASSERT_EQ(parser.SaveAsTIFF(tif), 1) << parser.ErrorMessage().toStdString();
            StoredPage got;
            ASSERT_TRUE(ReadStored(tif, 0, got));
            // The page written has the size of the image, 20 pixels, not that of the PDF page,
            // which is 40 points wide here.
            EXPECT_EQ(got.width, 20);
            EXPECT_EQ(QFileInfo::exists(tif + QStringLiteral(".br.tif")), c.companion);
            // Both passes use the same names. Without the removal the second pass would find the
            // files of the first, and the check for the red layer would hold even if nothing had
            // been written.
            QFile::remove(tif);
            QFile::remove(tif + QStringLiteral(".br.tif"));
        }
    }
}

// A stencil paints the page in the colour it is drawn with: black keeps a 1-bit page; any other
// colour (given as grey, RGB, CMYK or in a colour space) gives white where the stencil leaves the
// page and that colour where it paints, red as the program's white/red/black page. A Group 4
// stencil in colour, which is not decoded here, is refused rather than made black.
TEST(ForeignFilesPdf, StencilsPaintInTheirFillColour) {
    struct Case {
        const char* name;
        QByteArray colour; // the operators before the Do
        QByteArray decode; // the stencil's /Decode entry
        // 1 for a page that stays black and white, 8 for a page in colour or grey.
        int bits;          // of the page written
        uint8_t rgb[3];    // where the stencil paints
    };
    // Some values need working out. 0.5 grey is 127.5, rounded to 128. CMYK 0 1 1 0 has no cyan
    // and no black, which leaves red at full and takes out green and blue. In the last row "cs"
    // selects a new colour space and with that sets the colour back to the initial one of the
    // space, black for DeviceGray, so the red set before it must not survive.
    const std::vector<Case> cases = {
        {"black (no colour set)", "", "", 1, {0, 0, 0}},
        {"red", "1 0 0 rg", "", 8, {255, 0, 0}},
        {"red, painting its samples of 1", "1 0 0 rg", "/Decode [1 0]", 8, {255, 0, 0}},
        {"blue", "0 0 1 rg", "", 8, {0, 0, 255}},
        {"grey", "0.5 g", "", 8, {128, 128, 128}},
        {"red in CMYK", "0 1 1 0 k", "", 8, {255, 0, 0}},
        {"green in a colour space", "/DeviceRGB cs 0 0.5 0 sc", "", 8, {0, 128, 0}},
        {"red, then a colour space", "1 0 0 rg /DeviceGray cs", "", 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::PdfPageClaim page;
        page.images = {Stencil()};
        // Further text for the image's dictionary, matched to images by position. It is empty in
        // the cases that rely on the default decoding.
        page.extras = {c.decode};
        page.content = "q " + c.colour + " 16 0 0 8 0 0 cm /Im1 Do Q\n";
        const QString dir = testenv::NewFolder(QStringLiteral("stencil"));
        ASSERT_TRUE(fixtures::WritePagePdf(dir + QStringLiteral("/src.pdf"), page));
        // Static because the lambda below returns a pointer to it, which ReadStencilSizedPage uses
        // after the lambda has ended.
        static const uint8_t white[3] = {255, 255, 255};
        int bits = 0, wrong = -1;
        ReadStencilSizedPage(
            dir, page.images[0].data,
            [&](int bit) {
                // In a PDF stencil a sample of 0 paints and 1 leaves the page as it is; /Decode [1
                // 0] swaps the two. Row 0 starts with 0xF0, so by default its first four pixels
                // stay white and the next four are painted.
                const bool paints = c.decode.isEmpty() ? bit == 0 : bit == 1;
                return paints ? c.rgb : white;
            },
            bits, wrong);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(wrong, 0);
    }
    // Red gives the white/red/black palette the program splits into a black and a red plane.
    {
        fixtures::PdfPageClaim page;
        page.images = {Stencil()};
        page.content = "q 1 0 0 rg 16 0 0 8 0 0 cm /Im1 Do Q\n";
        const QString dir = testenv::NewFolder(QStringLiteral("stencil"));
        ASSERT_TRUE(fixtures::WritePagePdf(dir + QStringLiteral("/src.pdf"), page));
        CPDFParse parser(dir + QStringLiteral("/src.pdf"), false);
        ASSERT_EQ(parser.SaveAsTIFF(dir + QStringLiteral("/out.tif")), 1);
        fixtures::ReadPage raw;
        ASSERT_TRUE(fixtures::ReadTiffPage(dir + QStringLiteral("/out.tif"), 0, raw));
        // Must be fatal: the comparisons below take the first three entries, and a page without a
        // palette would have none.
        ASSERT_GE(raw.red.size(), 3u);
        // Read down the three arrays: entry 0 is white (65535, 65535, 65535), entry 1 red (65535,
        // 0, 0) and entry 2 black (0, 0, 0). The order is part of the check, and the values are
        // the 16-bit ones of a TIFF colour map.
        EXPECT_EQ(std::vector<uint16_t>(raw.red.begin(), raw.red.begin() + 3),
                  (std::vector<uint16_t>{65535, 65535, 0}));
        EXPECT_EQ(std::vector<uint16_t>(raw.green.begin(), raw.green.begin() + 3),
                  (std::vector<uint16_t>{65535, 0, 0}));
        EXPECT_EQ(std::vector<uint16_t>(raw.blue.begin(), raw.blue.begin() + 3),
                  (std::vector<uint16_t>{65535, 0, 0}));
    }
    // A Group 4 stencil in red.
    fixtures::PdfClaim fax = Stencil();
    fax.filter = "/CCITTFaxDecode";
    // A /K below 0 means Group 4. /Columns has to be given, as the default is 1728 and not the
    // image's width of 16. The data are well formed and fit the claimed size, so the refusal
    // expected below is about the colour and not about damage.
    fax.decodeParms = "<< /K -1 /Columns 16 /Rows 8 >>";
    fax.data = fixtures::Group4Strip(fixtures::MakePage(fixtures::Kind::Bilevel, 16, 8));
    fixtures::PdfPageClaim faxPage;
    faxPage.images = {fax};
    faxPage.content = "q 1 0 0 rg 16 0 0 8 0 0 cm /Im1 Do Q\n";
    const QString dir = testenv::NewFolder(QStringLiteral("stencil"));
    ASSERT_TRUE(fixtures::WritePagePdf(dir + QStringLiteral("/src.pdf"), faxPage));
    CPDFParse parser(dir + QStringLiteral("/src.pdf"), false);
    EXPECT_EQ(parser.IsValid(), 0);
    EXPECT_EQ(parser.ErrorCode(), CPDFParse::ErrColourSpace);
}

// 1-bit samples indexed into a palette of two entries come back in the entries' colours: black
// and white in either order as a bilevel page of the right polarity, any other pair as a palette
// page. Group 4 data in a coloured palette is not decoded here, so it is refused.
TEST(ForeignFilesPdf, OneBitPalettesKeepTheirColours) {
    struct Case {
        const char* name;
        // Two entries of red, green and blue, so "FF0000FFFFFF" makes index 0 red and index 1
        // white.
        QByteArray palette; // the lookup table's six hex bytes: entry 0, entry 1
        int bits;           // of the page written
        uint8_t zero[3], one[3];
    };
    // The first two rows hold the same two colours in opposite order, so one of them must fail if
    // the polarity is ignored. The last has no hue at all but is still not black and white: 0x40
    // is 64 and must not be rounded to black.
    const std::vector<Case> cases = {
        {"black, white", "000000FFFFFF", 1, {0, 0, 0}, {255, 255, 255}},
        {"white, black", "FFFFFF000000", 1, {255, 255, 255}, {0, 0, 0}},
        {"red, white", "FF0000FFFFFF", 8, {255, 0, 0}, {255, 255, 255}},
        {"white, dark grey", "FFFFFF404040", 8, {255, 255, 255}, {64, 64, 64}},
    };
    const fixtures::PdfClaim stencil = Stencil();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::PdfClaim image = stencil;
        image.bitsPerComponent = 1;
        // The stencil's samples serve as palette indexes here. The 1 after /DeviceRGB is the
        // highest index and not the number of entries, so it goes with a table of two.
        image.colourSpace = "[/Indexed /DeviceRGB 1 <" + c.palette + ">]";
        const QString dir = testenv::NewFolder(QStringLiteral("palette1"));
        ASSERT_TRUE(fixtures::WriteClaimPdf(dir + QStringLiteral("/src.pdf"), image));
        int bits = 0, wrong = -1;
        ReadStencilSizedPage(
            dir, image.data, [&](int bit) { return bit ? c.one : c.zero; }, bits, wrong);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(wrong, 0);
    }
    // Made from the stencil again and not from an image of the loop, with red and white as the
    // palette, the same pair that reads well above when the samples are not Group 4 data.
    fixtures::PdfClaim fax = stencil;
    fax.bitsPerComponent = 1;
    fax.colourSpace = "[/Indexed /DeviceRGB 1 <FF0000FFFFFF>]";
    fax.filter = "/CCITTFaxDecode";
    fax.decodeParms = "<< /K -1 /Columns 16 /Rows 8 >>";
    fax.data = fixtures::Group4Strip(fixtures::MakePage(fixtures::Kind::Bilevel, 16, 8));
    const QString dir = testenv::NewFolder(QStringLiteral("palette1"));
    ASSERT_TRUE(fixtures::WriteClaimPdf(dir + QStringLiteral("/src.pdf"), fax));
    CPDFParse parser(dir + QStringLiteral("/src.pdf"), false);
    EXPECT_EQ(parser.IsValid(), 0);
    EXPECT_EQ(parser.ErrorCode(), CPDFParse::ErrColourSpace);
}

// A grey page under Flate goes on to a KVD document row by row: the page that the reader wrote
// converts while the allocation limit is far below what holding the page whole would need.
TEST(ForeignFilesPdf, AGreyPageStreamsIntoAKvdDocument) {
    // Called before the decoder is made at the end of the test, which is what needs the library.
    UseKvdTestLibrary();
    // The destructor runs however the test is left, also when an ASSERT returns early, so the very
    // small limit set further down cannot reach the tests that follow.
    struct LimitBack {
        ~LimitBack() { SetPageAllocationLimit(0); }
    } limitBack;
    // 3000 x 3000 grey samples (9 MB) at 300 dpi, rows of a repeating ramp.
    constexpr int kSide = 3000;
    // 3000 * 3000 is 9,000,000, within the range of an int. The samples run from 0 to 250 and
    // start one step later on each row, so neighbouring rows differ.
    QByteArray samples(kSide * kSide, '\0');
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            samples[y * kSide + x] = char((x + y) % 251);
    fixtures::PdfPageClaim page;
    page.images.resize(1);
    page.images[0].width = page.images[0].height = kSide;
    page.images[0].filter = "/FlateDecode";
    page.images[0].data = qCompress(samples, 6).mid(4);
    // 3000 * 72 / 300 = 720 points with nothing lost in the whole-number division, which makes the
    // image 300 dpi on its page.
    page.pageWidth = page.pageHeight = kSide * 72 / 300;
    const QString dir = testenv::NewFolder(QStringLiteral("stream"));
    ASSERT_TRUE(fixtures::WritePagePdf(dir + QStringLiteral("/src.pdf"), page));
    QString tif = dir + QStringLiteral("/page.tif");
    {
        // The block ends the parser's life before the limit is lowered. Reading the PDF and
        // writing the TIFF page thus run under the limit in force before, and only the conversion
        // to KVD runs under the small one.
        CPDFParse parser(dir + QStringLiteral("/src.pdf"), false);
        ASSERT_EQ(parser.SaveAsTIFF(tif), 1) << parser.ErrorMessage().toStdString();
    }
    // 1 MB, while the page held whole would take 9 MB.
    SetPageAllocationLimit(int64_t(1) << 20);
    // Proves the premise: if the page did fit this limit, the conversion below would succeed
    // without working row by row and the test would show nothing.
    ASSERT_FALSE(PageFitsAllocationLimit(kSide, kSide, 8));
    const QString kvd = dir + QStringLiteral("/out.kvd");
    KVDCONVERTER::CKVDDecoder decoder;
    // 0 is success here, the opposite of SaveAsTIFF, which returns 1.
    EXPECT_EQ(decoder.CreateFromImage(tif, kvd), 0) << decoder.RefusalReason().toStdString();
    EXPECT_GT(QFileInfo(kvd).size(), 0);
}
