#pragma once
#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QtGlobal>
#include <optional>

class QFrame;
class QLabel;
class TImageAdapter;
class TPicture;

// The information dialog: the adjusted picture with the current file's facts. It has no code
// of its own beyond closing on a context-menu request; the information command fills it.
class TTitlebar;

class TInformationForm : public QDialog {
    Q_OBJECT
public:
    explicit TInformationForm(QWidget* parent = nullptr);

    TImageAdapter* Image1 = nullptr;
    QFrame* Panel1 = nullptr;
    TTitlebar* Titlebar1 = nullptr;

    QLabel* Label15 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* Label17 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label20 = nullptr;
    QLabel* Label21 = nullptr;

    QLabel* LabelNOM = nullptr;
    QLabel* LabelREPERTOIRE = nullptr;
    QLabel* LabelFORMAT = nullptr;
    QLabel* LabelDATE = nullptr;
    QLabel* LabelLARGEUR = nullptr;
    QLabel* LabelHAUTEUR = nullptr;
    QLabel* LabelTAILLE = nullptr;

    void setVisible(bool visible) override;

public slots:
    void PopupMenu1Popup();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// Size in bytes of the file, folder or other entry of that name, 0 when there is none.
// Folders count 0, as their directory entries do.
qint64 FileSizeOf(const QString& fileName);

// Last-write time of the file as local time, at the 2-second resolution of packed file dates;
// nothing when the file cannot be opened for reading or its date lies outside 1980 to 2107.
std::optional<QDateTime> FileDateOf(const QString& fileName);

// Format name for a file extension (dot included), matched exactly against the lower- and
// upper-case forms; nothing for any other spelling.
std::optional<QString> FormatNameOf(const QString& extension);

// Name, folder and extension of a file name, as the dialog shows them.
QString ExtractFileName(const QString& fileName);
QString ExtractFileDir(const QString& fileName);
QString ExtractFileExt(const QString& fileName);

// Fills the dialog for the information command. Returns false, touching nothing, when the
// adjusted picture is empty.
bool FillInformation(TInformationForm& form, const TPicture& adjusted, const QString& currentFileName);
// The information command: fills the dialog and shows it modally. Returns false when there
// was nothing to show.
bool ShowInformation(TInformationForm& form, const TPicture& adjusted, const QString& currentFileName);
