#pragma once
#include <QString>

class QWidget;
struct TMessageAnswerer;

// The question asked before a save would replace the file the left picture was opened from.
QString ReplaceOriginalQuestion(const QString& fileName);

// Saving over another existing file goes ahead without a question; saving over the very
// file the picture was opened from (same device and inode) asks first, Non being the
// default. True when the save may go on.
bool MaySaveOver(const QWidget* owner, const QString& chosen, const QString& opened, TMessageAnswerer& answerer);
