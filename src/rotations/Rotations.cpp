#include "rotations/Rotations.h"
#include "controls/CommandImage.h"
#include "controls/DialogKeys.h"
#include "controls/ExTrackBar.h"
#include "controls/ImageAdapter.h"
#include "controls/OriginalGuard.h"
#include "controls/SliderPanel.h"
#include "controls/WindowPlacement.h"
#include "controls/TitleBar.h"
#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "graphics/Picture.h"
#include "rotations/PictureOps.h"
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>

namespace {

const QColor kFormColor(77, 77, 57);
// Command icons are drawn light on the dark window, as in the main window.
const QColor kIconColor(255, 255, 232);

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(left, top, width, 13);
    label->setAlignment(alignment);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(p);
    return label;
}

// The position of the last path separator, '/' or '\\' (file names from either desktop).
qsizetype LastSeparator(const QString& path)
{
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

} // namespace

TRotateForm::TRotateForm(TRotateHost* host, QWidget* parent) : QDialog(parent), host_(host)
{
    setObjectName(QStringLiteral("RotateForm"));
    setWindowTitle(QStringLiteral(" Rotations"));
    SetFormBorderStyle(this, bsDialog);
    KeepOpenOnEscape(this);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(PixelFont(QStringLiteral("MS Sans Serif"), 11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kFormColor);
    setPalette(pal);
    setAutoFillBackground(true);

    Image1 = new TImageAdapter(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 8, 308, 351);
    Image1->setCenter(true);
    Image1->setProportional(true);
    Image1->setAccessibleName(QStringLiteral("Image modifiée"));
    Image2 = new TImageAdapter(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(367, 8, 308, 351);
    Image2->setCenter(true);
    Image2->setProportional(true);
    Image2->setAccessibleName(QStringLiteral("Aperçu JPEG"));

    BuildCommands();
    BuildSliderPanel();

    Titlebar1 = new TTitlebar(this);
    Titlebar1->setObjectName(QStringLiteral("Titlebar1"));
    Titlebar1->setVisible(false);

    SaveDialog1.Filter = QStringLiteral(" Images JPEG(*.JPG)|*.jpg");
    SaveDialog1.DefaultExt = QStringLiteral("*.jpg");
    SaveDialog1.NoPlacesBar = true;
    SaveDialog1.OnShow = [this](QWidget* w) { SaveDialog1Show(w); };

    FormCreate();
}

void TRotateForm::BuildCommands()
{
    struct Command {
        TCommandImage** field;
        const char* name;
        int top;
        const char* hint;
        const char* icon;
        void (TRotateForm::*handler)();
        const char* spoken; // what a screen reader names it; the stored hints are not all apt
    };
    const Command commands[] = {
        {&Image4, "Image4", 54, " Afficher ", "view-refresh-symbolic", &TRotateForm::Image4Click, "Afficher l'aperçu"},
        {&Image20, "Image20", 92, " Convertir ", "emblem-synchronizing-symbolic", &TRotateForm::Image20Click, "Convertir en JPEG"},
        {&Image18, "Image18", 130, " Enregistrer ", "document-save-symbolic", &TRotateForm::Image18Click, "Enregistrer le JPEG"},
        {&Image8, "Image8", 168, " Effacer ", "edit-clear-symbolic", &TRotateForm::Image8Click, "Effacer l'aperçu"},
        {&Image3, "Image3", 206, "", "object-rotate-right-symbolic", &TRotateForm::Image3Click, "Tourner d'un quart de tour"},
        {&Image5, "Image5", 244, " Afficher ", "object-flip-horizontal-symbolic", &TRotateForm::Image5Click, "Miroir"},
        {&Image6, "Image6", 282, " Afficher ", "object-flip-vertical-symbolic", &TRotateForm::Image6Click, "Retourner"},
    };
    for (const Command& c : commands) {
        auto* image = new TCommandImage(this);
        image->setObjectName(QString::fromLatin1(c.name));
        image->setGeometry(326, c.top, 32, 32);
        image->setHint(QString::fromUtf8(c.hint));
        image->setShowHint(false);
        image->setAccessibleName(QString::fromUtf8(c.spoken));
        image->setPicture(CommandIconPixmap(QString::fromLatin1(c.icon), kIconColor));
        connect(image, &TCommandImage::OnClick, this, c.handler);
        *c.field = image;
    }
}

void TRotateForm::BuildSliderPanel()
{
    Panel1 = MakeSliderPanel(this, QRect(0, 368, 684, 73));

    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    Label1 = MakeLabel(Panel1, "Label1", QStringLiteral("Rouge"), 26, 8, 71);
    LabelROUGE = MakeLabel(Panel1, "LabelROUGE", QStringLiteral("255"), 145, 8, 77, right);
    Label5 = MakeLabel(Panel1, "Label5", QStringLiteral("Vert"), 244, 8, 121);
    LabelVERT = MakeLabel(Panel1, "LabelVERT", QStringLiteral("255"), 363, 6, 77, right);
    Label2 = MakeLabel(Panel1, "Label2", QStringLiteral("Bleu"), 462, 8, 123);
    LabelBLEU = MakeLabel(Panel1, "LabelBLEU", QStringLiteral("255"), 580, 8, 77, right);

    struct Slider {
        TExTrackBar** field;
        const char* name;
        int left;
        void (TRotateForm::*enter)();
        QLabel* caption;
    };
    const Slider sliders[] = {
        {&TrackBarROUGE, "TrackBarROUGE", 16, &TRotateForm::TrackBarROUGEEnter, Label1},
        {&TrackBarVERT, "TrackBarVERT", 234, &TRotateForm::TrackBarVERTEnter, Label5},
        {&TrackBarBLEU, "TrackBarBLEU", 452, &TRotateForm::TrackBarBLEUEnter, Label2},
    };
    for (const Slider& s : sliders) {
        auto* bar = MakePanelSlider(Panel1, QString::fromLatin1(s.name), QRect(s.left, 22, 217, 41), {0, 255, 255, 15, 255});
        bar->setAccessibleName(s.caption->text());
        s.caption->setBuddy(bar);
        connect(bar, &TExTrackBar::OnChange, this, &TRotateForm::TrackBarBLEUChange);
        connect(bar, &TExTrackBar::OnEnter, this, s.enter);
        *s.field = bar;
    }
}

TRotateHost* TRotateForm::Host() const
{
    if (host_)
        return host_;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* host = dynamic_cast<TRotateHost*>(w))
            return host;
    return nullptr;
}

int TRotateForm::ShowFor(const TPicture& picture)
{
    Image1->Picture().Assign(&picture);
    return exec();
}

QString TRotateForm::ProposedFolder(const QString& currentFileName)
{
    const qsizetype sep = LastSeparator(currentFileName);
    if (sep < 0)
        return QString();
    QString folder = currentFileName.left(sep);
    // A root folder keeps its separator: "/" and "C:\" name a folder, "" and "C:" do not.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char(':')))
        folder += currentFileName.at(sep);
    return folder;
}

QString TRotateForm::ProposedName(const QString& currentFileName)
{
    QString name = currentFileName.mid(LastSeparator(currentFileName) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name + QStringLiteral(".jpg");
}

void TRotateForm::FormCreate()
{
    // Qt paints every widget through a back buffer: nothing to switch on.
}

void TRotateForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    CenterOnScreen(this);
    FormActivate();
}

void TRotateForm::FormActivate()
{
    Panel1->setFocus();
    ResetGains();
}

void TRotateForm::ResetGains()
{
    TrackBarROUGE->setPosition(255);
    TrackBarVERT->setPosition(255);
    TrackBarBLEU->setPosition(255);
    LabelROUGE->setText(QStringLiteral("255"));
    LabelVERT->setText(QStringLiteral("255"));
    LabelBLEU->setText(QStringLiteral("255"));
}

void TRotateForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TRotateForm::FormClose()
{
    Image2->Picture().Clear();
}

void TRotateForm::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu has no items: asking for it only runs its pop-up handler.
    event->accept();
    PopupMenu1Popup();
}

void TRotateForm::PopupMenu1Popup()
{
    close();
}

void TRotateForm::Image4Click()
{
    TRotateHost* host = Host();
    if (!host)
        return;
    Image1->Picture().Clear();
    Image1->Picture().Assign(&host->AdjustedPicture());
    // Each slider that moves back to 255 tints again from the main picture.
    ResetGains();
}

void TRotateForm::TrackBarBLEUChange()
{
    TPicture& picture = Image1->Picture();
    if (!picture.HasGraphic())
        return;
    const int r = TrackBarROUGE->Position();
    const int g = TrackBarVERT->Position();
    const int b = TrackBarBLEU->Position();
    LabelROUGE->setText(QString::number(r));
    LabelVERT->setText(QString::number(g));
    LabelBLEU->setText(QString::number(b));

    // Every change starts over from the main window's picture.
    if (TRotateHost* host = Host())
        picture.Assign(&host->AdjustedPicture());
    if (!picture.HasGraphic())
        return;
    if (!picture.AsBitmap()) {
        const TGraphic* g0 = picture.Graphic();
        TBitmap copy(g0->Width(), g0->Height());
        g0->DrawOnto(copy, 0, 0);
        picture.SetGraphic(std::make_unique<TBitmap>(std::move(copy)));
    }
    TBitmap& bitmap = *picture.AsBitmap();
    ApplyChannelGains(bitmap, bitmap, RGBColor(r, g, b), Image1);
}

std::unique_ptr<TJPEGImage> TRotateForm::MakeJpeg()
{
    // Fixed here, whatever the main window's slider says.
    auto jpeg = EncodedJpegOf(*Image1->Picture().Graphic(), kJpegQuality);
    Image2->Picture().Assign(jpeg.get());
    return jpeg;
}

void TRotateForm::Image20Click()
{
    if (Image1->Picture().Empty())
        return;
    MakeJpeg();
}

void TRotateForm::Image18Click()
{
    if (Image1->Picture().Empty())
        return;
    const TRotateHost* host = Host();
    const QString current = host ? host->CurrentFileName() : QString();
    SaveDialog1.InitialDir = ProposedFolder(current);
    SaveDialog1.FileName = ProposedName(current);
    if (!SaveDialog1.Execute(this))
        return;
    if (!MaySaveOver(this, SaveDialog1.FileName, current, *Messages))
        return;
    auto jpeg = MakeJpeg();
    // The bytes shown are the bytes written; an existing file is replaced only by a complete one.
    jpeg->SaveToFile(SaveDialog1.FileName);
}

void TRotateForm::Image8Click()
{
    Image2->Picture().Clear();
}

void TRotateForm::Image3Click()
{
    RotatePicture(Image1->Picture(), Image1->Picture());
}

void TRotateForm::Image5Click()
{
    if (Image1->Picture().Empty())
        return;
    FlipPicture(Image1->Picture(), fmMirror);
}

void TRotateForm::Image6Click()
{
    if (Image1->Picture().Empty())
        return;
    FlipPicture(Image1->Picture(), fmTopBottom);
}

void TRotateForm::TrackBarROUGEEnter()
{
    Panel1->setFocus();
}

void TRotateForm::TrackBarVERTEnter()
{
    Panel1->setFocus();
}

void TRotateForm::TrackBarBLEUEnter()
{
    Panel1->setFocus();
}

void TRotateForm::SaveDialog1Show(QWidget* dialogWindow)
{
    const TRotateHost* host = Host();
    if (!dialogWindow || !host)
        return;
    // From the main window, not from this dialog, and 97 pixels down.
    const QPoint corner = host->MainWindowTopLeft();
    dialogWindow->move(corner.x() + 51, corner.y() + 97);
    dialogWindow->update();
}
