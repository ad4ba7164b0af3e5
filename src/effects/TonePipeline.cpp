#include "effects/TonePipeline.h"
#include "effects/EffectRows.h"
#include "effects/Parallel.h"
#include "effects/ToneKernels.h"
#include "graphics/Exceptions.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr long double kGreyR = 0.3L;
constexpr long double kGreyG = 0.59L;
constexpr long double kGreyB = 0.11L;

// Products of settings in the millions need not give a particular picture, but must not
// overflow: they are kept in 64 bits and limited to a range that sums safely.
inline int Limited(long long v)
{
    constexpr long long kLimit = 1LL << 28;
    return int(v > kLimit ? kLimit : (v < -kLimit ? -kLimit : v));
}

inline int Posterize(int c, int p)
{
    return Limited((long long)std::nearbyintl((long double)c / (long double)p) * p);
}

// c + contrast + lightness + darkness + brightness terms (steps 3 to 5, the sum of step 6
// without the noise).
inline int BaseSum(const ToneSettings& s, int c)
{
    long long t = 0, l = 0, d = 0;
    if (s.contrast != 0) {
        t = ((long long)std::llabs(127LL - c) * s.contrast) / 255;
        if (c <= 127)
            t = -t;
    }
    if (s.lightness != 0)
        l = ((255LL - c) * s.lightness) / 255;
    if (s.darkness != 0)
        d = (-((long long)c * s.darkness)) / 255;
    return Limited(c + t + l + d + s.brightness);
}

inline int SplitLightOnce(int c)
{
    long double x = (long double)c / 255.0L;
    x = x * kPi;
    x = x / 2.0L;
    x = sinl(x);
    x = x * 255.0L;
    return int(std::nearbyint(double(x)));
}

inline long double GreySum(int r, int g, int b)
{
    return (((long double)r * kGreyR) + ((long double)g * kGreyG)) + ((long double)b * kGreyB);
}

inline int Grey(int r, int g, int b)
{
    return int(std::nearbyintl(GreySum(r, g, b)));
}

inline int Saturate(int c, int avg, int t)
{
    return ClampByte(Limited(((long long)(c - avg) * (t + 255LL)) / 255 + avg));
}
} // namespace

const std::uint8_t* GreyHalfUpTable()
{
    static const std::array<std::uint8_t, 65536> table = [] {
        std::array<std::uint8_t, 65536> t{};
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g) {
                // 91 is the inverse of 11 modulo 100.
                const int b0 = ((91 * (50 - 30 * r - 59 * g)) % 100 + 100) % 100;
                std::uint8_t bits = 0;
                for (int b = b0; b < 256; b += 100) {
                    // Grey rounds up past the half, and at the half itself to the even value.
                    const int q = (30 * r + 59 * g + 11 * b) / 100;
                    const long double sum = GreySum(r, g, b), half = (long double)q + 0.5L;
                    if (sum > half || (sum == half && (q & 1)))
                        bits = std::uint8_t(bits | 1 << (b / 100));
                }
                t[std::size_t(r << 8 | g)] = bits;
            }
        return t;
    }();
    return table.data();
}

bool ToneSettings::IsIdentity() const
{
    return posterize == 0 && solarize == 0 && contrast == 0 && lightness == 0 && darkness == 0 && brightness == 0
        && splitlight == 0 && !grayscale && saturation == 0 && !invert;
}

Bgr TonePixel(const ToneSettings& s, Bgr source, Bgr noise)
{
    int c[3] = {source.r, source.g, source.b};
    const int n[3] = {noise.r, noise.g, noise.b};
    if (s.posterize != 0) {
        for (int& v : c)
            v = Posterize(v, s.posterize);
    } else if (s.solarize != 0) {
        const int avg = (c[0] + c[1] + c[2]) / 3;
        if (avg > 255 - s.solarize)
            for (int& v : c)
                v = 255 - v;
    }
    for (int i = 0; i < 3; ++i)
        c[i] = ClampByte(Limited((long long)n[i] + BaseSum(s, c[i])));
    for (int k = 0; k < s.splitlight; ++k)
        for (int& v : c)
            v = SplitLightOnce(v);
    if (s.grayscale) {
        const int g = Grey(c[0], c[1], c[2]);
        c[0] = c[1] = c[2] = g;
    } else if (s.saturation != 0) {
        const int avg = (c[0] + c[1] + c[2]) / 3;
        for (int& v : c)
            v = Saturate(v, avg, s.saturation);
    }
    if (s.invert)
        for (int& v : c)
            v = 255 - v;
    return Bgr{std::uint8_t(c[2]), std::uint8_t(c[1]), std::uint8_t(c[0])};
}

namespace {
void CheckSizes(const TBitmap& src, const TBitmap* noise, const TBitmap& dst)
{
    if (src.PixelFormat() != TPixelFormat::pf24bit || dst.PixelFormat() != TPixelFormat::pf24bit
        || dst.Width() != src.Width() || dst.Height() != src.Height())
        throw ERangeError(QStringLiteral("Bitmaps de tailles différentes"));
    if (noise && (noise->Width() < src.Width() || noise->Height() < src.Height()
                  || noise->PixelFormat() != TPixelFormat::pf24bit))
        throw ERangeError(QStringLiteral("Couche de bruit de taille incorrecte"));
}

} // namespace

// Tables for the fast pass. Every channel goes through: step 1 (posterize table or the
// solarize choice), then base sum (+ noise) clamped, then split light, then the
// cross-channel step 8, then invert.
struct ToneTables {
    std::array<int, 256> step1{};               // posterized value (or identity)
    std::vector<int> base;                      // BaseSum over the step-1 range
    int baseOffset = 0;                         // index of value 0 in base
    std::array<std::uint8_t, 256> split{};      // split light applied N times
    std::array<std::uint8_t, 512> direct{};     // no noise, not solarized: all per-channel steps
    std::array<std::uint8_t, 256> directSolar{};// no noise, solarized pixel
    std::array<int, 511> sat{};                 // saturation term by (c - avg)
    std::array<std::uint8_t, 512> splitFinal{}; // split light, then invert when no cross step
    std::array<std::uint8_t, 512> pos{};        // step-1 value to the positive part of the sum
    std::array<std::uint8_t, 512> neg{};        // and to its negative part
    // (the kernel tables, each followed by its differenced form)
    bool crossChannel = false;                  // grey or saturation present
    ToneRowPlan plan;                           // the same for the vector kernels
};

namespace {

void BuildTables(const ToneSettings& s, ToneTables& t)
{
    int lo = 0, hi = 255;
    for (int c = 0; c < 256; ++c) {
        t.step1[std::size_t(c)] = s.posterize != 0 ? Posterize(c, s.posterize) : c;
        lo = std::min(lo, t.step1[std::size_t(c)]);
        hi = std::max(hi, t.step1[std::size_t(c)]);
    }
    t.baseOffset = -lo;
    t.base.resize(std::size_t(hi - lo + 1));
    for (int v = lo; v <= hi; ++v)
        t.base[std::size_t(v - lo)] = BaseSum(s, v);
    for (int c = 0; c < 256; ++c) {
        int v = c;
        for (int k = 0; k < s.splitlight; ++k)
            v = SplitLightOnce(v);
        t.split[std::size_t(c)] = std::uint8_t(v);
    }
    t.crossChannel = s.grayscale || s.saturation != 0;
    auto finish = [&](int v) {
        v = t.split[std::size_t(v)];
        if (!t.crossChannel && s.invert)
            v = 255 - v;
        return std::uint8_t(v);
    };
    for (int c = 0; c < 256; ++c) {
        const int sum = t.base[std::size_t(t.step1[std::size_t(c)] + t.baseOffset)];
        t.direct[std::size_t(c)] = finish(ClampByte(sum));
        t.directSolar[std::size_t(c)] = finish(ClampByte(t.base[std::size_t(255 - c + t.baseOffset)]));
        t.splitFinal[std::size_t(c)] = finish(c);
        t.pos[std::size_t(c)] = std::uint8_t(ClampByte(sum));
        t.neg[std::size_t(c)] = std::uint8_t(ClampByte(-sum));
    }
    for (int d = -255; d <= 255; ++d)
        t.sat[std::size_t(d + 255)] = Limited(((long long)d * (s.saturation + 255LL)) / 255);

    for (auto* table : {t.direct.data(), t.splitFinal.data(), t.pos.data(), t.neg.data()})
        ByteLookupDiffTable(table);

    // Solarize only ever comes without posterize, so a solarized channel is looked up at
    // 255 - c in the same tables.
    ToneRowPlan& p = t.plan;
    p.direct = t.direct.data();
    p.pos = t.pos.data();
    p.neg = t.neg.data();
    p.split = t.splitFinal.data();
    p.solarize = s.posterize == 0 && s.solarize != 0;
    p.solarSum = 3 * (255 - s.solarize) + 2;
    p.cross = s.grayscale ? ToneRowPlan::Grey : (s.saturation != 0 ? ToneRowPlan::Saturation : ToneRowPlan::None);
    p.saturation = s.saturation;
    if (s.grayscale)
        p.greyHalfUp = GreyHalfUpTable();
    p.invertAfter = t.crossChannel && s.invert;
    const auto within = [](int v) { return v >= -255 && v <= 255; };
    p.arithmetic = s.posterize == 0 && s.splitlight == 0 && within(s.contrast) && within(s.lightness)
        && within(s.darkness) && within(s.brightness);
    p.contrast = s.contrast;
    p.lightness = s.lightness;
    p.darkness = s.darkness;
    p.brightness = s.brightness;
    p.invertChannels = !t.crossChannel && s.invert;
}

// The vector kernel for these settings on the current target, if any.
ToneRowKernel KernelFor(const ToneTables& t)
{
    if (t.plan.cross == ToneRowPlan::Saturation && (t.plan.saturation < -255 || t.plan.saturation > 255))
        return nullptr; // products beyond what the kernels divide exactly
    return ToneKernelFor(CurrentVectorTarget());
}

// The pixels [x0, x1) of one row through the tables, for what the kernels leave.
void TonePixelsByTable(const ToneSettings& s, const ToneTables& t, const std::uint8_t* sp, const std::uint8_t* np,
                       std::uint8_t* dp, int x0, int x1)
{
    const bool solarize = s.posterize == 0 && s.solarize != 0;
    const int solarLimit = 255 - s.solarize;
    sp += 3 * x0;
    dp += 3 * x0;
    if (np)
        np += 3 * x0;
    for (int x = x0; x < x1; ++x, sp += 3, dp += 3) {
        int b, g, r;
        if (!np) {
            const bool inv = solarize && (sp[0] + sp[1] + sp[2]) / 3 > solarLimit;
            const std::uint8_t* table = inv ? t.directSolar.data() : t.direct.data();
            b = table[sp[0]];
            g = table[sp[1]];
            r = table[sp[2]];
        } else {
            int c0 = t.step1[sp[0]], c1 = t.step1[sp[1]], c2 = t.step1[sp[2]];
            if (solarize && (sp[0] + sp[1] + sp[2]) / 3 > solarLimit) {
                c0 = 255 - sp[0];
                c1 = 255 - sp[1];
                c2 = 255 - sp[2];
            }
            b = t.split[std::size_t(ClampByte(np[0] + t.base[std::size_t(c0 + t.baseOffset)]))];
            g = t.split[std::size_t(ClampByte(np[1] + t.base[std::size_t(c1 + t.baseOffset)]))];
            r = t.split[std::size_t(ClampByte(np[2] + t.base[std::size_t(c2 + t.baseOffset)]))];
            np += 3;
            if (!t.crossChannel && s.invert) {
                b = 255 - b;
                g = 255 - g;
                r = 255 - r;
            }
        }
        if (t.crossChannel) {
            if (s.grayscale) {
                const int v = GreyOf(r, g, b);
                b = g = r = v;
            } else {
                const int avg = (r + g + b) / 3;
                b = ClampByte(t.sat[std::size_t(b - avg + 255)] + avg);
                g = ClampByte(t.sat[std::size_t(g - avg + 255)] + avg);
                r = ClampByte(t.sat[std::size_t(r - avg + 255)] + avg);
            }
            if (s.invert) {
                b = 255 - b;
                g = 255 - g;
                r = 255 - r;
            }
        }
        dp[0] = std::uint8_t(b);
        dp[1] = std::uint8_t(g);
        dp[2] = std::uint8_t(r);
    }
}

// With stream, the kernels' stores bypass the caches (for output larger than they are) from
// the first 64-byte boundary of each row on. The ends of a row that whole vectors do not
// cover are done by the kernel again over the first or last 64 pixels (a multiple of every
// vector width), overlapping pixels it has done, when the source is not the destination;
// by table otherwise.
void TonePassRows(const ToneSettings& s, const ToneTables& t, const TBitmap& src, const TBitmap* noise, TBitmap& dst,
                  int y0, int y1, bool stream)
{
    const int w = src.Width();
    const ToneRowKernel kernel = KernelFor(t);
    const ToneRowPlan& plain = t.plan;
    ToneRowPlan plan = t.plan;
    plan.stream = stream && kernel;
    constexpr int kEnd = 64;
    const bool overlap = &src != &dst && w >= kEnd;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* sp = RowPtr(src, y);
        std::uint8_t* dp = RowPtr(dst, y);
        const std::uint8_t* np = noise ? RowPtr(*noise, y) : nullptr;
        if (!kernel) {
            TonePixelsByTable(s, t, sp, np, dp, 0, w);
            continue;
        }
        int x0 = 0;
        // 3 * 43 = 1 modulo 64: 43 (-address) pixels reach the boundary.
        if (plan.stream)
            x0 = std::min(w, int((std::uintptr_t(-reinterpret_cast<std::uintptr_t>(dp)) % 64) * 43 % 64));
        if (x0 > 0 && overlap)
            kernel(plain, sp, np, dp, kEnd);
        else
            TonePixelsByTable(s, t, sp, np, dp, 0, x0);
        const int x1 = x0 + kernel(plan, sp + 3 * x0, np ? np + 3 * x0 : nullptr, dp + 3 * x0, w - x0);
        if (x1 < w && overlap) {
            const int e = 3 * (w - kEnd);
            kernel(plain, sp + e, np ? np + e : nullptr, dp + e, kEnd);
        } else {
            TonePixelsByTable(s, t, sp, np, dp, x1, w);
        }
    }
#if defined(__x86_64__) || defined(__i386__)
    if (plan.stream)
        _mm_sfence();
#endif
}

// Output beyond this size is not read again from the caches.
constexpr std::size_t kStreamBytes = std::size_t(16) << 20;

// The rows in bands of a few hundred kilobytes, taken in turn by one thread per core, so a
// core slowed by other work takes fewer of them.
void TonePassBands(const ToneSettings& s, const ToneTables& t, const TBitmap& src, const TBitmap* noise, TBitmap& dst)
{
    const int h = src.Height();
    const std::size_t rowBytes = std::size_t(src.Width()) * 3;
    const bool stream = rowBytes * std::size_t(h) >= kStreamBytes;
    const int bandRows = int(std::clamp<std::size_t>((std::size_t(256) << 10) / std::max<std::size_t>(rowBytes, 1), 1, 64));
    const int bands = (h + bandRows - 1) / bandRows;
    const int threads = std::min(UsableCores(), bands);
    std::atomic<int> next{0};
    ParallelBands(threads, (long long)src.Width() * h / std::max(threads, 1), [&](int, int) {
        for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bands;)
            TonePassRows(s, t, src, noise, dst, b * bandRows, std::min(h, (b + 1) * bandRows), stream);
    });
}
} // namespace

void ApplyTonePass(const ToneSettings& s, const TBitmap& src, const TBitmap* noise, TBitmap& dst)
{
    CheckSizes(src, noise, dst);
    if (src.Empty())
        return;
    if (s.IsIdentity() && !noise) {
        if (&src == &dst)
            return;
        const std::size_t rowBytes = std::size_t(src.Width()) * 3;
        ParallelBands(src.Height(), src.Width(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                std::memcpy(RowPtr(dst, y), RowPtr(src, y), rowBytes);
        });
        return;
    }
    ToneTables tables;
    BuildTables(s, tables);
    TonePassBands(s, tables, src, noise, dst);
}

TTonePass::TTonePass(const ToneSettings& s) : settings_(s), tables_(std::make_unique<ToneTables>())
{
    BuildTables(settings_, *tables_);
}

TTonePass::~TTonePass() = default;

void TTonePass::Run(const TBitmap& src, const TBitmap* noise, TBitmap& dst, int firstRow, int lastRow) const
{
    CheckSizes(src, noise, dst);
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, src.Height());
    if (firstRow < lastRow)
        TonePassRows(settings_, *tables_, src, noise, dst, firstRow, lastRow, false);
}

void ApplyTonePassReference(const ToneSettings& s, const TBitmap& src, const TBitmap* noise, TBitmap& dst)
{
    CheckSizes(src, noise, dst);
    for (int y = 0; y < src.Height(); ++y) {
        const std::uint8_t* sp = src.ScanLine(y);
        std::uint8_t* dp = dst.ScanLine(y);
        const std::uint8_t* np = noise ? noise->ScanLine(y) : nullptr;
        for (int x = 0; x < src.Width(); ++x) {
            const Bgr n = np ? Bgr{np[3 * x], np[3 * x + 1], np[3 * x + 2]} : Bgr{0, 0, 0};
            const Bgr out = TonePixel(s, Bgr{sp[3 * x], sp[3 * x + 1], sp[3 * x + 2]}, n);
            dp[3 * x] = out.b;
            dp[3 * x + 1] = out.g;
            dp[3 * x + 2] = out.r;
        }
    }
}
