#pragma once
#include <QImage>
#include <QString>
#include <functional>
#include <memory>

class QObject;

// What a preview decode gives: the picture shrunk into a square of the pane's side on
// white, and its natural size; a null image when the file is not a picture it can read.
struct TPreviewResult {
    quint64 ticket = 0;
    QImage image;
    int width = 0, height = 0;
};

// Decodes the open dialog's previews on a thread of its own, so that a slow or hostile file
// never holds the dialog up. The readers and their limits are the ones opening uses. Only
// the newest request matters: one still waiting is replaced, and a result that comes after
// the selection moved on is dropped.
class TPreviewDecoder {
public:
    // deliver runs in receiver's thread, for the newest request only.
    TPreviewDecoder(QObject* receiver, int side, std::function<void(const TPreviewResult&)> deliver);
    // A decode still running finishes alone; its result goes nowhere.
    ~TPreviewDecoder();
    TPreviewDecoder(const TPreviewDecoder&) = delete;
    TPreviewDecoder& operator=(const TPreviewDecoder&) = delete;

    // Queues the file and returns its ticket.
    quint64 Request(const QString& path);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The preview of one file, as the worker makes it (also usable directly).
TPreviewResult RenderPreview(const QString& path, int side);
