#include "support/IccFixtures.h"
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <png.h>

namespace fixtures {

QByteArray SavedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray out(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

QByteArray GreyProfile(double gamma)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    const QByteArray icc = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return icc;
}

namespace {
// A profile written to a file for transicc.
struct ProfileFile {
    QTemporaryDir dir;
    QString path;
    explicit ProfileFile(const QByteArray& icc) : path(dir.filePath(QStringLiteral("p.icc")))
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(icc);
    }
};

// Device values to L*a*b* through a colour model of the test's own, for the LUT profiles.
struct LutModel {
    int inputs;
    cmsHTRANSFORM toLab; // from linear-light sRGB-like RGB (doubles) to Lab (doubles)
};

int SampleModel(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const auto* m = static_cast<const LutModel*>(cargo);
    double rgb[3];
    if (m->inputs == 4) {
        // Inks that do not add up simply: each absorbs a little of the others' light too.
        const double c = in[0] / 65535.0, mg = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
        rgb[0] = (1 - c) * (1 - 0.1 * mg) * (1 - 0.85 * k);
        rgb[1] = (1 - mg) * (1 - 0.15 * y) * (1 - 0.15 * c) * (1 - 0.85 * k);
        rgb[2] = (1 - y) * (1 - 0.1 * c) * (1 - 0.85 * k);
    } else {
        // A gamma-2 RGB with its green pulled towards yellow: no matrix describes it.
        for (int i = 0; i < 3; ++i)
            rgb[i] = std::pow(in[i] / 65535.0, 2.0);
        rgb[0] = std::min(1.0, rgb[0] + 0.1 * rgb[1] * (1 - rgb[0]));
    }
    cmsCIELab lab;
    cmsDoTransform(m->toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

} // namespace

std::vector<std::array<double, 3>> Transicc(const QByteArray& icc, const std::vector<std::vector<double>>& inputs)
{
    const ProfileFile file(icc);
    QProcess p;
    p.start(QStringLiteral("transicc"), {QStringLiteral("-i") + file.path, QStringLiteral("-o*sRGB"), QStringLiteral("-t0"), QStringLiteral("-n")});
    if (!p.waitForStarted())
        return {};
    QByteArray in;
    for (const auto& v : inputs) {
        for (double c : v)
            in += QByteArray::number(c, 'f', 4) + ' ';
        in += '\n';
    }
    p.write(in);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    std::vector<std::array<double, 3>> out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() == 3)
            out.push_back({f[0].toDouble(), f[1].toDouble(), f[2].toDouble()});
    }
    return out.size() == inputs.size() ? out : std::vector<std::array<double, 3>>{};
}

bool HaveTransicc()
{
    return !QStandardPaths::findExecutable(QStringLiteral("transicc")).isEmpty();
}

QByteArray SrgbCurveProfile(const cmsCIExyYTRIPLE& primaries)
{
    const cmsCIExyY white = {0.3127, 0.3290, 1};
    const cmsFloat64Number s[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, s);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const QByteArray icc = SavedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return icc;
}

QByteArray P3Profile()
{
    return SrgbCurveProfile({{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}});
}

QByteArray LutProfile(int inputs)
{
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    const cmsCIExyYTRIPLE srgbPrimaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    const cmsCIExyY white = {0.3127, 0.3290, 1};
    cmsHPROFILE linearRgb = cmsCreateRGBProfile(&white, &srgbPrimaries, curves);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    LutModel model{inputs, cmsCreateTransform(linearRgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};
    cmsCloseProfile(linearRgb);
    cmsCloseProfile(lab);
    cmsFreeToneCurve(linear);

    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, inputs == 4 ? cmsSigOutputClass : cmsSigDisplayClass);
    cmsSetColorSpace(p, inputs == 4 ? cmsSigCmykData : cmsSigRgbData);
    cmsSetPCS(p, cmsSigLabData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, cmsUInt32Number(inputs), 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, inputs == 4 ? 11 : 17, cmsUInt32Number(inputs), 3, nullptr);
    cmsStageSampleCLut16bit(clut, SampleModel, &model, 0);
    // lutAToBType stores curves, CLUT, curves: the curves are identities.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, cmsUInt32Number(inputs), nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    cmsDeleteTransform(model.toLab);
    return SavedProfile(p);
}

namespace {
void PngWrite(png_structp png, png_bytep data, png_size_t n)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(n));
}
void PngFlush(png_structp) {}
} // namespace

QByteArray PngWithProfile(int w, int h, int channels, const std::function<void(int, std::uint8_t*)>& fill, const QByteArray& icc,
                          bool interlaced, bool fast)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    if (fast)
        png_set_compression_level(png, 1);
    const int type = channels == 4 ? PNG_COLOR_TYPE_RGBA : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc.isEmpty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(icc.constData()), png_uint_32(icc.size()));
    png_write_info(png, info);
    // Every row at once: Adam7 passes over the whole picture.
    const std::size_t rowBytes = std::size_t(w) * std::size_t(channels);
    std::vector<png_byte> pixels(rowBytes * std::size_t(h));
    std::vector<png_bytep> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        rows[std::size_t(y)] = pixels.data() + std::size_t(y) * rowBytes;
        fill(y, rows[std::size_t(y)]);
    }
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace fixtures
