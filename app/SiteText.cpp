#include "app/SiteText.h"

#include <QStringList>

#include <algorithm>

namespace pellion {

namespace {

bool IsBreakAfter(QChar c) {
  return c == '.' || c == '-' || c == ':';
}

// Greedy lines: each as long as fits, ended after its last dot, dash or colon when it has one.
QStringList BreakIntoLines(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  int start = 0;
  while (start < text.size()) {
    int end = start + 1; // a line holds at least one character, however narrow the box
    while (end < text.size() &&
           metrics.horizontalAdvance(text.mid(start, end + 1 - start)) <= width)
      ++end;
    if (end < text.size()) {
      for (int cut = end; cut > start + 1; --cut)
        if (IsBreakAfter(text.at(cut - 1))) {
          end = cut;
          break;
        }
    }
    lines << text.mid(start, end - start);
    start = end;
  }
  return lines;
}

} // namespace

QString FitSiteText(const QString& site, const QFontMetrics& metrics, int width, int maxLines) {
  maxLines = std::max(1, maxLines);
  QStringList lines = BreakIntoLines(site, metrics, width);
  // Fewer characters until it fits; two thirds of those kept are the end of the name.
  for (qsizetype kept = site.size() - 1; lines.size() > maxLines && kept > 0; --kept) {
    const qsizetype head = kept / 3;
    lines =
        BreakIntoLines(site.left(head) + kSiteEllipsis + site.right(kept - head), metrics, width);
  }
  return lines.join('\n');
}

} // namespace pellion
