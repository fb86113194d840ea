// The round, clickable flight control of the home page: it highlights the region under the pointer and
// emits the region's code on a left press. It knows nothing of the link; the page turns codes into commands.
#pragma once

#include <QMap>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <initializer_list>

class QPainter;

class ControlDisc : public QWidget
{
    Q_OBJECT

public:
    // Modes: "direction", "diagonal", "altitude". Any other text throws std::invalid_argument.
    explicit ControlDisc(const QString &mode = QStringLiteral("direction"), QWidget *parent = nullptr);

    // Centre and radius of the disc in a widget of the given size.
    struct Geometry
    {
        QPointF centre;
        double radius;
    };
    static Geometry _geometry(const QSize &size);
    // The square every region's pie is drawn in: the integer parts of the circle's bounding box.
    static QRect _pie_rect(const Geometry &geometry);

    // Region key of a point inside the disc, given its offset (dx, dy) from the centre, y pointing down.
    static QString _get_direction_region(double dx, double dy);
    static QString _get_diagonal_region(double dx, double dy);
    static QString _get_altitude_region(double dx, double dy);
    // Region key under a widget pixel for the mode; empty outside the circle (its rim counts as inside).
    static QString _region_at(const QString &mode, const QPoint &pos, const QSize &size);

    // Tip and the two base points of a region's arrow placed at angle_deg (0° at three o'clock,
    // counter-clockwise) from the centre.
    static QPolygonF _arrow_polygon(
        const QPointF &centre, double radius, double angle_deg, const QString &key);

    const QString disc_type;
    // Region key → code emitted by region_clicked.
    const QMap<QString, QString> regions;
    // Key of the region under the pointer; empty when there is none.
    QString hovered_region;
    // Key of the region a key or a controller is driving; drawn as if hovered. Empty when none.
    QString driven_region;

    // Lights the region whose code is given (empty or unknown code: none).
    void set_driven_code(const QString &code);

signals:
    void region_clicked(const QString &code);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    struct RegionLayout
    {
        const char *key;
        int start_deg;
        int span_deg;
    };

    static QMap<QString, QString> _regions_for(const QString &mode);

    void _draw_direction_regions(QPainter &painter, const Geometry &geometry);
    void _draw_diagonal_regions(QPainter &painter, const Geometry &geometry);
    void _draw_altitude_regions(QPainter &painter, const Geometry &geometry);
    void _draw_regions(QPainter &painter, const Geometry &geometry,
        std::initializer_list<RegionLayout> layout, int outline_width);
    void _draw_arrow(
        QPainter &painter, const QPointF &centre, double radius, double angle_deg, const QString &key);
    void _set_hovered_region(const QString &key);
};
