#include "app/SiteEntryDelegate.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QListView>
#include <QScreen>
#include <QToolTip>

#include <algorithm>

#include "app/SiteText.h"

namespace pellion {

namespace {

// A tooltip's lines take at most this share of the screen's width (the rest is its frame and the
// room to place it beside the pointer).
constexpr int kToolTipScreenShare = 2;

} // namespace

TSiteEntryDelegate::TSiteEntryDelegate(QListView* list) : QStyledItemDelegate(list), list_(list) {}

QSize TSiteEntryDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setWidth(std::min(size.width(), list_->viewport()->width()));
  return size;
}

bool TSiteEntryDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  const QString text = index.data(Qt::ToolTipRole).toString();
  if (event->type() != QEvent::ToolTip || text.isEmpty())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  QScreen* screen = QGuiApplication::screenAt(event->globalPos());
  if (!screen)
    screen = view->screen();
  const int width = screen->availableGeometry().width() / kToolTipScreenShare;
  const QString lines =
      FitSiteText(text, QFontMetrics(QToolTip::font()), width, static_cast<int>(text.size()));
  QToolTip::showText(event->globalPos(), lines, view->viewport(), option.rect);
  return true;
}

void ShowSitesWhole(QListView* list) {
  list->setItemDelegate(new TSiteEntryDelegate(list));
  list->setTextElideMode(Qt::ElideMiddle);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The entries are laid out again in the width the list has.
  list->setResizeMode(QListView::Adjust);
}

} // namespace pellion
