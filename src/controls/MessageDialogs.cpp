#include "controls/MessageDialogs.h"
#include <QAbstractButton>
#include <QCoreApplication>
#include <QPushButton>
#include <QShowEvent>
#include <QVariant>
#include <QWidget>


namespace {
constexpr char kResultProperty[] = "modalResult";

struct ButtonSpec {
    TMsgDlgBtn button;
    const char* text;
    QMessageBox::ButtonRole role;
    int result;
};

// In the order the buttons are offered; the first present one is the default.
const ButtonSpec kButtons[] = {
    {mbYes, "&Oui", QMessageBox::YesRole, mrYes},
    {mbNo, "&Non", QMessageBox::NoRole, mrNo},
    {mbOK, "OK", QMessageBox::AcceptRole, mrOk},
    {mbCancel, "Annuler", QMessageBox::RejectRole, mrCancel},
    {mbAbort, "&Abandonner", QMessageBox::RejectRole, mrAbort},
    {mbRetry, "&Réessayer", QMessageBox::AcceptRole, mrRetry},
    {mbIgnore, "&Ignorer", QMessageBox::AcceptRole, mrIgnore},
};

QString CaptionFor(TMsgDlgType kind)
{
    switch (kind) {
    case mtWarning: return QStringLiteral("Avertissement");
    case mtError: return QStringLiteral("Erreur");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirmation");
    case mtCustom: break;
    }
    return QCoreApplication::applicationName();
}

QMessageBox::Icon IconFor(TMsgDlgType kind)
{
    switch (kind) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

QPoint CenteredDialogPos(const QRect& owner, const QSize& dialog)
{
    // C++ division truncates toward zero, as the placement rule wants.
    int left = owner.left() + (owner.width() - dialog.width()) / 2;
    int top = owner.top() + (owner.height() - dialog.height()) / 2;
    if (left < 0)
        left = 0;
    if (top < 0)
        top = 0;
    return {left, top};
}

TMessageDialog::TMessageDialog(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, QWidget* parent)
    : QMessageBox(parent)
{
    setWindowTitle(CaptionFor(kind));
    setIcon(IconFor(kind));
    setText(text);
    setTextFormat(Qt::PlainText);
    QPushButton* first = nullptr;
    QPushButton* escape = nullptr;
    int escapeResult = mrCancel;
    for (const ButtonSpec& spec : kButtons) {
        if (!buttons.testFlag(spec.button))
            continue;
        QPushButton* b = addButton(QString::fromUtf8(spec.text), spec.role);
        b->setProperty(kResultProperty, spec.result);
        if (!first)
            first = b;
        // Escape answers Cancel when there is one, else No, else the only button.
        if (spec.button == mbCancel || (spec.button == mbNo && !escape)) {
            escape = b;
            escapeResult = spec.result;
        }
    }
    if (!first) {
        first = addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        first->setProperty(kResultProperty, int(mrOk));
    }
    if (!escape && buttons == TMsgDlgButtons(mbOK)) {
        escape = first;
        escapeResult = mrOk;
    }
    setDefaultButton(first);
    if (escape)
        setEscapeButton(escape);
    escapeResult_ = escapeResult;
}

void TMessageDialog::SetDefaultResult(int result)
{
    for (QAbstractButton* b : buttons())
        if (b->property(kResultProperty).toInt() == result)
            if (auto* push = qobject_cast<QPushButton*>(b))
                setDefaultButton(push);
}

int TMessageDialog::ShowModal()
{
    exec();
    QAbstractButton* clicked = clickedButton();
    if (!clicked)
        return escapeResult_;
    const QVariant result = clicked->property(kResultProperty);
    return result.isValid() ? result.toInt() : escapeResult_;
}

void TMessageDialog::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event); // settles the dialog's size
    if (owner_ && !event->spontaneous())
        move(CenteredDialogPos(owner_->frameGeometry(), frameGeometry().size()));
}

TMessageAnswerer& PersonAnswersMessages()
{
    struct Person final : TMessageAnswerer {
        int Answer(TMessageDialog& dialog) override { return dialog.ShowModal(); }
    };
    static Person person;
    return person;
}

int CenteredMessageDlg(const QWidget* owner, const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons,
                       int helpContext, TMessageAnswerer& answerer)
{
    Q_UNUSED(helpContext);
    TMessageDialog dialog(message, kind, buttons);
    dialog.SetCentreOn(owner);
    return answerer.Answer(dialog);
}
