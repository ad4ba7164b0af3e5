#pragma once

class QWidget;

// Moves a window so that its outer frame sits in the middle of its screen's available area
// (halves truncated toward zero); nothing happens for a window without a screen.
void CenterOnScreen(QWidget* window);
