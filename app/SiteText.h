#pragma once
// How a site (host, or host:port) is shown to the user in a box of fixed size. The end of the
// name (its registrable domain) and the port are what tell whose site it is, so they are always
// shown: the name is broken into lines after its dots, dashes and colon (anywhere when one part
// is wider than the box), and only when it needs more lines than the box holds are characters
// left out, from the middle.

#include <QFontMetrics>
#include <QString>

namespace pellion {

// Marks the place of the characters left out.
inline const QString kSiteEllipsis = QString(QChar(0x2026));

// The site as lines (joined by "\n") of at most `width` pixels in `metrics`' font, no more than
// `maxLines` of them.
QString FitSiteText(const QString& site, const QFontMetrics& metrics, int width, int maxLines);

} // namespace pellion
