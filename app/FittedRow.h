#pragma once
// A row of controls placed by hand between two edges of their parent: each item is at least as
// wide as it was designed and as its text needs, and the items that stretch share what is left.
// A row that needs more room than its edges give says how much; the form then grows by the
// largest such need and every row moves its right edge by that much.

#include <utility>
#include <vector>

class QWidget;

namespace pellion {

struct RowItem {
  std::vector<QWidget*> controls; // one above another, in one column; none for a gap
  int least = 0;
  bool stretches = false;
};

class FittedRow {
public:
  FittedRow(int left, int right, std::vector<RowItem> items)
      : left_(left), right_(right), items_(std::move(items)) {}

  // How much further right the row's right edge must be for every item to have its least width.
  int Shortfall() const;
  // Places the items left to right, each control keeping its top and height, with the right
  // edge moved `extra` to the right (at least the shortfall).
  void Place(int extra) const;

private:
  int left_;
  int right_;
  std::vector<RowItem> items_;
};

// A control of the row, as wide as `designed` or as its text needs if that is more.
RowItem Sized(QWidget* control, int designed, bool stretches = false);
// Controls one above another sharing a column as wide as the widest one needs.
RowItem Column(std::vector<QWidget*> controls, int designed);
inline RowItem Gap(int least, bool stretches = false) {
  return RowItem{{}, least, stretches};
}

} // namespace pellion
