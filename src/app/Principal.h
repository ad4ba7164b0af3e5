#pragma once
#include "controls/FileDialogs.h"
#include "controls/MessageDialogs.h"
#include "rotations/Rotations.h"
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class TAsUrlLabel;
class TCommandImage;
class TComparisonForm;
class TExTrackBar;
class THHComp;
class TImageAdapter;
class TImageColorizer;
class TInformationForm;
class TJPEGImage;
class TPicture;
class TProposForm;
class TQuickReportImage;
class TTitlebar;

class QMimeData;

// What the main window is handed: the windows its commands show, the report it prints with,
// and who answers its questions and file dialogs.
struct TPrincipalParts {
    TInformationForm& information;
    TProposForm& about;
    TRotateForm& rotations;
    TQuickReportImage& report;
    TComparisonForm& comparison;
    TMessageAnswerer& messages = PersonAnswersMessages();
    TFileDialogAnswerer& files = PersonChoosesFiles();
};

// The main window: the adjustable picture on the left, its JPEG on the right, the four
// sliders under them and the command pictures in three columns.
class TPrincipalForm : public QWidget, public TRotateHost {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption)

public:
    // The parts are only kept here; they may be built after this window, before a command runs.
    explicit TPrincipalForm(const TPrincipalParts& parts, QWidget* parent = nullptr);
    ~TPrincipalForm() override;

    static constexpr int kClientWidth = 770;
    static constexpr int kClientHeight = 568;

    // The window's own text; the title the desktop shows is the application title.
    static QString Caption();
    // The full path of the file last chosen in the open dialog (OpenDialog1.FileName).
    QString CurrentFileName() const override { return OpenDialog1.FileName; }

    // What the rotations dialog reads from this window.
    const TPicture& AdjustedPicture() const override;
    QPoint MainWindowTopLeft() const override { return frameGeometry().topLeft(); }

    // The open command's steps after its dialog: the file becomes the current file name and
    // loads into the left slot. A picture file dropped on the left slot goes the same way.
    void OpenPictureFile(const QString& fileName);

    // Opens the comparison window (a double-click on the right slot does the same).
    static constexpr Qt::Key kComparisonKey = Qt::Key_F3;

    int CenteredMessageDlg(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext = 0);

    // The texts of the two confirmations.
    static QString QuitQuestion();
    static QString PrintQuestion();

    // The picture slots.
    TImageColorizer* Image1 = nullptr;
    TImageAdapter* Image2 = nullptr;

    // The slider panel.
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* LabelCOMPRESSION = nullptr;
    QLabel* LabelLUMINOSITE = nullptr;
    QLabel* LabelCONTRASTE = nullptr;
    QLabel* LabelSATURATION = nullptr;
    TExTrackBar* TrackBarCOMPRESS = nullptr;
    TExTrackBar* TrackBarLUMINOSITE = nullptr;
    TExTrackBar* TrackBarCONTRASTE = nullptr;
    TExTrackBar* TrackBarSATURATION = nullptr;

    // Command pictures: middle column.
    TCommandImage* Image8 = nullptr;  // open
    TCommandImage* Image20 = nullptr; // convert
    TCommandImage* Image23 = nullptr; // save
    TCommandImage* Image29 = nullptr; // information
    TCommandImage* Image28 = nullptr; // modify
    TCommandImage* Image33 = nullptr; // help
    TCommandImage* Image24 = nullptr; // about
    TCommandImage* Image18 = nullptr; // quit
    // Left column.
    TCommandImage* Image6 = nullptr;  // erase
    TCommandImage* Image31 = nullptr; // restore
    TCommandImage* Image4 = nullptr;  // cut
    TCommandImage* Image32 = nullptr; // copy
    TCommandImage* Image5 = nullptr;  // paste
    TCommandImage* Image14 = nullptr; // print
    // Right column.
    TCommandImage* Image17 = nullptr; // erase
    TCommandImage* Image26 = nullptr; // recover
    TCommandImage* Image7 = nullptr;  // cut
    TCommandImage* Image9 = nullptr;  // copy
    TCommandImage* Image10 = nullptr; // paste
    TCommandImage* Image22 = nullptr; // print

    // The bottom band and its decoration.
    QLabel* Label5 = nullptr;
    TCommandImage* Image3 = nullptr;
    TCommandImage* Image11 = nullptr;
    TCommandImage* Image12 = nullptr;
    TCommandImage* Image30 = nullptr;
    TCommandImage* Image21 = nullptr;
    TCommandImage* Image19 = nullptr;
    TCommandImage* Image13 = nullptr;
    TCommandImage* Image15 = nullptr;
    TCommandImage* Image16 = nullptr;
    TCommandImage* Image27 = nullptr;
    QLabel* Label38 = nullptr;
    TAsUrlLabel* AsUrlLabel3 = nullptr;

    // Non-visual components.
    TOpenPictureDialog OpenDialog1;
    TSavePictureDialog SaveDialog1;
    THHComp* HHComp1 = nullptr;
    TTitlebar* Titlebar1 = nullptr;

    // Sends the report to the printer; widget tests replace it to print nothing.
    std::function<void(TQuickReportImage& report)> PrintReport;

    // The folder and name the save command proposes for a current file name.
    static QString SaveFolderFor(const QString& currentFileName);
    static QString SaveNameFor(const QString& currentFileName);
    // Whether the copy commands draw the picture into a fresh bitmap first (Windows
    // metafile names, matched case-sensitively on the extension).
    static bool IsMetafileName(const QString& name);

public slots:
    void FormCreate();
    void TrackBarCOMPRESSChange();
    void TrackBarLUMINOSITEChange();
    void TrackBarCONTRASTEChange();
    void TrackBarSATURATIONChange();
    void TrackBarCOMPRESSEnter();
    void TrackBarLUMINOSITEEnter();
    void TrackBarCONTRASTEEnter();
    void TrackBarSATURATIONEnter();
    void PopupMenu1Popup();
    void OpenDialog1Show(QWidget* dialogWindow);
    void SaveDialog1Show(QWidget* dialogWindow);

    void Image8Click();  // open
    void Image20Click(); // convert
    void Image23Click(); // save
    void Image29Click(); // information
    void Image28Click(); // modify
    void Image33Click(); // help
    void Image24Click(); // about
    void Image31Click(); // restore
    void Image6Click();  // erase left
    void Image17Click(); // erase right
    void Image32Click(); // copy left
    void Image9Click();  // copy right
    void Image4Click();  // cut left
    void Image7Click();  // cut right
    void Image5Click();  // paste left
    void Image10Click(); // paste right
    void Image26Click(); // recover
    void Image14Click(); // print left
    void Image22Click(); // print right
    // Opens the comparison window when both slots hold a picture.
    void ShowComparison();

signals:
    // The quit question was answered Yes: the application is told to end.
    void Terminating();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildSliderPanel();
    void BuildCommands();
    void BuildBand();
    // Makes the JPEG of the adjusted picture at the slider's quality and shows it on the right.
    std::unique_ptr<TJPEGImage> MakeJpeg();
    void PrintPicture(const TPicture& tested, const TPicture& printed);
    // The local file a drag carries over the left slot, or an empty string.
    QString DroppedFile(const QMimeData* mime, const QPoint& pos) const;
    // The comparison window follows the right slot while it is shown.
    void FollowComparison();

    TInformationForm& information_;
    TProposForm& about_;
    TRotateForm& rotations_;
    TQuickReportImage& report_;
    TComparisonForm& comparison_;
    TMessageAnswerer& messages_;
};
