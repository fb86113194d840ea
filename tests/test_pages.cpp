// The home page and the waveform page, with the plain logic behind them (hex notation, sample history).
#include "core/link/attitude_history.h"
#include "core/shared/hex_text.h"
#include "core/shared/utils.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/pages/waveform_page.h"
#include "ui/widgets/control_disc.h"

#include "station.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWheelEvent>
#include <QtTest>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <memory>

class TestPages : public QObject
{
    Q_OBJECT

private slots:
    // The live video page needs a model folder beside the executable.
    void initTestCase() { QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/model")); }
    void hex_conversion_data();
    void hex_conversion();
    void hex_parse_positions();
    void hex_decoding_keeps_every_byte();
    void standalone_home_page_converts_and_clears();
    void home_page_hands_actions_to_the_window();
    void send_rule_trims_and_ignores_blank();
    void connect_button_looks();
    void history_keeps_the_last_400();
    void waveform_guard_and_window_data();
    void waveform_guard_and_window();
    void waveform_clear_then_redraw();
    void paused_view_holds_zooms_and_returns_to_live();
    void legend_click_hides_a_curve();
    void each_plot_has_a_legend_of_its_own_curves();
    void shown_plot_draws_each_visible_curve_in_its_plot();
    void exports_image_and_points_in_view();
};

namespace {

// `count` samples 0.05 s apart ending at `end`, with the sample time as every angle and the voltage, and
// a tenth of it as the current.
void feed(WaveformPage &page, int count, double end)
{
    QVector<double> t, tenth;
    for (int i = count - 1; i >= 0; --i) {
        t << end - i * 0.05;
        tenth << t.last() / 10.0;
    }
    page.update_waveform(t, t, t, t);
    page.update_power(t, tenth, t);
}

} // namespace

void TestPages::paused_view_holds_zooms_and_returns_to_live()
{
    WaveformPage page;
    page.resize(800, 600);
    page.show();
    QCPAxis *time_axis = page.attitude_plot->axis(QCPAxis::atBottom);
    feed(page, 400, 30.0);
    QVERIFY(!page.waveform_widget->interactions().testFlag(QCP::iRangeZoom));

    page.pause_view_btn->click();
    QVERIFY(page.is_view_paused());
    QCOMPARE(page.pause_view_btn->text(), QStringLiteral("恢复实时"));
    feed(page, 400, 40.0);
    // Still the view of the moment it was paused.
    QVERIFY(qAbs((page.pitch_curve->data()->constEnd() - 1)->key - 30.0) < 1e-9);
    QVERIFY(qAbs(time_axis->range().upper - 30.0) < 1e-9);

    // The wheel zooms the time axis only, around the pointer.
    QVERIFY(page.waveform_widget->interactions().testFlag(QCP::iRangeZoom));
    const QCPRange values = page.attitude_plot->axis(QCPAxis::atLeft)->range();
    const QPoint centre = page.attitude_plot->rect().center();
    QWheelEvent wheel(centre, page.waveform_widget->mapToGlobal(centre), QPoint(), QPoint(0, 120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(page.waveform_widget, &wheel);
    QVERIFY2(time_axis->range().size() < 19.9, qPrintable(QString::number(time_axis->range().size())));
    QCOMPARE(page.attitude_plot->axis(QCPAxis::atLeft)->range(), values);

    // The power plot shares the time axis.
    QCOMPARE(page.power_plot->axis(QCPAxis::atBottom)->range(), time_axis->range());

    // A double click goes back to the live window with the newest data.
    emit page.waveform_widget->mouseDoubleClick(nullptr);
    QVERIFY(!page.is_view_paused());
    QVERIFY(qAbs((page.pitch_curve->data()->constEnd() - 1)->key - 40.0) < 1e-9);
    QVERIFY(qAbs((page.voltage_curve->data()->constEnd() - 1)->value - 40.0) < 1e-9);
    QCOMPARE(page.power_plot->axis(QCPAxis::atBottom)->range(), time_axis->range());
    QVERIFY(qAbs(time_axis->range().upper - 40.0) < 1e-9);
    QVERIFY(qAbs(time_axis->range().size() - 20.0) < 1e-9);
}

void TestPages::legend_click_hides_a_curve()
{
    WaveformPage page;
    QCPLegend *legend = page.waveform_widget->legend;
    emit page.waveform_widget->legendClick(legend, legend->itemWithPlottable(page.roll_curve), nullptr);
    QVERIFY(!page.roll_curve->visible());
    QVERIFY(page.pitch_curve->visible());
    emit page.waveform_widget->legendClick(legend, legend->itemWithPlottable(page.roll_curve), nullptr);
    QVERIFY(page.roll_curve->visible());
}

namespace {

// The legends placed in a plot's corners, and the names of the curves each one lists, in order.
QList<QCPLegend *> legends_in(QCPAxisRect *plot)
{
    QList<QCPLegend *> found;
    for (int i = 0; i < plot->insetLayout()->elementCount(); ++i) {
        if (auto *legend = qobject_cast<QCPLegend *>(plot->insetLayout()->elementAt(i)))
            found << legend;
    }
    return found;
}

QStringList entries(QCPLegend *legend)
{
    QStringList names;
    for (int i = 0; i < legend->itemCount(); ++i) {
        auto *item = qobject_cast<QCPPlottableLegendItem *>(legend->item(i));
        names << (item ? item->plottable()->name() : QStringLiteral("?"));
    }
    return names;
}

} // namespace

void TestPages::each_plot_has_a_legend_of_its_own_curves()
{
    WaveformPage page;
    const QList<QCPLegend *> attitude = legends_in(page.attitude_plot);
    const QList<QCPLegend *> power = legends_in(page.power_plot);
    QCOMPARE(attitude.size(), 1);
    QCOMPARE(power.size(), 1);
    QVERIFY(attitude[0]->visible());
    QVERIFY(power[0]->visible());
    QCOMPARE(entries(attitude[0]), (QStringList { "俯仰 (pitch)", "横滚 (roll)", "偏航 (yaw)" }));
    QCOMPARE(entries(power[0]), (QStringList { "电流 (A)", "电压 (V)" }));
    QCOMPARE(attitude[0]->itemWithPlottable(page.yaw_curve)->plottable(), page.yaw_curve);
    QCOMPARE(power[0]->itemWithPlottable(page.current_curve)->plottable(), page.current_curve);

    // A click on the power plot's entry hides that curve alone and greys the entry.
    QCPPlottableLegendItem *voltage = power[0]->itemWithPlottable(page.voltage_curve);
    emit page.waveform_widget->legendClick(power[0], voltage, nullptr);
    QVERIFY(!page.voltage_curve->visible());
    QVERIFY(page.current_curve->visible());
    QVERIFY(page.pitch_curve->visible());
    QCOMPARE(voltage->textColor(), QColor("#bdbdbd"));
    emit page.waveform_widget->legendClick(power[0], voltage, nullptr);
    QVERIFY(page.voltage_curve->visible());
    QCOMPARE(voltage->textColor(), QColor(Qt::black));
}

namespace {

// How many pixels inside `area` (outside `left_out`) show `color` drawn on white with most of a pixel's
// coverage, as the middle of an antialiased curve is (the edges, where crossing curves blend, are left out).
int pixels_of(const QImage &image, const QRect &area, const QList<QRect> &left_out, const QColor &color)
{
    const int own[3] = { 255 - color.red(), 255 - color.green(), 255 - color.blue() };
    const int strongest = std::max({ own[0], own[1], own[2] });
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (std::any_of(
                    left_out.begin(), left_out.end(), [&](const QRect &r) { return r.contains(x, y); }))
                continue;
            const QColor pixel = image.pixelColor(x, y);
            const int got[3] = { 255 - pixel.red(), 255 - pixel.green(), 255 - pixel.blue() };
            const int channel = int(std::max_element(own, own + 3) - own);
            const double coverage = double(got[channel]) / strongest;
            if (coverage < 0.75 || coverage > 1.05)
                continue;
            bool same = true;
            for (int i = 0; i < 3; ++i)
                same = same && qAbs(got[i] - coverage * own[i]) < 12;
            count += same;
        }
    }
    return count;
}

// Three distinct attitude curves and two power curves, 20 s of them.
void feed_distinct(WaveformPage &page)
{
    QVector<double> t, pitch, roll, yaw, current, voltage;
    for (int i = 0; i < 400; ++i) {
        t << 10.0 + i * 0.05;
        pitch << 25.0 * std::sin(t.last());
        roll << 25.0 * std::cos(t.last());
        yaw << -30.0 + t.last();
        current << 2.0 + std::sin(t.last());
        voltage << 11.0 + std::cos(t.last());
    }
    page.update_waveform(t, pitch, roll, yaw);
    page.update_power(t, current, voltage);
}

} // namespace

void TestPages::shown_plot_draws_each_visible_curve_in_its_plot()
{
    WaveformPage page;
    page.resize(900, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    feed_distinct(page);
    const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), orange("#FF9800"), purple("#9C27B0"),
        grey("#bdbdbd");
    // A 20 s curve crosses the whole plot: hundreds of pixels wide.
    const int drawn = 300;
    // Where each plot drew, as laid out for the picture: the plot areas without the legends (their icons
    // keep the curves' colours) and the stale marker (red).
    QRect attitude, power;
    QList<QRect> left_out;
    const auto show = [&] {
        const QImage shown = page.waveform_widget->grab().toImage();
        attitude = page.attitude_plot->rect();
        power = page.power_plot->rect();
        left_out = { page.attitude_legend->outerRect(), page.power_legend->outerRect() };
        if (page.stale_label->visible())
            left_out << QRect(page.stale_label->topLeft->pixelPosition().toPoint(),
                page.stale_label->bottomRight->pixelPosition().toPoint())
                            .adjusted(-2, -2, 2, 2);
        return shown;
    };

    QImage shown = show();
    for (const QColor &color : { red, green, blue }) {
        QVERIFY2(pixels_of(shown, attitude, left_out, color) > drawn, qPrintable(color.name()));
        QCOMPARE(pixels_of(shown, power, left_out, color), 0);
    }
    for (const QColor &color : { orange, purple }) {
        QVERIFY2(pixels_of(shown, power, left_out, color) > drawn, qPrintable(color.name()));
        QCOMPARE(pixels_of(shown, attitude, left_out, color), 0);
    }

    page.toggle_curve(page.roll_curve);
    page.toggle_curve(page.voltage_curve);
    shown = show();
    QCOMPARE(pixels_of(shown, attitude, left_out, green), 0);
    QCOMPARE(pixels_of(shown, power, left_out, purple), 0);
    QVERIFY(pixels_of(shown, attitude, left_out, red) > drawn);
    QVERIFY(pixels_of(shown, power, left_out, orange) > drawn);

    page.set_stale(true);
    shown = show();
    for (const QColor &color : { red, blue })
        QCOMPARE(pixels_of(shown, attitude, left_out, color), 0);
    QCOMPARE(pixels_of(shown, power, left_out, orange), 0);
    QVERIFY(pixels_of(shown, attitude, left_out, grey) > drawn);
    QVERIFY(pixels_of(shown, power, left_out, grey) > drawn);
}

void TestPages::exports_image_and_points_in_view()
{
    QTemporaryDir dir;
    WaveformPage page;
    page.resize(800, 600);
    page.show();
    feed(page, 400, 20.0);
    page.set_view_paused(true);
    page.attitude_plot->axis(QCPAxis::atBottom)->setRange(5.0, 10.0);

    QStringList asked;
    dialogs::set_file_answerer([&](const QString &title, const QString &proposed, const QString &) {
        asked << title + "|" + proposed.section('_', 0, 0);
        return dir.filePath(title == QStringLiteral("导出图片") ? "plot.png" : "points.csv");
    });
    page.export_image_btn->click();
    page.export_data_btn->click();
    dialogs::set_file_answerer(nullptr);
    QCOMPARE(asked, (QStringList { "导出图片|waveform", "导出数据|waveform" }));

    const QImage image(dir.filePath("plot.png"));
    QCOMPARE(image.size(), page.waveform_widget->size());
    QFile csv(dir.filePath("points.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QStringLiteral("time,pitch,roll,yaw,current,voltage"));
    // Samples at 5.00, 5.05, ... 10.00: 101 in view.
    QCOMPARE(lines.size() - 1, 101);
    QCOMPARE(lines[1], QStringLiteral("5.00,5,5,5,0.5,5"));
    QCOMPARE(lines.last(), QStringLiteral("10.00,10,10,10,1,10"));
}

void TestPages::hex_conversion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("shown");
    QTest::newRow("AB to hex") << "AB" << true << "41 42";
    QTest::newRow("hex again") << "41 42" << true << "34 31 20 34 32";
    QTest::newRow("line break and Chinese") << "a\n中" << true << "61 0A E4 B8 AD";
    QTest::newRow("empty stays empty") << "" << true << "";
    QTest::newRow("back to text") << "41 42" << false << "AB";
    QTest::newRow("pairs across separators") << "4 1,4-2" << false << "AB";
    QTest::newRow("odd count unchanged") << "414" << false << "414";
    QTest::newRow("x is no hex digit") << "0x41" << false << "0x41";
    QTest::newRow("GG unchanged") << "GG" << false << "GG";
    QTest::newRow("invalid UTF-8 unchanged") << "FF" << false << "FF";
    QTest::newRow("only hyphens cleared") << "--" << false << "";
    QTest::newRow("only blanks cleared") << "   " << false << "";
    QTest::newRow("Chinese back") << "E4 B8 AD" << false << "中";
    QTest::newRow("leading BOM kept") << "EF BB BF 41 42" << false << QStringLiteral("\uFEFFAB");
    QTest::newRow("two BOMs kept") << "EFBBBF EFBBBF" << false << QStringLiteral("\uFEFF\uFEFF");
    QTest::newRow("digit outside the basic plane is one character")
        << QStringLiteral("\U0001D7CF") << false << QStringLiteral("\U0001D7CF");
}

void TestPages::hex_conversion()
{
    QFETCH(QString, text);
    QFETCH(bool, check);
    QFETCH(QString, shown);
    HomePage page;
    page.hex_checkbox->blockSignals(true);
    page.hex_checkbox->setChecked(!check);
    page.hex_checkbox->blockSignals(false);
    page.send_text->setPlainText(text);
    page.hex_checkbox->setChecked(check);
    QCOMPARE(page.send_text->toPlainText(), shown);
    QCOMPARE(page.hex_checkbox->isChecked(), check);
    QVERIFY(!page._is_converting);
}

void TestPages::hex_parse_positions()
{
    QCOMPARE(parse_hex_text("0x41").bad_position, 1);
    QCOMPARE(parse_hex_text("41 4G").bad_position, 3);
    QVERIFY(parse_hex_text("414").odd_length);
    // Characters outside the basic plane count once, in the length and in the position.
    QVERIFY(parse_hex_text(QStringLiteral("\U0001D7CF")).odd_length);
    const HexParse wide = parse_hex_text(QStringLiteral("\U0001D7CF4\U0001D7CF1"));
    QCOMPARE(wide.bad_position, 0);
    QCOMPARE(wide.bad_character, QStringLiteral("\U0001D7CF"));
    QCOMPARE(parse_hex_text(QStringLiteral("4\U0001D7CF")).bad_position, 1);
    QCOMPARE(parse_hex_text(" 0a\tFF ").bytes, QByteArray("\x0a\xff"));
    QCOMPARE(hex_filter("a_b-c 中，４"), QStringLiteral("abc中４"));
}

// A NUL byte is a character like any other: what follows it is text too.
void TestPages::hex_decoding_keeps_every_byte()
{
    const QString expected = QStringLiteral("A") + QChar(0) + QStringLiteral("中") + QChar(0);
    QCOMPARE(hex_text_to_text("41 00 E4 B8 AD 00"), std::optional<QString>(expected));
    QCOMPARE(hex_text_to_text("00"), std::optional<QString>(QString(QChar(0))));
}

void TestPages::standalone_home_page_converts_and_clears()
{
    HomePage page;
    QVERIFY(!page.parent_window);
    page.send_text->setPlainText("AB");
    page.hex_checkbox->setChecked(true);
    QCOMPARE(page.send_text->toPlainText(), QStringLiteral("41 42"));
    QTest::mouseClick(page.clear_btn, Qt::LeftButton);
    QVERIFY(page.send_text->toPlainText().isEmpty());
    // Without a window the action buttons do nothing, and nothing breaks.
    page.send_text->setPlainText("x");
    QTest::mouseClick(page.send_btn, Qt::LeftButton);
    QTest::mouseClick(page.takeoff_btn, Qt::LeftButton);
    QCOMPARE(page.send_text->toPlainText(), QStringLiteral("x"));
}

void TestPages::home_page_hands_actions_to_the_window()
{
    // With the link down every sender answers with the window's warning: one box per action proves the
    // wiring.
    Station s;
    HomePage *page = s.window->home_page();
    QCOMPARE(page->parent_window, static_cast<FlightControls *>(s.window.get()));
    page->show();
    QTest::mouseClick(page->takeoff_btn, Qt::LeftButton);
    QTest::mouseClick(page->landing_btn, Qt::LeftButton);
    emit page->direction_disc->region_clicked("A");
    emit page->diagonal_disc->region_clicked("B");
    emit page->altitude_disc->region_clicked("up");
    page->send_text->setPlainText("hello");
    QTest::mouseClick(page->send_btn, Qt::LeftButton);
    QCOMPARE(s.boxes.size(), 6);
    QCOMPARE(s.boxes.count(QStringLiteral("warning|警告|串口未连接")), 6);

    s.boxes.clear();
    page->port_combo->clear();
    page->port_combo->setEditText("");
    QTest::mouseClick(page->connect_btn, Qt::LeftButton);
    QCOMPARE(s.boxes, QStringList { "warning|警告|请选择串口" });
}

void TestPages::send_rule_trims_and_ignores_blank()
{
    // With the link down, a send that reaches the window shows its warning; a blank one reaches nothing.
    Station s;
    HomePage *page = s.window->home_page();
    page->send_text->setPlainText(" \t\u3000\n ");
    page->on_send_clicked();
    QVERIFY(s.boxes.isEmpty());
    page->send_text->setPlainText("  word \n");
    page->on_send_clicked();
    QCOMPARE(s.boxes, QStringList { "warning|警告|串口未连接" });
    QCOMPARE(page->send_text->toPlainText(), QStringLiteral("  word \n"));
}

void TestPages::connect_button_looks()
{
    HomePage page;
    QVERIFY(page.connect_btn->styleSheet().contains("font-size: 16px"));
    page.update_connect_button(true);
    QCOMPARE(page.connect_btn->text(), QStringLiteral("断开"));
    QVERIFY(page.connect_button_disconnects());
    QVERIFY(page.connect_btn->styleSheet().contains("#4CAF50"));
    page.update_connect_button(false);
    QCOMPARE(page.connect_btn->text(), QStringLiteral("连接"));
    QVERIFY(!page.connect_button_disconnects());
    // Back to the look it was made with, bold as before.
    QVERIFY(!page.connect_btn->styleSheet().contains("#4CAF50"));
    QVERIFY(page.connect_btn->styleSheet().contains("font-weight: bold"));
    QVERIFY(page.connect_btn->styleSheet().contains("font-size: 16px"));
}

void TestPages::history_keeps_the_last_400()
{
    AttitudeHistory history;
    for (int i = 1; i <= 401; ++i)
        history.add_sample({ double(i), double(-i), 0 });
    QCOMPARE(history.time_data.size(), 400);
    QCOMPARE(history.attitude_data.pitch.size(), 400);
    QCOMPARE(history.attitude_data.yaw.size(), 400);
    QVERIFY(qAbs(history.time_data.first() - 0.10) < 1e-9);
    QVERIFY(qAbs(history.time_data.last() - 20.05) < 1e-9);
    QCOMPARE(history.attitude_data.pitch.first(), 2.0);
    QCOMPARE(history.attitude_data.roll.last(), -401.0);
    history.clear();
    QVERIFY(history.time_data.isEmpty() && history.attitude_data.roll.isEmpty());
    history.add_sample({});
    QVERIFY(qAbs(history.time_data.first() - 0.05) < 1e-12);
}

void TestPages::waveform_guard_and_window_data()
{
    QTest::addColumn<QVector<double>>("time");
    QTest::addColumn<int>("pitch_size");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::newRow("one sample: nothing") << QVector<double> { 0.05 } << 1 << false << 0.0 << 5.0;
    QTest::newRow("pitch one short: nothing") << QVector<double> { 0.05, 0.1 } << 1 << false << 0.0 << 5.0;
    QTest::newRow("two samples") << QVector<double> { 0.05, 0.1 } << 2 << true << 0.05 << 0.2;
    QTest::newRow("span 19.9: fixed window") << QVector<double> { 1.0, 20.9 } << 2 << true << 0.9 << 20.9;
    QTest::newRow("span 19.85: grows") << QVector<double> { 1.0, 20.85 } << 2 << true << 1.0 << 20.95;
}

void TestPages::waveform_guard_and_window()
{
    QFETCH(QVector<double>, time);
    QFETCH(int, pitch_size);
    QFETCH(bool, drawn);
    QFETCH(double, lower);
    QFETCH(double, upper);
    WaveformPage page;
    QCPAxis *time_axis = page.attitude_plot->axis(QCPAxis::atBottom);
    time_axis->setRange(0, 5);
    const QVector<double> angles(time.size(), 60.0);
    page.update_waveform(time, QVector<double>(pitch_size, 1.0), angles, angles);
    QCOMPARE(page.pitch_curve->data()->size(), drawn ? time.size() : 0);
    QCOMPARE(page.yaw_curve->data()->size(), drawn ? time.size() : 0);
    QVERIFY(qAbs(time_axis->range().lower - lower) < 1e-9);
    QVERIFY(qAbs(time_axis->range().upper - upper) < 1e-9);
    QCOMPARE(page.attitude_plot->axis(QCPAxis::atLeft)->range(), QCPRange(-40, 40));
}

void TestPages::waveform_clear_then_redraw()
{
    WaveformPage page;
    // Pitch, roll and yaw; current and voltage on the plot below.
    QCOMPARE(page.waveform_widget->graphCount(), 5);
    QCOMPARE(page.pitch_curve->name(), QStringLiteral("俯仰 (pitch)"));
    QCOMPARE(page.roll_curve->pen().color(), QColor(0, 255, 0));
    QCOMPARE(page.yaw_curve->pen().width(), 2);
    const QVector<double> t { 0.05, 0.1, 0.15 };
    page.update_waveform(t, { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 });
    page.clear_waveform();
    QCOMPARE(page.pitch_curve->data()->size(), 0);
    QCOMPARE(page.roll_curve->data()->size(), 0);
    QVERIFY(qAbs(page.attitude_plot->axis(QCPAxis::atBottom)->range().upper - 0.25) < 1e-9);
    page.update_waveform(t, { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 });
    QCOMPARE(page.roll_curve->data()->size(), 3);
    QCOMPARE(page.roll_curve->data()->at(1)->value, 5.0);
}

QTEST_MAIN(TestPages)
#include "test_pages.moc"
