#pragma once
#include "app/Application.h"
#include <QString>
#include <QStringList>

class TPrincipalForm;

// The picture file named on the command line (the arguments after the program's name): the
// first that is not an option, as an absolute path; a file:// URI names its local file.
// Empty when there is none.
QString CommandLinePicture(const QStringList& arguments);

// Opens that file in the main window through the open command's steps. An error, a missing
// file included, is shown by the general error report, as for a file chosen in the dialog.
void OpenCommandLinePicture(TPrincipalForm& form, const QString& fileName, TErrorReporter& reporter = ErrorBox());
