#pragma once
#include <QString>

// What the converter checks around one conversion: that it does not re-encode its own input
// by accident, and how it reports a picture read from a cut file.

// The French error for an output that is the input file itself (same device and inode),
// or an empty text when writing may go on; --overwrite allows it.
QString OutputOverInputError(const QString& input, const QString& output, bool overwrite);
