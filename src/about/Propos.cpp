#include "about/Propos.h"
#include "controls/WindowPlacement.h"
#include "about/Contact.h"
#include "about/LabelBorder.h"
#include "about/TextFader.h"
#include "about/UrlLabel.h"
#include "controls/CommandImage.h"
#include "controls/DialogKeys.h"
#include "controls/TitleBar.h"
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <QSvgRenderer>

static void InitAboutResources()
{
    // The pictures live in a resource file compiled into a static library.
    Q_INIT_RESOURCE(about);
}

namespace {

// Renders an SVG picture of the layout at its designed size.
QImage RenderPicture(const QString& resource, QImage::Format format)
{
    QSvgRenderer renderer(resource);
    const QSize size = renderer.defaultSize();
    QImage image(size, format);
    image.fill(format == QImage::Format_ARGB32_Premultiplied ? QColor(Qt::transparent) : QColor(102, 94, 85));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

QLabel* MakeLabel(QWidget* parent, const QRect& r, const QString& text, const QFont& font, const QColor& color,
                  Qt::Alignment alignment)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(r);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->setAlignment(alignment | Qt::AlignTop);
    label->setAutoFillBackground(false);
    return label;
}

TAsUrlLabel* MakeLink(QWidget* parent, const QRect& r, const QString& caption, const QString& url, TTextLayout layout)
{
    auto* link = new TAsUrlLabel(parent);
    link->setGeometry(r);
    link->setCaption(caption);
    link->setUrl(url);
    link->setFont(PixelFont(QStringLiteral("Arial"), 16));
    link->setFontColor(Qt::white);
    link->setLayout(layout);
    link->setAlignment(Qt::AlignLeft);
    link->setHoverCaption(caption);
    QFont hover = PixelFont(QStringLiteral("Arial"), 16);
    hover.setUnderline(true);
    link->setHoverFont(hover);
    link->setHoverFontColor(QColor(255, 209, 87));
    link->setHoverColor(link->palette().color(QPalette::Button));
    link->setHoverAlignment(Qt::AlignLeft);
    link->setHoverLayout(layout);
    link->setTransparent(true);
    return link;
}

} // namespace

TProposForm::TProposForm(QWidget* parent) : QDialog(parent)
{
    InitAboutResources();
    setWindowTitle(QStringLiteral(" A propos"));
    SetFormBorderStyle(this, bsDialog);
    KeepOpenOnEscape(this);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(PixelFont(QStringLiteral("MS Sans Serif"), 11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(102, 94, 85));
    setPalette(pal);
    setAutoFillBackground(true);

    Image1 = new QLabel(this);
    Image1->setPixmap(QPixmap::fromImage(RenderPicture(QStringLiteral(":/corvandel/about/banner.svg"), QImage::Format_RGB888)));
    Image1->move(56, 0);
    Image1->resize(Image1->pixmap().size()); // auto-size

    Label2 = MakeLabel(this, QRect(56, 68, 289, 22), Contact::kProfession, PixelFont(QStringLiteral("Arial"), 16), Qt::white, Qt::AlignHCenter);
    Label1 = MakeLabel(this, QRect(74, 204, 56, 19), QStringLiteral("E mail :"), PixelFont(QStringLiteral("Arial"), 16, true), Qt::white, Qt::AlignLeft);
    AsUrlLabel2 = MakeLink(this, QRect(135, 204, 200, 18), Contact::kMailAddress, Contact::MailUrl(), TTextLayout::tlCenter);
    AsUrlLabel3 = MakeLink(this, QRect(143, 184, 206, 18), Contact::kWebAddress, Contact::kWebAddress, TTextLayout::tlTop);
    Label4 = MakeLabel(this, QRect(60, 184, 77, 19), QStringLiteral("Site Web :"), PixelFont(QStringLiteral("Arial"), 16, true), Qt::white, Qt::AlignLeft);
    Label5 = MakeLabel(this, QRect(56, 44, 289, 22), Contact::TitleAndName(), PixelFont(QStringLiteral("Arial"), 21), QColor(255, 248, 179), Qt::AlignHCenter);
    Label6 = MakeLabel(this, QRect(56, 16, 289, 22), QStringLiteral("Logiciel développé par le"), PixelFont(QStringLiteral("Arial"), 16, true), Qt::white,
                       Qt::AlignHCenter);

    LabelBorder1 = new TLabelBorder(this);
    LabelBorder1->setGeometry(-28, 120, 457, 56);
    LabelBorder1->setColor(QColor(77, 77, 57));
    LabelBorder1->setBorderColor(Qt::white);
    LabelBorder1->setBorderpenstyle(Qt::SolidLine);
    LabelBorder1->setShowBorder(true);
    LabelBorder1->setLayout(TTextLayout::tlCenter);

    Image3 = new QLabel(this);
    Image3->setPixmap(QPixmap::fromImage(RenderPicture(QStringLiteral(":/corvandel/about/logo.svg"), QImage::Format_ARGB32_Premultiplied)));
    Image3->move(48, 118);
    Image3->resize(Image3->pixmap().size());
    Image3->setAttribute(Qt::WA_TranslucentBackground);

    TextFader1 = new TTextFader(this);
    TextFader1->setGeometry(26, 88, 349, 25);
    TextFader1->setFont(PixelFont(QStringLiteral("Arial"), 13));
    TextFader1->setFontColor(Qt::white);
    TextFader1->setColor(Qt::white);
    TextFader1->setTransparent(true);
    TextFader1->setLineDelay(1250);
    TextFader1->setLines(Contact::kCredentials);
    TextFader1->setActive(true);

    Titlebar1 = new TTitlebar(this);
    Titlebar1->setObjectName(QStringLiteral("Titlebar1"));
    Titlebar1->setVisible(false);
    Titlebar2 = new TTitlebar(this);
    Titlebar2->setObjectName(QStringLiteral("Titlebar2"));
    Titlebar2->setVisible(false);
}

void TProposForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    CenterOnScreen(this);
}

void TProposForm::PopupMenu1Popup()
{
    close();
}

void TProposForm::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu has no items: asking for it only runs its pop-up handler.
    event->accept();
    PopupMenu1Popup();
}
