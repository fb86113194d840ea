// The palette and the widget looks that recur across the window and its pages, defined once.
#pragma once

#include <QString>
#include <QtGlobal>

class QPixmap;

// A picture file as a pixmap, kept out of Qt's pixmap cache: loading by file name caches every version
// of a file that is rewritten for each result, which holds up to the cache's 10 MB for nothing.
QPixmap load_uncached(const QString &path);

namespace style {

namespace color {
inline const QString primary = QStringLiteral("#2196F3");
inline const QString dark_blue = QStringLiteral("#1976D2");
inline const QString darker_blue = QStringLiteral("#1565C0");
inline const QString darkest_blue = QStringLiteral("#0D47A1");
inline const QString light_blue = QStringLiteral("#42A5F5");
inline const QString pale_blue = QStringLiteral("#e3f2fd");
inline const QString green = QStringLiteral("#4CAF50");
inline const QString orange = QStringLiteral("#FF9800");
inline const QString red = QStringLiteral("#F44336");
inline const QString link_up = QStringLiteral("#44ff44");
inline const QString link_down = QStringLiteral("#ff4444");
inline const QString text = QStringLiteral("#333");
inline const QString muted = QStringLiteral("#666");
inline const QString border = QStringLiteral("#ddd");
inline const QString separator = QStringLiteral("#eee");
inline const QString disabled = QStringLiteral("#ccc");
inline const QString figure_background = QStringLiteral("#f0f0f0");
inline const QString panel_background = QStringLiteral("#F5F5F5");
inline const QString log_background = QStringLiteral("#fafafa");
inline const QString white = QStringLiteral("#ffffff");
} // namespace color

// White button with a grey border that turns blue under the pointer. `extra` holds the rules a use adds
// to the normal state (font size, padding, radius); the state rules can be left out where a use has none.
QString outline_button(const QString &extra, bool with_pressed = true, bool with_disabled = true);

// The outline look with a 16px font and a quiet grey hover, for buttons that empty a text.
QString clear_button();

// Solid blue button, 16px bold white text.
QString primary_button();

// Colour band of a battery percentage of 0 or more: green from 50, orange from 20, red below.
QString battery_band_color(qint64 percent);

// Label that carries a page's progress text; `extra` is appended (e.g. a maximum height).
QString status_panel(const QString &extra = QString());

} // namespace style
