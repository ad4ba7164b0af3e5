#include "controls/FileDialogs.h"
#include "controls/PreviewDecoder.h"
#include "graphics/Graphic.h"
#include "graphics/formats/FormatRegistry.h"
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

TFileDialogAnswerer& PersonChoosesFiles()
{
    struct Person final : TFileDialogAnswerer {
        QString Answer(QFileDialog& dialog) override
        {
            if (dialog.exec() != QDialog::Accepted)
                return QString();
            return dialog.selectedFiles().value(0);
        }
    };
    static Person person;
    return person;
}

namespace {
// Files beyond this are not decoded just for a preview.
constexpr qint64 kMaxPreviewBytes = 64LL * 1024 * 1024;
constexpr int kPreviewSide = 160;

// A file dialog that tells its owner when it is on screen, so the owner can place it.
class PlacedFileDialog : public QFileDialog {
public:
    PlacedFileDialog(QWidget* parent, std::function<void(QWidget*)> onShow)
        : QFileDialog(parent), onShow_(std::move(onShow))
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        if (onShow_ && !event->spontaneous())
            onShow_(this);
    }

private:
    std::function<void(QWidget*)> onShow_;
};

QString SuffixOf(const QString& defaultExt)
{
    QString s = defaultExt.trimmed();
    if (s.startsWith(QLatin1String("*.")))
        s.remove(0, 2);
    else if (s.startsWith(QLatin1Char('.')))
        s.remove(0, 1);
    return s;
}
} // namespace

void PlaceDialogBeside(QWidget* dialog, const QWidget* anchor, int dx, int dy)
{
    if (!dialog || !anchor)
        return;
    const QPoint corner = anchor->frameGeometry().topLeft();
    dialog->move(corner.x() + dx, corner.y() + dy);
    dialog->update();
}

QStringList FilterDescriptions(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i];
    return out;
}

QStringList QtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        out << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out;
}

bool TFileDialog::Execute(QWidget* parent)
{
    PlacedFileDialog dialog(parent, OnShow);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(Mode());
    dialog.setFileMode(Mode() == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!Title.isEmpty())
        dialog.setWindowTitle(Title);

    const QStringList filters = QtNameFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const int index = qBound(1, FilterIndex, int(filters.size())) - 1;
        dialog.selectNameFilter(filters[index]);
        // Qt filters by the pattern group it finds; the list shows each description as
        // written. Qt picks the patterns by the entry's index, not by its text, so the
        // entries are renamed once the selection is made.
        if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            const QStringList descriptions = FilterDescriptions(Filter);
            for (int i = 0; i < descriptions.size() && i < combo->count(); ++i)
                combo->setItemText(i, descriptions[i]);
        }
    }
    const QString suffix = SuffixOf(DefaultExt);
    if (!suffix.isEmpty())
        dialog.setDefaultSuffix(suffix);

    QString folder = InitialDir;
    const QFileInfo previous(FileName);
    if (folder.isEmpty() && previous.isAbsolute())
        folder = previous.absolutePath();
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    if (!FileName.isEmpty())
        dialog.selectFile(previous.isAbsolute() ? FileName : previous.fileName());

    if (NoPlacesBar) {
        if (auto* sidebar = dialog.findChild<QWidget*>(QStringLiteral("sidebar")))
            sidebar->hide();
    }
    Customise(dialog);

    const QString chosen = (Answerer ? *Answerer : PersonChoosesFiles()).Answer(dialog);
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

void TFileDialog::Customise(QFileDialog&)
{
}

void TOpenPictureDialog::Customise(QFileDialog& dialog)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid)
        return;
    auto* preview = new TPicturePreview(&dialog);
    preview->setObjectName(QStringLiteral("picturePreview"));
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &TPicturePreview::ShowFile);
}

void TSavePictureDialog::Customise(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
}

TPicturePreview::TPicturePreview(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(kPreviewSide + 16);
    setMinimumHeight(kPreviewSide + 40);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addStretch(1);
    caption_ = new QLabel(this);
    caption_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(caption_);
    decoder_ = std::make_unique<TPreviewDecoder>(this, kPreviewSide, [this](const TPreviewResult& r) { Deliver(r); });
}

TPicturePreview::~TPicturePreview() = default;

QString TPicturePreview::Caption() const
{
    return caption_->text();
}

void TPicturePreview::ShowFile(const QString& path)
{
    pixmap_ = QPixmap();
    caption_->clear();
    update();
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxPreviewBytes || !FindPictureFormat(info.suffix())) {
        ticket_ = 0; // whatever is still being decoded is no longer wanted
        emit PreviewDone();
        return;
    }
    ticket_ = decoder_->Request(path);
}

void TPicturePreview::Deliver(const TPreviewResult& result)
{
    if (result.ticket != ticket_)
        return; // the selection has moved on
    ticket_ = 0;
    if (!result.image.isNull()) {
        pixmap_ = QPixmap::fromImage(result.image);
        caption_->setText(QStringLiteral("%1 x %2").arg(result.width).arg(result.height));
    }
    update();
    emit PreviewDone();
}

void TPicturePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect box(8, 8, kPreviewSide, kPreviewSide);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(box.adjusted(-1, -1, 0, 0));
    if (!pixmap_.isNull()) {
        const QPoint at(box.left() + (box.width() - pixmap_.width()) / 2,
                        box.top() + (box.height() - pixmap_.height()) / 2);
        painter.drawPixmap(at, pixmap_);
    }
}
