/*
 * Checks ControlDisc, a widget with a fixed 150 by 150 size, in each of its three modes:
 * "direction", "diagonal" and "altitude". Each mode maps region keys to the codes that
 * region_clicked emits. The static helpers _region_at, _geometry, _pie_rect and _arrow_polygon are
 * called directly against data tables, with no widget shown. Mouse events go to a live disc to
 * check hovered_region, the clicked signal and how often it repaints. Rendering into an image then
 * samples single pixel colours. Every test row builds its own disc, so no highlight or signal
 * carries from one row to the next.
 */
#include "ui/widgets/control_disc.h"

#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <stdexcept>

// Registers Qt::MouseButton as a metatype so that press_data can use it as a QTest column type.
Q_DECLARE_METATYPE(Qt::MouseButton)

namespace {

// Matches the fixed size that construction asserts, so every coordinate in the tables below is
// measured in a square centred on (75, 75).
const QSize disc_size(150, 150);
// Fills the target image before rendering. A pixel that still has this colour afterwards was not
// painted by the disc.
const QColor background(QStringLiteral("#123456"));

// Delivers the move synchronously with no buttons held. hovered_region can therefore be read on
// the very next line without running an event loop.
void move_to(ControlDisc &disc, const QPoint &pos)
{
    QMouseEvent move(
        QEvent::MouseMove, pos, disc.mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&disc, &move);
}

// Sends a bare Leave event with no position. hover expects it to clear the highlight.
void leave(ControlDisc &disc)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&disc, &event);
}

// Takes the first argument of each region_clicked emission, in order. One comparison then checks
// both which codes came and how many.
QStringList emitted_codes(const QSignalSpy &spy)
{
    QStringList codes;
    for (const QList<QVariant> &arguments : spy) {
        codes << arguments.at(0).toString();
    }
    return codes;
}

// Uses a tolerance of 1e-3 because arrow_data gives its expected points to three decimals, such as
// 53.235.
bool near(const QPointF &a, const QPointF &b)
{
    return std::abs(a.x() - b.x()) < 1e-3 && std::abs(a.y() - b.y()) < 1e-3;
}

// Prints four decimals, so a failure message shows a miss just beyond the 1e-3 tolerance.
QString describe(const QPointF &p)
{
    return QStringLiteral("(%1, %2)").arg(p.x(), 0, 'f', 4).arg(p.y(), 0, 'f', 4);
}

// Compares only the red, green and blue channels, each within the tolerance, and ignores alpha.
// The rendered image is RGB32.
bool similar(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Counts Paint events reaching the watched widget. It returns the base result, so each event still
// reaches the disc and is painted.
class PaintCounter : public QObject
{
public:
    // Reset by the caller before each step it measures.
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestControlDisc : public QObject
{
    Q_OBJECT

private:
    // Columns shared by the three hit-test tables. An empty key means the point is outside every
    // region.
    void add_hit_columns()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("key");
    }

    // Calls the static _region_at with the fixed disc_size, so no widget is built for the hit
    // tests.
    void check_hit(const QString &mode)
    {
        QFETCH(QPoint, pos);
        QFETCH(QString, key);
        QCOMPARE(ControlDisc::_region_at(mode, pos, disc_size), key);
    }

private slots:
    // Each row lists a mode's regions as "key=code". Both sides are sorted before the comparison,
    // so iteration order of regions does not matter.
    void construction_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("table");

        QTest::newRow("direction") << "direction" << QStringList { "up=A", "down=E", "left=G", "right=C" };
        QTest::newRow("diagonal") << "diagonal"
                                  << QStringList { "front_right=B", "back_right=D", "back_left=F",
                                         "front_left=H" };
        QTest::newRow("altitude") << "altitude" << QStringList { "up=up", "down=down" };
    }

    void construction()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, table);

        ControlDisc disc(mode);
        QCOMPARE(disc.disc_type, mode);
        QStringList actual;
        for (auto it = disc.regions.cbegin(); it != disc.regions.cend(); ++it) {
            actual << it.key() + "=" + it.value();
        }
        actual.sort();
        table.sort();
        QCOMPARE(actual, table);
        QVERIFY(disc.hovered_region.isEmpty());
        // The size is pinned: minimum, maximum and current size are all 150 by 150.
        QCOMPARE(disc.size(), disc_size);
        QCOMPARE(disc.minimumSize(), disc_size);
        QCOMPARE(disc.maximumSize(), disc_size);
        // Hover depends on this. Without mouse tracking, moves with no button held would not reach
        // the widget.
        QVERIFY(disc.hasMouseTracking());
    }

    void default_mode_and_parent()
    {
        const ControlDisc by_default;
        QCOMPARE(by_default.disc_type, QStringLiteral("direction"));
        // A default-built disc must equal an explicit "direction" disc, region for region.
        QCOMPARE(by_default.regions, ControlDisc(QStringLiteral("direction")).regions);

        QWidget parent;
        // The raw new is owned by parent and is destroyed with it when parent leaves scope.
        const auto *child = new ControlDisc(QStringLiteral("altitude"), &parent);
        QCOMPARE(child->parentWidget(), &parent);
    }

    // Mode names match exactly. A capital letter, an empty name and a trailing blank all throw,
    // and the message is a fixed prefix followed by the mode exactly as given.
    void unknown_mode_fails_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");

        QTest::newRow("capitalised") << "Direction" << QStringLiteral("未知的圆盘类型: Direction");
        QTest::newRow("empty") << "" << QStringLiteral("未知的圆盘类型: ");
        QTest::newRow("upper case") << "ALTITUDE" << QStringLiteral("未知的圆盘类型: ALTITUDE");
        QTest::newRow("trailing blank") << "diagonal " << QStringLiteral("未知的圆盘类型: diagonal ");
    }

    void unknown_mode_fails()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);

        // If construction does not throw, QFAIL ends the row. An exception of another type is not
        // caught here and fails the test.
        try {
            ControlDisc disc(mode);
            QFAIL("construction succeeded");
        } catch (const std::invalid_argument &error) {
            // The message is not ASCII, so what() is decoded as UTF-8 before the comparison.
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }

    // Expected centre, radius and bounding square of the pie for a given widget size.
    void geometry_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<double>("radius");
        QTest::addColumn<QRect>("pie");

        // Radius is half the shorter side minus 5. For 150 that gives 75 − 5 = 70, and the square
        // starts at 75 − 70 = 5 with side 140.
        QTest::newRow("fixed size") << QSize(150, 150) << QPointF(75, 75) << 70.0 << QRect(5, 5, 140, 140);
        // Odd sides keep the half pixel in the centre; the pie square truncates it (16.5 → 16, not 17).
        QTest::newRow("wide, odd") << QSize(103, 80) << QPointF(51.5, 40) << 35.0 << QRect(16, 5, 70, 70);
        // Mirror of the wide row, with the axes swapped.
        QTest::newRow("tall, odd") << QSize(80, 103) << QPointF(40, 51.5) << 35.0 << QRect(5, 16, 70, 70);
    }

    void geometry()
    {
        QFETCH(QSize, size);
        QFETCH(QPointF, centre);
        QFETCH(double, radius);
        QFETCH(QRect, pie);

        const ControlDisc::Geometry geometry = ControlDisc::_geometry(size);
        QCOMPARE(geometry.centre, centre);
        QCOMPARE(geometry.radius, radius);
        QCOMPARE(ControlDisc::_pie_rect(geometry), pie);
    }

    // Sectors face the four axes. Centre (75, 75) counts as "up".
    void direction_regions_data()
    {
        add_hit_columns();
        QTest::newRow("centre") << QPoint(75, 75) << "up";
        QTest::newRow("upper quarter") << QPoint(75, 20) << "up";
        QTest::newRow("lower quarter") << QPoint(75, 130) << "down";
        QTest::newRow("left quarter") << QPoint(20, 75) << "left";
        QTest::newRow("right quarter") << QPoint(130, 75) << "right";
        // (105, 45) is 30 right and 30 up, exactly on the diagonal, and goes to "up". (106, 45) is
        // 31 right and goes to "right", so diagonals belong to up and down.
        QTest::newRow("45 deg upper right") << QPoint(105, 45) << "up";
        QTest::newRow("45 deg upper left") << QPoint(45, 45) << "up";
        QTest::newRow("45 deg lower right") << QPoint(105, 105) << "down";
        QTest::newRow("45 deg lower left") << QPoint(45, 105) << "down";
        QTest::newRow("just right of 45 deg") << QPoint(106, 45) << "right";
        QTest::newRow("just left of 45 deg") << QPoint(44, 105) << "left";
        // (75, 5) is 70 from the centre, exactly on the rim, and still hits.
        QTest::newRow("rim top") << QPoint(75, 5) << "up";
        QTest::newRow("rim right") << QPoint(145, 75) << "right";
        // (117, 131) is 42 right and 56 down. √(42² + 56²) = √4900 = 70, so it lies on the rim,
        // and |56| > |42| places it in "down".
        QTest::newRow("rim 42,56") << QPoint(117, 131) << "down";
        QTest::newRow("rim 56,42") << QPoint(131, 117) << "right";
        // 71 from the centre is past the radius of 70. (125, 125) is √(50² + 50²) ≈ 70.7 away,
        // also outside.
        QTest::newRow("just past rim") << QPoint(146, 75) << "";
        QTest::newRow("diagonal past rim") << QPoint(125, 125) << "";
        QTest::newRow("corner") << QPoint(0, 0) << "";
    }

    void direction_regions() { check_hit(QStringLiteral("direction")); }

    // Each quadrant starts on an axis and runs counterclockwise. Right (0°) to up is front_right,
    // up to left is back_right, left to down is back_left, and down back to right is front_left.
    // Each axis belongs to the quadrant that starts on it, and the centre counts as angle 0, so it
    // is front_right.
    void diagonal_regions_data()
    {
        add_hit_columns();
        QTest::newRow("centre") << QPoint(75, 75) << "front_right";
        QTest::newRow("straight right") << QPoint(130, 75) << "front_right";
        QTest::newRow("straight up") << QPoint(75, 20) << "back_right";
        QTest::newRow("straight left") << QPoint(20, 75) << "back_left";
        QTest::newRow("straight down") << QPoint(75, 130) << "front_left";
        QTest::newRow("upper right") << QPoint(110, 40) << "front_right";
        QTest::newRow("upper left") << QPoint(40, 40) << "back_right";
        QTest::newRow("lower left") << QPoint(40, 110) << "back_left";
        QTest::newRow("lower right") << QPoint(110, 110) << "front_left";
        // One pixel below the right axis is an angle just under 360°, so it falls in front_left
        // rather than front_right.
        QTest::newRow("just below right axis") << QPoint(144, 76) << "front_left";
        QTest::newRow("just right of up axis") << QPoint(76, 20) << "front_right";
        QTest::newRow("rim right") << QPoint(145, 75) << "front_right";
        QTest::newRow("rim bottom") << QPoint(75, 145) << "front_left";
        // (33, 19) is 42 left and 56 up, distance 70. That is about 127°, inside back_right.
        QTest::newRow("rim -42,-56") << QPoint(33, 19) << "back_right";
        QTest::newRow("diagonal past rim") << QPoint(126, 126) << "";
        QTest::newRow("corner") << QPoint(149, 0) << "";
    }

    void diagonal_regions() { check_hit(QStringLiteral("diagonal")); }

    // The upper half is "up". The horizontal diameter through y = 75 and everything below it are
    // "down", so moving one pixel up to y = 74 flips the key.
    void altitude_regions_data()
    {
        add_hit_columns();
        QTest::newRow("centre") << QPoint(75, 75) << "down";
        QTest::newRow("diameter left") << QPoint(10, 75) << "down";
        QTest::newRow("diameter right") << QPoint(140, 75) << "down";
        QTest::newRow("one above diameter") << QPoint(10, 74) << "up";
        QTest::newRow("upper half") << QPoint(75, 20) << "up";
        QTest::newRow("lower half") << QPoint(75, 130) << "down";
        QTest::newRow("rim top") << QPoint(75, 5) << "up";
        QTest::newRow("rim bottom") << QPoint(75, 145) << "down";
        QTest::newRow("rim -42,-56") << QPoint(33, 19) << "up";
        // (75, 4) is 71 above the centre, just outside the radius of 70.
        QTest::newRow("just past rim") << QPoint(75, 4) << "";
        QTest::newRow("corner") << QPoint(0, 149) << "";
    }

    void altitude_regions() { check_hit(QStringLiteral("altitude")); }

    // The angle sets where the arrow sits around the centre, and the key sets the way it points.
    // With the up key at 90°, the tip is at (75, 35), 40 above the centre. The base is 18.235
    // further back at y = 53.235, with its corners 3.6 either side.
    void arrow_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QPointF>("tip");
        QTest::addColumn<QPointF>("base1");
        QTest::addColumn<QPointF>("base2");

        QTest::newRow("up") << 90.0 << "up" << QPointF(75, 35) << QPointF(71.4, 53.235)
                            << QPointF(78.6, 53.235);
        QTest::newRow("right") << 360.0 << "right" << QPointF(115, 75) << QPointF(96.765, 71.4)
                               << QPointF(96.765, 78.6);
        QTest::newRow("down") << 270.0 << "down" << QPointF(75, 115) << QPointF(78.6, 96.765)
                              << QPointF(71.4, 96.765);
        QTest::newRow("back_left") << 225.0 << "back_left" << QPointF(46.716, 103.284)
                                   << QPointF(62.156, 92.935) << QPointF(57.065, 87.844);
        QTest::newRow("front_right") << 45.0 << "front_right" << QPointF(103.284, 46.716)
                                     << QPointF(87.844, 57.065) << QPointF(92.935, 62.156);
        // The key, not the placement, sets where the arrow points.
        QTest::newRow("up key placed low")
            << 270.0 << "up" << QPointF(75, 91) << QPointF(71.4, 109.235) << QPointF(78.6, 109.235);
        // An empty key has no direction of its own, so the arrow points outward along its angle.
        // At 180° the tip lands at (35, 75).
        QTest::newRow("unknown key points outward")
            << 180.0 << "" << QPointF(35, 75) << QPointF(53.235, 78.6) << QPointF(53.235, 71.4);
    }

    void arrow()
    {
        QFETCH(double, angle);
        QFETCH(QString, key);
        QFETCH(QPointF, tip);
        QFETCH(QPointF, base1);
        QFETCH(QPointF, base2);

        // Centre and radius are those of the 150 by 150 geometry.
        const QPolygonF arrow = ControlDisc::_arrow_polygon(QPointF(75, 75), 70, angle, key);
        // Points come back in the order tip, then the two base corners, and each position is
        // checked separately.
        QCOMPARE(arrow.size(), 3);
        const QPointF expected[] = { tip, base1, base2 };
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(near(arrow.at(i), expected[i]),
                qPrintable(QStringLiteral("point %1: %2, expected %3")
                               .arg(i)
                               .arg(describe(arrow.at(i)), describe(expected[i]))));
        }
    }

    void press_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QStringList>("codes");

        const Qt::MouseButton left = Qt::LeftButton;
        QTest::newRow("direction up") << "direction" << QPoint(75, 20) << left << QStringList { "A" };
        QTest::newRow("direction down") << "direction" << QPoint(75, 130) << left << QStringList { "E" };
        QTest::newRow("direction left") << "direction" << QPoint(20, 75) << left << QStringList { "G" };
        QTest::newRow("direction right") << "direction" << QPoint(130, 75) << left << QStringList { "C" };
        QTest::newRow("direction centre") << "direction" << QPoint(75, 75) << left << QStringList { "A" };
        QTest::newRow("direction rim") << "direction" << QPoint(117, 131) << left << QStringList { "E" };
        // A left click outside the circle emits nothing.
        QTest::newRow("direction past rim") << "direction" << QPoint(125, 125) << left << QStringList {};
        // Not (0, 0): QTest presses a null point at the widget's centre.
        QTest::newRow("direction corner") << "direction" << QPoint(1, 1) << left << QStringList {};
        // Only the left button emits. Right and middle presses on a region give no code.
        QTest::newRow("direction right button")
            << "direction" << QPoint(75, 20) << Qt::RightButton << QStringList {};
        QTest::newRow("direction middle button")
            << "direction" << QPoint(75, 20) << Qt::MiddleButton << QStringList {};
        QTest::newRow("diagonal upper right") << "diagonal" << QPoint(110, 40) << left << QStringList { "B" };
        QTest::newRow("diagonal upper left") << "diagonal" << QPoint(40, 40) << left << QStringList { "D" };
        QTest::newRow("diagonal lower left") << "diagonal" << QPoint(40, 110) << left << QStringList { "F" };
        QTest::newRow("diagonal lower right")
            << "diagonal" << QPoint(110, 110) << left << QStringList { "H" };
        QTest::newRow("diagonal centre") << "diagonal" << QPoint(75, 75) << left << QStringList { "B" };
        QTest::newRow("diagonal right button")
            << "diagonal" << QPoint(110, 40) << Qt::RightButton << QStringList {};
        QTest::newRow("altitude upper") << "altitude" << QPoint(75, 20) << left << QStringList { "up" };
        QTest::newRow("altitude lower") << "altitude" << QPoint(75, 130) << left << QStringList { "down" };
        QTest::newRow("altitude centre") << "altitude" << QPoint(75, 75) << left << QStringList { "down" };
        QTest::newRow("altitude rim top") << "altitude" << QPoint(75, 5) << left << QStringList { "up" };
        QTest::newRow("altitude past rim") << "altitude" << QPoint(75, 4) << left << QStringList {};
        QTest::newRow("altitude middle button")
            << "altitude" << QPoint(75, 130) << Qt::MiddleButton << QStringList {};
    }

    // Each press comes to a fresh disc that has seen no move, so nothing is highlighted beforehand.
    void press()
    {
        QFETCH(QString, mode);
        QFETCH(QPoint, pos);
        QFETCH(Qt::MouseButton, button);
        QFETCH(QStringList, codes);

        // A new disc for each row, so codes from earlier rows cannot leak into the spy.
        ControlDisc disc(mode);
        QSignalSpy spy(&disc, &ControlDisc::region_clicked);
        QTest::mousePress(&disc, button, Qt::NoModifier, pos);
        QCOMPARE(emitted_codes(spy), codes);
        // A press does not set the highlight. Only moves do.
        QVERIFY(disc.hovered_region.isEmpty());
        // Release emits nothing more. The code is sent once, on the press.
        QTest::mouseRelease(&disc, button, Qt::NoModifier, pos);
        QCOMPARE(emitted_codes(spy), codes);
    }

    // The press is hit-tested at its own point. The highlight is still "left" from the earlier
    // move, yet the press at (130, 75) gives "right"'s code C and leaves the highlight untouched.
    void press_uses_pressed_point_not_highlight()
    {
        ControlDisc disc;
        move_to(disc, QPoint(20, 75));
        QCOMPARE(disc.hovered_region, QStringLiteral("left"));
        QSignalSpy spy(&disc, &ControlDisc::region_clicked);
        QTest::mousePress(&disc, Qt::LeftButton, Qt::NoModifier, QPoint(130, 75));
        QCOMPARE(emitted_codes(spy), QStringList { "C" });
        QCOMPARE(disc.hovered_region, QStringLiteral("left"));
    }

    void hover_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QPoint>("first");
        QTest::addColumn<QString>("first_key");
        QTest::addColumn<QPoint>("second");
        QTest::addColumn<QString>("second_key");

        QTest::newRow("direction") << "direction" << QPoint(75, 20) << "up" << QPoint(20, 75) << "left";
        QTest::newRow("diagonal") << "diagonal" << QPoint(110, 40) << "front_right" << QPoint(40, 40)
                                  << "back_right";
        QTest::newRow("altitude") << "altitude" << QPoint(75, 20) << "up" << QPoint(75, 130) << "down";
    }

    // Moves between two regions, out of the circle to (1, 1), back in, and then a Leave. Each step
    // must set or clear hovered_region, and none of them may emit a click.
    void hover()
    {
        QFETCH(QString, mode);
        QFETCH(QPoint, first);
        QFETCH(QString, first_key);
        QFETCH(QPoint, second);
        QFETCH(QString, second_key);

        ControlDisc disc(mode);
        QSignalSpy spy(&disc, &ControlDisc::region_clicked);

        move_to(disc, first);
        QCOMPARE(disc.hovered_region, first_key);
        move_to(disc, second);
        QCOMPARE(disc.hovered_region, second_key);
        move_to(disc, QPoint(1, 1));
        QVERIFY(disc.hovered_region.isEmpty());
        move_to(disc, first);
        QCOMPARE(disc.hovered_region, first_key);
        leave(disc);
        QVERIFY(disc.hovered_region.isEmpty());

        QCOMPARE(spy.count(), 0);
    }

    // The disc is shown so that update() produces real Paint events. Only a change of
    // hovered_region should repaint. Moving within "up", or from (1, 1) to (2, 2) where both are
    // outside, must give zero paints.
    void repaints_only_when_highlight_changes()
    {
        ControlDisc disc;
        disc.show();
        // Waits for the window to be exposed so its first paints are done before counting starts.
        QVERIFY(QTest::qWaitForWindowExposed(&disc));
        PaintCounter counter;
        disc.installEventFilter(&counter);

        // Each step: the move, then the queued update is delivered; expected paints for that step.
        const struct
        {
            QPoint pos;
            int paints;
        } steps[] = {
            { QPoint(75, 20), 1 }, // onto "up"
            { QPoint(75, 30), 0 }, // within "up"
            { QPoint(80, 25), 0 }, // within "up"
            { QPoint(20, 75), 1 }, // across to "left"
            { QPoint(1, 1), 1 }, // out of the circle
            { QPoint(2, 2), 0 }, // still outside
        };
        for (const auto &step : steps) {
            // Flushes paints left over from showing or from the previous step before the counter
            // is zeroed.
            QCoreApplication::processEvents();
            counter.paints = 0;
            move_to(disc, step.pos);
            // Lets the update queued by the move be delivered, so it is counted in this step.
            QCoreApplication::processEvents();
            QCOMPARE(counter.paints, step.paints);
        }
    }

    void rendering_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QPoint>("hover"); // (-1, -1): no pointer over the disc
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QColor>("colour");
        // Levels per channel a pixel may differ by: antialiasing blends one that an edge barely misses.
        QTest::addColumn<int>("tolerance");

        // A sentinel meaning the disc gets no move before rendering.
        const QPoint none(-1, -1);
        const QColor fill("#FFFFFF");
        const QColor outline("#E0E0E0");
        const QColor hovered_fill("#42A5F5");
        const QColor hovered_outline("#2196F3");
        const QColor arrow("#1976D2");
        // Points on the direction disc: inside "up" and "left", and on the edge "left" shares with "up".
        const QPoint up(75, 20);
        const QPoint left(20, 75);
        // (46, 46) is 29 left and 29 up of the centre, on the 45° line where "up" and "left" share
        // an edge.
        const QPoint up_left_edge(46, 46);

        QTest::newRow("normal fill") << "direction" << none << left << fill << 0;
        QTest::newRow("hovered fill") << "direction" << left << left << hovered_fill << 0;
        QTest::newRow("other region stays normal") << "direction" << left << QPoint(130, 75) << fill << 0;
        // (75, 47) lies inside the up arrow, between its tip at y = 35 and its base at y = 53.235.
        QTest::newRow("arrow") << "direction" << none << QPoint(75, 47) << arrow << 0;
        QTest::newRow("arrow outline beyond base") << "direction" << none << QPoint(75, 53) << arrow << 0;
        QTest::newRow("arrow over hovered fill") << "direction" << up << QPoint(75, 47) << arrow << 0;
        QTest::newRow("normal outline") << "direction" << none << QPoint(75, 5) << outline << 0;
        QTest::newRow("hovered outline") << "direction" << up << QPoint(75, 5) << hovered_outline << 0;
        // The region drawn later paints over the shared edge. With "up" hovered, the edge still
        // shows "left"'s normal outline. When "left" is hovered, the edge shows the hovered
        // outline.
        QTest::newRow("later region covers shared edge") << "direction" << up << up_left_edge << outline << 0;
        QTest::newRow("hovered later region on shared edge")
            << "direction" << left << up_left_edge << hovered_outline << 0;
        // The rim is at y = 5. A pen 6 wide centred there reaches 3 pixels out, to y = 2, 73 from
        // the centre. The tolerance allows for antialiasing at that edge.
        QTest::newRow("6 px outline reaches 73") << "direction" << none << QPoint(75, 2) << outline << 8;
        QTest::newRow("corner untouched") << "direction" << up << QPoint(2, 2) << background << 0;
        QTest::newRow("diagonal hovered fill")
            << "diagonal" << QPoint(110, 110) << QPoint(110, 110) << hovered_fill << 0;
        QTest::newRow("diagonal normal fill")
            << "diagonal" << QPoint(110, 110) << QPoint(110, 40) << fill << 0;
        QTest::newRow("diagonal arrow") << "diagonal" << none << QPoint(94, 55) << arrow << 0;
        QTest::newRow("altitude hovered fill")
            << "altitude" << QPoint(75, 130) << QPoint(75, 130) << hovered_fill << 0;
        QTest::newRow("altitude normal fill") << "altitude" << QPoint(75, 130) << up << fill << 0;
        // A 4-wide pen reaches only 2 pixels past the rim, to 72. The pixel at 73 keeps the
        // background within 8 levels.
        QTest::newRow("altitude 4 px outline stops at 72")
            << "altitude" << none << QPoint(75, 2) << background << 8;
        // (20, 74) is one pixel above the diameter, in "up". The lower region's outline along the
        // diameter is drawn over it.
        QTest::newRow("altitude lower covers diameter") << "altitude" << up << QPoint(20, 74) << outline << 0;
        QTest::newRow("altitude hovered lower on diameter")
            << "altitude" << QPoint(75, 130) << QPoint(20, 74) << hovered_outline << 0;
        QTest::newRow("altitude corner untouched")
            << "altitude" << none << QPoint(147, 147) << background << 0;
    }

    void rendering()
    {
        QFETCH(QString, mode);
        QFETCH(QPoint, hover);
        QFETCH(QPoint, pixel);
        QFETCH(QColor, colour);
        QFETCH(int, tolerance);

        ControlDisc disc(mode);
        // Confirms the hover point really lands in a region, so the row actually tests a
        // highlight.
        if (hover != QPoint(-1, -1)) {
            move_to(disc, hover);
            QVERIFY(!disc.hovered_region.isEmpty());
        }
        // The image has the same size as the disc, so pixel coordinates match the hit tables.
        QImage image(disc_size, QImage::Format_RGB32);
        image.fill(background);
        // Without the window background flag only what the disc itself paints reaches the image.
        disc.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

        const QColor actual = image.pixelColor(pixel);
        QVERIFY2(similar(actual, colour, tolerance),
            qPrintable(QStringLiteral("pixel %1,%2 is %3, expected %4")
                           .arg(pixel.x())
                           .arg(pixel.y())
                           .arg(actual.name(), colour.name())));
    }
};

QTEST_MAIN(TestControlDisc)
#include "test_control_disc.moc"
