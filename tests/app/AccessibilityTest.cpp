#include "app/Windows.h"
#include "controls/CommandImage.h"
#include "controls/ExTrackBar.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "support/Answerers.h"
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QSlider>
#include <gtest/gtest.h>
#include <memory>

namespace {

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windows = std::make_unique<TStartupWindows>(messages, files, 96);
        QAccessible::setActive(true);
    }

    TestMessageAnswers messages;
    TestFileAnswers files;
    std::unique_ptr<TStartupWindows> windows;
};

QAccessibleInterface* Accessible(QObject* object)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(a, nullptr) << object->objectName().toStdString();
    return a;
}

// Every command picture of a window: a button with a French name, its stored hint as the
// description, and a press action that runs the command; the hint stays hidden.
void ExpectCommandPictures(QWidget* window, int expected)
{
    int commands = 0;
    QStringList names;
    for (TCommandImage* image : window->findChildren<TCommandImage*>()) {
        if (image->cursor().shape() != Qt::PointingHandCursor)
            continue; // the band's decoration runs no command
        ++commands;
        SCOPED_TRACE(image->objectName().toStdString());
        QAccessibleInterface* a = Accessible(image);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Button);
        const QString name = a->text(QAccessible::Name);
        EXPECT_FALSE(name.trimmed().isEmpty());
        EXPECT_EQ(name, name.trimmed());
        names << name;
        EXPECT_EQ(a->text(QAccessible::Description), image->Hint());
        EXPECT_TRUE(image->toolTip().isEmpty());
        QAccessibleActionInterface* actions = a->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QSignalSpy clicks(image, &TCommandImage::OnClick);
        // Pressing is the click itself; erase is a command that asks nothing.
        if (image->Hint() == QStringLiteral(" Effacer ")) {
            actions->doAction(QAccessibleActionInterface::pressAction());
            EXPECT_EQ(clicks.count(), 1);
        }
    }
    EXPECT_EQ(commands, expected);
    names.removeDuplicates();
    EXPECT_EQ(names.size(), expected) << "two commands share a name: " << names.join(" | ").toStdString();
}

TEST_F(AccessibilityTest, MainWindowCommandsSlidersAndSlotsHaveNames)
{
    TPrincipalForm& form = windows->principal;
    ExpectCommandPictures(&form, 20);
    EXPECT_EQ(Accessible(form.Image8)->text(QAccessible::Name), QStringLiteral("Ouvrir une image"));
    EXPECT_EQ(Accessible(form.Image8)->text(QAccessible::Description), QStringLiteral(" Ouvrir "));
    // The help command's stored hint is " Quitter "; its name says what it does.
    EXPECT_EQ(Accessible(form.Image33)->text(QAccessible::Name), QStringLiteral("Aide"));

    const std::pair<TExTrackBar*, const char*> sliders[] = {
        {form.TrackBarCOMPRESS, "Compression"},
        {form.TrackBarLUMINOSITE, "Luminosité"},
        {form.TrackBarCONTRASTE, "Contraste"},
        {form.TrackBarSATURATION, "Saturation"},
    };
    for (const auto& [bar, name] : sliders) {
        QAccessibleInterface* a = Accessible(bar);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Slider);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(name));
        ASSERT_NE(a->valueInterface(), nullptr);
        EXPECT_EQ(a->valueInterface()->currentValue().toInt(), bar->Position());
    }
    for (QWidget* slot : {static_cast<QWidget*>(form.Image1), static_cast<QWidget*>(form.Image2)}) {
        QAccessibleInterface* a = Accessible(slot);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Graphic);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
    }
    // The tree reaches them from the window.
    QAccessibleInterface* window = Accessible(&form);
    int named = 0;
    for (int i = 0; i < window->childCount(); ++i)
        if (QAccessibleInterface* child = window->child(i); child && !child->text(QAccessible::Name).isEmpty())
            ++named;
    EXPECT_GE(named, 22);
}

TEST_F(AccessibilityTest, RotationsDialogCommandsSlidersAndSlotsHaveNames)
{
    TRotateForm& rotate = windows->rotate;
    ExpectCommandPictures(&rotate, 7);
    for (TExTrackBar* bar : rotate.findChildren<TExTrackBar*>())
        EXPECT_FALSE(Accessible(bar)->text(QAccessible::Name).isEmpty()) << bar->objectName().toStdString();
    EXPECT_EQ(Accessible(rotate.TrackBarROUGE)->text(QAccessible::Name), QStringLiteral("Rouge"));
    EXPECT_EQ(Accessible(rotate.Image1)->text(QAccessible::Name), QStringLiteral("Image modifiée"));
    EXPECT_EQ(Accessible(rotate.Image2)->text(QAccessible::Name), QStringLiteral("Aperçu JPEG"));
}

} // namespace
