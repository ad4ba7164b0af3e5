#pragma once

class QDialog;

// The program's dialogs have no buttons: no key answers Escape, and they close only through
// their own commands (the right-click). Qt's dialogs reject on Escape; this takes that away.
void KeepOpenOnEscape(QDialog* dialog);
