#include "graphics/PartialPicture.h"
#include "graphics/Exceptions.h"
#include <QFileInfo>

namespace {
thread_local TPartialReadScope* current = nullptr;
} // namespace

TPartialReadScope::TPartialReadScope() : outer_(current)
{
    current = this;
}

TPartialReadScope::~TPartialReadScope()
{
    current = outer_;
}

void TPartialReadScope::Note(int decoded, int declared)
{
    // Several notes (a picture read twice): the first cut is the one to tell.
    if (declared_ == 0) {
        decoded_ = decoded;
        declared_ = declared;
    }
}

QString TPartialReadScope::Warning(const QString& fileName) const
{
    return Partial() ? PartialPictureText(fileName, decoded_, declared_) : QString();
}

void NotePartialPicture(int decoded, int declared)
{
    if (decoded <= 0)
        throw EInvalidGraphic(QStringLiteral("fichier tronqué : aucune ligne de l'image n'a pu être lue"));
    if (current)
        current->Note(decoded, declared);
}

QString PartialPictureText(const QString& fileName, int decoded, int declared)
{
    const QString name = QFileInfo(fileName).fileName();
    if (decoded < declared)
        return QStringLiteral("L'image %1 est incomplète : seules %2 lignes sur %3 ont pu être lues, le reste de l'image manque.")
            .arg(name)
            .arg(decoded)
            .arg(declared);
    // Every row has something (a progressive picture cut in a later pass), not all its detail.
    return QStringLiteral("L'image %1 est incomplète : le fichier s'arrête avant la fin, l'image est montrée telle qu'elle a pu être lue.")
        .arg(name);
}
