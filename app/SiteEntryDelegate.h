#pragma once
// How a settings list draws its sites. An entry longer than the list is wide loses its middle,
// never its end (that says whose site it is): the entry is never laid out wider than the list,
// so the list elides it rather than cutting it off at its edge. Its tooltip is the whole entry,
// broken into lines after its dots and dashes so that it stays within the screen.

#include <QStyledItemDelegate>

class QListView;

namespace pellion {

class TSiteEntryDelegate : public QStyledItemDelegate {
public:
  explicit TSiteEntryDelegate(QListView* list);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

private:
  QListView* list_;
};

// Shows the entries of `list` as above: middle elided, no scrolling sideways, wrapped tooltips.
void ShowSitesWhole(QListView* list);

} // namespace pellion
