#pragma once
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;
class TComparisonView;
class TPicture;

// "1 234 567 octets": the byte count with its digits in groups of three.
QString FrenchByteCount(long long bytes);
// A number with a decimal comma and the given decimals ("6,9").
QString FrenchDecimal(double value, int decimals);

// The comparison window: the JPEG of the right slot at full size against the retouched
// picture it was made from, with what the JPEG weighs. A normal window of the desktop that
// remembers its size and place; Escape closes it.
class TComparisonForm : public QWidget {
    Q_OBJECT
public:
    explicit TComparisonForm(QWidget* parent = nullptr);
    ~TComparisonForm() override;

    static QString Title() { return QStringLiteral(" Comparaison "); }

    // Compares the right slot's picture with the retouched one. A JPEG is decoded from the
    // very bytes the save command writes and set against the pixels it was made from; any
    // other picture is set against the retouched picture as it is.
    void ShowPair(const TPicture& retouched, const TPicture& right);

    TComparisonView* View() const { return view_; }
    QComboBox* ModeBox() const { return mode_; }
    QComboBox* AmplificationBox() const { return amplification_; }
    QLabel* SizeLabel() const { return sizeLabel_; }
    QLabel* RatioLabel() const { return ratioLabel_; }
    QLabel* QualityLabel() const { return qualityLabel_; }
    QLabel* DimensionsLabel() const { return dimensionsLabel_; }
    QLabel* ZoomLabel() const { return zoomLabel_; }
    QLabel* NoteLabel() const { return noteLabel_; }
    // The JPEG's byte count, or -1 when the right picture is no JPEG.
    long long JpegBytes() const { return jpegBytes_; }

public slots:
    // A setting of the main window moved since the pair was made: the window says so until
    // the next conversion.
    void SettingsChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void UpdateZoomLabel();
    // The view in the mode of the list's entry, the amplification shown with the difference.
    void ApplyMode(int index);
    void SaveSettings() const;
    QToolButton* ZoomButton(const QString& text, const QString& tip);

    TComparisonView* view_ = nullptr;
    QComboBox* mode_ = nullptr;
    QLabel* amplificationCaption_ = nullptr;
    QComboBox* amplification_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QLabel* ratioLabel_ = nullptr;
    QLabel* qualityLabel_ = nullptr;
    QLabel* dimensionsLabel_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    QLabel* noteLabel_ = nullptr;
    long long jpegBytes_ = -1;
    bool hasJpeg_ = false;
};
