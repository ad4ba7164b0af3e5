#include "controls/Accessibility.h"
#include "controls/CommandImage.h"
#include "controls/PictureView.h"
#include <QAccessibleWidget>

namespace {
class TCommandImageAccessible : public QAccessibleWidget {
public:
    explicit TCommandImageAccessible(TCommandImage* image) : QAccessibleWidget(image, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("OnClick()"));
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            emit static_cast<TCommandImage*>(widget())->OnClick();
    }
};

QAccessibleInterface* AccessibleControl(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (auto* image = qobject_cast<TCommandImage*>(object); image && className == QLatin1String("TCommandImage"))
        return new TCommandImageAccessible(image);
    if (auto* view = qobject_cast<TPictureView*>(object); view && view->metaObject()->className() == className)
        return new QAccessibleWidget(view, QAccessible::Graphic);
    return nullptr;
}
} // namespace

void InstallAccessibleControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleControl);
        return true;
    }();
    (void)installed;
}
