// The main window's controls as laid out: the bottom band, the command pictures and the
// slider panel.
#include "app/Principal.h"
#include "about/Contact.h"
#include "about/UrlLabel.h"
#include "controls/CommandImage.h"
#include "controls/ExTrackBar.h"
#include "controls/SliderPanel.h"
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>

namespace {
const QColor kBandColor(77, 77, 57);
const QColor kCreditColor(255, 255, 232);
const QColor kLinkHoverColor(255, 255, 128);
// Command icons are drawn light on the dark window.
const QColor kIconColor(255, 255, 232);

// One of the program's own pictures, at its designed size.
QPixmap ArtworkPixmap(const QString& name, const QSize& size)
{
    QImage image = DeviceImage(size);
    QSvgRenderer renderer(QStringLiteral(":/corvandel/artwork/%1.svg").arg(name));
    QPainter painter(&image);
    if (renderer.isValid())
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return QPixmap::fromImage(image);
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, int width = -1,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new QLabel(text, parent);
    label->setFont(PixelFont(QStringLiteral("MS Sans Serif"), 11));
    label->setAlignment(align);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(p);
    label->adjustSize();
    label->setGeometry(left, top, width < 0 ? label->sizeHint().width() : width, 13);
    return label;
}
} // namespace

void TPrincipalForm::BuildBand()
{
    Label5 = new QLabel(this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setGeometry(0, kClientHeight - 150, kClientWidth, 150);
    Label5->setAutoFillBackground(true);
    QPalette p = Label5->palette();
    p.setColor(QPalette::Window, kBandColor);
    Label5->setPalette(p);
}

void TPrincipalForm::BuildCommands()
{
    struct Command {
        TCommandImage** field;
        const char* name;
        int left, top;
        const char* hint;
        const char* icon;
        void (TPrincipalForm::*handler)();
        const char* spoken; // what a screen reader names it; the stored hints are not all apt
    };
    constexpr int kLeft = 4, kMiddle = 369, kRight = 734;
    const Command commands[] = {
        {&Image8, "Image8", kMiddle, 26, " Ouvrir ", "document-open-symbolic", &TPrincipalForm::Image8Click, "Ouvrir une image"},
        {&Image20, "Image20", kMiddle, 64, " Convertir ", "emblem-synchronizing-symbolic", &TPrincipalForm::Image20Click, "Convertir en JPEG"},
        {&Image23, "Image23", kMiddle, 102, " Enregistrer ", "document-save-symbolic", &TPrincipalForm::Image23Click, "Enregistrer le JPEG"},
        {&Image29, "Image29", kMiddle, 140, " Informer ", "dialog-information-symbolic", &TPrincipalForm::Image29Click, "Informations sur l'image"},
        {&Image28, "Image28", kMiddle, 178, " Modifier ", "object-rotate-right-symbolic", &TPrincipalForm::Image28Click, "Modifier l'image"},
        {&Image33, "Image33", kMiddle, 216, " Quitter ", "help-browser-symbolic", &TPrincipalForm::Image33Click, "Aide"},
        {&Image24, "Image24", kMiddle, 254, " A propos ", "help-about-symbolic", &TPrincipalForm::Image24Click, "À propos"},
        {&Image18, "Image18", kMiddle, 292, " Quitter ", "application-exit-symbolic", &TPrincipalForm::PopupMenu1Popup, "Quitter"},
        {&Image6, "Image6", kLeft, 64, " Effacer ", "edit-clear-symbolic", &TPrincipalForm::Image6Click, "Effacer l'image de gauche"},
        {&Image31, "Image31", kLeft, 102, " Restaurer ", "document-revert-symbolic", &TPrincipalForm::Image31Click, "Restaurer les curseurs"},
        {&Image4, "Image4", kLeft, 140, " Couper ", "edit-cut-symbolic", &TPrincipalForm::Image4Click, "Couper l'image de gauche"},
        {&Image32, "Image32", kLeft, 178, " Copier ", "edit-copy-symbolic", &TPrincipalForm::Image32Click, "Copier l'image de gauche"},
        {&Image5, "Image5", kLeft, 216, " Coller ", "edit-paste-symbolic", &TPrincipalForm::Image5Click, "Coller dans l'image de gauche"},
        {&Image14, "Image14", kLeft, 254, " Imprimer ", "document-print-symbolic", &TPrincipalForm::Image14Click, "Imprimer l'image de gauche"},
        {&Image17, "Image17", kRight, 64, " Effacer ", "edit-clear-symbolic", &TPrincipalForm::Image17Click, "Effacer l'image de droite"},
        {&Image26, "Image26", kRight, 102, " Récupérer ", "go-next-symbolic", &TPrincipalForm::Image26Click, "Récupérer l'image retouchée"},
        {&Image7, "Image7", kRight, 140, " Couper ", "edit-cut-symbolic", &TPrincipalForm::Image7Click, "Couper l'image de droite"},
        {&Image9, "Image9", kRight, 178, " Copier ", "edit-copy-symbolic", &TPrincipalForm::Image9Click, "Copier l'image de droite"},
        {&Image10, "Image10", kRight, 216, " Coller ", "edit-paste-symbolic", &TPrincipalForm::Image10Click, "Coller dans l'image de droite"},
        {&Image22, "Image22", kRight, 254, " Imprimer ", "document-print-symbolic", &TPrincipalForm::Image22Click, "Imprimer l'image de droite"},
    };
    for (const Command& c : commands) {
        auto* image = new TCommandImage(this);
        image->setObjectName(QString::fromLatin1(c.name));
        image->setGeometry(c.left, c.top, 32, 32);
        image->setHint(QString::fromUtf8(c.hint));
        image->setAccessibleName(QString::fromUtf8(c.spoken));
        image->setPicture(CommandIconPixmap(QString::fromLatin1(c.icon), kIconColor));
        connect(image, &TCommandImage::OnClick, this, c.handler);
        *c.field = image;
    }

    // The band's decoration: pictures without commands.
    auto decoration = [this](TCommandImage** field, const char* name, const QRect& r, const QPixmap& pixmap) {
        auto* image = new TCommandImage(this);
        image->setObjectName(QString::fromLatin1(name));
        image->setGeometry(r);
        image->setPicture(pixmap);
        image->unsetCursor();
        *field = image;
    };
    decoration(&Image11, "Image11", QRect(16, 452, 177, 33), ArtworkPixmap(QStringLiteral("strip-left"), {177, 33}));
    decoration(&Image12, "Image12", QRect(577, 452, 177, 33), ArtworkPixmap(QStringLiteral("strip-right"), {177, 33}));
    decoration(&Image3, "Image3", QRect(152, 428, 465, 78), ArtworkPixmap(QStringLiteral("banner"), {465, 78}));
    decoration(&Image30, "Image30", QRect(625, 448, 80, 80), ArtworkPixmap(QStringLiteral("corvandel"), {80, 80}));
    const QColor bandIcon(214, 206, 170);
    decoration(&Image21, "Image21", QRect(48, 452, 32, 32), CommandIconPixmap(QStringLiteral("camera-photo-symbolic"), bandIcon));
    decoration(&Image19, "Image19", QRect(88, 452, 32, 32), CommandIconPixmap(QStringLiteral("image-x-generic-symbolic"), bandIcon));
    decoration(&Image13, "Image13", QRect(128, 452, 32, 32), CommandIconPixmap(QStringLiteral("color-select-symbolic"), bandIcon));
    decoration(&Image15, "Image15", QRect(48, 489, 32, 32), CommandIconPixmap(QStringLiteral("document-print-symbolic"), bandIcon));
    decoration(&Image16, "Image16", QRect(88, 489, 32, 32), CommandIconPixmap(QStringLiteral("printer-symbolic"), bandIcon));
    decoration(&Image27, "Image27", QRect(128, 489, 32, 32), CommandIconPixmap(QStringLiteral("insert-image-symbolic"), bandIcon));
    for (TCommandImage* printHint : {Image15, Image16}) {
        printHint->setHint(QStringLiteral(" Imprimer "));
        printHint->setShowHint(true);
    }

    Label38 = new QLabel(this);
    Label38->setObjectName(QStringLiteral("Label38"));
    Label38->setGeometry(128, 512, 513, 25);
    Label38->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    const QFont creditFont = PixelFont(QStringLiteral("Arial"), 19);
    Label38->setFont(creditFont);
    Label38->setText(QStringLiteral("Logiciel développé par le ") + Contact::TitleAndName());
    QPalette credit = Label38->palette();
    credit.setColor(QPalette::WindowText, kCreditColor);
    Label38->setPalette(credit);

    AsUrlLabel3 = new TAsUrlLabel(this);
    AsUrlLabel3->setObjectName(QStringLiteral("AsUrlLabel3"));
    // The address is the maker's; should it be wider than the designed 227 pixels, the
    // link grows about its designed centre rather than clip it.
    const int linkWidth = std::max(227, QFontMetrics(creditFont).horizontalAdvance(Contact::kMailAddress) + 4);
    AsUrlLabel3->setGeometry(271 + (227 - linkWidth) / 2, 534, linkWidth, 22);
    AsUrlLabel3->setCaption(Contact::kMailAddress);
    AsUrlLabel3->setHoverCaption(Contact::kMailAddress);
    AsUrlLabel3->setUrl(Contact::MailUrl());
    AsUrlLabel3->setFont(creditFont);
    AsUrlLabel3->setHoverFont(creditFont);
    AsUrlLabel3->setFontColor(kCreditColor);
    AsUrlLabel3->setHoverFontColor(kLinkHoverColor);
    AsUrlLabel3->setAlignment(Qt::AlignHCenter);
    AsUrlLabel3->setHoverAlignment(Qt::AlignHCenter);
    AsUrlLabel3->setTransparent(true);
    AsUrlLabel3->setCursor(Qt::PointingHandCursor);
}

void TPrincipalForm::BuildSliderPanel()
{
    Panel1 = MakeSliderPanel(this, QRect(-3, 352, 777, 73));

    struct Slider {
        TExTrackBar** field;
        const char* name;
        int left;
        QLabel** caption;
        const char* captionName;
        int captionLeft;
        const char* captionText;
        QLabel** value;
        const char* valueName;
        int valueLeft, valueWidth;
        const char* valueText;
        int min, max, position, frequency, interval;
        void (TPrincipalForm::*change)();
        void (TPrincipalForm::*enter)();
    };
    const Slider sliders[] = {
        {&TrackBarCOMPRESS, "TrackBarCOMPRESS", 16, &Label1, "Label1", 26, "Compression",
         &LabelCOMPRESSION, "LabelCOMPRESSION", 130, 60, "80 %", 0, 100, 80, 10, 10,
         &TPrincipalForm::TrackBarCOMPRESSChange, &TPrincipalForm::TrackBarCOMPRESSEnter},
        {&TrackBarLUMINOSITE, "TrackBarLUMINOSITE", 203, &Label4, "Label4", 213, "Luminosité",
         &LabelLUMINOSITE, "LabelLUMINOSITE", 326, 50, "0", -255, 255, 0, 51, 255,
         &TPrincipalForm::TrackBarLUMINOSITEChange, &TPrincipalForm::TrackBarLUMINOSITEEnter},
        {&TrackBarCONTRASTE, "TrackBarCONTRASTE", 389, &Label3, "Label3", 399, "Contraste",
         &LabelCONTRASTE, "LabelCONTRASTE", 517, 45, "0", -255, 255, 0, 51, 255,
         &TPrincipalForm::TrackBarCONTRASTEChange, &TPrincipalForm::TrackBarCONTRASTEEnter},
        {&TrackBarSATURATION, "TrackBarSATURATION", 576, &Label2, "Label2", 586, "Saturation",
         &LabelSATURATION, "LabelSATURATION", 701, 48, "0", -255, 255, 0, 51, 255,
         &TPrincipalForm::TrackBarSATURATIONChange, &TPrincipalForm::TrackBarSATURATIONEnter},
    };
    for (const Slider& s : sliders) {
        *s.caption = MakeLabel(Panel1, QString::fromUtf8(s.captionText), s.captionLeft, 8);
        (*s.caption)->setObjectName(QString::fromLatin1(s.captionName));
        *s.value = MakeLabel(Panel1, QString::fromUtf8(s.valueText), s.valueLeft, 8, s.valueWidth,
                             Qt::AlignRight | Qt::AlignVCenter);
        (*s.value)->setObjectName(QString::fromLatin1(s.valueName));

        auto* bar = MakePanelSlider(Panel1, QString::fromLatin1(s.name), QRect(s.left, 20, 185, 41),
                                    {s.min, s.max, s.position, s.frequency, s.interval});
        bar->setAccessibleName(QString::fromUtf8(s.captionText));
        (*s.caption)->setBuddy(bar);
        connect(bar, &TExTrackBar::OnChange, this, s.change);
        connect(bar, &TExTrackBar::OnEnter, this, s.enter);
        *s.field = bar;
    }
}
