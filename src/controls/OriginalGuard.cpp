#include "controls/OriginalGuard.h"
#include "controls/MessageDialogs.h"
#include "graphics/SameFile.h"

QString ReplaceOriginalQuestion(const QString& fileName)
{
    return QStringLiteral("Remplacer l'image d'origine %1 ?").arg(fileName);
}

bool MaySaveOver(const QWidget* owner, const QString& chosen, const QString& opened, TMessageAnswerer& answerer)
{
    if (!IsSameFile(chosen, opened))
        return true;
    TMessageDialog dialog(ReplaceOriginalQuestion(chosen), mtConfirmation, mbYes | mbNo);
    dialog.SetDefaultResult(mrNo);
    dialog.SetCentreOn(owner);
    return answerer.Answer(dialog) == mrYes;
}
