#pragma once
// The results list's small icons: the strip res/pictures/list/icons.png, sixty 16 x 16 pictures in
// the order of the icon keys (results/IconKeys.h).
#include <QPixmap>

// The picture of image `index` (0..59); the plain file picture for an index out of range.
const QPixmap& ListIconPixmap(int index);
