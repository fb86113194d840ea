#include "ui/panels/data_log_panel.h"

#include <QCheckBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int data_log_limit = 500;
constexpr int data_log_trim_lines = 100;
constexpr int log_repaint_interval_ms = 100;

// The data log's scroll bar moves with every batch of lines. Taken as transparent (a style marks it so when
// it polishes it), it has the view's frame behind it repainted each time, though a scroll bar that is not
// a transient overlay paints its groove over all of it.
class OpaqueScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QScrollBar::event(event);
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
            setAttribute(
                Qt::WA_OpaquePaintEvent, !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this));
        return handled;
    }
};

// The data log's view. A style sheet (the frame, the font) leaves a text view's inner area transparent: every
// new line would then repaint the frame and the group box behind it, and a scroll could not move the lines
// already drawn. This one fills its own background (the style sheet's, through the palette).
class DataLogView : public QPlainTextEdit
{
public:
    explicit DataLogView(QWidget *parent)
        : QPlainTextEdit(parent)
    {
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        setVerticalScrollBar(new OpaqueScrollBar(Qt::Vertical, this));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter(viewport()).fillRect(event->rect(), viewport()->palette().base());
        QPlainTextEdit::paintEvent(event);
    }
};

} // namespace

DataLogPanel::DataLogPanel(QWidget *parent)
    : QGroupBox(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    _checkbox = new QCheckBox(this);
    _checkbox->setChecked(true);
    layout->addWidget(_checkbox);
    // Plain text: a new line is laid out and painted alone, and the view scrolls what it already shows (a
    // rich-text view lays out and repaints the whole visible log for every batch).
    _text = new DataLogView(this);
    _text->setReadOnly(true);
    // Only the program writes here: undo history would keep every line and every trim for ever.
    _text->setUndoRedoEnabled(false);
    _repaint_timer = new QTimer(this);
    _repaint_timer->setSingleShot(true);
    connect(_repaint_timer, &QTimer::timeout, this, [this] {
        if (_pending.isEmpty())
            return;
        _flush_log();
        _repaint_timer->start(log_repaint_interval_ms);
    });
    _text->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: #fafafa; border: 1px solid #ddd; "
                                        "border-radius: 3px; font-family: 'Consolas', 'Monaco', monospace; "
                                        "font-size: 11px; }"));
    layout->addWidget(_text, 1);
}

void DataLogPanel::append_log(const QString &text)
{
    if (!_checkbox->isChecked())
        return;
    // A line goes in at once when the log has been quiet for 100 ms; otherwise it waits for the next
    // 100 ms tick, and all lines that came meanwhile go in together, costing one repaint. At 50 frames a
    // second, repainting for every line costs more than everything else the window does. (Turning the
    // view's updates off instead leaves it blank whenever its surroundings repaint.)
    _pending << text;
    if (_repaint_timer->isActive())
        return;
    _flush_log();
    _repaint_timer->start(log_repaint_interval_ms);
}

bool DataLogPanel::log_flush_pending() const
{
    return !_pending.isEmpty();
}

void DataLogPanel::_flush_log()
{
    QStringList lines = std::exchange(_pending, {});
    QTextDocument *document = _text->document();
    if (lines.size() > data_log_limit) {
        // Only a burst after a stalled window brings more lines at once than the log keeps. The
        // outcome of adding them one by one (counted in paragraphs) is worked out instead of performed:
        // the document then holds only the newest of them.
        int count = document->isEmpty() ? 0 : document->blockCount();
        for (int i = 0; i < lines.size(); ++i) {
            if (++count > data_log_limit)
                count -= data_log_trim_lines;
        }
        document->clear();
        lines = lines.mid(lines.size() - count);
    }
    for (const QString &line : lines) {
        // Telemetry and typed data are outside input: shown as the characters they are, never as markup.
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        if (!document->isEmpty())
            end.insertBlock(QTextBlockFormat(), QTextCharFormat());
        end.insertText(line, QTextCharFormat());
        if (document->blockCount() <= data_log_limit)
            continue;
        // By lines as written (blocks), whatever the view wraps.
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, data_log_trim_lines);
        cursor.removeSelectedText();
    }
    _text->moveCursor(QTextCursor::End);
    // Moving the cursor shows the last line's first row; a wrapped last line has more below it.
    QScrollBar *bar = _text->verticalScrollBar();
    bar->setValue(bar->maximum());
}
