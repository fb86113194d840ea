// The recognition job: hands one picture to the external model package ("run.py" with myProcess() in
// the model folder) and reports the result picture or a failure text. The package runs in one long-lived
// Python child process shared by every job of the program, so this process never changes its own
// working directory and the package's start-up code runs once.
#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// Runs the job's steps in order; `emit_status` receives the progress texts. Returns the outcome text: the
// absolute path of the result picture, or a text beginning with "错误" or "识别失败". `result_path`
// receives the absolute result directory once it is known.
QString run_recognition_job(const QString &image_path, const QString &config_path, const QString &base_path,
    const QString &failure_prefix, const QString &diagnostic_prefix,
    const std::function<void(const QString &)> &emit_status, QString &result_path);

// What "result.txt" beside a result picture says, for the pages.
struct ResultText
{
    enum Kind
    {
        Found,
        Unreadable,
        Missing
    };
    Kind kind = Missing;
    QString text; // Found: trimmed, possibly empty; Unreadable: why
};
ResultText read_result_text(const QString &result_picture);

// Base of the two job workers, which differ only in their finished signal and texts.
class RecognitionThread : public QThread
{
    Q_OBJECT

public:
    RecognitionThread(const QString &image_path, const QString &config_path, const QString &base_path,
        QObject *parent = nullptr);

    const QString image_path;
    const QString config_path;
    const QString base_path;
    QString result_path;

    // One job at a time in the whole process, whichever page asks: true when this caller may start one.
    // The job gives the slot back after its outcome has been emitted.
    static bool try_reserve();
    // What a page shows when it is refused a job because the other page's job still runs.
    static QString busy_text() { return QStringLiteral("另一个识别任务正在进行，请等它结束后再试"); }
    // The outcome of a job ended by cancel_recognition().
    static QString cancelled_outcome() { return QStringLiteral("错误：识别已取消"); }

    // Starts the thread of a job whose slot the caller reserved. When the system cannot start a thread,
    // the slot is given back and false returned: the caller reports it, no outcome follows.
    bool start_job();

signals:
    void status_changed(const QString &status);

protected:
    void run() override;
    virtual QString _failure_prefix() const = 0;
    virtual QString _diagnostic_prefix() const = 0;
    virtual void _finish(const QString &outcome) = 0;

private:
    static std::atomic<bool> _reserved;
};

// Ends the Python child and everything it started, and waits for that (closing the window); a job in
// progress then fails. The next job starts a new child.
void stop_recognition_host();

// Ends the job in progress (or the one about to reach the package) with cancelled_outcome(), ending the
// Python child; the next job starts a new one. Reserving the next job clears a request that came too late.
void cancel_recognition();

// How long a job may take from the request to the package's answer; 0 or less: no limit. A job that
// takes longer fails and its Python child is ended.
void set_recognition_timeout_s(qint64 seconds);

// The recognition job for live-video snapshots.
class DetectionThread : public RecognitionThread
{
    Q_OBJECT

public:
    using RecognitionThread::RecognitionThread;

signals:
    void detection_finished(const QString &outcome);

protected:
    QString _failure_prefix() const override { return QStringLiteral("检测过程出错: "); }
    QString _diagnostic_prefix() const override { return QStringLiteral("检测线程异常: "); }
    void _finish(const QString &outcome) override { emit detection_finished(outcome); }
};

// The recognition job for a chosen picture file.
class ImageRecognitionThread : public RecognitionThread
{
    Q_OBJECT

public:
    using RecognitionThread::RecognitionThread;

signals:
    void recognition_finished(const QString &outcome);

protected:
    QString _failure_prefix() const override { return QStringLiteral("识别过程出错: "); }
    QString _diagnostic_prefix() const override { return QStringLiteral("识别线程异常: "); }
    void _finish(const QString &outcome) override { emit recognition_finished(outcome); }
};
