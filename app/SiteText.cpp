#include "app/SiteText.h"

#include <QStringList>

#include <algorithm>

namespace pellion {

namespace {

bool IsBreakAfter(QChar c) {
  return c == '.' || c == '-' || c == ':';
}

// Greedy lines: each as long as fits, ended after its last dot, dash or colon when it has one.
// Characters are added by their own widths; the line as a whole is measured once to be sure.
QStringList BreakIntoLines(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = start + 1; // a line holds at least one character, however narrow the box
    int used = metrics.horizontalAdvance(text.at(start));
    while (end < text.size() && used + metrics.horizontalAdvance(text.at(end)) <= width)
      used += metrics.horizontalAdvance(text.at(end++));
    while (end > start + 1 && metrics.horizontalAdvance(text.mid(start, end - start)) > width)
      --end;
    if (end < text.size()) {
      for (qsizetype cut = end; cut > start + 1; --cut)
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

// The site with all but `kept` characters left out of its middle; two thirds of those kept are
// the end of the name.
QString Shortened(const QString& site, qsizetype kept) {
  const qsizetype head = kept / 3;
  return site.left(head) + kSiteEllipsis + site.right(kept - head);
}

} // namespace

QString FitSiteText(const QString& site, const QFontMetrics& metrics, int width, int maxLines) {
  maxLines = std::max(1, maxLines);
  QStringList lines = BreakIntoLines(site, metrics, width);
  if (lines.size() <= maxLines)
    return lines.join('\n');
  // The most characters that still fit (fewer never need more lines).
  qsizetype fits = 1, tooMany = site.size();
  while (tooMany - fits > 1) {
    const qsizetype kept = (fits + tooMany) / 2;
    if (BreakIntoLines(Shortened(site, kept), metrics, width).size() <= maxLines)
      fits = kept;
    else
      tooMany = kept;
  }
  return BreakIntoLines(Shortened(site, fits), metrics, width).join('\n');
}

} // namespace pellion
