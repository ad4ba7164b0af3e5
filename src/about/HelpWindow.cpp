#include "about/HelpWindow.h"
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Help files are small; anything bigger is not one of ours.
constexpr qint64 kMaxHelpFileBytes = 1 << 20;

QString ReadText(const QString& path)
{
    QFile f(path);
    if (f.size() > kMaxHelpFileBytes || !f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.read(kMaxHelpFileBytes));
}

QStringList Lines(const QString& text)
{
    QStringList out;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            out << line;
    }
    return out;
}

QString DecodeEntities(QString s)
{
    s.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    s.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return s;
}

} // namespace

THelpFolder::THelpFolder(const QString& folder) : folder_(folder)
{
    if (folder_.isEmpty())
        return;
    const QDir dir(folder_);
    static const QRegularExpression titleRe(QStringLiteral("<title>(.*?)</title>"),
                                            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression keywordsRe(QStringLiteral("<meta\\s+name=\"keywords\"\\s+content=\"([^\"]*)\""),
                                               QRegularExpression::CaseInsensitiveOption);
    QMap<QString, QStringList> byKeyword;
    for (const QString& page : Lines(ReadText(dir.filePath(ContentsFile())))) {
        const QString html = ReadText(dir.filePath(page));
        THelpTopic topic{page, page, {}};
        if (const auto m = titleRe.match(html); m.hasMatch())
            topic.title = DecodeEntities(m.captured(1).simplified());
        if (const auto m = keywordsRe.match(html); m.hasMatch()) {
            for (const QString& k : DecodeEntities(m.captured(1)).split(QLatin1Char(';'))) {
                const QString word = k.simplified();
                if (word.isEmpty())
                    continue;
                topic.keywords << word;
                QStringList& pages = byKeyword[word];
                if (!pages.contains(page))
                    pages << page;
            }
        }
        topics_ << topic;
    }
    QCollator collator(QLocale(QLocale::French, QLocale::France));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (auto it = byKeyword.cbegin(); it != byKeyword.cend(); ++it)
        keywords_.append({it.key(), it.value()});
    std::stable_sort(keywords_.begin(), keywords_.end(),
                     [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });

    for (const QString& line : Lines(ReadText(dir.filePath(ContextFile())))) {
        const QStringList parts = line.split(QRegularExpression(QStringLiteral("\\s+")));
        bool ok = false;
        const int number = parts.value(0).toInt(&ok);
        if (ok && parts.size() >= 2)
            contexts_.insert(number, parts.at(1));
    }
}

bool THelpFolder::Exists() const
{
    return !folder_.isEmpty() && QFileInfo(QDir(folder_).filePath(IndexPage())).isFile();
}

QString THelpFolder::PageForContext(int context) const
{
    return contexts_.value(context, contexts_.value(0, IndexPage()));
}

QString THelpFolder::TitleOf(const QString& page) const
{
    for (const THelpTopic& t : topics_)
        if (t.page == page)
            return t.title;
    return QString();
}

THelpWindow::THelpWindow(const QString& folder, QWidget* parent) : QWidget(parent, Qt::Window), folder_(folder)
{
    setWindowTitle(QStringLiteral("Aide de Corvandel"));
    resize(860, 600);

    tabs_ = new QTabWidget;
    contents_ = new QListWidget;
    contents_->setWordWrap(true);
    contents_->setTextElideMode(Qt::ElideNone);
    for (const THelpTopic& t : folder_.Topics()) {
        auto* item = new QListWidgetItem(t.title, contents_);
        item->setData(Qt::UserRole, t.page);
    }
    tabs_->addTab(contents_, QStringLiteral("Sommaire"));

    auto* indexPane = new QWidget;
    auto* indexLayout = new QVBoxLayout(indexPane);
    indexLayout->setContentsMargins(4, 4, 4, 4);
    indexLayout->addWidget(new QLabel(QStringLiteral("Tapez le mot cherché :")));
    keywordFilter_ = new QLineEdit;
    indexLayout->addWidget(keywordFilter_);
    keywordList_ = new QListWidget;
    // Entries that carry a topic's title are long: they wrap rather than being cut off.
    keywordList_->setWordWrap(true);
    keywordList_->setTextElideMode(Qt::ElideNone);
    for (const auto& [word, pages] : folder_.Keywords()) {
        // A word found in several topics gets one entry per topic, named after it.
        for (const QString& page : pages) {
            const QString text = pages.size() > 1 ? QStringLiteral("%1 (%2)").arg(word, folder_.TitleOf(page)) : word;
            auto* item = new QListWidgetItem(text, keywordList_);
            item->setData(Qt::UserRole, page);
            item->setToolTip(folder_.TitleOf(page));
        }
    }
    indexLayout->addWidget(keywordList_);
    tabs_->addTab(indexPane, QStringLiteral("Index"));

    auto makeButton = [this](QStyle::StandardPixmap icon, const QString& tip) {
        auto* b = new QToolButton;
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    back_ = makeButton(QStyle::SP_ArrowBack, QStringLiteral("Page précédente"));
    forward_ = makeButton(QStyle::SP_ArrowForward, QStringLiteral("Page suivante"));
    home_ = makeButton(QStyle::SP_DirHomeIcon, QStringLiteral("Accueil de l'aide"));
    back_->setEnabled(false);
    forward_->setEnabled(false);

    browser_ = new QTextBrowser;
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(true);
    browser_->setSearchPaths({folder});

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->addWidget(back_);
    bar->addWidget(forward_);
    bar->addWidget(home_);
    bar->addStretch();
    rightLayout->addLayout(bar);
    rightLayout->addWidget(browser_);

    auto* splitter = new QSplitter;
    splitter->addWidget(tabs_);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({270, 590});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(splitter);

    connect(back_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
    connect(home_, &QToolButton::clicked, this, [this] { Open(folder_.IndexPage()); });
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QToolButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QToolButton::setEnabled);
    connect(browser_, &QTextBrowser::sourceChanged, this, [this](const QUrl& url) { SyncContents(url); });
    connect(contents_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { Open(item->data(Qt::UserRole).toString()); });
    connect(contents_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { Open(item->data(Qt::UserRole).toString()); });
    connect(keywordFilter_, &QLineEdit::textChanged, this, &THelpWindow::FilterKeywords);
    connect(keywordFilter_, &QLineEdit::returnPressed, this, [this] {
        for (int i = 0; i < keywordList_->count(); ++i)
            if (!keywordList_->item(i)->isHidden())
                return KeywordChosen(keywordList_->item(i));
    });
    connect(keywordList_, &QListWidget::itemActivated, this, &THelpWindow::KeywordChosen);
    connect(keywordList_, &QListWidget::itemClicked, this, &THelpWindow::KeywordChosen);
}

void THelpWindow::Open(const QString& page)
{
    const QString path = QDir(folder_.Folder()).filePath(page);
    if (!QFileInfo(path).isFile()) {
        browser_->setHtml(QStringLiteral("<h2>Page introuvable</h2><p>La page d'aide « %1 » est absente du dossier %2.</p>")
                              .arg(page.toHtmlEscaped(), QDir::toNativeSeparators(folder_.Folder()).toHtmlEscaped()));
        return;
    }
    browser_->setSource(QUrl::fromLocalFile(path));
}

void THelpWindow::ShowIndex()
{
    Open(folder_.IndexPage());
    tabs_->setCurrentIndex(kIndexTab);
    keywordFilter_->setFocus();
}

void THelpWindow::ShowTopic(const QString& page)
{
    Open(page);
    tabs_->setCurrentIndex(kContentsTab);
}

void THelpWindow::ShowContext(int context)
{
    ShowTopic(folder_.PageForContext(context));
}

QString THelpWindow::PageOf(const QUrl& url)
{
    if (url.isEmpty())
        return QString();
    return QFileInfo(url.isLocalFile() ? url.toLocalFile() : url.path()).fileName();
}

QString THelpWindow::CurrentPage() const
{
    return PageOf(browser_->source());
}

void THelpWindow::FilterKeywords(const QString& text)
{
    const QString wanted = text.simplified();
    QListWidgetItem* first = nullptr;
    for (int i = 0; i < keywordList_->count(); ++i) {
        QListWidgetItem* item = keywordList_->item(i);
        // A prefix of the entry, as in a book's index: a word found inside a topic's title
        // in parentheses does not count.
        const bool show = wanted.isEmpty() || item->text().startsWith(wanted, Qt::CaseInsensitive);
        item->setHidden(!show);
        if (show && !first)
            first = item;
    }
    if (first)
        keywordList_->setCurrentItem(first);
}

void THelpWindow::KeywordChosen(QListWidgetItem* item)
{
    if (item)
        Open(item->data(Qt::UserRole).toString());
}

void THelpWindow::SyncContents(const QUrl& url)
{
    const QString page = PageOf(url);
    const QString title = folder_.TitleOf(page);
    setWindowTitle(title.isEmpty() ? QStringLiteral("Aide de Corvandel") : QStringLiteral("Aide de Corvandel - ") + title);
    for (int i = 0; i < contents_->count(); ++i) {
        if (contents_->item(i)->data(Qt::UserRole).toString() == page) {
            const QSignalBlocker block(contents_);
            contents_->setCurrentRow(i);
            return;
        }
    }
    contents_->clearSelection();
}
