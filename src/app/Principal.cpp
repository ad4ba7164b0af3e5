#include "app/Principal.h"
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include "about/Contact.h"
#include "about/HelpWindow.h" // HHComp.h needs the complete type
#include "about/HHComp.h"
#include "about/Propos.h"
#include "about/UrlLabel.h"
#include "app/Application.h"
#include "app/Clipboard.h"
#include "app/Informations.h"
#include "graphics/formats/FormatTable.h"
#include "controls/CommandImage.h"
#include "controls/ExTrackBar.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "controls/TitleBar.h"
#include "graphics/Bitmap.h"
#include "graphics/Exceptions.h"
#include "graphics/JPEGImage.h"
#include "printing/ImpressionImage.h"
#include <QBuffer>
#include <QFontMetrics>
#include <algorithm>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>

TPrincipalForm* PrincipalForm = nullptr;
TInformationForm* InformationForm = nullptr;
TProposForm* ProposForm = nullptr;
TRotateForm* RotateForm = nullptr;
TQuickReportImage* QuickReportImage = nullptr;

static void InitCorvandelResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {
const QColor kFormColor(102, 94, 85);
const QColor kBandColor(77, 77, 57);
const QColor kCreditColor(255, 255, 232);
const QColor kLinkHoverColor(255, 255, 128);
// Command icons are drawn light on the dark window.
const QColor kIconColor(255, 255, 232);

// One of the program's own pictures, at its designed size.
QPixmap ArtworkPixmap(const QString& name, const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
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

TPrincipalForm::TPrincipalForm(QWidget* parent) : QWidget(parent)
{
    PrincipalForm = this;
    InitCorvandelResources();
    setObjectName(QStringLiteral("PrincipalForm"));
    // The desktop names the window by the application title, as the task bar did.
    setWindowTitle(ApplicationTitle());
    setFont(PixelFont(QStringLiteral("MS Sans Serif"), 11));
    setFixedSize(kClientWidth, kClientHeight);
    setAcceptDrops(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kFormColor);
    setPalette(p);
    setAutoFillBackground(true);

    // Fixed dialog frame; the title bar component then takes the title bar away.
    SetFormBorderStyle(this, bsDialog);
    Titlebar1 = new TTitlebar(this);
    Titlebar1->setObjectName(QStringLiteral("Titlebar1"));
    Titlebar1->setVisible(false);

    // Controls in stored order: each later one is drawn over the earlier ones; the slider
    // panel, a window of its own in the original layout, stays above them all.
    BuildBand();

    Image1 = new TImageColorizer(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(40, 16, 321, 321);
    Image1->setCenter(true);
    Image1->setProportional(true);
    connect(Image1, &TPictureView::OnClick, this, &TPrincipalForm::Image29Click);

    Image2 = new TImageAdapter(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(409, 16, 321, 321);
    Image2->setCenter(true);
    Image2->setProportional(true);

    BuildCommands();
    BuildSliderPanel();

    OpenDialog1.Title = QStringLiteral(" Ouvrir l' image ");
    OpenDialog1.Filter = PictureOpenFilter();
    OpenDialog1.FilterIndex = 1;
    OpenDialog1.DefaultExt = QStringLiteral(".jpg");
    // The stored start folder is a Windows path; the user's pictures folder plays its part.
    OpenDialog1.InitialDir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (OpenDialog1.InitialDir.isEmpty() || !QFileInfo(OpenDialog1.InitialDir).isDir())
        OpenDialog1.InitialDir = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    OpenDialog1.OnShow = [this](QWidget* w) { OpenDialog1Show(w); };

    SaveDialog1.Filter = QStringLiteral(" Images JPEG(*.JPG)|*.jpg");
    SaveDialog1.DefaultExt = QStringLiteral("*.jpg");
    SaveDialog1.OnShow = [this](QWidget* w) { SaveDialog1Show(w); };

    HHComp1 = new THHComp(this);
    HHComp1->setObjectName(QStringLiteral("HHComp1"));
    HHComp1->setHelpFile(QStringLiteral("Corvandel.chm"));
    HHComp1->Loaded();

    PrintReport = [](TQuickReportImage& report) { report.Print(); };

    Panel1->setFocus();
    FormCreate();
}

TPrincipalForm::~TPrincipalForm()
{
    if (PrincipalForm == this)
        PrincipalForm = nullptr;
}

QString TPrincipalForm::Caption()
{
    return QStringLiteral("CORVANDEL (version 1.2 - 2026)");
}

QString TPrincipalForm::QuitQuestion()
{
    return QStringLiteral("Voulez-vous vraiment quitter le programme ?           ");
}

QString TPrincipalForm::PrintQuestion()
{
    return QStringLiteral("Voulez-vous vraiment imprimer cette image ?            ");
}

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
    };
    constexpr int kLeft = 4, kMiddle = 369, kRight = 734;
    const Command commands[] = {
        {&Image8, "Image8", kMiddle, 26, " Ouvrir ", "document-open-symbolic", &TPrincipalForm::Image8Click},
        {&Image20, "Image20", kMiddle, 64, " Convertir ", "emblem-synchronizing-symbolic", &TPrincipalForm::Image20Click},
        {&Image23, "Image23", kMiddle, 102, " Enregistrer ", "document-save-symbolic", &TPrincipalForm::Image23Click},
        {&Image29, "Image29", kMiddle, 140, " Informer ", "dialog-information-symbolic", &TPrincipalForm::Image29Click},
        {&Image28, "Image28", kMiddle, 178, " Modifier ", "object-rotate-right-symbolic", &TPrincipalForm::Image28Click},
        {&Image33, "Image33", kMiddle, 216, " Quitter ", "help-browser-symbolic", &TPrincipalForm::Image33Click},
        {&Image24, "Image24", kMiddle, 254, " A propos ", "help-about-symbolic", &TPrincipalForm::Image24Click},
        {&Image18, "Image18", kMiddle, 292, " Quitter ", "application-exit-symbolic", &TPrincipalForm::PopupMenu1Popup},
        {&Image6, "Image6", kLeft, 64, " Effacer ", "edit-clear-symbolic", &TPrincipalForm::Image6Click},
        {&Image31, "Image31", kLeft, 102, " Restaurer ", "document-revert-symbolic", &TPrincipalForm::Image31Click},
        {&Image4, "Image4", kLeft, 140, " Couper ", "edit-cut-symbolic", &TPrincipalForm::Image4Click},
        {&Image32, "Image32", kLeft, 178, " Copier ", "edit-copy-symbolic", &TPrincipalForm::Image32Click},
        {&Image5, "Image5", kLeft, 216, " Coller ", "edit-paste-symbolic", &TPrincipalForm::Image5Click},
        {&Image14, "Image14", kLeft, 254, " Imprimer ", "document-print-symbolic", &TPrincipalForm::Image14Click},
        {&Image17, "Image17", kRight, 64, " Effacer ", "edit-clear-symbolic", &TPrincipalForm::Image17Click},
        {&Image26, "Image26", kRight, 102, " Récupérer ", "go-next-symbolic", &TPrincipalForm::Image26Click},
        {&Image7, "Image7", kRight, 140, " Couper ", "edit-cut-symbolic", &TPrincipalForm::Image7Click},
        {&Image9, "Image9", kRight, 178, " Copier ", "edit-copy-symbolic", &TPrincipalForm::Image9Click},
        {&Image10, "Image10", kRight, 216, " Coller ", "edit-paste-symbolic", &TPrincipalForm::Image10Click},
        {&Image22, "Image22", kRight, 254, " Imprimer ", "document-print-symbolic", &TPrincipalForm::Image22Click},
    };
    for (const Command& c : commands) {
        auto* image = new TCommandImage(this);
        image->setObjectName(QString::fromLatin1(c.name));
        image->setGeometry(c.left, c.top, 32, 32);
        image->setHint(QString::fromUtf8(c.hint));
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
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(-3, 352, 777, 73);
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setAutoFillBackground(true);
    Panel1->setFocusPolicy(Qt::StrongFocus);
    QPalette p = Panel1->palette();
    const QColor buttonFace = QPalette().color(QPalette::Button);
    p.setColor(QPalette::Window, buttonFace);
    Panel1->setPalette(p);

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

        auto* bar = new TExTrackBar(Panel1);
        bar->setObjectName(QString::fromLatin1(s.name));
        bar->setGeometry(s.left, 20, 185, 41);
        bar->setMin(s.min);
        bar->setMax(s.max);
        bar->setPosition(s.position);
        bar->setFrequency(s.frequency);
        bar->setLineSize(10);
        bar->setLabelsInterval(s.interval);
        bar->setTickMarks(tmBottomRight);
        bar->setTickStyle(tsAuto);
        bar->setLabelsFactor(1);
        bar->setLabelsFactorOperation(foMul);
        bar->setSelEnable(false);
        bar->setColor(buttonFace);
        bar->setFont(PixelFont(QStringLiteral("MS Sans Serif"), 11));
        QPalette bp = bar->palette();
        bp.setColor(QPalette::WindowText, Qt::black);
        bar->setPalette(bp);
        // Sliders are worked by dragging and clicking only: no wheel, no keys.
        bar->installEventFilter(this);
        connect(bar, &TExTrackBar::OnChange, this, s.change);
        connect(bar, &TExTrackBar::OnEnter, this, s.enter);
        *s.field = bar;
    }
}

void TPrincipalForm::FormCreate()
{
    // Qt paints every widget through a back buffer: the flicker-free drawing that double
    // buffering gave is already there.
}

bool TPrincipalForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && qobject_cast<TExTrackBar*>(watched))
        return true;
    return QWidget::eventFilter(watched, event);
}

void TPrincipalForm::TrackBarCOMPRESSChange()
{
    LabelCOMPRESSION->setText(QString::number(TrackBarCOMPRESS->Position()) + QStringLiteral(" %"));
}

void TPrincipalForm::TrackBarLUMINOSITEChange()
{
    const int v = TrackBarLUMINOSITE->Position();
    Image1->setPicBrightness(v);
    LabelLUMINOSITE->setText(QString::number(v));
}

void TPrincipalForm::TrackBarCONTRASTEChange()
{
    const int v = TrackBarCONTRASTE->Position();
    Image1->setPicContrast(v);
    LabelCONTRASTE->setText(QString::number(v));
}

void TPrincipalForm::TrackBarSATURATIONChange()
{
    const int v = TrackBarSATURATION->Position();
    Image1->setPicSaturation(v);
    LabelSATURATION->setText(QString::number(v));
}

void TPrincipalForm::TrackBarCOMPRESSEnter()
{
    Panel1->setFocus();
}

void TPrincipalForm::TrackBarLUMINOSITEEnter()
{
    Panel1->setFocus();
}

void TPrincipalForm::TrackBarCONTRASTEEnter()
{
    Panel1->setFocus();
}

void TPrincipalForm::TrackBarSATURATIONEnter()
{
    Panel1->setFocus();
}

int TPrincipalForm::CenteredMessageDlg(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons,
                                       int helpContext)
{
    return ::CenteredMessageDlg(this, message, kind, buttons, helpContext);
}

void TPrincipalForm::contextMenuEvent(QContextMenuEvent* event)
{
    // The window's menu has no items: asking for it asks the quit question instead.
    event->accept();
    PopupMenu1Popup();
}

void TPrincipalForm::closeEvent(QCloseEvent* event)
{
    // A close request from the system ends the program at once, without the question,
    // even while another window (the help) is still open.
    QWidget::closeEvent(event);
    if (event->isAccepted())
        QCoreApplication::quit();
}

void TPrincipalForm::PopupMenu1Popup()
{
    if (CenteredMessageDlg(QuitQuestion(), mtConfirmation, mbYes | mbNo, 0) != mrYes)
        return;
    emit Terminating();
    QCoreApplication::quit();
}

void TPrincipalForm::OpenDialog1Show(QWidget* dialogWindow)
{
    PlaceDialogBeside(dialogWindow, this, 51, 40);
}

void TPrincipalForm::SaveDialog1Show(QWidget* dialogWindow)
{
    PlaceDialogBeside(dialogWindow, this, 51, 40);
}

void TPrincipalForm::Image8Click()
{
    if (!OpenDialog1.Execute(this))
        return;
    OpenPictureFile(OpenDialog1.FileName);
}

void TPrincipalForm::OpenPictureFile(const QString& fileName)
{
    OpenDialog1.FileName = fileName;
    try {
        Image1->PictureOriginal().Clear();
        Image1->PictureOriginal().LoadFromFile(fileName);
        Image2->Picture().Clear();
    } catch (const EInvalidGraphic& e) {
        // The left slot stays empty and the rest as it was; the user is told why, with the
        // file named, rather than left wondering why nothing appeared.
        Image1->PictureOriginal().Clear();
        const QString name = QFileInfo(fileName).fileName();
        if (e.Text().contains(name))
            throw;
        throw EInvalidGraphic(QStringLiteral("Impossible d'ouvrir l'image %1 : %2").arg(name, e.Text()));
    } catch (...) {
        // Whatever failed, the left slot is left empty rather than half-built.
        if (Image1->PictureAdjusted().Empty())
            Image1->PictureOriginal().Clear();
        throw;
    }
    TrackBarLUMINOSITE->setPosition(0);
    TrackBarCONTRASTE->setPosition(0);
    TrackBarSATURATION->setPosition(0);
}

QString TPrincipalForm::DroppedFile(const QMimeData* mime, const QPoint& pos) const
{
    if (!mime || !Image1->geometry().contains(pos) || !mime->hasUrls())
        return QString();
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    return urls.first().toLocalFile();
}

void TPrincipalForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepted anywhere over the window so the move events keep coming; the drop itself
    // only counts on the left slot.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TPrincipalForm::dragMoveEvent(QDragMoveEvent* event)
{
    if (DroppedFile(event->mimeData(), event->position().toPoint()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void TPrincipalForm::dropEvent(QDropEvent* event)
{
    const QString file = DroppedFile(event->mimeData(), event->position().toPoint());
    if (file.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    OpenPictureFile(file);
}

std::unique_ptr<TJPEGImage> TPrincipalForm::MakeJpeg()
{
    const TGraphic* adjusted = Image1->PictureAdjusted().Graphic();
    TBitmap bitmap(adjusted->Width(), adjusted->Height());
    adjusted->DrawOnto(bitmap, 0, 0);
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Assign(std::move(bitmap));
    // The slider's 0..100 goes in unchanged; the encoder treats 0 as 1.
    jpeg->SetCompressionQuality(std::uint8_t(TrackBarCOMPRESS->Position()));
    jpeg->SetGrayscale(false);
    QBuffer stream;
    stream.open(QIODevice::WriteOnly);
    jpeg->SaveToStream(stream);
    Image2->Picture().Assign(jpeg.get());
    return jpeg;
}

void TPrincipalForm::Image20Click()
{
    if (Image1->PictureAdjusted().Empty())
        return;
    MakeJpeg();
}

QString TPrincipalForm::SaveFolderFor(const QString& currentFileName)
{
    if (currentFileName.isEmpty())
        return QString();
    return ExtractFileDir(currentFileName);
}

QString TPrincipalForm::SaveNameFor(const QString& currentFileName)
{
    QString name = ExtractFileName(currentFileName);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name + QStringLiteral(".jpg");
}

void TPrincipalForm::Image23Click()
{
    if (Image1->PictureAdjusted().Empty())
        return;
    SaveDialog1.InitialDir = SaveFolderFor(CurrentFileName());
    SaveDialog1.FileName = SaveNameFor(CurrentFileName());
    if (!SaveDialog1.Execute(this))
        return;
    auto jpeg = MakeJpeg();
    // The data made for the right slot is what goes to the file; the old file is replaced
    // only once the new one is complete.
    jpeg->SaveToFile(SaveDialog1.FileName);
}

void TPrincipalForm::Image31Click()
{
    TrackBarLUMINOSITE->setPosition(0);
    TrackBarCONTRASTE->setPosition(0);
    TrackBarSATURATION->setPosition(0);
    TrackBarCOMPRESS->setPosition(80);
}

void TPrincipalForm::Image29Click()
{
    if (Image1->PictureAdjusted().Empty() || !InformationForm)
        return;
    ShowInformation(*InformationForm, Image1->PictureAdjusted(), CurrentFileName());
}

void TPrincipalForm::Image28Click()
{
    if (Image1->PictureAdjusted().Empty())
        return;
    if (!RotateForm)
        return;
    RotateForm->Image1->Picture().Assign(&Image1->PictureAdjusted());
    RotateForm->exec();
}

const TPicture& TPrincipalForm::AdjustedPicture() const
{
    return Image1->PictureAdjusted();
}

void TPrincipalForm::Image33Click()
{
    if (HHComp1)
        HHComp1->ShowHelp();
}

void TPrincipalForm::Image24Click()
{
    if (ProposForm)
        ProposForm->exec();
}

bool TPrincipalForm::IsMetafileName(const QString& name)
{
    const QString ext = ExtractFileExt(name);
    return ext == QLatin1String(".WMF") || ext == QLatin1String(".wmf");
}

namespace {
// Copy of one slot: the picture's own clipboard form, or, for a Windows metafile name, a
// bitmap of the picture's size drawn from it.
void CopyToClipboard(const TPicture& picture, const QString& name)
{
    if (picture.Empty()) {
        ClipboardClear();
        return;
    }
    if (TPrincipalForm::IsMetafileName(name)) {
        TBitmap drawn(picture.Width(), picture.Height());
        picture.Graphic()->DrawOnto(drawn, 0, 0);
        ClipboardSetBitmap(drawn);
        return;
    }
    ClipboardSetGraphic(*picture.Graphic());
}
} // namespace

void TPrincipalForm::Image6Click()
{
    Image1->PictureOriginal().Clear();
}

void TPrincipalForm::Image17Click()
{
    Image2->Picture().Clear();
}

void TPrincipalForm::Image32Click()
{
    CopyToClipboard(Image1->PictureAdjusted(), CurrentFileName());
}

void TPrincipalForm::Image9Click()
{
    CopyToClipboard(Image2->Picture(), SaveDialog1.FileName);
}

void TPrincipalForm::Image4Click()
{
    Image32Click();
    Image1->PictureOriginal().Clear();
}

void TPrincipalForm::Image7Click()
{
    Image9Click();
    Image2->Picture().Clear();
}

void TPrincipalForm::Image5Click()
{
    Image1->PictureOriginal().Clear();
    if (auto bitmap = ClipboardBitmap())
        Image1->PictureOriginal().SetGraphic(std::move(bitmap));
}

void TPrincipalForm::Image10Click()
{
    Image2->Picture().Clear();
    if (auto bitmap = ClipboardBitmap())
        Image2->Picture().SetGraphic(std::move(bitmap));
}

void TPrincipalForm::Image26Click()
{
    const TPicture& adjusted = Image1->PictureAdjusted();
    if (adjusted.Empty())
        Image2->Picture().Clear();
    else
        Image2->Picture().Assign(adjusted.Graphic());
}

void TPrincipalForm::PrintPicture(const TPicture& tested, const TPicture& printed)
{
    if (tested.Empty())
        return;
    if (CenteredMessageDlg(PrintQuestion(), mtConfirmation, mbYes | mbNo, 0) != mrYes)
        return;
    if (!QuickReportImage)
        return;
    QuickReportImage->QRImage1->Picture().Assign(&printed);
    if (PrintReport)
        PrintReport(*QuickReportImage);
}

void TPrincipalForm::Image14Click()
{
    // The test is on the adjusted picture; what prints is the picture as loaded.
    PrintPicture(Image1->PictureAdjusted(), Image1->PictureOriginal());
}

void TPrincipalForm::Image22Click()
{
    PrintPicture(Image2->Picture(), Image2->Picture());
}
