// Enhanced metafiles. The records are walked once: each one's size, counts, offsets,
// bitmaps and object indices are checked against the file before anything is kept.
// EMF+ records live inside GDI comments and are not read: dual files carry a GDI
// version of the same drawing, which is what gets played.
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/Metafile.h"
#include "graphics/formats/EmfRecords.h"
#include "graphics/formats/MetafileDib.h"
#include "graphics/formats/MetafileGdi.h"
#include "graphics/formats/MetafilePlayer.h"
#include "graphics/formats/Readers.h"
#include <cmath>
#include <memory>

namespace metafile {
namespace {

[[noreturn]] void Fail(const QString& what)
{
    throw EInvalidGraphic(QStringLiteral("Métafichier EMF incorrect ou endommagé : %1").arg(what));
}

constexpr std::uint32_t kEmfSignature = 0x464D4520; // " EMF"
constexpr std::uint32_t kLastType = EMR_CREATECOLORSPACEW;

// The smallest size in bytes of each record type, header included.
std::uint32_t MinSize(std::uint32_t type)
{
    switch (type) {
    case EMR_HEADER: return 88;
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO: return 28;
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: return 32;
    case EMR_SETWINDOWEXTEX: case EMR_SETWINDOWORGEX: case EMR_SETVIEWPORTEXTEX: case EMR_SETVIEWPORTORGEX: case EMR_SETBRUSHORGEX: return 16;
    case EMR_EOF: return 20;
    case EMR_SETPIXELV: return 20;
    case EMR_SETCOLORADJUSTMENT: return 32;
    case EMR_OFFSETCLIPRGN: case EMR_MOVETOEX: return 16;
    case EMR_EXCLUDECLIPRECT: case EMR_INTERSECTCLIPRECT: case EMR_SCALEVIEWPORTEXTEX: case EMR_SCALEWINDOWEXTEX: return 24;
    case EMR_SETWORLDTRANSFORM: return 32;
    case EMR_MODIFYWORLDTRANSFORM: return 36;
    case EMR_CREATEPEN: return 28;
    case EMR_CREATEBRUSHINDIRECT: return 24;
    case EMR_ANGLEARC: return 28;
    case EMR_ELLIPSE: case EMR_RECTANGLE: return 24;
    case EMR_ROUNDRECT: return 32;
    case EMR_ARC: case EMR_CHORD: case EMR_PIE: case EMR_ARCTO: return 40;
    case EMR_CREATEPALETTE: return 16;
    case EMR_SETPALETTEENTRIES: return 20;
    case EMR_RESIZEPALETTE: return 16;
    case EMR_EXTFLOODFILL: return 24;
    case EMR_LINETO: return 16;
    case EMR_POLYDRAW: return 28;
    case EMR_FILLPATH: case EMR_STROKEANDFILLPATH: case EMR_STROKEPATH: return 24;
    case EMR_GDICOMMENT: return 12;
    case EMR_FILLRGN: return 32;
    case EMR_FRAMERGN: return 40;
    case EMR_INVERTRGN: case EMR_PAINTRGN: return 28;
    case EMR_EXTSELECTCLIPRGN: return 16;
    case EMR_BITBLT: return 100;
    case EMR_STRETCHBLT: return 108;
    case EMR_MASKBLT: return 128;
    case EMR_PLGBLT: return 140;
    case EMR_SETDIBITSTODEVICE: return 76;
    case EMR_STRETCHDIBITS: return 80;
    case EMR_EXTCREATEFONTINDIRECTW: return 104;
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: return 76;
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16: return 28;
    case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16: return 32;
    case EMR_POLYDRAW16: return 28;
    case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT: return 32;
    case EMR_EXTCREATEPEN: return 52;
    case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW: return 40;
    case EMR_GLSBOUNDEDRECORD: return 28;
    case EMR_DRAWESCAPE: case EMR_EXTESCAPE: return 16;
    case EMR_SMALLTEXTOUT: return 36;
    case EMR_SETICMPROFILEA: case EMR_SETICMPROFILEW: return 20;
    case EMR_ALPHABLEND: return 108;
    case EMR_TRANSPARENTBLT: return 108;
    case EMR_GRADIENTFILL: return 36;
    case EMR_SETTEXTJUSTIFICATION: return 16;
    case EMR_COLORMATCHTOTARGETW: return 24;
    case EMR_SETMAPPERFLAGS: case EMR_SETMAPMODE: case EMR_SETBKMODE: case EMR_SETPOLYFILLMODE: case EMR_SETROP2: case EMR_SETSTRETCHBLTMODE: case EMR_SETTEXTALIGN: case EMR_SETTEXTCOLOR: case EMR_SETBKCOLOR:
    case EMR_RESTOREDC: case EMR_SELECTOBJECT: case EMR_DELETEOBJECT: case EMR_SELECTPALETTE: case EMR_SETARCDIRECTION: case EMR_SETMITERLIMIT: case EMR_SELECTCLIPPATH: case EMR_SETICMMODE: case EMR_CREATECOLORSPACE:
    case EMR_SETCOLORSPACE: case EMR_DELETECOLORSPACE: case EMR_GLSRECORD: case EMR_SETLAYOUT: case EMR_CREATECOLORSPACEW:
        return 12;
    default: return 8;
    }
}

struct Checker {
    View r;
    std::size_t index;
    std::uint32_t type;
    std::uint32_t handles;

    QString Where() const { return QStringLiteral("enregistrement %1 (type %2)").arg(index).arg(type); }

    void Need(std::uint64_t bytes) const
    {
        if (bytes > r.size())
            Fail(QStringLiteral("%1 : %2 octets nécessaires, l'enregistrement en a %3").arg(Where()).arg(bytes).arg(r.size()));
    }
    void Range(std::uint64_t offset, std::uint64_t length, const char* what) const
    {
        if (offset > r.size() || length > r.size() - offset)
            Fail(QStringLiteral("%1 : %2 hors de l'enregistrement").arg(Where(), QLatin1String(what)));
    }
    void Created(std::size_t at) const
    {
        const std::uint32_t ih = r.u32(at);
        if (ih == 0 || ih >= handles)
            Fail(QStringLiteral("%1 : objet %2 hors de la table (%3 entrées)").arg(Where()).arg(ih).arg(handles));
    }
    void Used(std::size_t at) const
    {
        const std::uint32_t ih = r.u32(at);
        if (ih & 0x80000000u) {
            if ((ih & 0x7FFFFFFFu) > 19)
                Fail(QStringLiteral("%1 : objet de base inconnu (0x%2)").arg(Where()).arg(ih, 8, 16, QLatin1Char('0')));
            return;
        }
        if (ih == 0 || ih >= handles)
            Fail(QStringLiteral("%1 : objet %2 hors de la table (%3 entrées)").arg(Where()).arg(ih).arg(handles));
    }
    void Region(std::size_t at, std::uint32_t cb) const
    {
        Range(at, cb, "la région");
        if (cb == 0)
            return;
        if (cb < 32 || r.u32(at) != 32)
            Fail(QStringLiteral("%1 : en-tête de région incorrect").arg(Where()));
        const std::uint64_t count = r.u32(at + 8);
        if (32 + 16 * count > cb)
            Fail(QStringLiteral("%1 : %2 rectangles de région au-delà de ses données").arg(Where()).arg(count));
    }
    void Bitmap(std::size_t offBmiAt, std::size_t offBitsAt, std::uint32_t usage, int rows = -1) const
    {
        const std::uint32_t offBmi = r.u32(offBmiAt), cbBmi = r.u32(offBmiAt + 4);
        const std::uint32_t offBits = r.u32(offBitsAt), cbBits = r.u32(offBitsAt + 4);
        if (cbBmi == 0)
            return; // no source bitmap: the operation uses the brush only
        Range(offBmi, cbBmi, "l'en-tête de bitmap");
        Range(offBits, cbBits, "les pixels de bitmap");
        QString why;
        if (CheckDib(r.sub(offBmi, cbBmi), usage, r.sub(offBits, cbBits), &why, rows) == DibStatus::Damaged)
            Fail(QStringLiteral("%1 : %2").arg(Where(), why));
    }
    void Text(std::size_t emrText, bool wide) const
    {
        const std::uint64_t chars = r.u32(emrText + 8);
        const std::uint32_t offString = r.u32(emrText + 12);
        const std::uint32_t options = r.u32(emrText + 16);
        const std::uint32_t offDx = r.u32(emrText + 36);
        if (chars == 0)
            return;
        Range(offString, chars * (wide ? 2 : 1), "le texte");
        if (offDx != 0)
            Range(offDx, chars * 4 * ((options & kEtoPdy) ? 2 : 1), "les espacements du texte");
    }
};

void CheckRecord(const Checker& c)
{
    const View& r = c.r;
    switch (c.type) {
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
        c.Need(28 + 8ULL * r.u32(24));
        break;
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16:
        c.Need(28 + 4ULL * r.u32(24));
        break;
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16: {
        const std::uint64_t polys = r.u32(24), points = r.u32(28);
        const std::uint64_t each = c.type >= EMR_POLYPOLYLINE16 ? 4 : 8;
        c.Need(32 + 4 * polys + each * points);
        std::uint64_t sum = 0;
        for (std::uint64_t i = 0; i < polys; ++i)
            sum += r.u32(32 + 4 * i);
        if (sum != points)
            Fail(QStringLiteral("%1 : %2 points annoncés, %3 comptés").arg(c.Where()).arg(points).arg(sum));
        break;
    }
    case EMR_POLYDRAW: c.Need(28 + 9ULL * r.u32(24)); break;
    case EMR_POLYDRAW16: c.Need(28 + 5ULL * r.u32(24)); break;
    case EMR_EOF: {
        const std::uint64_t n = r.u32(8);
        if (n)
            c.Range(r.u32(12), 4 * n, "la palette de fin");
        break;
    }
    case EMR_SELECTOBJECT: case EMR_DELETEOBJECT: c.Used(8); break;
    case EMR_SELECTPALETTE: c.Used(8); break;
    case EMR_CREATEPEN: case EMR_CREATEBRUSHINDIRECT: case EMR_EXTCREATEFONTINDIRECTW: case EMR_CREATECOLORSPACE: case EMR_CREATECOLORSPACEW: c.Created(8); break;
    case EMR_CREATEPALETTE:
        c.Created(8);
        c.Need(16 + 4ULL * r.u16(14));
        break;
    case EMR_SETPALETTEENTRIES:
        c.Used(8);
        c.Need(20 + 4ULL * r.u32(16));
        break;
    case EMR_RESIZEPALETTE: c.Used(8); break;
    case EMR_GDICOMMENT: c.Need(12 + std::uint64_t(r.u32(8))); break;
    case EMR_FILLRGN: c.Used(28); c.Region(32, r.u32(24)); break;
    case EMR_FRAMERGN: c.Used(28); c.Region(40, r.u32(24)); break;
    case EMR_INVERTRGN: case EMR_PAINTRGN: c.Region(28, r.u32(24)); break;
    case EMR_EXTSELECTCLIPRGN: c.Region(16, r.u32(8)); break;
    case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_MASKBLT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT:
        c.Bitmap(84, 92, r.u32(80));
        if (c.type == EMR_MASKBLT)
            c.Bitmap(112, 120, r.u32(108));
        break;
    case EMR_PLGBLT:
        c.Bitmap(96, 104, r.u32(92));
        c.Bitmap(124, 132, r.u32(120));
        break;
    case EMR_SETDIBITSTODEVICE: c.Bitmap(48, 56, r.u32(64), int(std::min<std::uint32_t>(r.u32(72), 0x7FFFFFFF))); break;
    case EMR_STRETCHDIBITS: c.Bitmap(48, 56, r.u32(64)); break;
    case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT:
        c.Created(8);
        c.Bitmap(16, 24, r.u32(12));
        break;
    case EMR_EXTCREATEPEN: {
        c.Created(8);
        c.Need(52 + 4ULL * r.u32(48));
        const std::uint32_t offBmi = r.u32(12), cbBmi = r.u32(16), offBits = r.u32(20), cbBits = r.u32(24);
        if (cbBmi) {
            c.Range(offBmi, cbBmi, "l'en-tête de bitmap");
            c.Range(offBits, cbBits, "les pixels de bitmap");
        }
        break;
    }
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: c.Text(36, c.type == EMR_EXTTEXTOUTW); break;
    case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW: {
        const std::uint64_t n = r.u32(36);
        c.Need(40 + 40 * n);
        for (std::uint64_t i = 0; i < n; ++i)
            c.Text(std::size_t(40 + 40 * i), c.type == EMR_POLYTEXTOUTW);
        break;
    }
    case EMR_SMALLTEXTOUT: {
        const std::uint64_t chars = r.u32(16);
        const std::uint32_t options = r.u32(20);
        const std::uint64_t at = (options & 0x100) ? 36 : 52;
        c.Need(at + chars * ((options & 0x200) ? 1 : 2));
        break;
    }
    case EMR_GRADIENTFILL: {
        const std::uint64_t vertices = r.u32(24), objects = r.u32(28), mode = r.u32(32);
        c.Need(36 + 16 * vertices + objects * (mode == 2 ? 12 : 8));
        break;
    }
    default:
        break;
    }
}

double PerMm(std::int32_t device, std::int32_t mm, std::int32_t micrometres)
{
    double v = 0;
    if (device > 0 && mm > 0)
        v = double(device) / mm;
    else if (device > 0 && micrometres > 0)
        v = double(device) * 1000 / micrometres;
    if (!(v > 1e-3 && v < 1e5))
        v = 96 / 25.4;
    return v;
}

} // namespace
} // namespace metafile

std::unique_ptr<TGraphic> ReadEmf(const QByteArray& bytes)
{
    using namespace metafile;
    const View all(bytes.constData(), std::size_t(bytes.size()));
    if (all.size() < 88)
        Fail(QStringLiteral("fichier trop court pour un en-tête (%1 octets)").arg(all.size()));
    if (all.u32(0) != 1)
        Fail(QStringLiteral("le fichier ne commence pas par un en-tête EMF"));
    const std::uint32_t headerSize = all.u32(4);
    if (headerSize < 88 || headerSize % 4 || headerSize > all.size())
        Fail(QStringLiteral("taille d'en-tête incorrecte (%1 octets)").arg(headerSize));
    if (all.u32(40) != kEmfSignature)
        Fail(QStringLiteral("signature EMF absente"));
    const std::uint64_t descChars = all.u32(60), descOffset = all.u32(64);
    if (descChars && (descOffset < 88 || descOffset + 2 * descChars > headerSize))
        Fail(QStringLiteral("description hors de l'en-tête"));
    // Writers that put the description straight after the 88-byte header have no room for
    // the later header fields.
    const bool extension1 = headerSize >= 100 && (descChars == 0 || descOffset >= 100);
    const bool extension2 = headerSize >= 108 && (descChars == 0 || descOffset >= 108);
    if (extension1) {
        const std::uint64_t cb = all.u32(88), off = all.u32(92);
        if (cb && (off < 88 || off + cb > headerSize))
            Fail(QStringLiteral("format de pixels hors de l'en-tête"));
    }

    auto data = std::make_shared<Data>();
    data->kind = Kind::Emf;
    data->bytes = bytes;
    data->objectCount = all.u16(56);

    std::size_t pos = headerSize;
    bool sawEof = false;
    while (pos < all.size()) {
        if (!all.has(pos, 8))
            Fail(QStringLiteral("enregistrement tronqué à l'octet %1").arg(pos));
        const std::uint32_t type = all.u32(pos), size = all.u32(pos + 4);
        if (size < 8 || size % 4)
            Fail(QStringLiteral("enregistrement de taille incorrecte (%1 octets) à l'octet %2").arg(size).arg(pos));
        if (size > all.size() - pos)
            Fail(QStringLiteral("enregistrement de %1 octets au-delà de la fin du fichier (octet %2)").arg(size).arg(pos));
        if (type == 0 || type > kLastType)
            Fail(QStringLiteral("type d'enregistrement inconnu (%1) à l'octet %2").arg(type).arg(pos));
        if (type == EMR_HEADER)
            Fail(QStringLiteral("second en-tête à l'octet %1").arg(pos));
        if (size < MinSize(type))
            Fail(QStringLiteral("enregistrement %1 (type %2) trop court").arg(data->records.size()).arg(type));
        const Checker checker{all.sub(pos, size), data->records.size(), type, std::uint32_t(data->objectCount)};
        CheckRecord(checker);
        data->records.push_back({type, std::uint32_t(pos), size});
        pos += size;
        if (type == EMR_EOF) {
            sawEof = true;
            break; // bytes after the end record are not part of the picture
        }
    }
    // Without its end record a file whose header says it is longer was cut.
    const std::uint32_t declaredBytes = all.u32(48);
    if (!sawEof && declaredBytes > all.size())
        Fail(QStringLiteral("fichier tronqué : l'en-tête annonce %1 octets, le fichier n'en a que %2")
                 .arg(declaredBytes).arg(all.size()));

    const double perMmX = PerMm(all.s32(72), all.s32(80), extension2 ? all.s32(100) : 0);
    const double perMmY = PerMm(all.s32(76), all.s32(84), extension2 ? all.s32(104) : 0);
    data->devicePerMmX = perMmX;
    data->devicePerMmY = perMmY;
    const std::int64_t fl = all.s32(24), ft = all.s32(28), fr = all.s32(32), fb = all.s32(36);
    const std::int64_t bl = all.s32(8), bt = all.s32(12), br = all.s32(16), bb = all.s32(20);
    double width = 0, height = 0;
    const QRectF bounds(double(bl), double(bt), double(br - bl + 1), double(bb - bt + 1));
    const QRectF frame(fl * perMmX / 100, ft * perMmY / 100, (fr - fl) * perMmX / 100, (fb - ft) * perMmY / 100);
    const QRectF shared = frame.intersected(bounds);
    // Some writers draw almost entirely outside their own frame (above it, say); their
    // bounds then say better where the picture is.
    const bool frameMissesDrawing = br >= bl && bb >= bt && bounds.width() * bounds.height() > 0
                                    && shared.width() * shared.height() < 0.25 * bounds.width() * bounds.height();
    if (fr > fl && fb > ft && !frameMissesDrawing) {
        // The frame is in hundredths of a millimetre.
        data->frame = frame;
        width = std::round(double(fr - fl) * 96 / 2540);
        height = std::round(double(fb - ft) * 96 / 2540);
    } else if (br >= bl && bb >= bt) {
        // The bounds, in reference-device pixels, both ends included.
        data->frame = bounds;
        width = std::round(data->frame.width() / perMmX * 96 / 25.4);
        height = std::round(data->frame.height() / perMmY * 96 / 25.4);
    } else {
        Fail(QStringLiteral("cadre et limites de l'image vides"));
    }
    width = std::max(1.0, width);
    height = std::max(1.0, height);
    CheckPictureSize(std::int64_t(std::min(width, 1e12)), std::int64_t(std::min(height, 1e12)));
    data->width = int(width);
    data->height = int(height);
    // Refused now rather than when it is first drawn.
    CheckDrawingCost(*data);
    return std::make_unique<TMetafile>(std::move(data));
}
