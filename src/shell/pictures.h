#pragma once

#include <QPixmap>

// The main window's "关闭" picture: a white cross on a red disc with a light rim, plain to
// see on the dark skin.
QPixmap ClosePicture(int side);
