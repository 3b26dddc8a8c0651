/*
 * Cuts the icon strip into 16-pixel squares on the first call, icon 3 starting at x 48, and
 * returns references into that lasting array.
 */
#include "results/ListIcons.h"

#include <array>

#include "results/IconKeys.h"

const QPixmap& ListIconPixmap(int index) {
  static const std::array<QPixmap, kIconKeyCount> icons = [] {
    std::array<QPixmap, kIconKeyCount> a;
    const QPixmap strip(QStringLiteral(":/pictures/list/icons.png"));
    for (int i = 0; i < kIconKeyCount; ++i) a[i] = strip.copy(i * 16, 0, 16, 16);
    return a;
  }();
  if (index < 0 || index >= kIconKeyCount) index = ICON_FILE;
  return icons[index];
}
