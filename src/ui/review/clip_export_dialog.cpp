/*
 * Lets the user pick a time span and an output file, then runs a ClipExport over the flight's
 * recordings. _start checks the input and creates the export, whose progress and export_ended
 * signals drive _on_progress and _on_ended. While _export exists, the inputs stay disabled and
 * Cancel asks the export to stop instead of closing the dialog. _on_ended deletes the export,
 * records the outcome in _status and passes it on with the written path.
 */
#include "ui/review/clip_export_dialog.h"

#include "core/shared/messages.h"
#include "core/video/clip_export.h"
#include "ui/dialogs.h"
#include "ui/style.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString time_format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

// Shows wall-clock milliseconds as a local date and time down to the millisecond.
QDateTimeEdit *_time_edit(qint64 wall_ms, const QString &name, QWidget *parent)
{
    auto *edit = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(wall_ms), parent);
    edit->setObjectName(name);
    edit->setDisplayFormat(time_format);
    return edit;
}

// Beside the flight's first recording, named by the clip's start.
QString _proposed_output(const QStringList &recordings, qint64 from_ms)
{
    // With no recordings the clip goes to the home folder; the name carries the start only to the
    // second, so two clips that start in the same second get the same proposed name.
    const QString folder
        = recordings.isEmpty() ? QDir::homePath() : QFileInfo(recordings.first()).absolutePath();
    return QDir(folder).filePath(
        QStringLiteral("clip_%1.mp4")
            .arg(QDateTime::fromMSecsSinceEpoch(from_ms).toString(QStringLiteral("yyyyMMdd_HHmmss"))));
}

} // namespace

ClipExportDialog::ClipExportDialog(
    const QStringList &recordings, qint64 from_ms, qint64 to_ms, ClipMoments moments, QWidget *parent)
    : QDialog(parent)
    , _recordings(recordings)
    , _moments(std::move(moments))
    , _from_label(new QLabel(this))
    , _to_label(new QLabel(this))
    , _output_label(new QLabel(this))
    , _from(_time_edit(from_ms, QStringLiteral("from"), this))
    , _to(_time_edit(to_ms, QStringLiteral("to"), this))
    , _output(new QLineEdit(_proposed_output(recordings, from_ms), this))
    , _browse(new QPushButton(this))
    , _progress(new QProgressBar(this))
    , _status_line(new QLabel(this))
    , _export_button(new QPushButton(this))
    , _cancel_button(new QPushButton(this))
{
    _output->setObjectName(QStringLiteral("output"));
    _browse->setObjectName(QStringLiteral("browse"));
    _progress->setObjectName(QStringLiteral("progress"));
    _status_line->setObjectName(QStringLiteral("status"));
    _export_button->setObjectName(QStringLiteral("export"));
    _cancel_button->setObjectName(QStringLiteral("cancel"));
    _export_button->setStyleSheet(style::primary_button());
    _progress->setRange(0, 100);
    _progress->setValue(0);
    _output->setMinimumWidth(360);

    auto *fields = new QGridLayout;
    fields->addWidget(_from_label, 0, 0);
    fields->addWidget(_from, 0, 1, 1, 2);
    fields->addWidget(_to_label, 1, 0);
    fields->addWidget(_to, 1, 1, 1, 2);
    fields->addWidget(_output_label, 2, 0);
    fields->addWidget(_output, 2, 1);
    fields->addWidget(_browse, 2, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(_export_button);
    buttons->addWidget(_cancel_button);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(_progress);
    layout->addWidget(_status_line);
    layout->addLayout(buttons);

    connect(_browse, &QPushButton::clicked, this, &ClipExportDialog::_choose_output);
    connect(_export_button, &QPushButton::clicked, this, &ClipExportDialog::_start);
    connect(_cancel_button, &QPushButton::clicked, this, &ClipExportDialog::reject);
    _retranslate();
    _show_state();
}

ClipExportDialog::~ClipExportDialog()
{
    // The export's destructor cancels it and waits.
    delete _export;
}

void ClipExportDialog::reject()
{
    // With no export running, the Cancel button, Escape and closing the window all close the
    // dialog. During an export they only request cancellation, and the dialog stays open until
    // export_ended arrives.
    if (!_export) {
        QDialog::reject();
        return;
    }
    _export->cancel();
    _cancel_button->setEnabled(false);
}

void ClipExportDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QDialog::changeEvent(event);
}

void ClipExportDialog::_retranslate()
{
    setWindowTitle(tr("导出片段"));
    _from_label->setText(tr("开始"));
    _to_label->setText(tr("结束"));
    _output_label->setText(tr("输出文件"));
    _browse->setText(tr("浏览…"));
    _export_button->setText(tr("导出"));
    _cancel_button->setText(tr("取消"));
    // The status texts are translated too, so they are rewritten after a language change.
    _show_state();
}

void ClipExportDialog::_show_state()
{
    switch (_status) {
    case Status::idle:
        _status_line->clear();
        break;
    case Status::exporting:
        _status_line->setText(tr("正在导出…"));
        break;
    case Status::written:
        _status_line->setText(tr("片段已导出"));
        break;
    case Status::cancelled:
        _status_line->setText(tr("已取消导出"));
        break;
    case Status::failed:
        _status_line->setText(tr("导出失败"));
        break;
    }
    // The inputs follow _export, not _status: any finished status leaves them editable for another
    // export.
    const bool idle = !_export;
    _from->setEnabled(idle);
    _to->setEnabled(idle);
    _output->setEnabled(idle);
    _browse->setEnabled(idle);
    _export_button->setEnabled(idle);
}

void ClipExportDialog::_choose_output()
{
    const QString chosen
        = dialogs::save_file_name(this, tr("导出片段"), _output->text(), tr("MP4 视频 (*.mp4)"));
    if (!chosen.isEmpty())
        _output->setText(chosen);
}

void ClipExportDialog::_start()
{
    const qint64 from_ms = _from->dateTime().toMSecsSinceEpoch();
    const qint64 to_ms = _to->dateTime().toMSecsSinceEpoch();
    // Equal times are refused as well, since a clip needs a positive length.
    if (to_ms <= from_ms) {
        dialogs::warning(this, tr("导出片段"), tr("结束时间须晚于开始时间"));
        return;
    }
    QString output = _output->text().trimmed();
    if (output.isEmpty()) {
        dialogs::warning(this, tr("导出片段"), tr("请选择输出文件"));
        return;
    }
    // A name without an extension gets .mp4, so "flight" becomes "flight.mp4"; a relative path is
    // then made absolute against the working directory.
    if (QFileInfo(output).suffix().isEmpty())
        output += QStringLiteral(".mp4");
    _export = new ClipExport(_recordings, from_ms, to_ms, _moments, QFileInfo(output).absoluteFilePath());
    connect(_export, &ClipExport::progress, this, &ClipExportDialog::_on_progress);
    connect(_export, &ClipExport::export_ended, this, &ClipExportDialog::_on_ended);
    _progress->setValue(0);
    _status = Status::exporting;
    _cancel_button->setEnabled(true);
    _show_state();
    _export->start();
}

void ClipExportDialog::_on_progress(int done, int total)
{
    // The product is computed in 64 bits so that done times 100 cannot overflow int; for example,
    // 37 of 120 gives 30. A zero total leaves the bar unchanged.
    if (total > 0)
        _progress->setValue(int(qint64(done) * 100 / total));
}

void ClipExportDialog::_on_ended(bool written, bool cancelled, const QString &failure)
{
    // The output path is copied before the export is deleted, and wait is called so the deletion
    // comes after its work has returned.
    const QString path = _export->output;
    _export->wait();
    delete _export;
    _export = nullptr;
    // Re-enabled because reject disabled it during cancelling; now that _export is null, Cancel
    // closes the dialog again.
    _cancel_button->setEnabled(true);
    _status = written ? Status::written : cancelled ? Status::cancelled : Status::failed;
    // A cancelled or failed export resets the bar; a written one keeps its last progress.
    if (!written)
        _progress->setValue(0);
    _show_state();
    // A cancel was the user's choice, so it only updates the status line; a failure also shows its
    // translated message.
    if (!written && !cancelled)
        dialogs::critical(this, tr("导出失败"), translated_message(failure));
    // Listeners get the path only when a file was written, and an empty string otherwise.
    emit export_ended(written, written ? path : QString());
}
