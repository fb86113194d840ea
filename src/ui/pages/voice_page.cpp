#include "ui/pages/voice_page.h"

#include "core/link/commands.h"
#include "core/shared/app_folders.h"
#include "core/shared/messages.h"
#include "core/shared/utils.h"
#include "ui/style.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr unsigned long stop_wait_ms = 2000;

// White bold 16px text on a solid colour with a darker border; grey when disabled.
QString _solid_button(const QString &background, const QString &border, const QString &hover_background,
    const QString &hover_border)
{
    return QStringLiteral(
        "QPushButton { background-color: %1; color: white; font-size: 16px; font-weight: bold; "
        "border: 2px solid %2; border-radius: 5px; }\n"
        "QPushButton:hover { background-color: %3; border: 2px solid %4; }\n"
        "QPushButton:disabled { background-color: #ccc; color: #666; border: 2px solid #ccc; }")
        .arg(background, border, hover_background, hover_border);
}

} // namespace

VoicePage::VoicePage(FlightControls *parent_window_, QWidget *parent)
    : QWidget(parent)
    , parent_window(parent_window_)
    , model_places(voice_model_places(app_root(), user_data_dir()))
    , model_path(find_voice_model(model_places))
{
    init_ui();
}

VoicePage::~VoicePage()
{
    // The page goes with the window: a listening run is stopped and given its 2000 ms, and a worker
    // that still runs after that is left to end on its own rather than destroyed while it runs.
    _stop_worker(true);
}

QString VoicePage::app_root()
{
    return QCoreApplication::applicationDirPath();
}

void VoicePage::init_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto *status_group = new QGroupBox(this);
    _status_group = status_group;
    auto *status_layout = new QVBoxLayout(status_group);
    status_layout->setContentsMargins(10, 10, 10, 10);
    status_layout->setSpacing(10);
    status_label = new QLabel(status_group);
    _set_status([] { return tr("● 未启动"); }, style::color::muted);
    status_layout->addWidget(status_label);
    layout->addWidget(status_group);

    auto *result_group = new QGroupBox(this);
    _result_group = result_group;
    auto *result_layout = new QVBoxLayout(result_group);
    result_layout->setContentsMargins(10, 10, 10, 10);
    result_layout->setSpacing(10);
    result_text = new QTextEdit(result_group);
    // Only the program writes here: no undo history to grow with every line.
    result_text->setUndoRedoEnabled(false);
    result_text->setReadOnly(true);
    result_text->setMinimumHeight(300);
    result_text->setStyleSheet(QStringLiteral(
        "QTextEdit { background-color: #fafafa; border: 1px solid #ddd; border-radius: 5px; padding: 10px; "
        "font-family: Consolas, Monaco, monospace; font-size: 14px; }"));
    result_layout->addWidget(result_text);
    layout->addWidget(result_group, 1);

    auto *control_group = new QGroupBox(this);
    _control_group = control_group;
    auto *control_layout = new QHBoxLayout(control_group);
    control_layout->setContentsMargins(10, 10, 10, 10);
    control_layout->setSpacing(15);
    start_btn = new QPushButton(control_group);
    start_btn->setStyleSheet(_solid_button(QStringLiteral("#4CAF50"), QStringLiteral("#388E3C"),
        QStringLiteral("#43A047"), QStringLiteral("#2E7D32")));
    stop_btn = new QPushButton(control_group);
    stop_btn->setEnabled(false);
    stop_btn->setStyleSheet(_solid_button(QStringLiteral("#f44336"), QStringLiteral("#D32F2F"),
        QStringLiteral("#E53935"), QStringLiteral("#C62828")));
    clear_btn = new QPushButton(control_group);
    clear_btn->setStyleSheet(style::clear_button());
    for (QPushButton *button : { start_btn, stop_btn, clear_btn })
        button->setMinimumHeight(50);
    control_layout->addWidget(start_btn);
    control_layout->addWidget(stop_btn);
    control_layout->addStretch(2);
    control_layout->addWidget(clear_btn);
    control_layout->addStretch(0);
    layout->addWidget(control_group);

    auto *help_group = new QGroupBox(this);
    _help_group = help_group;
    auto *help_layout = new QVBoxLayout(help_group);
    help_layout->setContentsMargins(10, 10, 10, 10);
    _help_label = new QLabel(help_group);
    _help_label->setStyleSheet(QStringLiteral("font-size: 14px; color: #666;"));
    help_layout->addWidget(_help_label);
    layout->addWidget(help_group);

    connect(start_btn, &QPushButton::clicked, this, &VoicePage::on_start_clicked);
    connect(stop_btn, &QPushButton::clicked, this, &VoicePage::on_stop_clicked);
    connect(clear_btn, &QPushButton::clicked, this, &VoicePage::on_clear_clicked);
    retranslate_ui();
}

void VoicePage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate_ui();
    QWidget::changeEvent(event);
}

// The lines already in the results stay as they were written, like a log.
void VoicePage::retranslate_ui()
{
    _status_group->setTitle(tr("状态"));
    status_label->setText(_status());
    _result_group->setTitle(tr("识别结果"));
    _control_group->setTitle(tr("控制"));
    start_btn->setText(tr(" 开始识别 "));
    stop_btn->setText(tr(" 停止识别 "));
    clear_btn->setText(tr(" 清除记录 "));
    _help_group->setTitle(tr("使用说明"));
    // The keywords are Mandarin in every language: they are what the recogniser listens for.
    _help_label->setText(tr("• 点击\"开始识别\"开始语音识别\n"
                            "• 说出\"飞行\"可控制无人机起飞\n"
                            "• 说出\"降落\"可控制无人机降落\n"
                            "• 说出\"前进\"\"后退\"\"左转\"\"右转\"控制方向\n"
                            "• 说出\"上升\"\"下降\"控制高度\n"
                            "• 识别结果会实时显示在识别结果区域"));
}

void VoicePage::_set_status(std::function<QString()> text, const QString &color)
{
    _status = std::move(text);
    status_label->setText(_status());
    status_label->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: bold;").arg(color));
}

void VoicePage::_stop_worker(bool wait)
{
    VoiceRecognitionThread *worker = recognition_thread;
    recognition_thread = nullptr;
    if (!worker)
        return;
    if (worker->isRunning()) {
        worker->stop();
        if (wait) {
            worker->wait(stop_wait_ms);
        } else {
            // The window never waits for the microphone: the warning comes when the worker is still
            // running after its time, as a wait would have said it.
            QPointer<VoiceRecognitionThread> watched(worker);
            QTimer::singleShot(int(stop_wait_ms), this, [watched] {
                if (watched && watched->isRunning())
                    print_line(QStringLiteral("警告：线程未在预期时间内结束"));
            });
        }
    }
    // Its late reports (a final "已停止") still reach the page; it is deleted once its thread has ended.
    retire_worker(worker);
}

void VoicePage::on_start_clicked()
{
    _stop_worker(false);
    model_path = find_voice_model(model_places);
    recognition_thread = new VoiceRecognitionThread(model_path, this);
    recognition_thread->model_places = model_places;
    connect(
        recognition_thread, &VoiceRecognitionThread::text_recognized, this, &VoicePage::on_text_recognized);
    connect(recognition_thread, &VoiceRecognitionThread::status_changed, this, &VoicePage::on_status_changed);
    recognition_thread->start();
    start_btn->setEnabled(false);
    stop_btn->setEnabled(true);
}

void VoicePage::on_stop_clicked()
{
    _stop_worker(false);
    start_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    _set_status([] { return tr("● 已停止"); }, style::color::muted);
}

void VoicePage::on_clear_clicked()
{
    result_text->clear();
}

void VoicePage::on_status_changed(const QString &status, VoiceRecognitionThread::Status kind)
{
    QString color = style::color::muted;
    switch (kind) {
    case VoiceRecognitionThread::Status::start_failed:
        // A run that could not start also leaves its reason among the results.
        _append_plain(tr("[识别] ") + tr("[错误] ") + translated_message(status));
        result_text->moveCursor(QTextCursor::End);
        color = QStringLiteral("#f44336");
        break;
    case VoiceRecognitionThread::Status::failed:
        color = QStringLiteral("#f44336");
        break;
    case VoiceRecognitionThread::Status::listening:
        color = style::color::green;
        break;
    case VoiceRecognitionThread::Status::loading:
    case VoiceRecognitionThread::Status::stopped:
        break;
    }
    _set_status([status] { return QStringLiteral("● ") + translated_message(status); }, color);
}

void VoicePage::_append_plain(const QString &line)
{
    // As plain text in a fresh paragraph with the default format, whatever the paragraph before was.
    QTextCursor cursor(result_text->document());
    cursor.movePosition(QTextCursor::End);
    if (!result_text->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(line, QTextCharFormat());
}

void VoicePage::on_text_recognized(const QString &text)
{
    _append_plain(tr("[识别] ") + text);
    result_text->moveCursor(QTextCursor::End);

    const std::optional<VoiceKeyword> keyword = match_voice_keyword(text);
    if (!keyword)
        return;
    // Shown before the command goes out, so the operator sees it even when the link refuses it. The word
    // is the one heard; what follows it says, in the interface language, what it sends.
    const QByteArray sends = keyword->echo.toUtf8();
    const QString echo
        = tr("[指令] 检测到\"%1\"%2")
              .arg(keyword->word, QCoreApplication::translate("VoiceKeyword", sends.constData()));
    result_text->append(QStringLiteral("<span style=\"color: blue;\">%1</span>").arg(echo.toHtmlEscaped()));
    if (parent_window)
        parent_window->send_command(keyword->command);
}

void VoicePage::closeEvent(QCloseEvent *event)
{
    if (recognition_thread)
        recognition_thread->stop();
    event->accept();
}
