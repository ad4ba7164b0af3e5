// Escape leaves the program's dialogs open: they close only through their right-click.
#include "about/Propos.h"
#include "app/Informations.h"
#include "controls/DialogKeys.h"
#include "rotations/Rotations.h"
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Shows the dialog modelessly (a modal one would block the test), presses Escape where the
// keyboard focus is, and tells whether the dialog is still shown and was not rejected.
bool StaysOpenOnEscape(QDialog& dialog)
{
    dialog.setResult(-1);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return false;
    dialog.activateWindow();
    QWidget* target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QTest::keyClick(target, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCoreApplication::processEvents();
    const bool open = dialog.isVisible() && dialog.result() == -1;
    dialog.hide();
    return open;
}

} // namespace

TEST(DialogKeys, EscapeLeavesEveryDialogOfTheProgramOpen)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
    };
    const Case cases[] = {
        {"rotations", [] { return std::unique_ptr<QDialog>(std::make_unique<TRotateForm>()); }},
        {"about", [] { return std::unique_ptr<QDialog>(std::make_unique<TProposForm>()); }},
        {"information", [] { return std::unique_ptr<QDialog>(std::make_unique<TInformationForm>()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = c.make();
        EXPECT_TRUE(StaysOpenOnEscape(*dialog));
    }
}

TEST(DialogKeys, OnlyEscapeIsStoppedAndOnlyAtTheDialog)
{
    QDialog plain;
    EXPECT_FALSE(StaysOpenOnEscape(plain)) << "a plain dialog closes on Escape: the check can fail";

    QDialog dialog;
    auto* edit = new QLineEdit(&dialog);
    KeepOpenOnEscape(&dialog);
    KeepOpenOnEscape(&dialog); // twice is once
    edit->setFocus();
    EXPECT_TRUE(StaysOpenOnEscape(dialog));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_EQ(edit->text(), QStringLiteral("abc")) << "other keys reach the controls";
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible()) << "the dialog still closes when told to";
}
