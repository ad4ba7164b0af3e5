#include "controls/DialogKeys.h"
#include <QDialog>
#include <QKeyEvent>
#include <QVariant>

namespace {
// Sees Escape when it reaches the dialog itself (controls that do not use it pass it up), and
// stops it there; keys the controls use never get this far.
class TEscapeFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        return false;
    }
};
} // namespace

void KeepOpenOnEscape(QDialog* dialog)
{
    constexpr char kKept[] = "corvandelKeptOpenOnEscape";
    if (!dialog || dialog->property(kKept).toBool())
        return;
    dialog->setProperty(kKept, true);
    dialog->installEventFilter(new TEscapeFilter(dialog));
}
