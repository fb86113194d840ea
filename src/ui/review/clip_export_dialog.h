// Exports a stretch of a reviewed flight as a clip with its telemetry drawn in: from and to (editable), the
// output file, a progress bar, and 取消, which ends a running export and leaves no file.
#pragma once

#include "core/video/clip_moment.h"

#include <QDialog>
#include <QStringList>

class ClipExport;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class ClipExportDialog : public QDialog
{
    Q_OBJECT

public:
    ClipExportDialog(const QStringList &recordings, qint64 from_ms, qint64 to_ms, ClipMoments moments,
        QWidget *parent = nullptr);
    // Cancels a running export and waits for it: one picture at most.
    ~ClipExportDialog() override;

    bool is_exporting() const { return _export != nullptr; }

public slots:
    void reject() override;

signals:
    // The export ended: `path` written, or nothing there (cancelled or failed).
    void export_ended(bool written, const QString &path);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
    void _choose_output();
    void _start();
    void _on_progress(int done, int total);
    void _on_ended(bool written, bool cancelled, const QString &failure);
    void _show_state();

    const QStringList _recordings;
    const ClipMoments _moments;
    ClipExport *_export = nullptr;
    // What the status line says, kept as state so that a language change writes it again.
    enum class Status
    {
        idle,
        exporting,
        written,
        cancelled,
        failed
    } _status
        = Status::idle;
    QLabel *_from_label;
    QLabel *_to_label;
    QLabel *_output_label;
    QDateTimeEdit *_from;
    QDateTimeEdit *_to;
    QLineEdit *_output;
    QPushButton *_browse;
    QProgressBar *_progress;
    QLabel *_status_line;
    QPushButton *_export_button;
    QPushButton *_cancel_button;
};
