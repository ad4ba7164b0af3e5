#include "tools/ConvertChecks.h"
#include "graphics/SameFile.h"

QString OutputOverInputError(const QString& input, const QString& output, bool overwrite)
{
    if (overwrite || !IsSameFile(input, output))
        return QString();
    return QStringLiteral("%1 est le fichier d'entrée lui-même : il n'est pas remplacé (--overwrite pour le remplacer)")
        .arg(output);
}
