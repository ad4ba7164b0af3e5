#pragma once
#include <QApplication>
#include <QString>
#include <exception>

// The program's title: the task-bar name and the title of the general error report.
QString ApplicationTitle();

// The text the general error report shows for an error: its own text, with a full stop
// added when it does not end with one.
QString ErrorReportText(std::exception_ptr error);

// Who is shown the general error report: its title and text.
struct TErrorReporter {
    virtual ~TErrorReporter() = default;
    virtual void Report(const QString& title, const QString& text) = 0;
};
// The stop box with an OK button, one at a time. The program goes on afterwards.
TErrorReporter& ErrorBox();

// Gives the general error report for an error, titled with the application title.
void ReportError(std::exception_ptr error, TErrorReporter& reporter = ErrorBox());

// Runs one step of event handling; an error it lets escape is reported and the event
// counts as not handled.
template <class Step>
bool RunReported(Step&& step, TErrorReporter& reporter = ErrorBox())
{
    try {
        return step();
    } catch (...) {
        ReportError(std::current_exception(), reporter);
    }
    return false;
}

// The application object: title, French texts of Qt's own dialogs, fonts of the original
// layout, the icon theme, and the general error report around every event.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv, TErrorReporter& reporter = ErrorBox());

    bool notify(QObject* receiver, QEvent* event) override;

private:
    TErrorReporter& reporter_;
};
