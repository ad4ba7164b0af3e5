#pragma once
#include <QFlags>
#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn {
    mbYes = 0x1,
    mbNo = 0x2,
    mbOK = 0x4,
    mbCancel = 0x8,
    mbAbort = 0x10,
    mbRetry = 0x20,
    mbIgnore = 0x40,
};
Q_DECLARE_FLAGS(TMsgDlgButtons, TMsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

// Modal results, numbered as the answers the program tests for.
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

// Where a dialog of outer size dialog goes to be centred on a window whose outer
// rectangle is owner: halves truncated toward zero, never above or left of the screen's 0.
QPoint CenteredDialogPos(const QRect& owner, const QSize& dialog);

// The standard message dialog of the given kind and buttons: French caption and button
// texts, the first button the default one, Escape answering No or Cancel.
class TMessageDialog : public QMessageBox {
    Q_OBJECT
public:
    TMessageDialog(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, QWidget* parent = nullptr);
    // The window it is centred on when shown (none: Qt's own placement).
    void SetCentreOn(const QWidget* owner) { owner_ = owner; }
    // Makes the button that answers `result` the default one instead of the first.
    void SetDefaultResult(int result);
    // Runs the dialog and gives the modal result of the button chosen (mrCancel or mrNo for
    // Escape and for closing the window).
    int ShowModal();

protected:
    void showEvent(QShowEvent* event) override;

private:
    const QWidget* owner_ = nullptr;
    int escapeResult_ = mrCancel;
};

// Who answers a built message dialog and with which modal result.
struct TMessageAnswerer {
    virtual ~TMessageAnswerer() = default;
    virtual int Answer(TMessageDialog& dialog) = 0;
};
// The person at the screen: the dialog is shown modally.
TMessageAnswerer& PersonAnswersMessages();

// The confirmation dialog of the main window: built for the text, kind and buttons, centred
// on owner and answered; the help context is accepted and not used.
int CenteredMessageDlg(const QWidget* owner, const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons,
                       int helpContext = 0, TMessageAnswerer& answerer = PersonAnswersMessages());
