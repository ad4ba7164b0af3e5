#pragma once
#include "controls/FileDialogs.h"
#include "controls/MessageDialogs.h"
#include <QDialog>
#include <QPoint>
#include <QString>
#include <memory>

class QFrame;
class QLabel;
class TCommandImage;
class TExTrackBar;
class TImageAdapter;
class TJPEGImage;
class TPicture;
class TTitlebar;

// What the rotations dialog reads from the main window.
struct TRotateHost {
    virtual ~TRotateHost() = default;
    // The retouched picture: reload and colour gains start again from it.
    virtual const TPicture& AdjustedPicture() const = 0;
    // The file last chosen in the main window's open dialog (empty when none).
    virtual QString CurrentFileName() const = 0;
    // The main window's outer top-left corner on the screen (placement of the save dialog).
    virtual QPoint MainWindowTopLeft() const = 0;
};

// The rotations dialog: a copy of the main window's retouched picture on the left, turned,
// mirrored, flipped and tinted here; its JPEG of quality 80 on the right, saved on request.
// Nothing goes back to the main window.
class TRotateForm : public QDialog {
    Q_OBJECT
public:
    // Without a host, the dialog looks for a top-level window that is one when it needs it.
    explicit TRotateForm(TRotateHost* host = nullptr, QWidget* parent = nullptr);

    // The main window's modify command: a copy of the picture to work on, shown modally.
    int ShowFor(const TPicture& picture);
    TRotateHost* Host() const;

    static constexpr int kClientWidth = 684;
    static constexpr int kClientHeight = 452;
    static constexpr int kJpegQuality = 80;

    // The folder and name the save command proposes for the main window's current file.
    static QString ProposedFolder(const QString& currentFileName);
    static QString ProposedName(const QString& currentFileName);

    TImageAdapter* Image1 = nullptr; // the working picture
    TImageAdapter* Image2 = nullptr; // its JPEG
    TCommandImage* Image4 = nullptr;  // reload
    TCommandImage* Image20 = nullptr; // JPEG preview
    TCommandImage* Image18 = nullptr; // save
    TCommandImage* Image8 = nullptr;  // clear the preview
    TCommandImage* Image3 = nullptr;  // quarter turn
    TCommandImage* Image5 = nullptr;  // mirror left-right
    TCommandImage* Image6 = nullptr;  // flip top-bottom
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* LabelROUGE = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* LabelVERT = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LabelBLEU = nullptr;
    TExTrackBar* TrackBarROUGE = nullptr;
    TExTrackBar* TrackBarVERT = nullptr;
    TExTrackBar* TrackBarBLEU = nullptr;
    TTitlebar* Titlebar1 = nullptr;
    TSavePictureDialog SaveDialog1;
    // Who answers the question before the opened file itself is replaced.
    TMessageAnswerer* Messages = &PersonAnswersMessages();

public slots:
    void FormCreate();
    void FormActivate();
    void FormClose();
    void PopupMenu1Popup();
    void Image4Click();
    void TrackBarBLEUChange();
    void Image20Click();
    void Image18Click();
    void Image8Click();
    void Image3Click();
    void Image5Click();
    void Image6Click();
    void TrackBarROUGEEnter();
    void TrackBarVERTEnter();
    void TrackBarBLEUEnter();
    void SaveDialog1Show(QWidget* dialogWindow);

public:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildCommands();
    void BuildSliderPanel();
    // Every gain slider and its label back to 255.
    void ResetGains();
    // Makes the JPEG of the working picture at quality 80 and shows it on the right.
    std::unique_ptr<TJPEGImage> MakeJpeg();

    TRotateHost* host_ = nullptr;
};
