#pragma once
#include <QString>

// Whether two paths name the very same file (same device and inode, whatever the links or
// spellings); false when either does not exist.
bool IsSameFile(const QString& a, const QString& b);
