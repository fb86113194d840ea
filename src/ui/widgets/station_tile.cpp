/*
 * Paints one station as a tile from a StationSummary. set_summary rebuilds the text lines with
 * _make_lines and repaints only when the lines, the warning colour, the staleness or the battery
 * value differ; paintEvent draws a rounded frame in the warning colour and the cached lines, the
 * name larger and bold. A click or Enter emits activated with the station's name, and the arrows
 * emit move_requested for the room to resolve. A language change rebuilds the lines once a summary
 * has arrived.
 */
#include "ui/widgets/station_tile.h"

#include "ui/style.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Index of the battery line in _make_lines' list (name, state, pilot, battery): the two must stay
// in the same order.
constexpr int battery_line = 3;

QString degrees(double value)
{
    // Rounded to whole degrees: 12.6 gives "13°".
    return QString::number(qRound(value)) + QStringLiteral("°");
}

} // namespace

StationTile::StationTile(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(tile_width, tile_height);
    // The keyboard reaches it with Tab; a click opens the station without taking the arrows from flying.
    setFocusPolicy(Qt::TabFocus);
    // Kept by the flight keys as a list's arrows are (KeyboardFlight).
    setProperty("moves_with_arrows", true);
    setCursor(Qt::PointingHandCursor);
}

QString StationTile::state_text(const QString &state)
{
    // An empty state reads as unknown; states not listed fall through as they came.
    if (state.isEmpty())
        return tr("未知");
    if (state == QLatin1String("connected"))
        return tr("已连接");
    if (state == QLatin1String("opening"))
        return tr("连接中");
    if (state == QLatin1String("reconnecting"))
        return tr("重连中");
    if (state == QLatin1String("idle"))
        return tr("未连接");
    if (state == QLatin1String("offline"))
        return tr("离线");
    return state;
}

QStringList StationTile::_make_lines() const
{
    const StationSummary &s = _summary;
    const QString none = QStringLiteral("—");
    QString pilot = none;
    // An absent pilot shows a dash; "local" is translated, any other name shown as it is.
    if (s.pilot)
        pilot = *s.pilot == QLatin1String("local") ? tr("本地") : *s.pilot;
    // A negative age means no frame yet; 1234 ms gives "1.2 秒".
    const QString age
        = s.last_frame_age_ms < 0 ? none : tr("%1 秒").arg(double(s.last_frame_age_ms) / 1000.0, 0, 'f', 1);
    return {
        s.name,
        tr("状态: %1").arg(state_text(s.state)),
        tr("机长: %1").arg(pilot),
        tr("电量: %1").arg(s.battery_percent ? QString::number(*s.battery_percent) + QLatin1Char('%') : none),
        tr("姿态: 俯仰 %1 横滚 %2 偏航 %3")
            .arg(degrees(s.attitude.pitch), degrees(s.attitude.roll), degrees(s.attitude.yaw)),
        tr("帧率: %1 帧/秒").arg(qRound(s.frames_per_second)),
        tr("距上一帧: %1").arg(age),
    };
}

QString StationTile::warning_color() const
{
    // Order is priority: offline beats stale, stale beats low battery, so a stale station with a
    // low battery is ringed orange, not red.
    if (_summary.trouble & trouble_offline)
        return style::color::red;
    if (_summary.trouble & trouble_stale)
        return style::color::orange;
    if (_summary.trouble & trouble_low_battery)
        return style::color::red;
    return QString();
}

void StationTile::set_summary(const StationSummary &summary)
{
    // Taken before _summary is overwritten, since warning_color reads _summary. Staleness is
    // compared too because it changes the battery line's colour without changing its text.
    const QString look = warning_color();
    const bool stale = _summary.stale;
    const std::optional<qint64> battery = _summary.battery_percent;
    _summary = summary;
    QStringList lines = _make_lines();
    // _has_summary makes the first call always store and repaint, even for a summary equal to the
    // default.
    if (_has_summary && lines == _lines && look == warning_color() && stale == summary.stale
        && battery == summary.battery_percent)
        return;
    _has_summary = true;
    _lines = std::move(lines);
    // The lines joined give screen readers the whole tile.
    setAccessibleName(_lines.join(QLatin1Char('\n')));
    update();
}

void StationTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString warning = warning_color();
    const QColor border(warning.isEmpty() ? style::color::border : warning);
    QColor fill(style::color::white);
    // A warning thickens the border to 3 px and tints the fill with the same colour at alpha 28 of
    // 255.
    if (!warning.isEmpty()) {
        fill = border;
        fill.setAlpha(28);
    }
    painter.setPen(QPen(border, warning.isEmpty() ? 1 : 3));
    painter.setBrush(fill);
    // Inset by 2 px so the 3 px pen is not clipped at the tile's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);

    QFont font = painter.font();
    font.setPixelSize(17);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(style::color::text));
    // A 26 px name row, then 20 px rows: 12 + 26 + 6 × 20 = 158 fits the 178 px tile; text is 250
    // − 28 = 222 px wide.
    int y = 12;
    const int left = 14;
    const int width = tile_width - 2 * left;
    for (int i = 0; i < _lines.size(); ++i) {
        const int height = i == 0 ? 26 : 20;
        QColor colour(i == 0 ? style::color::text : style::color::muted);
        // The battery text takes its band's colour, or the disabled colour while the data is
        // stale.
        if (i == battery_line && _summary.battery_percent) {
            colour = _summary.stale ? QColor(style::color::disabled)
                                    : QColor(style::battery_band_color(*_summary.battery_percent));
        }
        painter.setPen(colour);
        painter.drawText(QRect(left, y, width, height), Qt::AlignLeft | Qt::AlignVCenter,
            painter.fontMetrics().elidedText(_lines[i], Qt::ElideRight, width));
        if (i == 0) {
            font.setPixelSize(13);
            font.setBold(false);
            painter.setFont(font);
        }
        y += height;
    }
}

void StationTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a release inside the tile counts, so pressing and dragging out cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit activated(_summary.name);
    QWidget::mouseReleaseEvent(event);
}

void StationTile::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter and the arrows are consumed here and never reach the parent.
        emit activated(_summary.name);
        return;
    case Qt::Key_Left:
        emit move_requested(-1, 0);
        return;
    case Qt::Key_Right:
        emit move_requested(1, 0);
        return;
    case Qt::Key_Up:
        emit move_requested(0, -1);
        return;
    case Qt::Key_Down:
        emit move_requested(0, 1);
        return;
    default:
        // Any other key goes to the base class, which passes it on to the parent.
        QWidget::keyPressEvent(event);
    }
}

void StationTile::changeEvent(QEvent *event)
{
    // Before the first summary there are no lines to retranslate.
    if (event->type() == QEvent::LanguageChange && _has_summary) {
        _lines = _make_lines();
        setAccessibleName(_lines.join(QLatin1Char('\n')));
        update();
    }
    QWidget::changeEvent(event);
}
