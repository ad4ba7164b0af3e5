#include "about/HHComp.h"
#include "about/HelpWindow.h"
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
#include <memory>

namespace {

// A control that records the keys that reach it.
class KeyRecorder : public QWidget {
public:
    explicit KeyRecorder(QWidget* parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    QList<int> keys;
    bool accept = true;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        keys << e->key();
        if (accept)
            e->accept();
        else
            e->ignore();
    }
};

struct ChainedCall {
    QObject* sender;
    int key;
    Qt::KeyboardModifiers shift;
};

// A stand-in for the main window: a panel holding a control, the help launcher on top.
class HelpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<QWidget>();
        form->resize(300, 200);
        auto* layout = new QVBoxLayout(form.get());
        panel = new QWidget;
        auto* inner = new QVBoxLayout(panel);
        control = new KeyRecorder;
        inner->addWidget(control);
        layout->addWidget(panel);
        help = new THHComp(form.get());
        help->setHelpFile(QStringLiteral("Corvandel.chm"));
        help->Loaded([this](QObject* sender, int& key, Qt::KeyboardModifiers shift) {
            chained.append({sender, key, shift});
            if (swallowInChain)
                key = 0;
        });
        requests = std::make_unique<QSignalSpy>(help, &THHComp::HelpRequested);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        control->setFocus();
        QApplication::processEvents();
    }

    void TearDown() override
    {
        requests.reset();
        form.reset();
    }

    std::unique_ptr<QWidget> form;
    QWidget* panel = nullptr;
    KeyRecorder* control = nullptr;
    THHComp* help = nullptr;
    std::unique_ptr<QSignalSpy> requests;
    QList<ChainedCall> chained;
    bool swallowInChain = false;
};

QString HelpFolder()
{
    return THHComp::HelpFolderFor(THHComp::ProgramFolder() + QStringLiteral("Corvandel.chm"));
}

QString ReadPage(const QString& name)
{
    QFile f(QDir(HelpFolder()).filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QString PlainText(const QString& html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// One key stroke delivered to a widget, as the window system delivers it.
void Stroke(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

} // namespace

TEST_F(HelpFixture, F1AsksForContextZeroInTheMainWindow)
{
    Stroke(control, Qt::Key_F1);
    ASSERT_EQ(requests->count(), 1);
    const QList<QVariant> call = requests->takeFirst();
    EXPECT_EQ(call.at(0).toInt(), int(THHComp::HH_HELP_CONTEXT));
    EXPECT_EQ(call.at(1).toString(), THHComp::ProgramFolder() + QStringLiteral("Corvandel.chm"));
    EXPECT_EQ(call.at(2).toInt(), 0);
    // Swallowed: the control never saw it; the chained handler saw the key as 0.
    EXPECT_TRUE(control->keys.isEmpty());
    ASSERT_EQ(chained.size(), 1);
    EXPECT_EQ(chained[0].key, 0);
    EXPECT_EQ(chained[0].sender, form.get());
    // Context 0 opens the main topic.
    ASSERT_NE(help->Window(), nullptr);
    EXPECT_TRUE(help->Window()->isVisible());
    EXPECT_EQ(help->Window()->CurrentPage(), QStringLiteral("principal.html"));
}

TEST_F(HelpFixture, F1TypedInTheWindowOpensTheMainTopic)
{
    // Through the window system, to whatever control has the focus.
    QTest::keyClick(form->windowHandle(), Qt::Key_F1);
    ASSERT_EQ(requests->count(), 1);
    EXPECT_EQ(requests->first().at(2).toInt(), 0);
    EXPECT_TRUE(control->keys.isEmpty());
    QTest::keyClick(form->windowHandle(), Qt::Key_F1, Qt::ControlModifier);
    EXPECT_EQ(requests->count(), 1);
    EXPECT_TRUE(control->keys.contains(Qt::Key_F1));
}

TEST_F(HelpFixture, F1ReachesTheLauncherBeforeTheFocusedControl)
{
    // A control that would take F1 for itself still does not get it.
    control->accept = true;
    Stroke(control, Qt::Key_F1);
    EXPECT_TRUE(control->keys.isEmpty());
    EXPECT_EQ(requests->count(), 1);
}

struct PassCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
};

class PassThrough : public HelpFixture, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassThrough, ReachesTheChainedHandlerAndTheControlUnchanged)
{
    const PassCase& c = GetParam();
    Stroke(control, c.key, c.modifiers);
    EXPECT_EQ(requests->count(), 0);
    ASSERT_EQ(chained.size(), 1);
    EXPECT_EQ(chained[0].key, c.key);
    EXPECT_EQ(chained[0].shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier), c.modifiers);
    EXPECT_EQ(control->keys, QList<int>{c.key});
    EXPECT_EQ(help->Window(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Help, PassThrough,
                         ::testing::Values(PassCase{"CtrlF1", Qt::Key_F1, Qt::ControlModifier},
                                           PassCase{"ShiftF1", Qt::Key_F1, Qt::ShiftModifier},
                                           PassCase{"AltF1", Qt::Key_F1, Qt::AltModifier},
                                           PassCase{"PlainF2", Qt::Key_F2, Qt::NoModifier},
                                           PassCase{"Letter", Qt::Key_A, Qt::NoModifier}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelpFixture, AnIgnoredKeyIsHandledOnceWhileItClimbsToTheForm)
{
    control->accept = false; // the key goes on to the panel, then to the form
    Stroke(control, Qt::Key_B);
    EXPECT_EQ(chained.size(), 1);
    Stroke(control, Qt::Key_B);
    EXPECT_EQ(chained.size(), 2);
}

TEST_F(HelpFixture, AChainedHandlerThatClearsTheKeyStopsIt)
{
    swallowInChain = true;
    Stroke(control, Qt::Key_C);
    EXPECT_TRUE(control->keys.isEmpty());
}

TEST_F(HelpFixture, KeysOfOtherWindowsAreLeftAlone)
{
    KeyRecorder other;
    other.show();
    Stroke(&other, Qt::Key_F1);
    EXPECT_EQ(other.keys, QList<int>{Qt::Key_F1});
    EXPECT_EQ(requests->count(), 0);
    EXPECT_TRUE(chained.isEmpty());
}

struct ContextCase {
    const char* name;
    int controlContext, panelContext, formContext, expected;
};

class ContextRules : public HelpFixture, public ::testing::WithParamInterface<ContextCase> {};

TEST_P(ContextRules, FocusedControlThenItsParentThenTheForm)
{
    const ContextCase& c = GetParam();
    THHComp::SetHelpContext(control, c.controlContext);
    THHComp::SetHelpContext(panel, c.panelContext);
    THHComp::SetHelpContext(form.get(), c.formContext);
    Stroke(control, Qt::Key_F1);
    ASSERT_EQ(requests->count(), 1);
    EXPECT_EQ(requests->first().at(2).toInt(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Help, ContextRules,
                         ::testing::Values(ContextCase{"None", 0, 0, 0, 0}, ContextCase{"Control", 7, 5, 3, 7},
                                           ContextCase{"Parent", 0, 5, 3, 5}, ContextCase{"Form", 0, 0, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelpFixture, AnUnknownContextShowsTheMainTopic)
{
    THHComp::SetHelpContext(control, 4711);
    Stroke(control, Qt::Key_F1);
    ASSERT_NE(help->Window(), nullptr);
    EXPECT_EQ(help->Window()->CurrentPage(), QStringLiteral("principal.html"));
}

TEST_F(HelpFixture, WithoutAHelpFileF1IsSwallowedAndNothingOpens)
{
    help->setHelpFile(QString());
    Stroke(control, Qt::Key_F1);
    EXPECT_EQ(requests->count(), 0);
    EXPECT_TRUE(control->keys.isEmpty());
    EXPECT_EQ(help->Window(), nullptr);
}

TEST_F(HelpFixture, TheHelpCommandOpensTheIndexWhateverTheCurrentFolder)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString before = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    help->ShowHelp();
    QDir::setCurrent(before);

    ASSERT_EQ(requests->count(), 1);
    const QList<QVariant> call = requests->first();
    EXPECT_EQ(call.at(0).toInt(), int(THHComp::HH_DISPLAY_INDEX));
    EXPECT_EQ(call.at(1).toString(), QStringLiteral("Corvandel.chm")) << "the bare name, as set";
    THelpWindow* w = help->Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->CurrentPage(), QStringLiteral("index.html"));
    EXPECT_EQ(w->Navigation()->currentIndex(), THelpWindow::kIndexTab);
    EXPECT_FALSE(w->Browser()->toPlainText().isEmpty());
}

TEST_F(HelpFixture, ChangingTheHelpFileLaterChangesTheCommandButNotF1)
{
    help->setHelpFile(QStringLiteral("Absent.chm"));
    help->ShowHelp();
    EXPECT_EQ(help->Window(), nullptr) << "no pages for that name: nothing opens, no message";
    Stroke(control, Qt::Key_F1);
    ASSERT_NE(help->Window(), nullptr);
    EXPECT_EQ(requests->last().at(1).toString(), THHComp::ProgramFolder() + QStringLiteral("Corvandel.chm"));
}

TEST_F(HelpFixture, TheHelpWindowIsReusedAndClosesWithTheComponent)
{
    help->ShowHelp();
    QPointer<THelpWindow> w = help->Window();
    ASSERT_TRUE(w);
    Stroke(control, Qt::Key_F1);
    EXPECT_EQ(help->Window(), w.data());
    EXPECT_EQ(w->CurrentPage(), QStringLiteral("principal.html"));
    EXPECT_EQ(w->Navigation()->currentIndex(), THelpWindow::kContentsTab);

    requests.reset();
    QSignalSpy closing(help, &THHComp::HelpRequested);
    form.reset(); // the main window goes, and its launcher with it
    EXPECT_TRUE(w.isNull());
    ASSERT_EQ(closing.count(), 1);
    EXPECT_EQ(closing.first().at(0).toInt(), int(THHComp::HH_CLOSE_ALL));
}

TEST_F(HelpFixture, QuittingClosesTheHelpWindow)
{
    help->ShowHelp();
    ASSERT_TRUE(help->Window()->isVisible());
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(help->Window()->isVisible());
}

TEST(Help, TheHelpFileNamesAFolderBesideIt)
{
    EXPECT_EQ(THHComp::HelpFolderFor(QStringLiteral("/opt/corvandel/Corvandel.chm")), QStringLiteral("/opt/corvandel/Corvandel-aide"));
    EXPECT_EQ(THHComp::HelpFolderFor(QStringLiteral("/x/Autre.aide.chm")), QStringLiteral("/x/Autre.aide-aide"));
    EXPECT_TRUE(THHComp::ProgramFolder().endsWith(QLatin1Char('/')));
}

// Where a link to href is drawn in the browser's viewport (scrolled into view).
QPoint LinkPoint(QTextBrowser* browser, const QString& href)
{
    QTextDocument* doc = browser->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().anchorHref() != href)
                continue;
            QTextCursor c(doc);
            c.setPosition(f.position() + f.length() / 2);
            browser->setTextCursor(c);
            browser->ensureCursorVisible();
            return browser->cursorRect(c).center();
        }
    }
    return QPoint(-1, -1);
}

TEST(Help, LinksBetweenTopicsStayInTheWindow)
{
    THelpWindow w(HelpFolder());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.ShowIndex();
    QApplication::processEvents();
    const QPoint at = LinkPoint(w.Browser(), QStringLiteral("rotations.html"));
    ASSERT_GE(at.x(), 0) << "the start page links to the rotations topic";
    QTest::mouseClick(w.Browser()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(w.CurrentPage(), QStringLiteral("rotations.html"));
    EXPECT_TRUE(w.windowTitle().contains(QStringLiteral("Rotations")));
    ASSERT_NE(w.ContentsList()->currentItem(), nullptr);
    EXPECT_EQ(w.ContentsList()->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("rotations.html"));
    EXPECT_TRUE(w.isVisible());
    w.Browser()->backward();
    EXPECT_EQ(w.CurrentPage(), QStringLiteral("index.html"));
}

TEST(Help, TheKeywordIndexOpensItsTopic)
{
    THelpWindow w(HelpFolder());
    w.ShowIndex();
    QListWidget* list = w.KeywordList();
    ASSERT_GT(list->count(), 20);
    QListWidgetItem* found = nullptr;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == QStringLiteral("quart de tour"))
            found = list->item(i);
    ASSERT_NE(found, nullptr);
    emit list->itemClicked(found);
    EXPECT_EQ(w.CurrentPage(), QStringLiteral("rotations.html"));
}

// The index filter keeps the entries that begin with what is typed, as a book's index does:
// "impr" finds "imprimer", not "confirmation (Imprimer une image)".
TEST(Help, TheIndexFilterIsAPrefixSearch)
{
    THelpWindow w(HelpFolder());
    w.ShowIndex();
    auto* filter = w.Navigation()->widget(THelpWindow::kIndexTab)->findChild<QLineEdit*>();
    ASSERT_NE(filter, nullptr);
    QListWidget* list = w.KeywordList();
    struct Case {
        const char* typed;
        const char* shown;  // an entry that must stay
        const char* hidden; // an entry that must go
    };
    const Case cases[] = {
        {"impr", "imprimer", "confirmation (Imprimer une image)"},
        {"IMPR", "impression", "confirmation (Imprimer une image)"},
        {"conf", "confirmation (Imprimer une image)", "imprimer"},
        {"qual", "qualité (Convertir et enregistrer en JPEG)", "JPEG (Convertir et enregistrer en JPEG)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        filter->setText(QString::fromUtf8(c.typed));
        int visible = 0;
        bool shown = false, hidden = true;
        for (int i = 0; i < list->count(); ++i) {
            const QListWidgetItem* item = list->item(i);
            if (item->text() == QString::fromUtf8(c.shown))
                shown = !item->isHidden();
            if (item->text() == QString::fromUtf8(c.hidden))
                hidden = item->isHidden();
            if (item->isHidden())
                continue;
            ++visible;
            EXPECT_TRUE(item->text().startsWith(QString::fromUtf8(c.typed), Qt::CaseInsensitive)) << item->text().toStdString();
        }
        EXPECT_GT(visible, 0);
        EXPECT_TRUE(shown) << c.shown;
        EXPECT_TRUE(hidden) << c.hidden;
        ASSERT_NE(list->currentItem(), nullptr);
        EXPECT_TRUE(list->currentItem()->text().startsWith(QString::fromUtf8(c.typed), Qt::CaseInsensitive));
    }
}

// An entry longer than the index pane is wide wraps over as many lines as it needs instead of
// being cut off; every entry also names its topic in a tooltip.
TEST(Help, IndexEntriesAreShownWhole)
{
    THelpWindow w(HelpFolder());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.ShowIndex();
    QApplication::processEvents();
    QListWidget* list = w.KeywordList();
    const QFontMetrics fm(list->font());
    const int width = list->viewport()->width();
    ASSERT_GT(width, 50);
    int wrapped = 0;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        EXPECT_FALSE(item->toolTip().isEmpty()) << item->text().toStdString();
        // The text as laid out in the item's own width: nothing of it may lie outside.
        const QRect rect = list->visualItemRect(item);
        const QRect needed = fm.boundingRect(QRect(0, 0, rect.width(), 10000), Qt::TextWordWrap, item->text());
        EXPECT_LE(needed.height(), rect.height() + 1) << item->text().toStdString() << " in " << rect.width() << " px";
        if (fm.horizontalAdvance(item->text()) > rect.width())
            ++wrapped;
    }
    EXPECT_GT(wrapped, 0) << "no entry is longer than the pane: the test shows nothing";
}

TEST(Help, AMissingPageShowsAFrenchNotice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    THelpWindow w(dir.path());
    w.ShowIndex();
    EXPECT_TRUE(w.Browser()->toPlainText().contains(QStringLiteral("Page introuvable")));
}

// The help pages themselves.

TEST(HelpPages, EveryTopicExistsWithATitleAndKeywords)
{
    const THelpFolder folder(HelpFolder());
    ASSERT_TRUE(folder.Exists()) << HelpFolder().toStdString();
    ASSERT_GE(folder.Topics().size(), 10);
    for (const THelpTopic& t : folder.Topics()) {
        const QString html = ReadPage(t.page);
        EXPECT_FALSE(html.isEmpty()) << t.page.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("lang=\"fr\""))) << t.page.toStdString();
        EXPECT_NE(t.title, t.page) << "no <title> in " << t.page.toStdString();
        EXPECT_FALSE(t.keywords.isEmpty()) << t.page.toStdString();
    }
    EXPECT_TRUE(QFileInfo(QDir(HelpFolder()).filePath(folder.PageForContext(0))).isFile());
}

TEST(HelpPages, EveryLinkLeadsToAPageOfTheFolder)
{
    const QDir dir(HelpFolder());
    static const QRegularExpression href(QStringLiteral("href=\"([^\"#]*)(#[^\"]*)?\""));
    int links = 0;
    for (const QString& name : dir.entryList({QStringLiteral("*.html")})) {
        const QString html = ReadPage(name);
        for (auto it = href.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (target.isEmpty() || target.contains(QLatin1Char(':')))
                continue; // same-page anchors and web or mail links
            ++links;
            EXPECT_TRUE(QFileInfo(dir.filePath(target)).isFile()) << name.toStdString() << " -> " << target.toStdString();
        }
    }
    EXPECT_GT(links, 30);
}

TEST(HelpPages, TheStartPageLeadsToEveryTopic)
{
    const THelpFolder folder(HelpFolder());
    const QString index = ReadPage(folder.IndexPage());
    for (const THelpTopic& t : folder.Topics())
        if (t.page != folder.IndexPage())
            EXPECT_TRUE(index.contains(QStringLiteral("href=\"%1\"").arg(t.page))) << t.page.toStdString();
}

TEST(HelpPages, TheMainTopicNamesEveryCommandOfTheMainWindow)
{
    const QString text = PlainText(ReadPage(QStringLiteral("principal.html")));
    for (const char* command : {"Ouvrir", "Convertir", "Enregistrer", "Informer", "Modifier", "Aide", "À propos", "Quitter",
                                "Effacer", "Restaurer", "Couper", "Copier", "Coller", "Imprimer", "Récupérer",
                                "Compression", "Luminosité", "Contraste", "Saturation", "F1", "F3", "Clic droit"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(command), Qt::CaseInsensitive)) << command;
}

// Every text a page quotes between « and » is the program's own (a message, a caption, a
// dialog title, a file name the program proposes): it must be found in the program's sources
// or resources, so the help cannot drift from the program. "…" stands for a part the program
// fills in (a file name, a cause).
TEST(HelpPages, QuotedProgramTextsExistInTheProgram)
{
    QString program;
    const QDir source(QStringLiteral(CORVANDEL_SOURCE_DIR));
    for (const QString& root : {QStringLiteral("src"), QStringLiteral("resources")}) {
        QDirIterator it(source.filePath(root), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/resources/help/")))
                continue; // the pages themselves prove nothing
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                program += QString::fromUtf8(f.readAll());
        }
    }
    ASSERT_GT(program.size(), 100000) << "the sources were not found under " << CORVANDEL_SOURCE_DIR;

    static const QRegularExpression quoted(QStringLiteral("«(.*?)»"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    int quotes = 0;
    for (const QString& page : QDir(HelpFolder()).entryList({QStringLiteral("*.html")})) {
        const QString text = PlainText(ReadPage(page));
        for (auto it = quoted.globalMatch(text); it.hasNext();) {
            const QString quote = it.next().captured(1).simplified();
            ++quotes;
            for (const QString& part : quote.split(QChar(0x2026))) {
                const QString piece = part.trimmed();
                if (!piece.contains(letter))
                    continue;
                EXPECT_TRUE(program.contains(piece)) << page.toStdString() << ": « " << quote.toStdString()
                                                     << " » (" << piece.toStdString() << ") is not in the program";
            }
        }
    }
    EXPECT_GT(quotes, 15);
}

TEST(HelpPages, TheTopicsCoverTheirSubjects)
{
    struct Need {
        const char* page;
        std::vector<const char*> words;
    };
    const std::vector<Need> needs = {
        {"formats.html", {".bmp", ".emf", ".gif", ".jpg", ".pcd", ".pcx", ".png", ".psd", ".psp", ".tga", ".tif", ".wmf"}},
        {"rotations.html", {"quart de tour", "Miroir", "Retourner", "Rouge", "Vert", "Bleu", "qualité 80", "photo.jpg", "a.b.jpg", "clic droit"}},
        {"informations.html", {"Nom", "Répertoire", "Format", "Date de modification", "Largeur", "Hauteur", "Taille", "clic droit"}},
        {"impression.html", {"imprimante par défaut", "A4", "Voulez-vous vraiment imprimer cette image ?", "20,4 mm", "16,9 × 25,4 cm", "1/96 de pouce", "centrée"}},
        {"ouvrir.html", {"déposer sur le cadre de gauche", "n'est pas dans un format d'image connu"}},
        {"aide.html", {"share/corvandel/Corvandel-aide"}},
        {"quitter.html", {"Voulez-vous vraiment quitter le programme ?", "Oui", "Non"}},
        {"erreurs.html", {"CORVANDEL 1.2", "Impossible de créer le fichier", "Impossible d'ouvrir le Presse-papiers"}},
        {"jpeg.html", {"plage.jpg", "remplacé sans demander confirmation", ".jpg", "Comparaison"}},
        {"comparaison.html", {"double-clic", "F3", "Informations", "Échap", "100 %", "200 %", "400 %", "Ajuster",
                              "molette", "Côte à côte", "Rideau", "Différence", "Amplification", "1 234 567 octets",
                              "Enregistrer", "24 bits", "qualité", "Convertir"}},
        {"curseurs.html", {"-255", "255", "80", "souris"}},
    };
    for (const Need& n : needs) {
        const QString text = PlainText(ReadPage(QString::fromLatin1(n.page)));
        ASSERT_FALSE(text.isEmpty()) << n.page;
        for (const char* w : n.words)
            EXPECT_TRUE(text.contains(QString::fromUtf8(w), Qt::CaseInsensitive)) << n.page << ": " << w;
    }
}
