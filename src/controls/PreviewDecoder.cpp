#include "controls/PreviewDecoder.h"
#include "graphics/Graphic.h"
#include "graphics/formats/FormatRegistry.h"
#include <QObject>
#include <QPainter>
#include <condition_variable>
#include <mutex>
#include <thread>

struct TPreviewDecoder::State {
    std::mutex mutex;
    std::condition_variable wake;
    QObject* receiver = nullptr; // null once the pane is gone
    int side = 0;
    std::function<void(const TPreviewResult&)> deliver;
    quint64 latest = 0;
    QString pending; // the newest file not yet started, empty when none
    bool running = false;
};

namespace {
void Work(const std::shared_ptr<TPreviewDecoder::State>& s)
{
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [&] { return !s->receiver || !s->pending.isEmpty(); });
        if (!s->receiver)
            break;
        const QString path = s->pending;
        const quint64 ticket = s->latest;
        s->pending.clear();
        const int side = s->side;
        lock.unlock();
        TPreviewResult result = RenderPreview(path, side);
        result.ticket = ticket;
        lock.lock();
        // Posted under the lock, so the pane cannot go away in between; a queued call to a
        // destroyed receiver is dropped by Qt.
        if (s->receiver && ticket == s->latest) {
            auto deliver = s->deliver;
            QMetaObject::invokeMethod(s->receiver, [deliver, result] { deliver(result); }, Qt::QueuedConnection);
        }
    }
    s->running = false;
}
} // namespace

TPreviewDecoder::TPreviewDecoder(QObject* receiver, int side, std::function<void(const TPreviewResult&)> deliver)
    : state_(std::make_shared<State>())
{
    state_->receiver = receiver;
    state_->side = side;
    state_->deliver = std::move(deliver);
}

TPreviewDecoder::~TPreviewDecoder()
{
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->receiver = nullptr;
        state_->pending.clear();
    }
    state_->wake.notify_all();
}

quint64 TPreviewDecoder::Request(const QString& path)
{
    quint64 ticket;
    bool start = false;
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        ticket = ++state_->latest;
        state_->pending = path;
        if (!state_->running)
            start = state_->running = true;
    }
    if (start)
        std::thread(Work, state_).detach(); // holds the state as long as it runs
    state_->wake.notify_all();
    return ticket;
}

TPreviewResult RenderPreview(const QString& path, int side)
{
    TPreviewResult r;
    try {
        const auto graphic = ReadGraphicFile(path);
        r.width = graphic->Width();
        r.height = graphic->Height();
        QSize shown(r.width, r.height);
        if (r.width > side || r.height > side)
            shown.scale(side, side, Qt::KeepAspectRatio);
        shown = shown.expandedTo(QSize(1, 1));
        QImage image(shown, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        graphic->StretchDraw(painter, QRect(QPoint(0, 0), shown));
        painter.end();
        r.image = image;
    } catch (...) {
        // Not a picture the program can read (or not within its limits): nothing to show.
        r = TPreviewResult();
    }
    return r;
}
