// The sidebar's data log: the lines the link receives and sends, with the box that turns it on and off.
// Lines are batched: at 50 frames a second one repaint per line would cost more than the rest of the window.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QCheckBox;
class QPlainTextEdit;
class QTimer;

class DataLogPanel : public QGroupBox
{
    Q_OBJECT

public:
    explicit DataLogPanel(QWidget *parent = nullptr);

    // Adds a line while the log is shown; nothing otherwise.
    void append_log(const QString &text);
    // True while lines wait for the next 100 ms tick to enter the data log.
    bool log_flush_pending() const;

    QCheckBox *log_checkbox() const { return _checkbox; }
    QPlainTextEdit *log_text() const { return _text; }

private:
    void _flush_log();

    QCheckBox *_checkbox = nullptr;
    QPlainTextEdit *_text = nullptr;
    QTimer *_repaint_timer = nullptr;
    QStringList _pending;
};
