#include "effects/Neighbourhood.h"
#include "effects/EffectRows.h"
#include "effects/NeighbourhoodKernels.h"
#include "effects/Parallel.h"
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
TEffectThreading gThreading;

int ThreadsFor(std::int64_t pixels, int rows)
{
    if (pixels < gThreading.minPixels || rows < 2)
        return 1;
    // Waiting rows spin before they yield, so more threads than cores would only wait for
    // each other.
    static const int cores = UsableCores();
    int t = gThreading.threads > 0 ? gThreading.threads : cores;
    return std::clamp(t, 1, std::min(rows, 64));
}

// Runs `runs` passes of one routine, each either on the calling thread alone (serial) or on
// all `threads` threads (prepare, then share(t) on every thread t, 0 being the caller's);
// both give the same pixels. A pipelined pass stalls whenever one of its threads is put aside
// by the system, so on a busy machine it can be slower than one thread: the passes are timed
// and the faster way is used, the other being tried again now and then.
void RunPasses(int runs, int threads, const std::function<void()>& serial, const std::function<void()>& prepare,
               const std::function<void(int)>& share)
{
    std::barrier<> start(threads), finish(threads);
    bool stop = false; // read by the helpers only after the start barrier
    std::vector<std::jthread> helpers;
    try {
        helpers.reserve(std::size_t(threads - 1));
        for (int t = 1; t < threads; ++t)
            helpers.emplace_back([&, t] {
                for (;;) {
                    start.arrive_and_wait();
                    if (stop)
                        return;
                    share(t);
                    finish.arrive_and_wait();
                }
            });
    } catch (const std::system_error&) {
        // No more threads to be had: release the ones there are and go on alone.
        for (int missing = threads - 1 - int(helpers.size()); missing > 0; --missing)
            start.arrive_and_drop();
        stop = true;
        start.arrive_and_wait();
        helpers.clear();
        for (int run = 0; run < runs; ++run)
            serial();
        return;
    }
    using Clock = std::chrono::steady_clock;
    double parallelTime = -1, serialTime = -1;
    for (int run = 0; run < runs; ++run) {
        bool parallel = true;
        if (runs > 2 && run > 0) {
            if (serialTime < 0)
                parallel = false;
            else
                parallel = (parallelTime <= serialTime) != (run % 16 == 0);
        }
        const auto t0 = Clock::now();
        if (parallel) {
            prepare();
            start.arrive_and_wait();
            share(0);
            finish.arrive_and_wait();
        } else {
            serial();
        }
        (parallel ? parallelTime : serialTime) = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    stop = true;
    start.arrive_and_wait();
}

// One counter per cache line: the rows' threads publish and poll these constantly.
struct alignas(64) Progress {
    std::atomic<int> value{0};
};

// Waits until a row has published at least `need` finished columns. The rows waited for are
// always lower than the waiting one and are being worked on, so this always ends. After a
// short spin the thread sleeps: on a busy machine a spinning waiter would take the core from
// the very thread it waits for.
inline void WaitFor(const Progress& progress, int need)
{
    for (int spins = 0; spins < 64; ++spins) {
        if (progress.value.load(std::memory_order_acquire) >= need)
            return;
#if defined(__SSE2__)
        _mm_pause();
#endif
    }
    int seen;
    while ((seen = progress.value.load(std::memory_order_acquire)) < need)
        progress.value.wait(seen, std::memory_order_acquire);
}

inline void Publish(Progress& progress, int done)
{
    progress.value.store(done, std::memory_order_release);
    progress.value.notify_all();
}

// ---- emboss ----

inline const NeighbourhoodKernels& Kernels()
{
    return NeighbourhoodKernelsFor(CurrentVectorTarget());
}

// ---- split blur ----

// One row of a split blur. `up` and `down` are rows u and v; either may be the row itself
// (near the top, or in a picture no higher than the distance), in which case the pixels are
// done one by one so that every sample is read in the state the reading order gives it.
// `downLow` supplies the right-fallback samples of row v (columns W - x <= A, read at the
// end of the row): when another thread may already be writing row v, it is a copy of those
// columns taken before this row published any progress.
struct SplitRow {
    std::uint8_t* row;
    const std::uint8_t* up;
    const std::uint8_t* down;
    const std::uint8_t* downLow;
    bool self;
};

inline void SplitPixel(const SplitRow& s, int w, int a, int x)
{
    const int l = x >= a ? x - a : x;
    int r = x;
    const std::uint8_t* dr = s.down;
    if (x < w - a) {
        r = x + a;
    } else if (x > 0) {
        r = w - x;
        dr = s.downLow;
    }
    const std::uint8_t* ul = s.up + 3 * l;
    const std::uint8_t* dl = s.down + 3 * l;
    const std::uint8_t* ur = s.up + 3 * r;
    const std::uint8_t* drr = dr + 3 * r;
    const int b = (ul[0] + dl[0] + ur[0] + drr[0]) >> 2;
    const int g = (ul[1] + dl[1] + ur[1] + drr[1]) >> 2;
    const int rr = (ul[2] + dl[2] + ur[2] + drr[2]) >> 2;
    std::uint8_t* p = s.row + 3 * x;
    p[0] = std::uint8_t(b);
    p[1] = std::uint8_t(g);
    p[2] = std::uint8_t(rr);
}

// Pixels x0 .. x1 - 1 of the row.
void SplitSpan(const SplitRow& s, int w, int a, int x0, int x1)
{
    int x = x0;
    if (!s.self) {
        // Between the two edges every sample is at x - A or x + A in rows other than this
        // one: a plain byte-wise mean.
        const int m0 = std::max(x0, a), m1 = std::min(x1, w - a);
        for (; x < std::min(x1, m0); ++x)
            SplitPixel(s, w, a, x);
        if (m0 < m1) {
            const std::size_t o1 = std::size_t(3) * std::size_t(m0 - a), o2 = std::size_t(3) * std::size_t(m0 + a);
            Kernels().mean4(s.row + 3 * m0, s.up + o1, s.down + o1, s.up + o2, s.down + o2, std::size_t(3) * std::size_t(m1 - m0));
            x = m1;
        }
    }
    for (; x < x1; ++x)
        SplitPixel(s, w, a, x);
}

void SplitRows(int h, int a, int y, int& u, int& v)
{
    u = y >= a ? y - a : y;
    if (y + a < h)
        v = y + a;
    else
        v = y > 0 ? h - y : y; // row H does not exist: the row itself stands in
}

void SplitBlurPass(TBitmap& bmp, int a)
{
    const int w = bmp.Width(), h = bmp.Height();
    for (int y = 0; y < h; ++y) {
        int u, v;
        SplitRows(h, a, y, u, v);
        const std::uint8_t* down = RowPtr(bmp, v);
        const SplitRow s{RowPtr(bmp, y), RowPtr(bmp, u), down, down, u == y || v == y};
        SplitSpan(s, w, a, 0, w);
    }
}

// Row y reads row y - A finished and row y + A untouched, so rows cannot simply run side by
// side: they form A chains (y mod A), each strictly in order, and within a chain row y + A
// may do a stretch of columns only once row y is A columns past its end. Chains run side by
// side and each row follows its predecessor as closely as its samples allow. The bottom A
// rows read row H - y, near the top, finished; they wait for it. For the same reason a run
// cannot overlap the next one (the next run's top rows would overwrite what this run's
// bottom rows still have to read), so runs are separated by a barrier.
void SplitBlurParallel(TBitmap& bmp, int a, int runs, int threads)
{
    const int w = bmp.Width(), h = bmp.Height();
    const int chunk = std::max(1, gThreading.chunk);
    std::vector<Progress> progress(static_cast<std::size_t>(h));
    std::atomic<int> nextRow{0};
    const std::size_t lowBytes = std::size_t(3) * std::size_t(std::min(a + 1, w));
    std::vector<std::vector<std::uint8_t>> lows(static_cast<std::size_t>(threads), std::vector<std::uint8_t>(lowBytes));
    const auto prepare = [&] {
        for (auto& p : progress)
            p.value.store(0, std::memory_order_relaxed);
        nextRow.store(0, std::memory_order_relaxed);
    };
    const auto share = [&](int t) {
        std::uint8_t* low = lows[std::size_t(t)].data();
        for (;;) {
            const int y = nextRow.fetch_add(1, std::memory_order_relaxed);
            if (y >= h)
                break;
            int u, v;
            SplitRows(h, a, y, u, v);
            if (v < y)
                WaitFor(progress[std::size_t(v)], w);
            SplitRow s{RowPtr(bmp, y), RowPtr(bmp, u), RowPtr(bmp, v), RowPtr(bmp, v), u == y};
            if (v > y) {
                std::memcpy(low, s.down, lowBytes);
                s.downLow = low;
            }
            for (int x0 = 0; x0 < w; x0 += chunk) {
                const int x1 = std::min(w, x0 + chunk);
                if (u < y)
                    WaitFor(progress[std::size_t(u)], std::min(w, x1 + a));
                SplitSpan(s, w, a, x0, x1);
                Publish(progress[std::size_t(y)], x1);
            }
        }
    };
    RunPasses(runs, threads, [&] { SplitBlurPass(bmp, a); }, prepare, share);
}

// ---- anti-alias ----

// Pixels xa .. xb - 1 of a row strictly inside the picture; pixel xa - 1 is final. The
// vector kernel does a first stretch, whole pixels, and the loop the rest.
void AntiAliasSpan(std::uint8_t* row, const std::uint8_t* __restrict up, const std::uint8_t* __restrict down, int xa, int xb)
{
    const std::size_t first = std::size_t(3) * std::size_t(xa);
    xa += int(Kernels().antiAlias(row, up, down, first, std::size_t(3) * std::size_t(xb - xa)) / 3);
    std::uint8_t* p = row + 3 * xa;
    const std::uint8_t* u = up + 3 * xa;
    const std::uint8_t* d = down + 3 * xa;
    int b = p[-3], g = p[-2], r = p[-1];
    for (int x = xa; x < xb; ++x, p += 3, u += 3, d += 3) {
        b = (u[0] + d[0] + b + p[3]) >> 2;
        g = (u[1] + d[1] + g + p[4]) >> 2;
        r = (u[2] + d[2] + r + p[5]) >> 2;
        p[0] = std::uint8_t(b);
        p[1] = std::uint8_t(g);
        p[2] = std::uint8_t(r);
    }
}

// Row y of a pass reads row y - 1 as this pass left it, row y + 1 as the previous pass left
// it, and only those. So pass r + 1 may do row y as soon as pass r has finished row y + 1
// (and not before: until then pass r still reads row y as it left it), and nothing else
// orders two passes; every row is then computed from the very bytes the passes one after
// another give it. The passes are cut into groups. A thread does the passes of its group
// side by side, each one row behind the one before, so that the rows it works on stay in
// cache across the group and the picture goes through memory once a group instead of once a
// pass; the groups run on the threads side by side, each two rows behind the one before.
void AntiAliasSeries(TBitmap& bmp, int x1, int y1, int x2, int y2, int runs, int threads)
{
    const int rows = y2 - y1 + 1;
    // The group's rows (one more than its passes, and the two it reads around them) are
    // kept within a fraction of a core's own cache.
    constexpr std::size_t kCacheBytes = 512 * 1024;
    const std::size_t rowBytes = std::size_t(3) * std::size_t(bmp.Width());
    const int fit = int(std::clamp<std::size_t>(kCacheBytes / rowBytes, 4, 64)) - 3;
    const int group = std::max(1, std::min(fit, (runs + threads - 1) / threads));
    const int groups = (runs + group - 1) / group;
    std::vector<Progress> progress(static_cast<std::size_t>(groups));
    std::atomic<int> nextGroup{0};
    const auto work = [&] {
        for (;;) {
            const int g = nextGroup.fetch_add(1, std::memory_order_relaxed);
            if (g >= groups)
                break;
            const int passes = std::min(group, runs - g * group);
            // Step t does row t - k of the group's pass k, first passes first.
            for (int t = 0; t < rows + passes - 1; ++t) {
                const int kLast = std::min(passes - 1, t);
                for (int k = std::max(0, t - rows + 1); k <= kLast; ++k) {
                    const int i = t - k;
                    if (k == 0 && g > 0)
                        WaitFor(progress[std::size_t(g - 1)], std::min(i + 2, rows));
                    const int y = y1 + i;
                    AntiAliasSpan(RowPtr(bmp, y), RowPtr(bmp, y - 1), RowPtr(bmp, y + 1), x1, x2 + 1);
                    if (k == passes - 1)
                        Publish(progress[std::size_t(g)], i + 1);
                }
            }
        }
    };
    std::vector<std::jthread> helpers;
    try {
        helpers.reserve(std::size_t(std::min(threads, groups) - 1));
        for (int t = 1; t < std::min(threads, groups); ++t)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones there are (the caller's at least) share the groups.
    }
    work();
}
} // namespace

void SetEffectThreading(const TEffectThreading& threading)
{
    gThreading = threading;
}

TEffectThreading EffectThreading()
{
    return gThreading;
}

void EmbossBitmap(TBitmap& bmp)
{
    if (!PrepareEffectBitmap(bmp))
        return;
    const int w = bmp.Width(), h = bmp.Height();
    // Columns left of `split` meet the pixel three to the right; the last three (all of
    // them in a picture narrower than 3) the pixel straight below.
    const int split = std::max(0, w - 3);
    const std::size_t shifted = std::size_t(3) * std::size_t(split);
    const std::size_t rowBytes = std::size_t(3) * std::size_t(w);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* d = RowPtr(bmp, y);
        if (h == 1) {
            // No other row: the row is its own partner, read ahead of the writes.
            for (std::size_t i = 0; i < shifted; ++i)
                d[i] = std::uint8_t((d[i] + 255 - d[i + 9]) >> 1);
            for (std::size_t i = shifted; i < rowBytes; ++i)
                d[i] = std::uint8_t((d[i] + 255 - d[i]) >> 1);
            break;
        }
        // Rows above the last meet the row below, untouched; the last meets the one above it.
        const std::uint8_t* s = RowPtr(bmp, y + 1 < h ? y + 1 : h - 2);
        const auto emboss = Kernels().emboss;
        emboss(d, s + 9, shifted);
        emboss(d + shifted, s + shifted, rowBytes - shifted);
    }
}

void MosaicBitmap(TBitmap& bmp, int size)
{
    if (size <= 0 || !PrepareEffectBitmap(bmp))
        return;
    const int w = bmp.Width(), h = bmp.Height();
    const std::size_t rowBytes = std::size_t(3) * std::size_t(w);
    for (std::int64_t y0 = 0; y0 < h; y0 += size) {
        std::uint8_t* first = RowPtr(bmp, int(y0));
        for (std::int64_t x0 = 0; x0 < w; x0 += size) {
            const std::uint8_t* c = first + 3 * x0;
            const std::int64_t end = std::min<std::int64_t>(w, x0 + size);
            for (std::int64_t x = x0 + 1; x < end; ++x) {
                first[3 * x] = c[0];
                first[3 * x + 1] = c[1];
                first[3 * x + 2] = c[2];
            }
        }
        const std::int64_t yEnd = std::min<std::int64_t>(h, y0 + size);
        for (std::int64_t y = y0 + 1; y < yEnd; ++y)
            std::memcpy(RowPtr(bmp, int(y)), first, rowBytes);
    }
}

void SplitBlurBitmap(TBitmap& bmp, int distance, int runs)
{
    if (distance <= 0 || runs <= 0 || !PrepareEffectBitmap(bmp))
        return;
    const int w = bmp.Width(), h = bmp.Height();
    // Beyond the larger side every sample falls back the same way.
    const int a = std::min(distance, std::max(w, h));
    const int threads = ThreadsFor(std::int64_t(w) * h, h);
    // The pipeline needs the bottom rows' partners (H - y) to lie above the chains' reach.
    // One or two runs gain little from it (a run is little more than a copy of the picture)
    // and cannot be timed against one thread, so only longer series use it.
    if (threads > 1 && h > 2 * a + 2 && runs >= 3) {
        SplitBlurParallel(bmp, a, runs, threads);
        return;
    }
    for (int run = 0; run < runs; ++run)
        SplitBlurPass(bmp, a);
}

void GaussianBlurBitmap(TBitmap& bmp, int amount)
{
    if (amount <= 0)
        return;
    SplitBlurBitmap(bmp, 3, amount + 1);
}

void AntiAliasBitmap(TBitmap& bmp, int x1, int y1, int x2, int y2, int runs)
{
    if (runs <= 0 || !PrepareEffectBitmap(bmp))
        return;
    const int w = bmp.Width(), h = bmp.Height();
    if (x2 < x1)
        std::swap(x1, x2);
    if (y2 < y1)
        std::swap(y1, y2);
    x1 = std::max(x1, 1);
    y1 = std::max(y1, 1);
    x2 = std::min(x2, w - 2);
    y2 = std::min(y2, h - 2);
    if (x1 > x2 || y1 > y2)
        return;
    const int rows = y2 - y1 + 1;
    AntiAliasSeries(bmp, x1, y1, x2, y2, runs, ThreadsFor(std::int64_t(x2 - x1 + 1) * rows, rows));
}
