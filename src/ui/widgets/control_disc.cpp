/*
 * Draws a round control split into pie regions, tracks which region lies under the pointer and
 * emits that region's code on a left press. The mode chosen at construction fixes both the
 * region-to-code map and the pie layout. Hit-testing through _region_at and drawing through
 * _geometry and _pie_rect use the same centre and radius, so the wedge that lights up is the one a
 * click reports. Hover and an externally driven region are kept apart and both light a wedge; each
 * changes the picture only through update().
 */
#include "ui/widgets/control_disc.h"

#include "core/link/commands.h"

#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const QColor normal_fill(QStringLiteral("#FFFFFF"));
const QColor normal_outline(QStringLiteral("#E0E0E0"));
const QColor hovered_fill(QStringLiteral("#42A5F5"));
const QColor hovered_outline(QStringLiteral("#2196F3"));
const QColor arrow_colour(QStringLiteral("#1976D2"));

// The widget is fixed at 150 pixels square, so the disc's radius is 75 - 5 = 70 and each arrow
// sits 0.4 * 70 = 28 pixels from the centre.
constexpr int disc_size = 150;
constexpr double rim_margin = 5.0;
constexpr double arrow_distance_factor = 0.4;
constexpr double arrow_size = 12.0;
constexpr double arrow_base_factor = 0.6;
constexpr double arrow_base_angle = 150.0;

// Where each region's arrow points; a key not listed points away from the centre.
double pointing_angle(const QString &key, double placement_deg)
{
    // The altitude regions reuse the "up" and "down" keys, so their arrows point straight up and
    // down like the direction mode's.
    static const QMap<QString, double> angles {
        { QStringLiteral("up"), 90.0 },
        { QStringLiteral("down"), 270.0 },
        { QStringLiteral("left"), 180.0 },
        { QStringLiteral("right"), 0.0 },
        { QStringLiteral("front_right"), 45.0 },
        { QStringLiteral("back_right"), 135.0 },
        { QStringLiteral("back_left"), 225.0 },
        { QStringLiteral("front_left"), 315.0 },
    };
    return angles.value(key, placement_deg);
}

// A point at a distance along an angle in degrees, with the screen's y axis pointing down.
QPointF polar(const QPointF &origin, double distance, double angle_deg)
{
    const double angle = qDegreesToRadians(angle_deg);
    // The sine is subtracted because screen y grows downward: 90° from (75, 75) at distance 28
    // lands at (75, 47), above the origin.
    return { origin.x() + distance * std::cos(angle), origin.y() - distance * std::sin(angle) };
}

} // namespace

ControlDisc::ControlDisc(const QString &mode, QWidget *parent)
    : QWidget(parent)
    , disc_type(mode)
    , regions(_regions_for(mode))
{
    setFixedSize(disc_size, disc_size);
    setMouseTracking(true);
}

QMap<QString, QString> ControlDisc::_regions_for(const QString &mode)
{
    // The letters are the command table's: a region sends the move it names.
    if (mode == QLatin1String("direction")) {
        return { { QStringLiteral("up"), direction_letter(Command::forward) },
            { QStringLiteral("down"), direction_letter(Command::back) },
            { QStringLiteral("left"), direction_letter(Command::left) },
            { QStringLiteral("right"), direction_letter(Command::right) } };
    }
    if (mode == QLatin1String("diagonal")) {
        return { { QStringLiteral("front_right"), direction_letter(Command::front_right) },
            { QStringLiteral("back_right"), direction_letter(Command::back_right) },
            { QStringLiteral("back_left"), direction_letter(Command::back_left) },
            { QStringLiteral("front_left"), direction_letter(Command::front_left) } };
    }
    if (mode == QLatin1String("altitude")) {
        // Altitude regions emit the literal words "up" and "down" rather than codes from
        // direction_letter.
        return { { QStringLiteral("up"), QStringLiteral("up") },
            { QStringLiteral("down"), QStringLiteral("down") } };
    }
    // Because `regions` is a const member initialised from this function, an unknown mode aborts
    // construction of the widget.
    throw std::invalid_argument((QStringLiteral("未知的圆盘类型: ") + mode).toStdString());
}

ControlDisc::Geometry ControlDisc::_geometry(const QSize &size)
{
    const double width = size.width();
    const double height = size.height();
    // Example: 150 by 150 gives centre (75, 75) and radius 70; in a non-square widget the smaller
    // side sets the radius.
    return { QPointF(width / 2.0, height / 2.0), std::min(width, height) / 2.0 - rim_margin };
}

QRect ControlDisc::_pie_rect(const Geometry &geometry)
{
    const double r = geometry.radius;
    // For that geometry the square is at (5, 5) with side 140; the casts truncate, so a fractional
    // centre or radius shifts the pie by less than a pixel.
    return QRect(static_cast<int>(geometry.centre.x() - r), static_cast<int>(geometry.centre.y() - r),
        static_cast<int>(2.0 * r), static_cast<int>(2.0 * r));
}

QString ControlDisc::_get_direction_region(double dx, double dy)
{
    // The vertical regions win the ties on the 45° lines and at the centre.
    if (std::abs(dx) > std::abs(dy)) {
        // Example: offset (3, -3) is a tie and falls through to "up"; (4, -3) gives "right".
        return dx > 0 ? QStringLiteral("right") : QStringLiteral("left");
    }
    return dy > 0 ? QStringLiteral("down") : QStringLiteral("up");
}

QString ControlDisc::_get_diagonal_region(double dx, double dy)
{
    // Negating dy turns screen offsets into counter-clockwise degrees from three o'clock, the same
    // convention as QPainter's pie angles, so the upper-right quadrant is front_right and the
    // upper-left is back_right. Example: (-10, -10) gives 135° and back_right. An angle exactly on
    // 90, 180 or 270 belongs to the region that starts there.
    double angle = qRadiansToDegrees(std::atan2(-dy, dx));
    if (angle < 0) {
        angle += 360.0;
    }
    if (angle < 90.0) {
        return QStringLiteral("front_right");
    }
    if (angle < 180.0) {
        return QStringLiteral("back_right");
    }
    if (angle < 270.0) {
        return QStringLiteral("back_left");
    }
    return QStringLiteral("front_left");
}

QString ControlDisc::_get_altitude_region(double, double dy)
{
    // Points on the horizontal centre line, where dy is 0, count as down.
    return dy < 0 ? QStringLiteral("up") : QStringLiteral("down");
}

QString ControlDisc::_region_at(const QString &mode, const QPoint &pos, const QSize &size)
{
    const Geometry geometry = _geometry(size);
    const double dx = pos.x() - geometry.centre.x();
    const double dy = pos.y() - geometry.centre.y();
    // The test is strict, so a point exactly on the rim counts as inside.
    if (std::sqrt(dx * dx + dy * dy) > geometry.radius) {
        return {};
    }
    if (mode == QLatin1String("direction")) {
        return _get_direction_region(dx, dy);
    }
    if (mode == QLatin1String("diagonal")) {
        return _get_diagonal_region(dx, dy);
    }
    if (mode == QLatin1String("altitude")) {
        return _get_altitude_region(dx, dy);
    }
    // An unrecognised mode yields no region here instead of throwing.
    return {};
}

QPolygonF ControlDisc::_arrow_polygon(
    const QPointF &centre, double radius, double angle_deg, const QString &key)
{
    // The anchor lies 0.4 radius out along the region's placement angle and the tip points along
    // the pointing angle. For "up", placed at 90°, the tip is 12 pixels above the anchor and the
    // two base points are 7.2 pixels out at 240° and -60°.
    const QPointF anchor = polar(centre, arrow_distance_factor * radius, angle_deg);
    const double phi = pointing_angle(key, angle_deg);
    const double base = arrow_base_factor * arrow_size;
    return QPolygonF({ polar(anchor, arrow_size, phi), polar(anchor, base, phi + arrow_base_angle),
        polar(anchor, base, phi - arrow_base_angle) });
}

void ControlDisc::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry geometry = _geometry(size());
    if (disc_type == QLatin1String("direction")) {
        _draw_direction_regions(painter, geometry);
    } else if (disc_type == QLatin1String("diagonal")) {
        _draw_diagonal_regions(painter, geometry);
    } else {
        _draw_altitude_regions(painter, geometry);
    }
}

// The order matters: with the wide outline, a region drawn later paints over the edge it shares with an
// earlier one.
void ControlDisc::_draw_direction_regions(QPainter &painter, const Geometry &geometry)
{
    // Direction wedges are centred on the axes, each starting 45° before its axis: "up" covers 45°
    // to 135°.
    _draw_regions(painter, geometry,
        { { "up", 45, 90 }, { "left", 135, 90 }, { "down", 225, 90 }, { "right", 315, 90 } }, 6);
}

void ControlDisc::_draw_diagonal_regions(QPainter &painter, const Geometry &geometry)
{
    _draw_regions(painter, geometry,
        { { "front_right", 0, 90 }, { "back_right", 90, 90 }, { "back_left", 180, 90 },
            { "front_left", 270, 90 } },
        6);
}

void ControlDisc::_draw_altitude_regions(QPainter &painter, const Geometry &geometry)
{
    _draw_regions(painter, geometry, { { "up", 0, 180 }, { "down", 180, 180 } }, 4);
}

void ControlDisc::_draw_regions(QPainter &painter, const Geometry &geometry,
    std::initializer_list<RegionLayout> layout, int outline_width)
{
    const QRect pie = _pie_rect(geometry);
    for (const RegionLayout &region : layout) {
        const QString key = QString::fromLatin1(region.key);
        // A wedge lights up when the pointer is over it or when it is driven, so both sources of
        // highlight can show at once.
        const bool hovered = key == hovered_region || key == driven_region;
        painter.setPen(QPen(hovered ? hovered_outline : normal_outline, outline_width));
        painter.setBrush(hovered ? hovered_fill : normal_fill);
        // drawPie takes angles in sixteenths of a degree, hence the factor 16.
        painter.drawPie(pie, region.start_deg * 16, region.span_deg * 16);
        // The arrow goes at the wedge's mid-angle, for example 45 + 90 / 2 = 90 for "up".
        _draw_arrow(painter, geometry.centre, geometry.radius, region.start_deg + region.span_deg / 2.0, key);
    }
}

void ControlDisc::_draw_arrow(
    QPainter &painter, const QPointF &centre, double radius, double angle_deg, const QString &key)
{
    painter.setPen(QPen(arrow_colour, 2));
    painter.setBrush(arrow_colour);
    painter.drawPolygon(_arrow_polygon(centre, radius, angle_deg, key));
}

void ControlDisc::mouseMoveEvent(QMouseEvent *event)
{
    _set_hovered_region(_region_at(disc_type, event->pos(), size()));
}

void ControlDisc::leaveEvent(QEvent *)
{
    _set_hovered_region(QString());
}

void ControlDisc::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Outside the disc _region_at returns an empty key, which matches no entry, so the press emits
    // nothing.
    const auto region = regions.constFind(_region_at(disc_type, event->pos(), size()));
    if (region != regions.cend()) {
        emit region_clicked(region.value());
    }
}

// Repaints only when the highlight actually changes, so moves within one region cost nothing.
void ControlDisc::_set_hovered_region(const QString &key)
{
    if (key == hovered_region) {
        return;
    }
    hovered_region = key;
    update();
}

void ControlDisc::set_driven_code(const QString &code)
{
    // QMap::key is a reverse lookup that returns an empty key for a code no region uses, so an
    // unknown code clears the driven highlight just as an empty one does.
    const QString key = code.isEmpty() ? QString() : regions.key(code);
    // An unchanged driven region skips the repaint.
    if (key == driven_region)
        return;
    driven_region = key;
    update();
}
