#include "compare/Comparison.h"
#include "compare/ComparisonView.h"
#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "graphics/Picture.h"
#include "graphics/formats/Readers.h"
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
const QLocale& French()
{
    static const QLocale locale(QLocale::French, QLocale::France);
    return locale;
}

QSettings Settings()
{
    return QSettings(QStringLiteral("Corvandel"), QStringLiteral("Corvandel"));
}

// The picture as a 24-bit bitmap of its own size (an empty bitmap for an empty picture).
TBitmap Pixels(const TPicture& picture)
{
    if (picture.Empty())
        return TBitmap();
    if (const TBitmap* b = picture.AsBitmap(); b && b->PixelFormat() == TPixelFormat::pf24bit)
        return *b;
    TBitmap drawn(picture.Width(), picture.Height());
    picture.Graphic()->DrawOnto(drawn, 0, 0);
    return drawn;
}

// The JPEG as the program's reader gives it back when the file is opened.
TBitmap Decoded(const QByteArray& data)
{
    const std::unique_ptr<TGraphic> read = ReadJpeg(data);
    if (auto* bitmap = dynamic_cast<TBitmap*>(read.get()))
        return std::move(*bitmap);
    TBitmap drawn(read->Width(), read->Height());
    read->DrawOnto(drawn, 0, 0);
    return drawn;
}

// "6,9" for shares of a few per cent, "0,42" below one.
QString Share(double value)
{
    return FrenchDecimal(value, value < 1.0 ? 2 : 1);
}

const char* const kModeKey = "Comparaison/affichage";
const char* const kAmplificationKey = "Comparaison/amplification";
const char* const kGeometryKey = "Comparaison/geometrie";
const int kAmplifications[] = {1, 2, 4, 8, 16, 32};
} // namespace

QString FrenchByteCount(long long bytes)
{
    // The locale's group separator is a narrow no-break space; the program writes a blank.
    QString digits = French().toString(bytes);
    digits.replace(French().groupSeparator(), QStringLiteral(" "));
    return digits + (std::llabs(bytes) < 2 ? QStringLiteral(" octet") : QStringLiteral(" octets"));
}

QString FrenchDecimal(double value, int decimals)
{
    QString text = French().toString(value, 'f', decimals);
    text.replace(French().groupSeparator(), QStringLiteral(" "));
    return text;
}

TComparisonForm::TComparisonForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("ComparisonForm"));
    setWindowTitle(Title());

    view_ = new TComparisonView(this);
    view_->setObjectName(QStringLiteral("ComparisonView"));

    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("ModeBox"));
    mode_->addItems({QStringLiteral("Côte à côte"), QStringLiteral("Rideau"), QStringLiteral("Différence")});
    amplificationCaption_ = new QLabel(QStringLiteral("Amplification :"), this);
    amplification_ = new QComboBox(this);
    amplification_->setObjectName(QStringLiteral("AmplificationBox"));
    for (int a : kAmplifications)
        amplification_->addItem(QStringLiteral("× %1").arg(a), a);
    // The keys stay with the view: these controls are worked with the mouse.
    mode_->setFocusPolicy(Qt::NoFocus);
    amplification_->setFocusPolicy(Qt::NoFocus);

    auto* tools = new QHBoxLayout;
    tools->addWidget(new QLabel(QStringLiteral("Affichage :"), this));
    tools->addWidget(mode_);
    tools->addSpacing(12);
    tools->addWidget(amplificationCaption_);
    tools->addWidget(amplification_);
    tools->addStretch(1);
    QToolButton* out = ZoomButton(QStringLiteral("−"), QStringLiteral("Réduire (touche -)"));
    QToolButton* in = ZoomButton(QStringLiteral("+"), QStringLiteral("Agrandir (touche +)"));
    QToolButton* fit = ZoomButton(QStringLiteral("Ajuster"), QStringLiteral("Toute l'image dans la fenêtre (touche 0)"));
    QToolButton* z100 = ZoomButton(QStringLiteral("100 %"), QStringLiteral("Un pixel de l'image par pixel de l'écran (touche 1)"));
    QToolButton* z200 = ZoomButton(QStringLiteral("200 %"), QStringLiteral("Touche 2"));
    QToolButton* z400 = ZoomButton(QStringLiteral("400 %"), QStringLiteral("Touche 4"));
    for (QToolButton* b : {out, in, fit, z100, z200, z400})
        tools->addWidget(b);
    zoomLabel_ = new QLabel(this);
    zoomLabel_->setObjectName(QStringLiteral("ZoomLabel"));
    zoomLabel_->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QStringLiteral("Zoom : 3 200 % (ajusté)")));
    tools->addSpacing(8);
    tools->addWidget(zoomLabel_);

    sizeLabel_ = new QLabel(this);
    sizeLabel_->setObjectName(QStringLiteral("SizeLabel"));
    QFont bold = sizeLabel_->font();
    bold.setBold(true);
    sizeLabel_->setFont(bold);
    ratioLabel_ = new QLabel(this);
    ratioLabel_->setObjectName(QStringLiteral("RatioLabel"));
    qualityLabel_ = new QLabel(this);
    qualityLabel_->setObjectName(QStringLiteral("QualityLabel"));
    dimensionsLabel_ = new QLabel(this);
    dimensionsLabel_->setObjectName(QStringLiteral("DimensionsLabel"));
    noteLabel_ = new QLabel(this);
    noteLabel_->setObjectName(QStringLiteral("NoteLabel"));
    QPalette warn = noteLabel_->palette();
    warn.setColor(QPalette::WindowText, QColor(170, 60, 0));
    noteLabel_->setPalette(warn);
    for (QLabel* l : {sizeLabel_, ratioLabel_, qualityLabel_, dimensionsLabel_, noteLabel_})
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* facts = new QHBoxLayout;
    facts->addWidget(sizeLabel_);
    facts->addSpacing(16);
    facts->addWidget(qualityLabel_);
    facts->addSpacing(16);
    facts->addWidget(dimensionsLabel_);
    facts->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(tools);
    layout->addWidget(view_, 1);
    layout->addLayout(facts);
    layout->addWidget(ratioLabel_);
    layout->addWidget(noteLabel_);

    connect(out, &QToolButton::clicked, view_, &TComparisonView::ZoomOut);
    connect(in, &QToolButton::clicked, view_, &TComparisonView::ZoomIn);
    connect(fit, &QToolButton::clicked, view_, &TComparisonView::Fit);
    connect(z100, &QToolButton::clicked, view_, [this] { view_->SetZoom(1.0); });
    connect(z200, &QToolButton::clicked, view_, [this] { view_->SetZoom(2.0); });
    connect(z400, &QToolButton::clicked, view_, [this] { view_->SetZoom(4.0); });
    connect(view_, &TComparisonView::ViewChanged, this, &TComparisonForm::UpdateZoomLabel);
    connect(mode_, &QComboBox::currentIndexChanged, this, &TComparisonForm::ApplyMode);
    connect(amplification_, &QComboBox::currentIndexChanged, this,
            [this](int index) { view_->SetAmplification(amplification_->itemData(index).toInt()); });

    // What the last session left, else a large window in the middle of the screen.
    QSettings settings = Settings();
    amplification_->setCurrentIndex(std::max(0, amplification_->findData(settings.value(kAmplificationKey, 8).toInt())));
    view_->SetAmplification(amplification_->currentData().toInt());
    mode_->setCurrentIndex(std::clamp(settings.value(kModeKey, 0).toInt(), 0, mode_->count() - 1));
    ApplyMode(mode_->currentIndex());
    if (!restoreGeometry(settings.value(kGeometryKey).toByteArray())) {
        resize(1024, 720);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            resize(size().boundedTo(area.size() * 9 / 10));
            move(area.center() - rect().center());
        }
    }
    ShowPair(TPicture(), TPicture());
    UpdateZoomLabel();
}

TComparisonForm::~TComparisonForm()
{
    if (isVisible())
        SaveSettings();
}

QToolButton* TComparisonForm::ZoomButton(const QString& text, const QString& tip)
{
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(false);
    return b;
}

void TComparisonForm::ShowPair(const TPicture& retouched, const TPicture& right)
{
    TBitmap before, after;
    jpegBytes_ = -1;
    int quality = -1;
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(right.Graphic()); jpeg && !jpeg->Empty()) {
        // The convert command has already encoded it: these are the bytes a save writes.
        const QByteArray data = jpeg->Data();
        jpegBytes_ = data.size();
        quality = jpeg->CompressionQuality();
        before = jpeg->Pixels();
        after = Decoded(data);
    } else {
        before = Pixels(retouched);
        after = Pixels(right);
    }
    hasJpeg_ = jpegBytes_ >= 0;
    const int w = after.Width(), h = after.Height();
    view_->SetPictures(std::move(before), std::move(after));

    if (hasJpeg_) {
        const long long raw = 3LL * w * h;
        sizeLabel_->setText(QStringLiteral("Taille du JPEG : ") + FrenchByteCount(jpegBytes_));
        ratioLabel_->setText(QStringLiteral("soit %1 % des %2 de l'image non compressée en 24 bits (%3 fois moins)")
                                 .arg(Share(100.0 * double(jpegBytes_) / double(raw)), FrenchByteCount(raw),
                                      FrenchDecimal(double(raw) / double(jpegBytes_), 1)));
        qualityLabel_->setText(quality == 0 ? QStringLiteral("Qualité : 0 % (codée comme 1 %)")
                                            : QStringLiteral("Qualité : %1 %").arg(quality));
        dimensionsLabel_->setText(QStringLiteral("Image : %1 × %2 pixels").arg(w).arg(h));
    } else {
        sizeLabel_->setText(right.Empty() ? QStringLiteral("Pas de JPEG à comparer")
                                          : QStringLiteral("L'image de droite n'est pas un JPEG"));
        ratioLabel_->setText(QStringLiteral("Cliquez sur Convertir dans la fenêtre principale pour faire le JPEG de l'image retouchée."));
        qualityLabel_->clear();
        dimensionsLabel_->setText(w > 0 ? QStringLiteral("Image : %1 × %2 pixels").arg(w).arg(h) : QString());
    }
    noteLabel_->clear();
}

void TComparisonForm::ApplyMode(int index)
{
    view_->SetMode(TComparisonView::Mode(index));
    const bool difference = index == int(TComparisonView::Mode::Difference);
    amplificationCaption_->setVisible(difference);
    amplification_->setVisible(difference);
}

void TComparisonForm::SettingsChanged()
{
    if (hasJpeg_)
        noteLabel_->setText(QStringLiteral("Les réglages ont changé depuis ce JPEG : cliquez sur Convertir pour le refaire."));
}

void TComparisonForm::UpdateZoomLabel()
{
    const double percent = view_->Zoom() * 100.0;
    QString text = QStringLiteral("Zoom : ") + FrenchDecimal(percent, percent < 10.0 ? 1 : 0) + QStringLiteral(" %");
    if (view_->Fitted())
        text += QStringLiteral(" (ajusté)");
    zoomLabel_->setText(text);
}

void TComparisonForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TComparisonForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    view_->setFocus();
}

void TComparisonForm::hideEvent(QHideEvent* event)
{
    SaveSettings();
    QWidget::hideEvent(event);
}

void TComparisonForm::SaveSettings() const
{
    QSettings settings = Settings();
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kModeKey, mode_->currentIndex());
    settings.setValue(kAmplificationKey, amplification_->currentData().toInt());
}
