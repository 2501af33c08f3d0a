#pragma once

// Window placement and drag helpers shared by the windows.

class QWidget;

// Twips to whole pixels at a fixed 15 twips a pixel, halves to the even neighbour.
int twipsToPixels(double twips);

// Z-order modes.
enum FormZOrder : int { ZOrderTopMost = 1, ZOrderTop = 2, ZOrderNotTopMost = 3, ZOrderBottom = 4 };

// Places the window in the z-order (any other mode counts as top), re-applies its position and
// size, and shows it if hidden, without activating it.
void SetFormZOrder(QWidget* form, int mode);

// show false: minimises the window. show true: restores it when minimised, otherwise brings
// it to the top.
void ActivateWindow(QWidget* form, bool show);

// Lets the window manager move `form`'s window with the mouse, as a press on a caption would.
// The mouse grab is released first. False when the windowing system cannot do it.
bool StartFormDrag(QWidget* form);

// A fixed frame: the window system may not resize `form`, which keeps its present size (the
// program itself may still resize it; call this again after each resize).
void PinWindowSize(QWidget* form);
