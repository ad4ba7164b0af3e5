#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/Limits.h"
#include "graphics/LargeBlocks.h"
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>
#include <pthread.h>
#include <sys/mman.h>

namespace {
int StrideFor(int width, TPixelFormat format)
{
    const std::int64_t bpp = format == TPixelFormat::pf8bit ? 1 : format == TPixelFormat::pf24bit ? 3 : 4;
    return static_cast<int>((width * bpp + 3) & ~std::int64_t(3));
}

inline std::uint8_t Blend(int c, int a)
{
    // c over white with alpha a, rounded.
    return static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}
} // namespace

namespace {
// The last large buffer given back, kept for the next one of the same size: effects and
// passes that rebuild a working bitmap of the picture's size then reuse its pages instead
// of having the system clear fresh ones. A request of another size releases it first, so
// the process never holds more than it did at its peak.
//
// A forked child (a decoder run apart) does not get it: while the child lives, the pages
// it shares with its parent are copied at the first write, in the parent as in the child,
// and the parent rewrites a reused buffer while its child is still there.
struct SpareBuffer {
    std::mutex lock;
    void* p = nullptr;
    std::size_t bytes = 0;

    SpareBuffer()
    {
        pthread_atfork([] { Spare().lock.lock(); }, [] { Spare().lock.unlock(); },
                       [] {
                           Spare().p = nullptr; // not mapped here
                           Spare().lock.unlock();
                       });
    }

    static SpareBuffer& Spare()
    {
        // Never destroyed: bitmaps of static lifetime may give their buffers back after it.
        static SpareBuffer* spare = new SpareBuffer;
        return *spare;
    }

    static void Release(void* block, std::size_t size) noexcept
    {
        if (!block)
            return;
        madvise(block, size, MADV_DOFORK);
        std::free(block);
    }

    void* Take(std::size_t want)
    {
        void* old = nullptr;
        std::size_t oldBytes = 0;
        {
            std::lock_guard guard(lock);
            if (p && bytes == want) {
                void* out = std::exchange(p, nullptr);
                madvise(out, want, MADV_DOFORK);
                return out;
            }
            old = std::exchange(p, nullptr);
            oldBytes = bytes;
        }
        Release(old, oldBytes);
        return nullptr;
    }

    bool Holds(std::size_t size)
    {
        std::lock_guard guard(lock);
        return p && bytes == size;
    }

    void Give(void* block, std::size_t size) noexcept
    {
        madvise(block, size, MADV_DONTFORK);
        void* old = block;
        std::size_t oldBytes = size;
        {
            std::lock_guard guard(lock);
            std::swap(old, p);
            std::swap(oldBytes, bytes);
        }
        Release(old, oldBytes);
    }
};

SpareBuffer& Spare()
{
    return SpareBuffer::Spare();
}
} // namespace

void TBitmap::FreeDeleter::operator()(std::uint8_t* p) const noexcept
{
    if (p && bytes >= kLargeBlock)
        Spare().Give(p, bytes);
    else
        std::free(p);
}

TBitmap::PixelBuffer TBitmap::NewPixels(std::size_t bytes)
{
    // Large pictures take 2 MB pages where the system offers them: sizing a 24-megapixel
    // bitmap otherwise costs more in page faults than decoding a JPEG into it.
    const std::size_t size = LargeBlockSize(bytes);
    void* p = bytes >= kLargeBlock ? Spare().Take(size) : nullptr;
    if (!p)
        p = AllocateLarge(bytes);
    if (!p)
        throw std::bad_alloc();
    return PixelBuffer(static_cast<std::uint8_t*>(p), FreeDeleter{size});
}

void TBitmap::Prepare(int width, int height)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || std::int64_t(width) * height > kMaxPixels)
        return;
    const std::size_t bytes = std::size_t(StrideFor(width, TPixelFormat::pf24bit)) * std::size_t(height);
    // One given back is as good, its pages being in place too.
    if (bytes < kLargeBlock || Spare().Holds(LargeBlockSize(bytes)))
        return;
    void* p = AllocateLarge(bytes);
    if (!p)
        return;
    std::memset(p, 0xFF, bytes);
    Spare().Give(p, LargeBlockSize(bytes));
}

TBitmap::TBitmap(int width, int height, TPixelFormat format)
{
    Allocate(width, height, format);
}

TBitmap::TBitmap(const TBitmap& other) : TGraphic(other)
{
    *this = other;
}

TBitmap& TBitmap::operator=(const TBitmap& other)
{
    if (this == &other)
        return *this;
    transparent_ = other.transparent_;
    palette_ = other.palette_;
    width_ = other.width_;
    height_ = other.height_;
    stride_ = other.stride_;
    format_ = other.format_;
    const std::size_t bytes = std::size_t(stride_) * std::size_t(height_);
    if (bytes) {
        PixelBuffer copy = NewPixels(bytes);
        std::memcpy(copy.get(), other.data_.get(), bytes);
        data_ = std::move(copy);
    } else {
        data_.reset();
    }
    return *this;
}

void TBitmap::Allocate(int width, int height, TPixelFormat format)
{
    if (width < 0 || height < 0)
        throw ERangeError(QStringLiteral("Dimensions de bitmap incorrectes"));
    if (width > 0 && height > 0)
        CheckPictureSize(width, height);
    format_ = format;
    if (width == 0 || height == 0) {
        width_ = width;
        height_ = height;
        stride_ = StrideFor(width, format);
        data_.reset();
        return;
    }
    const int stride = StrideFor(width, format);
    const std::size_t bytes = std::size_t(stride) * std::size_t(height);
    PixelBuffer data = NewPixels(bytes);
    std::memset(data.get(), format == TPixelFormat::pf8bit ? 0 : 0xFF, bytes);
    data_ = std::move(data);
    width_ = width;
    height_ = height;
    stride_ = stride;
    if (format == TPixelFormat::pf8bit && palette_.isEmpty())
        palette_ = {qRgb(255, 255, 255)};
}

void TBitmap::SetSize(int width, int height)
{
    Allocate(width, height, format_);
}

int TBitmap::BytesPerPixel() const
{
    return format_ == TPixelFormat::pf8bit ? 1 : format_ == TPixelFormat::pf24bit ? 3 : 4;
}

std::uint8_t* TBitmap::ScanLine(int y)
{
    if (y < 0 || y >= height_)
        throw ERangeError(QStringLiteral("Indice de ligne hors limites (%1)").arg(y));
    return data_.get() + std::size_t(y) * std::size_t(stride_);
}

const std::uint8_t* TBitmap::ScanLine(int y) const
{
    return const_cast<TBitmap*>(this)->ScanLine(y);
}

std::unique_ptr<TGraphic> TBitmap::Clone() const
{
    return std::make_unique<TBitmap>(*this);
}

void TBitmap::SetPixelFormat(TPixelFormat format)
{
    if (format == format_)
        return;
    if (width_ == 0 || height_ == 0) {
        format_ = format;
        stride_ = StrideFor(width_, format);
        return;
    }
    TBitmap out;
    out.palette_ = palette_;
    out.Allocate(width_, height_, format);
    if (format == TPixelFormat::pf8bit) {
        // Nearest colour of the current palette (or a 3-3-2 cube when there is none).
        if (out.palette_.size() < 2) {
            out.palette_.clear();
            for (int i = 0; i < 256; ++i)
                out.palette_.push_back(qRgb((i >> 5) * 255 / 7, ((i >> 2) & 7) * 255 / 7, (i & 3) * 255 / 3));
        }
        const QImage src = AsQImage().convertToFormat(QImage::Format_RGB32);
        const QImage idx = src.convertToFormat(QImage::Format_Indexed8, out.palette_, Qt::ThresholdDither);
        for (int y = 0; y < height_; ++y)
            std::memcpy(out.ScanLine(y), idx.constScanLine(y), std::size_t(width_));
    } else {
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t* s = ScanLine(y);
            std::uint8_t* d = out.ScanLine(y);
            const int dbpp = format == TPixelFormat::pf24bit ? 3 : 4;
            for (int x = 0; x < width_; ++x) {
                std::uint8_t b, g, r;
                if (format_ == TPixelFormat::pf8bit) {
                    const QRgb c = s[x] < palette_.size() ? palette_[s[x]] : qRgb(0, 0, 0);
                    b = qBlue(c); g = qGreen(c); r = qRed(c);
                } else {
                    const int sbpp = format_ == TPixelFormat::pf24bit ? 3 : 4;
                    b = s[x * sbpp]; g = s[x * sbpp + 1]; r = s[x * sbpp + 2];
                }
                d[x * dbpp] = b; d[x * dbpp + 1] = g; d[x * dbpp + 2] = r;
                if (dbpp == 4)
                    d[x * 4 + 3] = 255;
            }
        }
    }
    out.transparent_ = transparent_;
    *this = std::move(out);
}

QImage TBitmap::AsQImage() const
{
    if (width_ == 0 || height_ == 0)
        return QImage();
    switch (format_) {
    case TPixelFormat::pf24bit:
        return QImage(data_.get(), width_, height_, stride_, QImage::Format_BGR888);
    case TPixelFormat::pf32bit:
        return QImage(data_.get(), width_, height_, stride_, QImage::Format_RGB32);
    case TPixelFormat::pf8bit: {
        QImage img(data_.get(), width_, height_, stride_, QImage::Format_Indexed8);
        QVector<QRgb> table = palette_;
        table.resize(256, qRgb(0, 0, 0));
        img.setColorTable(table);
        return img;
    }
    }
    return QImage();
}

TBitmap TBitmap::FromQImage(const QImage& image)
{
    TBitmap out;
    if (image.isNull())
        return out;
    out.Allocate(image.width(), image.height(), TPixelFormat::pf24bit);
    if (image.hasAlphaChannel()) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < out.height_; ++y) {
            const QRgb* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            std::uint8_t* d = out.ScanLine(y);
            for (int x = 0; x < out.width_; ++x) {
                const int a = qAlpha(s[x]);
                d[3 * x] = Blend(qBlue(s[x]), a);
                d[3 * x + 1] = Blend(qGreen(s[x]), a);
                d[3 * x + 2] = Blend(qRed(s[x]), a);
            }
        }
    } else {
        const QImage bgr = image.format() == QImage::Format_BGR888 ? image : image.convertToFormat(QImage::Format_BGR888);
        for (int y = 0; y < out.height_; ++y)
            std::memcpy(out.ScanLine(y), bgr.constScanLine(y), std::size_t(out.width_) * 3);
    }
    return out;
}

void TBitmap::DrawOnto(TBitmap& target, int x, int y) const
{
    if (Empty() || target.Empty())
        return;
    TBitmap converted;
    const TBitmap* src = this;
    if (format_ != TPixelFormat::pf24bit) {
        converted = *this;
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        src = &converted;
    }
    if (target.format_ != TPixelFormat::pf24bit)
        target.SetPixelFormat(TPixelFormat::pf24bit);
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(target.width_, x + width_), y1 = std::min(target.height_, y + height_);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int ty = y0; ty < y1; ++ty)
        std::memcpy(target.ScanLine(ty) + 3 * x0, src->ScanLine(ty - y) + 3 * (x0 - x), std::size_t(x1 - x0) * 3);
}

namespace {
// The part of r that the painter can show: its device's area and its clip, in the painter's
// coordinates. Only translations are followed; any other transform keeps the whole of r.
QRect VisiblePart(const QPainter& painter, const QRect& r)
{
    const QTransform& t = painter.worldTransform();
    if (t.type() > QTransform::TxTranslate)
        return r;
    QRect visible = r;
    if (const QPaintDevice* device = painter.device())
        visible &= QRect(0, 0, device->width(), device->height()).translated(-int(t.dx()), -int(t.dy()));
    if (painter.hasClipping())
        visible &= painter.clipBoundingRect().toAlignedRect();
    return visible;
}

// A bitmap shown smaller than it is: each visible target pixel is the rounded mean of four
// samples of its footprint, so a 24-megapixel picture repaints in well under a millisecond and
// without the shimmer of plain nearest sampling. Only the visible target pixels are computed.
// With a transparent colour (key), samples of that colour are see-through: a target pixel is
// the mean of its other samples, as opaque as the share of them.
// Target and visible part are in device pixels (dpr of them to a logical pixel), so a
// high-density screen shows the picture's own detail rather than a doubled 1x rendering.
void DrawReduced(QPainter& painter, const TBitmap& bmp, const QRect& target, const QRect& visible,
                 std::optional<QRgb> key, qreal dpr)
{
    const long long tw = target.width(), th = target.height(), W = bmp.Width(), H = bmp.Height();
    std::vector<int> sx0(std::size_t(visible.width())), sx1(std::size_t(visible.width()));
    for (int i = 0; i < visible.width(); ++i) {
        const long long dx = visible.left() - target.left() + i;
        sx0[std::size_t(i)] = int(((4 * dx + 1) * W) / (4 * tw)) * 3;
        sx1[std::size_t(i)] = int(((4 * dx + 3) * W) / (4 * tw)) * 3;
    }
    QImage out(visible.size(), key ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    out.setDevicePixelRatio(dpr);
    for (int j = 0; j < visible.height() && key; ++j) {
        const long long dy = visible.top() - target.top() + j;
        const std::uint8_t* rows[2] = {bmp.Bits() + std::size_t(((4 * dy + 1) * H) / (4 * th)) * bmp.BytesPerLine(),
                                       bmp.Bits() + std::size_t(((4 * dy + 3) * H) / (4 * th)) * bmp.BytesPerLine()};
        QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(j));
        for (int i = 0; i < visible.width(); ++i) {
            int r = 0, g = 0, b = 0, n = 0;
            for (const std::uint8_t* row : rows)
                for (const int sx : {sx0[std::size_t(i)], sx1[std::size_t(i)]}) {
                    const std::uint8_t* p = row + sx;
                    if (qRgb(p[2], p[1], p[0]) == *key)
                        continue;
                    r += p[2];
                    g += p[1];
                    b += p[0];
                    ++n;
                }
            // Premultiplied: each channel is its mean times the coverage n / 4.
            o[i] = n ? qRgba((r + 2) / 4, (g + 2) / 4, (b + 2) / 4, (n * 255 + 2) / 4) : 0;
        }
    }
    for (int j = 0; j < visible.height() && !key; ++j) {
        const long long dy = visible.top() - target.top() + j;
        const std::uint8_t* r0 = bmp.Bits() + std::size_t(((4 * dy + 1) * H) / (4 * th)) * bmp.BytesPerLine();
        const std::uint8_t* r1 = bmp.Bits() + std::size_t(((4 * dy + 3) * H) / (4 * th)) * bmp.BytesPerLine();
        QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(j));
        for (int i = 0; i < visible.width(); ++i) {
            const std::uint8_t* a = r0 + sx0[std::size_t(i)];
            const std::uint8_t* b = r0 + sx1[std::size_t(i)];
            const std::uint8_t* c = r1 + sx0[std::size_t(i)];
            const std::uint8_t* d = r1 + sx1[std::size_t(i)];
            o[i] = qRgb((a[2] + b[2] + c[2] + d[2] + 2) / 4, (a[1] + b[1] + c[1] + d[1] + 2) / 4,
                        (a[0] + b[0] + c[0] + d[0] + 2) / 4);
        }
    }
    painter.drawImage(QPointF(visible.topLeft()) / dpr, out);
}

QRect DevicePixels(const QRect& r, qreal dpr)
{
    return QRect(QPoint(int(std::lround(r.left() * dpr)), int(std::lround(r.top() * dpr))),
                 QSize(int(std::lround(r.width() * dpr)), int(std::lround(r.height() * dpr))));
}
} // namespace

// The one way a bitmap reaches a screen or a page (its own drawing, a JPEG picture's kept
// pixels, the views and the print box): the same pixels at the same size look the same
// wherever they are shown.
QRgb TBitmap::TransparentColor() const
{
    if (Empty())
        return qRgb(0, 0, 0);
    const QImage image = AsQImage();
    return image.pixel(0, height_ - 1) | 0xFF000000u;
}

void TBitmap::StretchDraw(QPainter& painter, const QRect& r) const
{
    if (Empty())
        return;
    // A transparent bitmap shows through where it has the colour of its bottom-left pixel.
    const std::optional<QRgb> key = transparent_ ? std::optional<QRgb>(TransparentColor()) : std::nullopt;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QRect target = DevicePixels(r.normalized(), dpr);
    if (target.width() < width_ && target.height() < height_ && !target.isEmpty() && r.width() > 0 && r.height() > 0) {
        const QRect visible = DevicePixels(VisiblePart(painter, r.normalized()), dpr) & target;
        if (visible.isEmpty())
            return;
        if (format_ == TPixelFormat::pf24bit) {
            DrawReduced(painter, *this, target, visible, key, dpr);
        } else {
            TBitmap converted = *this;
            converted.SetPixelFormat(TPixelFormat::pf24bit);
            DrawReduced(painter, converted, target, visible, key, dpr);
        }
        return;
    }
    if (!key) {
        painter.drawImage(r, AsQImage());
        return;
    }
    QImage masked = AsQImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < masked.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(masked.scanLine(y));
        for (int x = 0; x < masked.width(); ++x)
            if (line[x] == *key)
                line[x] = 0;
    }
    painter.drawImage(r, masked);
}

std::optional<TBitmap::DrawnPixels> TBitmap::PixelsDrawn(const QPainter& painter, const QRect& r) const
{
    if (Empty())
        return DrawnPixels{};
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QRect target = DevicePixels(r.normalized(), dpr);
    // As StretchDraw: only the reduced drawing of a 24-bit bitmap reads some pixels alone.
    if (format_ != TPixelFormat::pf24bit || target.width() >= width_ || target.height() >= height_ || target.isEmpty()
        || r.width() <= 0 || r.height() <= 0)
        return std::nullopt;
    const QRect visible = DevicePixels(VisiblePart(painter, r.normalized()), dpr) & target;
    DrawnPixels drawn;
    // Two samples per visible target pixel along each side, as DrawReduced takes them.
    const auto samples = [](std::vector<int>& out, int from, int count, long long size, long long span) {
        out.reserve(std::size_t(2 * std::max(0, count) + 1));
        for (int j = 0; j < count; ++j) {
            const long long d = from + j;
            out.push_back(int(((4 * d + 1) * size) / (4 * span)));
            out.push_back(int(((4 * d + 3) * size) / (4 * span)));
        }
    };
    samples(drawn.rows, visible.top() - target.top(), visible.height(), height_, target.height());
    samples(drawn.columns, visible.left() - target.left(), visible.width(), width_, target.width());
    // The transparent colour is the bottom-left pixel's.
    if (transparent_) {
        drawn.rows.push_back(height_ - 1);
        drawn.columns.push_back(0);
    }
    for (std::vector<int>* v : {&drawn.rows, &drawn.columns}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    return drawn;
}

bool TBitmap::SamePixels(const TBitmap& other) const
{
    if (width_ != other.width_ || height_ != other.height_ || format_ != other.format_)
        return false;
    const int rowBytes = width_ * BytesPerPixel();
    for (int y = 0; y < height_; ++y)
        if (std::memcmp(ScanLine(y), other.ScanLine(y), std::size_t(rowBytes)) != 0)
            return false;
    return true;
}
