/*
 * The picture recognition page: ImageSelectLabel turns a left press, Enter or Space into clicked
 * and a drop into file_dropped, and PicPage routes both to set_selected_image, which shows the
 * picture and enables the start button. on_start_recognition checks the chosen path, the config
 * file, a running job and the process-wide reservation before it builds an ImageRecognitionThread.
 * That thread's status_changed and recognition_finished signals then fill the status, result
 * picture and result text panels. disable_controls and enable_controls bracket each job. Every
 * shown text is kept as a function, so retranslate_ui can rebuild it after a language change.
 */
#include "ui/pages/pic_page.h"

#include "core/shared/app_folders.h"
#include "core/shared/messages.h"
#include "core/shared/utils.h"
#include "ui/dialogs.h"
#include "ui/keyboard_flight.h"
#include "ui/pages/realtime_data_page.h"
#include "ui/style.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

ImageSelectLabel::ImageSelectLabel(QWidget *parent, Qt::WindowFlags flags)
    : ImageSelectLabel(QString(), parent, flags)
{
}

ImageSelectLabel::ImageSelectLabel(const QString &text, QWidget *parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags)
{
    // Drops are accepted here, but dragEnterEvent and dropEvent still refuse them while the label
    // is disabled.
    setAcceptDrops(true);
    // Reached with Tab and pressed like a button; a click opens the dialog without taking the keyboard.
    setFocusPolicy(Qt::TabFocus);
    // A dynamic property that style sheets can select on to give the label a button's look.
    setProperty("acts_as_button", true);
}

void ImageSelectLabel::keyPressEvent(QKeyEvent *event)
{
    // Only a plain key (Shift allowed) counts, so Ctrl, Alt or Meta chords keep their usual
    // meaning. KeyboardFlight::keeps decides which keys a focused button keeps for itself instead
    // of flight control.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        && KeyboardFlight::keeps(KeyboardFlight::Focus::button, event->key())) {
        emit clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ImageSelectLabel::mousePressEvent(QMouseEvent *event)
{
    // On the press, not the release: the dialog opens as soon as the operator clicks.
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QLabel::mousePressEvent(event);
}

void ImageSelectLabel::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags that carry URLs are accepted, so the cursor shows a refusal for plain text or
    // other data.
    if (isEnabled() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ImageSelectLabel::dropEvent(QDropEvent *event)
{
    if (!isEnabled() || !event->mimeData()->hasUrls())
        return;
    const QList<QUrl> urls = event->mimeData()->urls();
    // When several files are dropped, only the first is used. A non-local URL gives an empty path
    // and is ignored.
    const QString path = urls.isEmpty() ? QString() : urls.first().toLocalFile();
    if (!path.isEmpty())
        emit file_dropped(path);
}

PicPage::PicPage(QWidget *parent)
    : QWidget(parent)
    , parent_window(parent)
{
    // model_config_path throws when the model folder is missing, so this runs before init_ui and
    // no widgets are built for a page that cannot work.
    config_path = model_config_path(app_root());
    init_ui();
    // Connected after init_ui, because these member pointers are null until init_ui creates the
    // widgets.
    connect(original_image_label, &ImageSelectLabel::clicked, this, &PicPage::on_select_image);
    connect(original_image_label, &ImageSelectLabel::file_dropped, this, &PicPage::set_selected_image);
    connect(recognize_btn, &QPushButton::clicked, this, &PicPage::on_start_recognition);
    connect(cancel_btn, &QPushButton::clicked, this, &PicPage::on_cancel_recognition);
}

PicPage::~PicPage()
{
    // A job cannot be interrupted: its worker outlives the page and is deleted when its thread ends.
    if (recognition_thread && recognition_thread->isRunning())
        retire_worker(recognition_thread);
}

QString PicPage::app_root()
{
    // The :: prefix is needed: unqualified, the name would resolve to this static member and call
    // itself forever.
    return ::app_root();
}

void PicPage::init_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);

    _title = new QLabel(this);
    _title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold; color: #2196F3;"));
    layout->addWidget(_title);

    auto *pictures = new QHBoxLayout();
    pictures->setSpacing(20);

    auto *original_group = new QGroupBox(this);
    _original_group = original_group;
    auto *original_layout = new QVBoxLayout(original_group);
    original_layout->setContentsMargins(10, 10, 10, 10);
    original_image_label = new ImageSelectLabel(original_group);
    original_image_label->setAlignment(Qt::AlignCenter);
    original_image_label->setMinimumSize(200, 100);
    original_image_label->setStyleSheet(QStringLiteral(
        "QLabel { background-color: #F5F5F5; border: 1px dashed #B0BEC5; border-radius: 8px; "
        "font-size: 18px; color: #9E9E9E; }\n"
        "QLabel:hover { background-color: #E3F2FD; border: 1px dashed #2196F3; color: #2196F3; }"));
    original_layout->addWidget(original_image_label);
    // A stretch factor of 1 on both picture groups splits the spare width evenly between them,
    // while the button column keeps only its own width.
    pictures->addWidget(original_group, 1);

    recognize_btn = new QPushButton(this);
    // Stays disabled until set_selected_image accepts a file.
    recognize_btn->setEnabled(false);
    recognize_btn->setMinimumSize(140, 50);
    recognize_btn->setStyleSheet(QStringLiteral(
        "QPushButton { font-size: 18px; font-weight: bold; color: white; background-color: #2196F3; "
        "border: none; border-radius: 25px; padding: 10px 20px; }\n"
        "QPushButton:hover { background-color: #1976D2; }\n"
        "QPushButton:disabled { background-color: #CCCCCC; color: #666666; }"));
    cancel_btn = new QPushButton(this);
    cancel_btn->setStyleSheet(style::outline_button(QStringLiteral("font-size: 14px;"), false));
    // Shown by disable_controls only while this page's job runs.
    cancel_btn->hide();
    auto *actions = new QVBoxLayout();
    actions->addStretch();
    actions->addWidget(recognize_btn, 0, Qt::AlignCenter);
    actions->addWidget(cancel_btn, 0, Qt::AlignCenter);
    actions->addStretch();
    pictures->addLayout(actions);

    auto *result_group = new QGroupBox(this);
    _result_group = result_group;
    auto *result_layout = new QVBoxLayout(result_group);
    result_layout->setContentsMargins(10, 10, 10, 10);
    result_image_label = new QLabel(result_group);
    result_image_label->setAlignment(Qt::AlignCenter);
    result_image_label->setMinimumSize(200, 150);
    result_image_label->setStyleSheet(QStringLiteral("QLabel { background-color: #FFFFFF; border: 1px solid "
                                                     "#CFD8DC; border-radius: 8px; font-size: 16px; "
                                                     "color: #9E9E9E; }"));
    result_layout->addWidget(result_image_label);
    pictures->addWidget(result_group, 1);
    layout->addLayout(pictures, 1);

    // Builds a titled group holding a word-wrapped status-style label, stores the group through
    // the reference and returns the label.
    const auto add_panel = [&](QGroupBox *&group) {
        group = new QGroupBox(this);
        auto *group_layout = new QVBoxLayout(group);
        auto *label = new QLabel(group);
        label->setStyleSheet(style::status_panel());
        label->setWordWrap(true);
        group_layout->addWidget(label);
        layout->addWidget(group);
        return label;
    };
    status_label = add_panel(_status_group);
    result_text_label = add_panel(_result_text_group);
    layout->addStretch();

    // These three calls must come before retranslate_ui, which calls _status() and _result_text()
    // without checking them; an empty std::function would throw std::bad_function_call.
    _set_status([] { return tr("就绪"); });
    _set_result_picture_text([] { return tr("等待识别结果"); });
    _set_result_text([] { return tr("暂无识别结果"); });
    retranslate_ui();
}

void PicPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate_ui();
    QWidget::changeEvent(event);
}

void PicPage::retranslate_ui()
{
    _title->setText(tr("图像识别"));
    _original_group->setTitle(tr("原图"));
    // The invitation, until a picture is shown there.
    if (!_original_shown)
        original_image_label->setText(tr("十\n请选择待识别图片"));
    recognize_btn->setText(tr("开始识别 ➜"));
    cancel_btn->setText(tr("取消识别"));
    _result_group->setTitle(tr("识别结果图"));
    // Empty while a result picture is shown, so a language switch leaves that pixmap in place.
    if (_result_picture_text)
        result_image_label->setText(_result_picture_text());
    _status_group->setTitle(tr("状态"));
    status_label->setText(_status());
    _result_text_group->setTitle(tr("识别结果"));
    result_text_label->setText(_result_text());
}

void PicPage::_set_status(std::function<QString()> text)
{
    // The function is kept, not its text. For example, on_status_changed captures the worker's raw
    // string, and each retranslate_ui call translates it again in the current language.
    _status = std::move(text);
    status_label->setText(_status());
}

// Empty: the label shows a picture, no text.
void PicPage::_set_result_picture_text(std::function<QString()> text)
{
    _result_picture_text = std::move(text);
    if (_result_picture_text)
        result_image_label->setText(_result_picture_text());
}

void PicPage::_set_result_text(std::function<QString()> text)
{
    _result_text = std::move(text);
    result_text_label->setText(_result_text());
}

void PicPage::on_select_image()
{
    // An empty path means the dialog was cancelled, and nothing changes.
    const QString path = dialogs::open_file_name(
        this, tr("选择图片"), QString(), tr("图片文件 (*.jpg *.jpeg *.png *.bmp);;所有文件 (*.*)"));
    if (!path.isEmpty())
        set_selected_image(path);
}

namespace {

// Scaled once to the label's present size (or the fallback where it has none yet), keeping the aspect.
QPixmap _fitted(const QPixmap &picture, const QLabel *label, int fallback_width, int fallback_height)
{
    // Before the label is laid out its size can be zero, so the fallback is used. For example, a
    // 1200×600 picture with the 300×200 fallback becomes 300×150.
    const int w = label->width() > 0 ? label->width() : fallback_width;
    const int h = label->height() > 0 ? label->height() : fallback_height;
    return picture.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

void PicPage::set_selected_image(const QString &path)
{
    // Both the dialog and a drop come here, so a vanished or empty path is rejected once for both.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    // The path is kept even when the picture cannot be loaded. The label then keeps whatever it
    // showed before: the invitation, or an earlier picture.
    selected_image_path = path;
    const QPixmap picture = load_uncached(path);
    if (!picture.isNull()) {
        original_image_label->setPixmap(_fitted(picture, original_image_label, 300, 200));
        _original_shown = true;
    }
    // Also for a file that is no readable picture: the package may still know what to do with it.
    recognize_btn->setEnabled(true);
}

void PicPage::on_start_recognition()
{
    // The checks run in order: a chosen file, the config file, a job already running, then the
    // shared reservation. Each failure returns before any control is disabled.
    if (selected_image_path.isEmpty()) {
        dialogs::warning(this, tr("警告"), tr("请先选择图片"));
        return;
    }
    if (!QFileInfo::exists(config_path)) {
        dialogs::critical(this, tr("错误"), tr("配置文件不存在: ") + config_path);
        return;
    }
    // A second start while this page's job runs returns quietly, before try_reserve is called.
    if (recognition_thread && recognition_thread->isRunning())
        return;
    // The live video page's job holds the process-wide slot: refused, never run side by side.
    if (!RecognitionThread::try_reserve()) {
        _set_status([] { return translated_message(RecognitionThread::busy_text()); });
        return;
    }
    // Disabled before the worker exists, so neither a new file nor a second start can slip in
    // during the set-up.
    disable_controls();
    _set_status([] { return tr("正在初始化..."); });

    // The page keeps the newest worker only; the one it replaces has ended.
    if (recognition_thread)
        recognition_thread->deleteLater();
    recognition_thread = new ImageRecognitionThread(selected_image_path, config_path, app_root(), this);
    connect(recognition_thread, &ImageRecognitionThread::status_changed, this, &PicPage::on_status_changed);
    connect(recognition_thread, &ImageRecognitionThread::recognition_finished, this,
        &PicPage::on_recognition_finished);
    // If the job cannot start, the controls are restored here, because no finished signal will
    // arrive to do it.
    if (!recognition_thread->start_job()) {
        enable_controls();
        _set_status([] { return tr("无法启动识别线程"); });
        return;
    }
    _set_status([] { return tr("正在启动识别任务..."); });
}

void PicPage::on_cancel_recognition()
{
    // Cancelling with no running job does nothing. Otherwise the job reports the end through
    // recognition_finished with the cancelled outcome.
    if (!recognition_thread || !recognition_thread->isRunning())
        return;
    cancel_recognition();
    _set_status([] { return tr("正在取消识别..."); });
}

void PicPage::on_status_changed(const QString &status)
{
    _set_status([status] { return translated_message(status); });
}

void PicPage::on_recognition_finished(const QString &outcome)
{
    // Runs first, so every outcome (cancelled, failed or found) gives the controls back.
    enable_controls();
    if (outcome == RecognitionThread::cancelled_outcome()) {
        _set_status([] { return tr("识别已取消"); });
        return;
    }
    // The outcome is either the cancelled marker, a message beginning with one of these two
    // prefixes, or the path of the result picture. Failures get a dialog and leave the status
    // panel as it was.
    if (outcome.startsWith(QStringLiteral("错误")) || outcome.startsWith(QStringLiteral("识别失败"))) {
        dialogs::warning(this, tr("识别失败"), translated_message(outcome));
        return;
    }
    _set_status([] { return tr("识别完成"); });

    const QPixmap picture = load_uncached(outcome);
    if (picture.isNull()) {
        _set_result_picture_text([] { return tr("结果图片加载失败"); });
    } else {
        // Cleared before the pixmap is set, so a later retranslate_ui does not write text over the
        // picture.
        _set_result_picture_text(nullptr);
        result_image_label->setPixmap(_fitted(picture, result_image_label, 400, 300));
    }

    // The result text is looked up from the outcome path, and its kind decides the panel text.
    const ResultText result = read_result_text(outcome);
    switch (result.kind) {
    case ResultText::Found:
        // What the package found is its own text, shown as it wrote it.
        if (result.text.isEmpty())
            _set_result_text([] { return tr("未检测到目标物品"); });
        else
            _set_result_text([found = result.text] { return found; });
        break;
    case ResultText::Unreadable:
        _set_result_text(
            [why = result.text] { return tr("读取 result.txt 时出错: ") + translated_message(why); });
        break;
    case ResultText::Missing:
        _set_result_text([] { return tr("未找到 result.txt"); });
        break;
    }
}

void PicPage::disable_controls()
{
    recognize_btn->setEnabled(false);
    // The picture chooser is disabled too, so neither a click nor a drop can change
    // selected_image_path while the job runs.
    original_image_label->setEnabled(false);
    cancel_btn->show();
}

void PicPage::enable_controls()
{
    original_image_label->setEnabled(true);
    // After a job the start button comes back only if a file is still chosen.
    recognize_btn->setEnabled(!selected_image_path.isEmpty());
    cancel_btn->hide();
}
