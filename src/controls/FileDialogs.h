#pragma once
#include <QFileDialog>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLabel;
class TPreviewDecoder;
struct TPreviewResult;
class QWidget;

// Moves a shown dialog so that its outer top-left corner is at the anchor window's outer
// top-left corner plus (dx, dy), keeping its size, and repaints it.
void PlaceDialogBeside(QWidget* dialog, const QWidget* anchor, int dx, int dy);

// Turns a filter written as "description|patterns|description|patterns" (patterns separated
// by ";") into Qt name filters "description (patterns)". Qt reads the patterns from the last
// parenthesised group, so the descriptions stay exactly as written, their own "(*.BMP)"
// included, and the real patterns follow in a group of their own.
QStringList QtNameFilters(const QString& filter);
// The descriptions of such a filter, as written (blanks included).
QStringList FilterDescriptions(const QString& filter);

// Who answers a configured file dialog: the chosen file, or an empty string for cancel.
struct TFileDialogAnswerer {
    virtual ~TFileDialogAnswerer() = default;
    virtual QString Answer(QFileDialog& dialog) = 0;
};
// The person at the screen: the dialog is shown modally.
TFileDialogAnswerer& PersonChoosesFiles();

// The settings and the run of one file dialog, kept between showings like a dialog
// component on a form. Each Execute builds a fresh non-native QFileDialog.
class TFileDialog {
public:
    virtual ~TFileDialog() = default;

    QString Title;
    QString Filter;       // "description|patterns|..."
    int FilterIndex = 1;  // 1-based, as the entry first selected
    QString DefaultExt;   // completes a name typed without extension ("jpg", ".jpg" or "*.jpg")
    QString InitialDir;   // empty: the folder of the last choice, else Qt's default
    QString FileName;     // the proposed name before, the chosen full path after Execute
    bool NoPlacesBar = true;

    // Runs once the dialog window is shown, with that window (placement).
    std::function<void(QWidget* dialogWindow)> OnShow;

    // Shows the dialog modally; true when the user chose a file (FileName then holds it).
    bool Execute(QWidget* parent = nullptr);

    // Who answers each showing.
    TFileDialogAnswerer* Answerer = &PersonChoosesFiles();

protected:
    virtual QFileDialog::AcceptMode Mode() const = 0;
    virtual void Customise(QFileDialog& dialog);
};

// The open dialog with a preview of the selected picture.
class TOpenPictureDialog : public TFileDialog {
protected:
    QFileDialog::AcceptMode Mode() const override { return QFileDialog::AcceptOpen; }
    void Customise(QFileDialog& dialog) override;
};

// The save dialog; an existing file is replaced without a question.
class TSavePictureDialog : public TFileDialog {
protected:
    QFileDialog::AcceptMode Mode() const override { return QFileDialog::AcceptSave; }
    void Customise(QFileDialog& dialog) override;
};

// The preview pane of the open dialog: the picture shrunk into the pane, and its size.
// Pictures are decoded on a worker thread; the pane stays empty until the picture comes.
class TPicturePreview : public QWidget {
    Q_OBJECT
public:
    explicit TPicturePreview(QWidget* parent = nullptr);
    ~TPicturePreview() override;
    // Starts showing the file's picture (nothing when it is not a picture the program
    // reads) and returns at once; PreviewDone follows when the pane shows the outcome.
    void ShowFile(const QString& path);
    QString Caption() const;
    bool HasPicture() const { return !pixmap_.isNull(); }

signals:
    void PreviewDone();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Deliver(const TPreviewResult& result);

    QLabel* caption_ = nullptr;
    QPixmap pixmap_;
    std::unique_ptr<TPreviewDecoder> decoder_;
    quint64 ticket_ = 0; // the request the pane waits for, 0 when none
};
