#include "app/Informations.h"
#include "controls/CommandImage.h"
#include "controls/DialogKeys.h"
#include "controls/TitleBar.h"
#include "controls/ImageAdapter.h"
#include "graphics/Picture.h"
#include "graphics/formats/FormatTable.h"
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QScreen>

namespace {

const QChar kPathDelim = QLatin1Char('/');

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setContextMenuPolicy(Qt::NoContextMenu);
    return label;
}

} // namespace

TInformationForm::TInformationForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("InformationForm"));
    setWindowTitle(QStringLiteral(" Informations"));
    setFixedSize(313, 452);
    // No title bar, so no close box: the dialog closes through its context menu.
    SetFormBorderStyle(this, bsDialog);
    KeepOpenOnEscape(this);
    Titlebar1 = new TTitlebar(this);
    Titlebar1->setObjectName(QStringLiteral("Titlebar1"));
    Titlebar1->setVisible(false);

    setFont(PixelFont(QStringLiteral("MS Sans Serif"), 11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(77, 77, 57));
    setPalette(pal);
    setAutoFillBackground(true);

    Image1 = new TImageAdapter(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 8, 297, 297);
    Image1->setCenter(true);
    Image1->setProportional(true);
    Image1->setContextMenuPolicy(Qt::NoContextMenu);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setGeometry(0, 313, 313, 129);
    QPalette face = Panel1->palette();
    face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    face.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(face);
    Panel1->setAutoFillBackground(true);
    Panel1->setContextMenuPolicy(Qt::NoContextMenu);

    struct Row {
        QLabel** caption;
        const char* captionName;
        const char* captionText;
        QLabel** value;
        const char* valueName;
        int valueLeft;
        const char* initial;
        int top;
    };
    const Row rows[] = {
        {&Label15, "Label15", "Nom", &LabelNOM, "LabelNOM", 71, "Nom", 8},
        {&Label3, "Label3", "Répertoire", &LabelREPERTOIRE, "LabelREPERTOIRE", 63, "Répertoire", 24},
        {&Label16, "Label16", "Format", &LabelFORMAT, "LabelFORMAT", 73, "Format", 40},
        {&Label17, "Label17", "Date de modification", &LabelDATE, "LabelDATE", 191, "Date", 56},
        {&Label18, "Label18", "Largeur", &LabelLARGEUR, "LabelLARGEUR", 175, "Largeur", 72},
        {&Label20, "Label20", "Hauteur", &LabelHAUTEUR, "LabelHAUTEUR", 175, "Hauteur", 88},
        {&Label21, "Label21", "Taille", &LabelTAILLE, "LabelTAILLE", 151, "Taille", 104},
    };
    constexpr int kValueRight = 304;
    constexpr int kRowHeight = 17;
    for (const Row& row : rows) {
        QLabel* caption = MakeLabel(Panel1, row.captionName, QString::fromUtf8(row.captionText));
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        caption->setGeometry(8, row.top, caption->sizeHint().width(), kRowHeight);
        *row.caption = caption;

        QLabel* value = MakeLabel(Panel1, row.valueName, QString::fromUtf8(row.initial));
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        value->setGeometry(row.valueLeft, row.top, kValueRight - row.valueLeft, kRowHeight);
        *row.value = value;
    }
}

void TInformationForm::setVisible(bool visible)
{
    // Centred on the screen at every showing, before the window appears.
    if (visible) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
        }
    }
    QDialog::setVisible(visible);
}

void TInformationForm::PopupMenu1Popup()
{
    close();
}

void TInformationForm::contextMenuEvent(QContextMenuEvent* event)
{
    // The context menu has no items: asking for it closes the dialog.
    event->accept();
    PopupMenu1Popup();
}

qint64 FileSizeOf(const QString& fileName)
{
    if (fileName.isEmpty())
        return 0;
    const QFileInfo info(fileName);
    if (!info.exists() || info.isDir())
        return 0;
    return info.size();
}

std::optional<QDateTime> FileDateOf(const QString& fileName)
{
    if (fileName.isEmpty())
        return std::nullopt;
    // Only regular files: opening a pipe for reading would wait for a writer.
    const QFileInfo info(fileName);
    if (!info.isFile())
        return std::nullopt;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QDateTime written = file.fileTime(QFileDevice::FileModificationTime).toLocalTime();
    file.close();
    if (!written.isValid())
        return std::nullopt;
    // Packed file dates hold 1980 to 2107 with even seconds.
    const QDate date = written.date();
    if (date.year() < 1980 || date.year() > 2107)
        return std::nullopt;
    const QTime time = written.time();
    return QDateTime(date, QTime(time.hour(), time.minute(), time.second() / 2 * 2));
}

std::optional<QString> FormatNameOf(const QString& extension)
{
    for (const PictureFormat& format : PictureFormats()) {
        const QString lower = QLatin1Char('.') + QLatin1String(format.extension);
        if (extension == lower || extension == lower.toUpper())
            return QString::fromUtf8(format.infoName);
    }
    return std::nullopt;
}

QString ExtractFileName(const QString& fileName)
{
    return fileName.mid(fileName.lastIndexOf(kPathDelim) + 1);
}

QString ExtractFileDir(const QString& fileName)
{
    qsizetype end = fileName.lastIndexOf(kPathDelim) + 1; // length kept, separator included
    // Drop the separator unless it is the root's (or follows another separator).
    if (end > 1 && fileName.at(end - 2) != kPathDelim)
        --end;
    return fileName.left(end);
}

QString ExtractFileExt(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < fileName.lastIndexOf(kPathDelim))
        return QString();
    return fileName.mid(dot);
}

bool FillInformation(TInformationForm& form, const TPicture& adjusted, const QString& currentFileName)
{
    if (adjusted.Empty())
        return false;
    form.Image1->setPicture(&adjusted);
    const QString& name = currentFileName;
    const QString extension = ExtractFileExt(name);
    form.LabelNOM->setText(ExtractFileName(name));
    form.LabelREPERTOIRE->setText(ExtractFileDir(name));
    form.LabelHAUTEUR->setText(QString::number(adjusted.Height()) + QStringLiteral(" pixels"));
    form.LabelLARGEUR->setText(QString::number(adjusted.Width()) + QStringLiteral(" pixels"));
    form.LabelTAILLE->setText(QString::number(FileSizeOf(name)) + QStringLiteral(" octets"));
    if (const std::optional<QString> format = FormatNameOf(extension))
        form.LabelFORMAT->setText(*format);
    // A file that cannot be read for its date (none opened, moved, deleted, or dated outside
    // the packed range) leaves the date row empty; the other facts are still worth showing.
    const std::optional<QDateTime> date = FileDateOf(name);
    form.LabelDATE->setText(date ? QLocale::system().toString(date->date(), QLocale::ShortFormat) : QString());
    return true;
}

bool ShowInformation(TInformationForm& form, const TPicture& adjusted, const QString& currentFileName)
{
    if (!FillInformation(form, adjusted, currentFileName))
        return false;
    form.exec();
    return true;
}
