/*
 * Picks the label's text and style from the health: interrupted outranks receiving, and with
 * neither set the label reads "none" with an empty style sheet.
 */
#include "ui/data_status.h"

#include <QCoreApplication>
#include <QLabel>

void show_data_status(QLabel &label, const Telemetry::Health &health)
{
    QString text = QCoreApplication::translate("MainWindow", "数据: 无");
    QString look;
    if (health.stale) {
        text = QCoreApplication::translate("MainWindow", "数据: 中断 %1 秒")
                   .arg(health.stale_seconds, 0, 'f', 1);
        look = QStringLiteral("color: #ff4444; font-weight: bold;");
    } else if (health.receiving) {
        text = QCoreApplication::translate("MainWindow", "数据: 接收中 %1 帧/秒")
                   .arg(qRound(health.frames_per_second));
    }
    // Comparing first avoids a repaint on every health update when nothing shown changed, such as
    // a steady rate that rounds the same.
    if (label.text() != text)
        label.setText(text);
    if (label.styleSheet() != look)
        label.setStyleSheet(look);
}
