// The picture recognition page: the operator picks or drops a picture file, starts the recognition job
// on it and gets the result picture and text.
#pragma once

#include "core/recognition/recognition.h"

#include <QLabel>
#include <QWidget>

#include <functional>

class QGroupBox;
class QPushButton;

// The picture area: a left-button press asks for the file dialog, and a dropped local file is offered
// to the page (the first one only). Disabled, it takes neither.
// The picture chooser: a click, Enter or Space asks for a file; a dropped file is taken as chosen.
class ImageSelectLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ImageSelectLabel(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    explicit ImageSelectLabel(const QString &text, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

signals:
    void clicked();
    void file_dropped(const QString &path);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    // Enter or Space opens the chooser as a click does, so that the keyboard alone can choose a picture.
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

class PicPage : public QWidget
{
    Q_OBJECT

public:
    // Throws std::runtime_error when the model directory is missing (after creating it).
    explicit PicPage(QWidget *parent = nullptr);
    ~PicPage() override;

    static QString app_root();

    QWidget *const parent_window;
    QString selected_image_path;
    ImageRecognitionThread *recognition_thread = nullptr;
    ImageSelectLabel *original_image_label = nullptr;
    QLabel *result_image_label = nullptr;
    QLabel *result_text_label = nullptr;
    QLabel *status_label = nullptr;
    QString config_path;
    QPushButton *recognize_btn = nullptr;
    QPushButton *cancel_btn = nullptr; // shown while this page's job runs

public slots:
    void on_select_image();
    void set_selected_image(const QString &path);
    void on_start_recognition();
    void on_cancel_recognition();
    void on_status_changed(const QString &status);
    void on_recognition_finished(const QString &outcome);
    void disable_controls();
    void enable_controls();

protected:
    void changeEvent(QEvent *event) override;

private:
    void init_ui();
    void retranslate_ui();
    // The status, the result picture's place and the result text, each kept as how it is written so that a
    // language switch writes them again.
    void _set_status(std::function<QString()> text);
    void _set_result_picture_text(std::function<QString()> text);
    void _set_result_text(std::function<QString()> text);
    std::function<QString()> _status;
    std::function<QString()> _result_picture_text;
    std::function<QString()> _result_text;
    QLabel *_title = nullptr;
    bool _original_shown = false;
    QGroupBox *_original_group = nullptr;
    QGroupBox *_result_group = nullptr;
    QGroupBox *_status_group = nullptr;
    QGroupBox *_result_text_group = nullptr;
};
