#include "controls/FileDialogs.h"
#include "controls/MessageDialogs.h"
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileSystemModel>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include "support/Answerers.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <functional>

namespace {

std::unique_ptr<QWidget> ShownWindowAt(QPoint where, QSize size = {770, 568})
{
    auto w = std::make_unique<QWidget>();
    w->setFixedSize(size);
    w->move(where);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
}

const QString kOpenFilter = QStringLiteral(
    " Toutes les images (*.*)|*.bmp;*.emf;*.gif;*.jpg;*.pcd;*.pcx;*.png;*.psd;*.psp;*.tga;*.tif;*.wmf"
    "| Images Bitmaps (*.BMP)|*.bmp| Windows Metafiles (*.WMF)|*.wmf");

} // namespace

TEST(CenteredDialogPos, CentresWithTruncatedHalvesAndNeverGoesBelowZero)
{
    struct Case {
        QRect owner;
        QSize dialog;
        QPoint expected;
    };
    const Case cases[] = {
        {{100, 50, 770, 568}, {300, 120}, {335, 274}},
        {{100, 50, 771, 569}, {300, 120}, {335, 274}}, // odd remainders dropped
        {{200, 200, 100, 100}, {301, 301}, {100, 100}}, // -201 / 2 is -100, toward zero
        {{10, 10, 100, 100}, {300, 300}, {0, 0}},      // would be -90: raised to 0
        {{-500, -400, 770, 568}, {300, 120}, {0, 0}},
        {{0, 0, 300, 120}, {300, 120}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CenteredDialogPos(c.owner, c.dialog), c.expected) << c.owner.x() << "," << c.owner.y();
}

TEST(MessageDialog, TheConfirmationAsksInFrenchWithYesAsDefaultAndNoOnEscape)
{
    TMessageDialog dialog(QStringLiteral("Question ?"), mtConfirmation, mbYes | mbNo);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Confirmation"));
    EXPECT_EQ(dialog.icon(), QMessageBox::Question);
    EXPECT_EQ(dialog.text(), QStringLiteral("Question ?"));
    QStringList texts;
    for (QAbstractButton* b : dialog.buttons())
        texts << b->text();
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"&Non", "&Oui"}));
    ASSERT_NE(dialog.defaultButton(), nullptr);
    EXPECT_EQ(dialog.defaultButton()->text(), QStringLiteral("&Oui"));
    ASSERT_NE(dialog.escapeButton(), nullptr);
    EXPECT_EQ(dialog.escapeButton()->text(), QStringLiteral("&Non"));
}

TEST(MessageDialog, ShownCentredOnItsWindowAndAnsweredByKeys)
{
    auto owner = ShownWindowAt({120, 90});
    struct Case {
        Qt::Key key;
        int expected;
    };
    for (const Case& c : {Case{Qt::Key_Return, mrYes}, Case{Qt::Key_Escape, mrNo}}) {
        QPoint shownAt, expectedAt;
        bool seen = false;
        WhenModalShown([&](QWidget* modal) {
            ASSERT_NE(modal, nullptr);
            seen = true;
            shownAt = modal->frameGeometry().topLeft();
            expectedAt = CenteredDialogPos(owner->frameGeometry(), modal->frameGeometry().size());
            QTest::keyClick(modal, c.key);
        });
        const int result = CenteredMessageDlg(owner.get(), QStringLiteral("Voulez-vous ?"), mtConfirmation,
                                              mbYes | mbNo, 0);
        EXPECT_TRUE(seen);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(shownAt, expectedAt);
    }
    EXPECT_EQ(mrYes, 6);
}

TEST(MessageDialog, TheTestHookAnswersInsteadOfAPerson)
{
    int asked = 0;
    TestMessageAnswers messages;
    messages.answer = [&](TMessageDialog& d) {
        ++asked;
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Confirmation"));
        return int(mrNo);
    };
    EXPECT_EQ(CenteredMessageDlg(nullptr, QStringLiteral("x"), mtConfirmation, mbYes | mbNo, 0, messages), mrNo);
    EXPECT_EQ(asked, 1);
}

TEST(FileDialogFilters, QtReadsThePatternsWhileTheListShowsTheStoredDescriptions)
{
    const QStringList qt = QtNameFilters(kOpenFilter);
    ASSERT_EQ(qt.size(), 3);
    EXPECT_EQ(qt[1], QStringLiteral(" Images Bitmaps (*.BMP) (*.bmp)"));
    EXPECT_EQ(FilterDescriptions(kOpenFilter),
              (QStringList{" Toutes les images (*.*)", " Images Bitmaps (*.BMP)", " Windows Metafiles (*.WMF)"}));

    // Ask the dialog itself which patterns it filters by for each entry.
    TOpenPictureDialog dialog;
    TestFileAnswers files;
    dialog.Answerer = &files;
    dialog.Filter = kOpenFilter;
    QStringList shown;
    QList<QStringList> used;
    files.answer = [&](QFileDialog& d) {
        auto* combo = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* model = d.findChild<QFileSystemModel*>();
        EXPECT_NE(combo, nullptr);
        EXPECT_NE(model, nullptr);
        if (!combo || !model)
            return QString();
        for (int i = 0; i < combo->count(); ++i) {
            shown << combo->itemText(i);
            combo->setCurrentIndex(i);
            emit combo->activated(i); // what choosing the entry by hand does
            used << model->nameFilters();
        }
        return QString();
    };
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(shown, FilterDescriptions(kOpenFilter));
    ASSERT_EQ(used.size(), 3);
    EXPECT_EQ(used[0], QString("*.bmp;*.emf;*.gif;*.jpg;*.pcd;*.pcx;*.png;*.psd;*.psp;*.tga;*.tif;*.wmf").split(';'));
    EXPECT_EQ(used[1], QStringList{"*.bmp"});
    EXPECT_EQ(used[2], QStringList{"*.wmf"});
}

TEST(FileDialogs, TheHookChoosesOrCancelsAndTheNameIsKeptOnCancel)
{
    TSavePictureDialog dialog;
    TestFileAnswers files;
    dialog.Answerer = &files;
    dialog.Filter = QStringLiteral(" Images JPEG(*.JPG)|*.jpg");
    dialog.DefaultExt = QStringLiteral("*.jpg");
    QTemporaryDir dir;
    dialog.InitialDir = dir.path();
    dialog.FileName = QStringLiteral("plage.jpg");
    QString seenDir, seenName, seenSuffix;
    bool overwriteAsked = true;
    files.answer = [&](QFileDialog& d) {
        seenDir = d.directory().absolutePath();
        seenName = d.selectedFiles().value(0);
        seenSuffix = d.defaultSuffix();
        overwriteAsked = !d.testOption(QFileDialog::DontConfirmOverwrite);
        return QString();
    };
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, QStringLiteral("plage.jpg"));
    EXPECT_EQ(seenDir, QDir(dir.path()).absolutePath());
    EXPECT_EQ(QFileInfo(seenName).fileName(), QStringLiteral("plage.jpg"));
    EXPECT_EQ(seenSuffix, QStringLiteral("jpg"));
    EXPECT_FALSE(overwriteAsked);

    files.answer = [&](QFileDialog&) { return dir.filePath("autre.jpg"); };
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, dir.filePath("autre.jpg"));
}

TEST(FileDialogs, ShownDialogsArePlacedBesideTheirWindowAndCanBeCancelled)
{
    auto owner = ShownWindowAt({130, 70});
    TOpenPictureDialog dialog;
    dialog.Title = QStringLiteral(" Ouvrir l' image ");
    dialog.Filter = kOpenFilter;
    dialog.OnShow = [&](QWidget* w) { PlaceDialogBeside(w, owner.get(), 51, 40); };
    QPoint at;
    QString title;
    bool previewFound = false, sidebarShown = true;
    WhenModalShown([&](QWidget* modal) {
        ASSERT_NE(modal, nullptr);
        at = modal->frameGeometry().topLeft();
        title = modal->windowTitle();
        previewFound = modal->findChild<TPicturePreview*>() != nullptr;
        if (auto* sidebar = modal->findChild<QWidget*>(QStringLiteral("sidebar")))
            sidebarShown = sidebar->isVisible();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_FALSE(dialog.Execute(owner.get()));
    EXPECT_EQ(at, owner->frameGeometry().topLeft() + QPoint(51, 40));
    EXPECT_EQ(title, QStringLiteral(" Ouvrir l' image "));
    EXPECT_TRUE(previewFound);
    EXPECT_FALSE(sidebarShown);
    EXPECT_TRUE(dialog.FileName.isEmpty());
}

// Selects the file in the pane and waits for the worker's outcome (a sync, not a timing).
void ShowAndWait(TPicturePreview& preview, const QString& path)
{
    QSignalSpy done(&preview, &TPicturePreview::PreviewDone);
    preview.ShowFile(path);
    ASSERT_TRUE(done.count() > 0 || done.wait(30000)) << path.toStdString();
}

// A GIF of 35 bytes declaring a 20000 x 20000 screen and frame.
QByteArray GiantGif()
{
    QByteArray g("GIF89a");
    g += QByteArray::fromHex("204e204e000000");       // screen 20000 x 20000, no colour table
    g += QByteArray::fromHex("2c00000000204e204e00"); // frame over the whole screen
    g += QByteArray::fromHex("0804000102033b");        // code size 8, four bytes of data, end
    return g;
}

TEST(PicturePreview, ShowsPicturesTheProgramReadsAndNothingElse)
{
    QTemporaryDir dir;
    QImage image(300, 150, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    ASSERT_TRUE(image.save(dir.filePath("vert.png")));
    QFile text(dir.filePath("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("pas une image");
    text.close();

    TPicturePreview preview;
    ShowAndWait(preview, dir.filePath("vert.png"));
    EXPECT_TRUE(preview.HasPicture());
    EXPECT_EQ(preview.Caption(), QStringLiteral("300 x 150"));
    ShowAndWait(preview, dir.filePath("notes.png"));
    EXPECT_FALSE(preview.HasPicture());
    EXPECT_TRUE(preview.Caption().isEmpty());
    ShowAndWait(preview, dir.path());
    EXPECT_FALSE(preview.HasPicture());
}

TEST(PicturePreview, DecodesAwayFromTheDialogAndDropsWhatTheSelectionLeft)
{
    QTemporaryDir dir;
    QImage big(3000, 2000, QImage::Format_RGB32);
    big.fill(qRgb(200, 10, 30));
    ASSERT_TRUE(big.save(dir.filePath("grande.png")));
    QImage small(30, 20, QImage::Format_RGB32);
    small.fill(qRgb(10, 10, 200));
    ASSERT_TRUE(small.save(dir.filePath("petite.png")));
    QFile hostile(dir.filePath("geante.gif"));
    ASSERT_TRUE(hostile.open(QIODevice::WriteOnly));
    hostile.write(GiantGif());
    hostile.close();

    TPicturePreview preview;
    QSignalSpy done(&preview, &TPicturePreview::PreviewDone);
    // ShowFile returns before anything is decoded: the pane is still empty, whatever the file.
    for (const char* name : {"grande.png", "geante.gif", "petite.png"}) {
        preview.ShowFile(dir.filePath(name));
        EXPECT_FALSE(preview.HasPicture()) << name;
        EXPECT_TRUE(preview.Caption().isEmpty()) << name;
    }
    // Only the last selection is shown; the earlier ones are never delivered.
    ASSERT_TRUE(done.wait(30000));
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(preview.Caption(), QStringLiteral("30 x 20"));

    // The hostile file alone is refused by its reader's checks: nothing shown.
    ShowAndWait(preview, dir.filePath("geante.gif"));
    EXPECT_FALSE(preview.HasPicture());
    ShowAndWait(preview, dir.filePath("grande.png"));
    EXPECT_EQ(preview.Caption(), QStringLiteral("3000 x 2000"));
}

TEST(PicturePreview, APaneClosedWhileDecodingLeavesNothingBehind)
{
    QTemporaryDir dir;
    QImage big(3000, 2000, QImage::Format_RGB32);
    big.fill(qRgb(200, 10, 30));
    ASSERT_TRUE(big.save(dir.filePath("grande.png")));
    // The worker outlives the pane; its result must go nowhere (a sanitizer run checks it).
    for (int i = 0; i < 3; ++i) {
        auto preview = std::make_unique<TPicturePreview>();
        preview->ShowFile(dir.filePath("grande.png"));
        preview.reset();
        QCoreApplication::processEvents();
    }
    TPicturePreview last;
    ShowAndWait(last, dir.filePath("grande.png"));
    EXPECT_EQ(last.Caption(), QStringLiteral("3000 x 2000"));
}
