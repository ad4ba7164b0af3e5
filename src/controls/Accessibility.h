#pragma once

// Screen readers see a command picture as a button that can be pressed (its hint as the
// description) and a picture slot as a picture. Installed once; safe to call again.
void InstallAccessibleControls();
