#include "app/Application.h"
#include "graphics/Exceptions.h"
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTranslator>
#include <new>

QString ApplicationTitle()
{
    return QStringLiteral("CORVANDEL 1.2");
}

QString ErrorReportText(std::exception_ptr error)
{
    QString text;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ECorvandelError& e) {
        text = e.Text();
    } catch (const std::bad_alloc&) {
        text = QStringLiteral("Mémoire insuffisante");
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("Erreur inattendue");
    }
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

TErrorReporter& ErrorBox()
{
    struct Box final : TErrorReporter {
        void Report(const QString& title, const QString& text) override
        {
            // One report at a time: an error raised while the box is up (a repaint behind it,
            // say) must not stack boxes on boxes.
            if (reporting)
                return;
            reporting = true;
            QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
            box.setTextFormat(Qt::PlainText);
            box.exec();
            reporting = false;
        }
        bool reporting = false;
    };
    static Box box;
    return box;
}

void ReportError(std::exception_ptr error, TErrorReporter& reporter)
{
    reporter.Report(ApplicationTitle(), ErrorReportText(error));
}

TApplication::TApplication(int& argc, char** argv, TErrorReporter& reporter)
    : QApplication(argc, argv), reporter_(reporter)
{
    setApplicationName(QStringLiteral("Corvandel"));
    setApplicationVersion(QStringLiteral("1.2"));
    // Fusion draws the same on every desktop, so the layout looks as designed everywhere.
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Qt's own dialogs (file dialogs, standard buttons) speak French, as the program does.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);

    // The layout names the fonts of its desktop; these are the nearest ones Debian has.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});

    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    setWindowIcon(QIcon(QStringLiteral(":/corvandel/artwork/corvandel.svg")));
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    return RunReported([&] { return QApplication::notify(receiver, event); }, reporter_);
}
