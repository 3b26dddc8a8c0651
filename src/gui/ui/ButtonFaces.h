#pragma once
// The four-state button strips of the working windows (scan and save progress).
#include <QPixmap>

// The strip of resource `bitmapId` (normal, hover, pressed, disabled side by side, each
// `width` x `height`). When the picture is not there one is drawn: a round face per state with a
// symbol, a bar for Minimize (272), a question mark for Help (273) and a square for anything else.
QPixmap ButtonStrip(int bitmapId, int width, int height);
