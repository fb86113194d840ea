/*
 * Builds the Qt style sheets for the recurring button and status-label looks and picks a palette
 * colour for a battery level. Each function returns a new string built from fixed rules and its
 * arguments, and none keeps state between calls.
 */
#include "ui/style.h"

#include <QImage>
#include <QPixmap>

QPixmap load_uncached(const QString &path)
{
    // Decoding to a QImage first and converting gives a pixmap that never passes through QPixmap's
    // load-by-file-name path, which is what fills the cache.
    return QPixmap::fromImage(QImage(path));
}

namespace style {

QString outline_button(const QString &extra, bool with_pressed, bool with_disabled)
{
    // `extra` lands inside the normal-state rule through %1, so it must be declarations such as
    // "font-size: 14px;"; the pressed and disabled rules are appended after the hover rule.
    QString sheet = QStringLiteral("QPushButton { background-color: #ffffff; color: #333; font-weight: bold; "
                                   "border: 2px solid #ddd; border-radius: 5px; %1 }\n"
                                   "QPushButton:hover { background-color: #2196F3; color: white; "
                                   "border: 2px solid #2196F3; }\n")
                        .arg(extra);
    if (with_pressed)
        sheet += QStringLiteral("QPushButton:pressed { background-color: #1976D2; color: white; "
                                "border: 2px solid #1976D2; }\n");
    if (with_disabled)
        sheet += QStringLiteral("QPushButton:disabled { background-color: #ccc; color: #666; "
                                "border: 2px solid #ccc; }\n");
    return sheet;
}

QString clear_button()
{
    return QStringLiteral(
        "QPushButton { background-color: #ffffff; color: #333; font-weight: bold; font-size: 16px; "
        "border: 2px solid #ddd; border-radius: 5px; }\n"
        "QPushButton:hover { background-color: #f5f5f5; border: 2px solid #bbb; color: #333; }");
}

QString primary_button()
{
    return QStringLiteral("QPushButton { background-color: #2196F3; color: white; font-size: 16px; "
                          "font-weight: bold; border: 2px solid #1976D2; border-radius: 5px; }\n"
                          "QPushButton:hover { background-color: #1976D2; border: 2px solid #1565C0; }\n"
                          "QPushButton:pressed { background-color: #1565C0; border: 2px solid #0D47A1; }\n");
}

QString battery_band_color(qint64 percent)
{
    // The thresholds are inclusive: 50 is green, 49 and 20 are orange, 19 is red, and any negative
    // value also falls to red.
    if (percent >= 50)
        return color::green;
    if (percent >= 20)
        return color::orange;
    return color::red;
}

QString status_panel(const QString &extra)
{
    // With the default empty `extra` the rule simply ends with a space before its closing brace.
    return QStringLiteral("QLabel { font-size: 16px; padding: 10px; background-color: #F5F5F5; "
                          "border-radius: 5px; min-height: 30px; %1 }")
        .arg(extra);
}

} // namespace style
