#include "graphics/color/ColorManagement.h"
#include "graphics/color/MatrixShaperKernel.h"
#include <lcms2.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <condition_variable>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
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
    // Matrix/TRC RGB profiles: the same conversion in vector code.
    std::unique_ptr<MatrixShaper> matrixShaper;
};

namespace {

// Profiles are small; anything larger than this is not a profile worth trusting.
constexpr qsizetype kMaxProfileBytes = 32 << 20;
// Fewer pixels than this are converted on the calling thread.
constexpr std::int64_t kThreadedPixels = 1 << 20;
// The niceness of the threads that convert while a picture is decoded.
constexpr int kWorkerNice = 19;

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

using Matrix = std::array<std::array<double, 3>, 3>;

// The colorants of a matrix/TRC profile as columns (XYZ relative to D50), or false.
bool Colorants(cmsHPROFILE p, Matrix& m)
{
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
        if (!xyz)
            return false;
        m[0][c] = xyz->X;
        m[1][c] = xyz->Y;
        m[2][c] = xyz->Z;
    }
    return true;
}

bool Inverse(const Matrix& m, Matrix& inv)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!(std::abs(det) > 1e-9))
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

std::int32_t Fixed14(double v)
{
    return std::int32_t(std::floor(v * 16384.0 + 0.5));
}

// The matrix/TRC conversion lcms2 makes to sRGB (relative colorimetric, which is what lcms2
// gives any intent on such profiles), as the tables of its 8-bit path, for the vector kernel;
// null when the profile is not plain matrix/TRC (lcms2 then prefers its LUTs, and does the
// work).
std::unique_ptr<MatrixShaper> MatrixShaperOf(cmsHPROFILE source, cmsHPROFILE srgb)
{
    for (cmsTagSignature lut : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag})
        if (cmsIsTag(source, lut))
            return nullptr;
    if (!cmsIsMatrixShaper(source))
        return nullptr;
    Matrix from, to, toInverse;
    if (!Colorants(source, from) || !Colorants(srgb, to) || !Inverse(to, toInverse))
        return nullptr;
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    auto m = std::make_unique<MatrixShaper>();
    for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, trcs[c]));
        if (!curve)
            return nullptr;
        for (int v = 0; v < 256; ++v) {
            const float lin = cmsEvalToneCurveFloat(curve, cmsFloat32Number(v / 255.0));
            // Beyond four times white the fixed-point sums could overflow; no real curve goes there.
            if (!(lin >= 0 && lin <= 4))
                return nullptr;
            m->linear[c][v] = float(Fixed14(lin));
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += toInverse[r][k] * from[k][c];
            if (!(std::abs(sum) < 16))
                return nullptr;
            m->matrix[r][c] = float(Fixed14(sum)) / 16384.0f;
        }
    const auto* srgbCurve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
    const Curve encode(srgbCurve ? cmsReverseToneCurve(srgbCurve) : nullptr);
    if (!encode.handle)
        return nullptr;
    for (int i = 0; i <= MatrixShaper::kEncodeSteps; ++i) {
        const double e = std::clamp(double(cmsEvalToneCurveFloat(encode.handle, cmsFloat32Number(i / 16384.0))), 0.0, 1.0);
        const std::uint32_t word = std::uint32_t(std::floor(e * 65535.0 + 0.5));
        m->encode[i] = std::uint8_t(((word * 65281u + 8388608u) >> 24) & 0xFF);
    }
    std::fill(std::begin(m->encode) + MatrixShaper::kEncodeSteps + 1, std::end(m->encode), std::uint8_t(0));
    PrepareMatrixShaper(*m);
    return m;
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
    // No one-pixel cache, so that several threads may share the transform. CMYK gets the
    // finer precalculated grid: with lcms2's default one, dark colours stray by 7 levels.
    // A grey input has 256 values only: its transform is built unoptimised, since lcms2's
    // 8-bit shortcut interpolates sRGB's steep dark end too coarsely for it.
    const bool inks = layout != Source::Bgr;
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (format == kGreyInBgr ? cmsFLAGS_NOOPTIMIZE : 0) | (inks ? cmsFLAGS_HIGHRESPRECALC : 0);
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
    if (layout == Source::Bgr && format == TYPE_BGR_8) {
        if (LeavesColoursAlone(t))
            return nullptr;
        built->matrixShaper = MatrixShaperOf(source, srgb.handle);
    }
    return built;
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

// One row of blue, green, red in place.
void ConvertInPlace(const SrgbTransform& t, std::uint8_t* row, int w)
{
    // The vector target as the tone passes take it, so that one cap rules both.
    const MatrixShaperRowKernel kernel = t.matrixShaper ? MatrixShaperKernelFor(CurrentVectorTarget()) : nullptr;
    if (kernel) {
        kernel(*t.matrixShaper, row, w);
    } else if (!t.greyTable.empty()) {
        for (int x = 0; x < w; ++x, row += 3)
            std::memcpy(row, &t.greyTable[3 * std::size_t(row[0])], 3);
    } else {
        // Each pixel is read before its own place is written, so in place is safe.
        cmsDoTransform(t.handle, row, row, cmsUInt32Number(w));
    }
}

void ConvertBand(const SrgbTransform& t, TBitmap& bitmap, int y0, int y1)
{
    for (int y = y0; y < y1; ++y)
        ConvertInPlace(t, bitmap.ScanLine(y), bitmap.Width());
}

// The processors this process may run on.
int Processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return CPU_COUNT(&set);
    return int(std::thread::hardware_concurrency());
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
    // The BT.709 family of transfer codes (1, 6, 14, 15) is shown as sRGB: SDR pictures are
    // display-referred (the camera's curve is never undone on screen), and encoders long
    // wrote 1 on sRGB pixels (libultrahdr still reads it so); taking the curve literally,
    // as Chrome does, darkens their shadows.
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
    const int threads = pixels < kThreadedPixels ? 1 : std::clamp(Processors(), 1, 16);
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
    width = std::max(0, width);
    if (transform.source != Source::Bgr) {
        cmsDoTransform(transform.handle, source, bgr, cmsUInt32Number(width));
        return;
    }
    if (source != bgr)
        std::memmove(bgr, source, std::size_t(width) * 3);
    ConvertInPlace(transform, bgr, width);
}

void ConvertRows(TBitmap& bitmap, const SrgbTransform& transform, int y0, int y1)
{
    if (transform.source != Source::Bgr || bitmap.PixelFormat() != TPixelFormat::pf24bit)
        return;
    ConvertBand(transform, bitmap, std::max(0, y0), std::min(bitmap.Height(), y1));
}

// Bands of rows handed out in order; a worker takes the next one once the decoder has
// written all of it. A band is small enough to be converted while still in the cache.
struct TOverlappedConversion::Shared {
    static constexpr int kBandRows = 32;
    std::mutex mutex;
    std::condition_variable wake;
    int ready = 0;    // rows the decoder has written
    int next = 0;     // first row of the next band to take
    bool stop = false; // finishing or abandoned: workers leave once nothing is ready
    std::vector<std::thread> workers;
};

TOverlappedConversion::TOverlappedConversion(TBitmap& bitmap, SharedTransform transform)
    : bitmap_(bitmap), transform_(std::move(transform)), shared_(std::make_unique<Shared>())
{
    if (!transform_ || transform_->source != Source::Bgr || bitmap_.Empty() || bitmap_.PixelFormat() != TPixelFormat::pf24bit) {
        transform_.reset();
        return;
    }
    // The decoding thread keeps one processor; small pictures are converted band by band
    // on it, as their rows come.
    const std::int64_t pixels = std::int64_t(bitmap_.Width()) * bitmap_.Height();
    const int workers = pixels < kThreadedPixels ? 0 : std::clamp(Processors() - 1, 1, 4);
    try {
        for (int i = 0; i < workers; ++i)
            shared_->workers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // No more threads to be had: those started, or the calling thread, do the work.
    }
}

TOverlappedConversion::~TOverlappedConversion()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->ready = 0; // nothing more to take: a worker only finishes its band
    }
    shared_->wake.notify_all();
    for (auto& w : shared_->workers)
        if (w.joinable())
            w.join();
}

void TOverlappedConversion::Work()
{
    // The decoder (and a library's own decoding threads) come first: the bands are taken
    // from processor time they leave, and what is left when they are done is shared with
    // the calling thread in Finish. On two processors next to libwebp's thread this halves
    // what a conversion as long as the decoding adds. Only this thread is lowered; it ends
    // with the picture.
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kWorkerNice);
    Shared& s = *shared_;
    const int h = bitmap_.Height();
    std::unique_lock lock(s.mutex);
    for (;;) {
        const auto bandReady = [&] { return s.next < h && std::min(h, s.next + Shared::kBandRows) <= s.ready; };
        s.wake.wait(lock, [&] { return s.stop || bandReady(); });
        if (!bandReady())
            return; // stopped with nothing ready
        const int end = std::min(h, s.next + Shared::kBandRows);
        const int y0 = s.next;
        s.next = end;
        lock.unlock();
        ConvertBand(*transform_, bitmap_, y0, end);
        lock.lock();
    }
}

void TOverlappedConversion::RowsReady(int rows)
{
    if (!transform_)
        return;
    Shared& s = *shared_;
    const int h = bitmap_.Height();
    rows = std::clamp(rows, 0, h);
    if (s.workers.empty()) {
        // On this thread, each band as soon as it is whole.
        while (s.next + Shared::kBandRows <= rows || (rows == h && s.next < h)) {
            const int end = std::min(h, s.next + Shared::kBandRows);
            ConvertBand(*transform_, bitmap_, s.next, end);
            s.next = end;
        }
        return;
    }
    bool wholeBand;
    {
        std::lock_guard lock(s.mutex);
        wholeBand = rows / Shared::kBandRows > s.ready / Shared::kBandRows || (rows == h && s.ready < h);
        s.ready = std::max(s.ready, rows);
    }
    if (wholeBand)
        s.wake.notify_one();
}

bool TOverlappedConversion::Finish()
{
    if (!transform_)
        return false;
    Shared& s = *shared_;
    const int h = bitmap_.Height();
    if (s.workers.empty()) {
        RowsReady(h);
        return true;
    }
    {
        std::lock_guard lock(s.mutex);
        s.ready = h;
    }
    s.wake.notify_all();
    // This thread takes its share of what is left.
    std::unique_lock lock(s.mutex);
    while (s.next < h) {
        const int y0 = s.next, end = std::min(h, s.next + Shared::kBandRows);
        s.next = end;
        lock.unlock();
        ConvertBand(*transform_, bitmap_, y0, end);
        lock.lock();
    }
    s.stop = true;
    lock.unlock();
    s.wake.notify_all();
    for (auto& w : s.workers)
        w.join();
    s.workers.clear();
    return true;
}

bool IsVectorPath(const SrgbTransform& transform)
{
    return transform.matrixShaper != nullptr;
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
