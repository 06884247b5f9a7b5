/*
 * Each item's least width is the larger of its designed width and what its controls need. The row
 * lays items left to right from the left edge, and the stretching items share whatever room is
 * left before the right edge.
 */
#include "app/FittedRow.h"

#include <QGroupBox>
#include <QWidget>

#include <algorithm>

namespace pellion {

namespace {

// What the control's text needs: a group box's title is its minimum, the rest their size hint.
int WidthNeeded(QWidget* control) {
  if (auto* group = qobject_cast<QGroupBox*>(control))
    return group->minimumSizeHint().width();
  return control->sizeHint().width();
}

} // namespace

int FittedRow::Shortfall() const {
  int needed = left_;
  for (const RowItem& item : items_)
    needed += item.least;
  // Example: left 10, items of least 50 and 60, right 100; the items need 120, so the shortfall is
  // 20.
  return std::max(0, needed - right_);
}

void FittedRow::Place(int extra) const {
  int spare = right_ + extra - left_;
  int stretching = 0;
  for (const RowItem& item : items_) {
    spare -= item.least;
    stretching += item.stretches ? 1 : 0;
  }
  // When extra is below the shortfall, spare goes negative. Clamping it keeps every item at its
  // least width, so the row runs past the right edge instead of shrinking.
  spare = std::max(0, spare);
  int x = left_;
  for (const RowItem& item : items_) {
    int width = item.least;
    if (item.stretches) {
      // The last stretching item takes what the division leaves.
      const int share = --stretching == 0 ? spare : spare / (stretching + 1);
      width += share;
      spare -= share;
    }
    for (QWidget* control : item.controls)
      control->setGeometry(x, control->y(), width, control->height());
    x += width;
  }
}

RowItem Sized(QWidget* control, int designed, bool stretches) {
  return RowItem{{control}, std::max(designed, WidthNeeded(control)), stretches};
}

RowItem Column(std::vector<QWidget*> controls, int designed) {
  int least = designed;
  for (QWidget* control : controls)
    least = std::max(least, WidthNeeded(control));
  return RowItem{std::move(controls), least, false};
}

} // namespace pellion
