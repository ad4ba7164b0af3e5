#include "app/Principal.h"
#include "about/HelpWindow.h" // HHComp.h needs the complete type
#include "about/HHComp.h"
#include "about/Propos.h"
#include "app/Application.h"
#include "app/Informations.h"
#include "compare/Comparison.h"
#include "graphics/formats/FormatTable.h"
#include "controls/CommandImage.h"
#include "controls/ExTrackBar.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "controls/OriginalGuard.h"
#include "controls/TitleBar.h"
#include "graphics/Exceptions.h"
#include "graphics/JPEGImage.h"
#include "graphics/PartialPicture.h"
#include "printing/ImpressionImage.h"
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QShortcut>
#include <QStandardPaths>
#include <QUrl>

static void InitCorvandelResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {
const QColor kFormColor(102, 94, 85);
} // namespace

TPrincipalForm::TPrincipalForm(const TPrincipalParts& parts, QWidget* parent)
    : QWidget(parent), information_(parts.information), about_(parts.about), rotations_(parts.rotations),
      report_(parts.report), comparison_(parts.comparison), messages_(parts.messages)
{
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
    Image1->setAccessibleName(QStringLiteral("Image ouverte et retouchée"));
    connect(Image1, &TPictureView::OnClick, this, &TPrincipalForm::Image29Click);

    Image2 = new TImageAdapter(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(409, 16, 321, 321);
    Image2->setCenter(true);
    Image2->setProportional(true);
    Image2->installEventFilter(this);
    connect(Image2, &TImageAdapter::PictureChanged, this, &TPrincipalForm::FollowComparison);
    connect(new QShortcut(QKeySequence(kComparisonKey), this), &QShortcut::activated, this, &TPrincipalForm::ShowComparison);
    Image2->setAccessibleName(QStringLiteral("Image JPEG convertie"));

    BuildCommands();
    BuildSliderPanel();
    // The comparison is built after this window: it is only reached once commands run.
    for (TExTrackBar* bar : {TrackBarCOMPRESS, TrackBarLUMINOSITE, TrackBarCONTRASTE, TrackBarSATURATION})
        connect(bar, &TExTrackBar::OnChange, this, [this] { comparison_.SettingsChanged(); });
    connect(this, &TPrincipalForm::Terminating, this, [this] { comparison_.close(); });

    OpenDialog1.Title = QStringLiteral(" Ouvrir l' image ");
    OpenDialog1.Filter = PictureOpenFilter();
    OpenDialog1.FilterIndex = 1;
    OpenDialog1.DefaultExt = QStringLiteral(".jpg");
    // The stored start folder is a Windows path; the user's pictures folder plays its part.
    OpenDialog1.InitialDir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (OpenDialog1.InitialDir.isEmpty() || !QFileInfo(OpenDialog1.InitialDir).isDir())
        OpenDialog1.InitialDir = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    OpenDialog1.OnShow = [this](QWidget* w) { OpenDialog1Show(w); };
    OpenDialog1.Answerer = &parts.files;

    SaveDialog1.Filter = QStringLiteral(" Images JPEG(*.JPG)|*.jpg");
    SaveDialog1.DefaultExt = QStringLiteral("*.jpg");
    SaveDialog1.OnShow = [this](QWidget* w) { SaveDialog1Show(w); };
    SaveDialog1.Answerer = &parts.files;

    HHComp1 = new THHComp(this);
    HHComp1->setObjectName(QStringLiteral("HHComp1"));
    HHComp1->setHelpFile(QStringLiteral("Corvandel.chm"));
    HHComp1->Loaded();

    PrintReport = [](TQuickReportImage& report) { report.Print(); };

    Panel1->setFocus();
    FormCreate();
}

TPrincipalForm::~TPrincipalForm() = default;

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

void TPrincipalForm::FormCreate()
{
    // Qt paints every widget through a back buffer: the flicker-free drawing that double
    // buffering gave is already there.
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
    return ::CenteredMessageDlg(this, message, kind, buttons, helpContext, messages_);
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
    if (!event->isAccepted())
        return;
    comparison_.close();
    QCoreApplication::quit();
}

bool TPrincipalForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image2 && event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        ShowComparison();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TPrincipalForm::ShowComparison()
{
    if (Image1->PictureAdjusted().Empty() || Image2->Picture().Empty())
        return;
    comparison_.ShowPair(Image1->PictureAdjusted(), Image2->Picture());
    comparison_.show();
    comparison_.raise();
    comparison_.activateWindow();
}

void TPrincipalForm::FollowComparison()
{
    // A hidden window catches up when it is shown.
    if (comparison_.isVisible())
        comparison_.ShowPair(Image1->PictureAdjusted(), Image2->Picture());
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
    TPartialReadScope cut;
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
    // A cut file shows what could be read; the general error report says so once the
    // picture is on the screen.
    if (cut.Partial()) {
        Image1->repaint();
        throw EPartialPicture(cut.Warning(fileName));
    }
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
    // The slider's 0..100 goes in unchanged; the encoder treats 0 as 1.
    auto jpeg = EncodedJpegOf(*Image1->PictureAdjusted().Graphic(), std::uint8_t(TrackBarCOMPRESS->Position()));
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
    // Another file is replaced without a question; the photograph itself is not, unasked.
    if (!MaySaveOver(this, SaveDialog1.FileName, CurrentFileName(), messages_))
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
    if (Image1->PictureAdjusted().Empty())
        return;
    ShowInformation(information_, Image1->PictureAdjusted(), CurrentFileName());
}

void TPrincipalForm::Image28Click()
{
    if (Image1->PictureAdjusted().Empty())
        return;
    // Set here, not at construction: the dialog may be built after this window.
    rotations_.Messages = &messages_;
    rotations_.ShowFor(Image1->PictureAdjusted());
}

const TPicture& TPrincipalForm::AdjustedPicture() const
{
    return Image1->PictureAdjusted();
}

void TPrincipalForm::Image33Click()
{
    HHComp1->ShowHelp();
}

void TPrincipalForm::Image24Click()
{
    about_.exec();
}
