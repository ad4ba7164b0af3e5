#include "graphics/color/ColorManagement.h"
#include <lcms2.h>
#include <QCryptographicHash>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace color {

class SrgbTransform {
public:
    SrgbTransform(cmsHTRANSFORM t, Source s) : handle(t), source(s) {}
    ~SrgbTransform() { cmsDeleteTransform(handle); }
    SrgbTransform(const SrgbTransform&) = delete;
    SrgbTransform& operator=(const SrgbTransform&) = delete;
    cmsHTRANSFORM handle;
    Source source;
    // Grey profiles: blue, green, red for each of the 256 grey levels, looked up.
    std::vector<std::uint8_t> greyTable;
};

namespace {

// Profiles are small; anything larger than this is not a profile worth trusting.
constexpr qsizetype kMaxProfileBytes = 32 << 20;
// Fewer pixels than this are converted on the calling thread.
constexpr std::int64_t kThreadedPixels = 1 << 20;

struct Profile {
    cmsHPROFILE handle = nullptr;
    explicit Profile(cmsHPROFILE h) : handle(h) {}
    ~Profile()
    {
        if (handle)
            cmsCloseProfile(handle);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
};

struct Curve {
    cmsToneCurve* handle = nullptr;
    explicit Curve(cmsToneCurve* h) : handle(h) {}
    ~Curve()
    {
        if (handle)
            cmsFreeToneCurve(handle);
    }
    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;
};

void Quiet(cmsContext, cmsUInt32Number, const char*) {}

void InitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(Quiet); });
}

// A grey profile reads the first byte of each three-byte pixel (grey pixels have equal bytes).
constexpr cmsUInt32Number kGreyInBgr = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);

// True when no colour of a coarse grid moves by more than one level: an sRGB profile.
bool LeavesColoursAlone(cmsHTRANSFORM t)
{
    constexpr int kSteps = 9;
    std::vector<std::uint8_t> in, out;
    for (int b = 0; b < kSteps; ++b)
        for (int g = 0; g < kSteps; ++g)
            for (int r = 0; r < kSteps; ++r)
                for (int c : {b, g, r})
                    in.push_back(std::uint8_t(std::min(255, c * 32)));
    out.resize(in.size());
    cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(in.size() / 3));
    for (std::size_t i = 0; i < in.size(); ++i)
        if (std::abs(int(in[i]) - int(out[i])) > 1)
            return false;
    return true;
}

// The colour space signature is taken as a plain number: a hostile profile may hold any
// value, which the library's enumeration type cannot carry.
SharedTransform Build(cmsHPROFILE source, Source layout, std::uint32_t space)
{
    InitOnce();
    const Profile srgb(cmsCreate_sRGBProfile());
    cmsUInt32Number format = 0;
    switch (layout) {
    case Source::Bgr:
        if (space == cmsSigRgbData)
            format = TYPE_BGR_8;
        else if (space == cmsSigGrayData)
            format = kGreyInBgr;
        break;
    case Source::Cmyk:
        if (space == cmsSigCmykData)
            format = TYPE_CMYK_8;
        break;
    case Source::CmykInverted:
        if (space == cmsSigCmykData)
            format = TYPE_CMYK_8_REV;
        break;
    }
    if (!format || !srgb.handle)
        return nullptr;
    // No one-pixel cache, so that several threads may share the transform.
    // A grey input has 256 values only: its transform is built unoptimised, since lcms2's
    // 8-bit shortcut interpolates sRGB's steep dark end too coarsely for it.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (format == kGreyInBgr ? cmsFLAGS_NOOPTIMIZE : 0);
    cmsHTRANSFORM t = cmsCreateTransform(source, format, srgb.handle, TYPE_BGR_8, INTENT_PERCEPTUAL, flags);
    if (!t)
        return nullptr;
    auto built = std::make_shared<SrgbTransform>(t, layout);
    if (format == kGreyInBgr) {
        std::vector<std::uint8_t> levels(256 * 3);
        for (int v = 0; v < 256; ++v)
            levels[3 * v] = std::uint8_t(v);
        built->greyTable.resize(levels.size());
        cmsDoTransform(t, levels.data(), built->greyTable.data(), 256);
    }
    SharedTransform transform = built;
    if (layout == Source::Bgr && format == TYPE_BGR_8 && LeavesColoursAlone(t))
        return nullptr;
    return transform;
}

// Built transforms by description; a null entry remembers that none is needed.
class Cache {
public:
    template <typename Make> SharedTransform Get(const QByteArray& key, Make make)
    {
        {
            std::lock_guard lock(mutex_);
            const auto it = entries_.find(key);
            if (it != entries_.end())
                return it->second;
        }
        SharedTransform built = make();
        std::lock_guard lock(mutex_);
        if (entries_.size() >= 64)
            entries_.clear();
        entries_.emplace(key, built);
        return built;
    }

private:
    std::mutex mutex_;
    std::map<QByteArray, SharedTransform> entries_;
};

Cache& TheCache()
{
    static Cache cache;
    return cache;
}

SharedTransform FromRgbDescription(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve)
{
    InitOnce();
    if (!curve)
        return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    return profile.handle ? Build(profile.handle, Source::Bgr, cmsSigRgbData) : nullptr;
}

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};

// sRGB's own curve as a parametric curve (IEC 61966-2-1).
cmsToneCurve* SrgbCurve()
{
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

// SMPTE ST 2084 (PQ) and ARIB STD-B67 (HLG), with the reference white of BT.2408 (203 cd/m2
// for PQ, 75 % signal for HLG) shown as white; brighter highlights are clipped.
cmsToneCurve* HdrCurve(bool pq)
{
    std::vector<cmsFloat32Number> table(4096);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double v = double(i) / double(table.size() - 1);
        double linear;
        if (pq) {
            constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096,
                             c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
            const double e = std::pow(v, 1 / m2);
            linear = std::pow(std::max(e - c1, 0.0) / (c2 - c3 * e), 1 / m1) * 10000.0 / 203.0;
        } else {
            const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
            linear = v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12;
            linear /= 0.2647; // HLG's 75 % signal
        }
        table[i] = cmsFloat32Number(std::clamp(linear, 0.0, 1.0));
    }
    return cmsBuildTabulatedToneCurveFloat(nullptr, cmsUInt32Number(table.size()), table.data());
}

void ConvertBand(const SrgbTransform& t, TBitmap& bitmap, int y0, int y1)
{
    const int w = bitmap.Width();
    if (!t.greyTable.empty()) {
        for (int y = y0; y < y1; ++y) {
            std::uint8_t* p = bitmap.ScanLine(y);
            for (int x = 0; x < w; ++x, p += 3)
                std::memcpy(p, &t.greyTable[3 * std::size_t(p[0])], 3);
        }
        return;
    }
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        // Each pixel is read before its own place is written, so in place is safe.
        cmsDoTransform(t.handle, row, row, cmsUInt32Number(w));
    }
}

} // namespace

SharedTransform IccToSrgb(const QByteArray& iccProfile, Source source)
{
    if (iccProfile.size() < 128 || iccProfile.size() > kMaxProfileBytes)
        return nullptr;
    QByteArray key = QCryptographicHash::hash(iccProfile, QCryptographicHash::Sha1);
    key.append(char('0' + int(source)));
    return TheCache().Get(key, [&] {
        InitOnce();
        const Profile profile(cmsOpenProfileFromMem(iccProfile.constData(), cmsUInt32Number(iccProfile.size())));
        // The data colour space, bytes 16 to 19 of the profile's header.
        const auto* h = reinterpret_cast<const std::uint8_t*>(iccProfile.constData()) + 16;
        const std::uint32_t space = std::uint32_t(h[0]) << 24 | std::uint32_t(h[1]) << 16 | std::uint32_t(h[2]) << 8 | h[3];
        return profile.handle ? Build(profile.handle, source, space) : nullptr;
    });
}

SharedTransform NclxToSrgb(int primaries, int transfer)
{
    struct Primaries {
        int code;
        cmsCIExyY white;
        cmsCIExyYTRIPLE rgb;
    };
    static const Primaries kPrimaries[] = {
        {4, {0.310, 0.316, 1}, {{0.67, 0.33, 1}, {0.21, 0.71, 1}, {0.14, 0.08, 1}}},         // BT.470 M
        {5, kD65, {{0.64, 0.33, 1}, {0.29, 0.60, 1}, {0.15, 0.06, 1}}},                      // BT.601 625
        {6, kD65, {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}}},                // BT.601 525
        {7, kD65, {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}}},                // SMPTE 240M
        {8, {0.310, 0.316, 1}, {{0.681, 0.319, 1}, {0.243, 0.692, 1}, {0.145, 0.049, 1}}},   // film
        {9, kD65, {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}},                // BT.2020
        {11, {0.314, 0.351, 1}, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}},  // DCI-P3
        {12, kD65, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}},               // Display P3
        {22, kD65, {{0.630, 0.340, 1}, {0.295, 0.605, 1}, {0.155, 0.077, 1}}},               // EBU 3213
    };
    // The BT.709 family of transfer codes is shown as sRGB, as displays show such pictures.
    const bool srgbCurve = transfer == 1 || transfer == 2 || transfer == 6 || transfer == 13 || transfer == 14 || transfer == 15;
    const bool knownCurve = srgbCurve || transfer == 4 || transfer == 5 || transfer == 8 || transfer == 16 || transfer == 18;
    const Primaries* found = nullptr;
    for (const auto& p : kPrimaries)
        if (p.code == primaries)
            found = &p;
    const bool bt709 = primaries == 1 || primaries == 2;
    if (!knownCurve || (!found && !bt709) || (bt709 && srgbCurve))
        return nullptr;
    const QByteArray key = QByteArrayLiteral("nclx:") + QByteArray::number(primaries) + ':' + QByteArray::number(transfer);
    return TheCache().Get(key, [&]() -> SharedTransform {
        InitOnce();
        const cmsCIExyY white = found ? found->white : kD65;
        const cmsCIExyYTRIPLE rgb = found ? found->rgb : cmsCIExyYTRIPLE{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
        cmsToneCurve* curve = nullptr;
        if (srgbCurve)
            curve = SrgbCurve();
        else if (transfer == 4 || transfer == 5 || transfer == 8)
            curve = cmsBuildGamma(nullptr, transfer == 4 ? 2.2 : transfer == 5 ? 2.8 : 1.0);
        else
            curve = HdrCurve(transfer == 16);
        const Curve owned(curve);
        return FromRgbDescription(white, rgb, owned.handle);
    });
}

SharedTransform GammaChromaToSrgb(double gamma, const double* c)
{
    if (!(gamma > 0.01 && gamma < 10))
        return nullptr;
    bool chromaValid = c != nullptr;
    if (c)
        for (int i = 0; i < 8; ++i)
            chromaValid = chromaValid && c[i] > 0 && c[i] < 1 && (i % 2 == 0 || c[i] > 0.001);
    static const double kSrgbChroma[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    const double* use = chromaValid ? c : kSrgbChroma;
    bool srgbChroma = true;
    for (int i = 0; i < 8; ++i)
        srgbChroma = srgbChroma && std::abs(use[i] - kSrgbChroma[i]) < 0.001;
    // As browsers do: a gamma within a hair of 1/2.2 on sRGB's primaries is sRGB.
    if (srgbChroma && std::abs(gamma - 1 / 2.2) < 0.0005)
        return nullptr;
    QByteArray key = QByteArrayLiteral("png:") + QByteArray::number(gamma, 'g', 8);
    for (int i = 0; i < 8; ++i)
        key += ':' + QByteArray::number(use[i], 'g', 6);
    return TheCache().Get(key, [&]() -> SharedTransform {
        const cmsCIExyY white = {use[0], use[1], 1};
        const cmsCIExyYTRIPLE rgb = {{use[2], use[3], 1}, {use[4], use[5], 1}, {use[6], use[7], 1}};
        InitOnce();
        const Curve curve(cmsBuildGamma(nullptr, 1 / gamma));
        return FromRgbDescription(white, rgb, curve.handle);
    });
}

bool ConvertToSrgb(TBitmap& bitmap, const SharedTransform& transform)
{
    if (!transform || transform->source != Source::Bgr || bitmap.Empty() || bitmap.PixelFormat() != TPixelFormat::pf24bit)
        return false;
    const int h = bitmap.Height();
    const std::int64_t pixels = std::int64_t(bitmap.Width()) * h;
    const int threads = pixels < kThreadedPixels ? 1 : int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    if (threads == 1) {
        ConvertBand(*transform, bitmap, 0, h);
        return true;
    }
    std::vector<std::thread> workers;
    const int band = (h + threads - 1) / threads;
    for (int y0 = band; y0 < h; y0 += band)
        workers.emplace_back([&, y0] { ConvertBand(*transform, bitmap, y0, std::min(h, y0 + band)); });
    ConvertBand(*transform, bitmap, 0, std::min(h, band));
    for (auto& w : workers)
        w.join();
    return true;
}

void ConvertRow(const SrgbTransform& transform, const std::uint8_t* source, std::uint8_t* bgr, int width)
{
    cmsDoTransform(transform.handle, source, bgr, cmsUInt32Number(std::max(0, width)));
}

bool ConvertIccToSrgb(TBitmap& bitmap, const QByteArray& iccProfile)
{
    if (bitmap.Empty() || bitmap.PixelFormat() != TPixelFormat::pf24bit)
        return false;
    return ConvertToSrgb(bitmap, IccToSrgb(iccProfile));
}

bool IccNeedsConversion(const QByteArray& iccProfile)
{
    return IccToSrgb(iccProfile) != nullptr;
}

} // namespace color
