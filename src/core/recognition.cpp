/*
 * Runs an image recognition job through one long-lived Python child. run_recognition_job rewrites
 * the [config] section of the config file, pointing data_path at the image and resolving and
 * creating the result folder. It then checks the model folder and run.py and hands the model
 * folder to the PythonHost singleton. The host's own thread owns the QProcess and runs each
 * request through a blocking queued call, so concurrent jobs take turns. The child answers with
 * JSON lines: an optional "calling" line, then "done" or a failure. Failures are thrown as
 * JobFailure and caught at the end as "错误：" text. A static flag lets only one RecognitionThread be
 * reserved at a time.
 */
#include "core/recognition.h"

#include "core/ini_file.h"
#include "core/utils.h"
#include "recognition_host_script.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

// The job's own failures, with the text that follows "错误：".
struct JobFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
    // Python traceback text sent by the child; it is printed in place of the generic placeholder
    // when present.
    QString trace;
};

QString _python()
{
    const QString chosen = qEnvironmentVariable("GS_PYTHON");
    if (!chosen.isEmpty())
        return chosen;
#ifdef Q_OS_WIN
    return QStringLiteral("python");
#else
    return QStringLiteral("python3");
#endif
}

// The Python child and the thread that owns it. Jobs call in from their own threads; the calls are
// carried out one after the other in the host thread, which is what keeps jobs from overlapping there.
class PythonHost : public QObject
{
public:
    static PythonHost &instance()
    {
        // Built once on first use and never deleted. The thread is started first, then the object
        // is moved onto it so that queued calls run there.
        static PythonHost *host = [] {
            auto *h = new PythonHost();
            h->_thread.start();
            h->moveToThread(&h->_thread);
            return h;
        }();
        return *host;
    }

    struct Reply
    {
        bool called = false; // myProcess was reached
        bool done = false;
        bool is_text = false;
        QString text;
        QString failure;
        QString trace;
    };

    // Runs the package once; `on_calling` is told when myProcess is about to be called.
    Reply run(const QString &model_dir, const std::function<void()> &on_calling)
    {
        Reply reply;
        // The caller waits until the host thread has run _run, which is why capturing reply by
        // reference holds. A call from the host thread itself would deadlock.
        QMetaObject::invokeMethod(
            this, [&] { reply = _run(model_dir, on_calling); }, Qt::BlockingQueuedConnection);
        return reply;
    }

    void kill_child()
    {
        // The exchange to 0 lets only one caller act on a given child, and _killed makes the next
        // start wait for that child to end.
        const qint64 pid = _pid.exchange(0);
        if (pid <= 0)
            return;
        _killed = true;
#ifdef Q_OS_WIN
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
#else
        ::kill(pid_t(pid), SIGKILL);
#endif
    }

private:
    PythonHost() = default;

    bool _ensure_started(QString &failure)
    {
        // A kill is asynchronous: a child killed between jobs may not have ended yet, and must not be
        // handed the next request.
        if (_killed.exchange(false) && _process) {
            // The child is waited on for up to 5 s and then dropped whether or not it ended.
            _process->waitForFinished(5000);
            _process.reset();
        }
        // A child that died between jobs is noticed here and replaced.
        if (_process && _process->state() == QProcess::Running && !_process->waitForFinished(0))
            return true;
        _process = std::make_unique<QProcess>();
        // The package's own output goes where this program's goes.
        _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -u keeps the child's output unbuffered so reply lines arrive as written; -c runs the
        // embedded host script.
        _process->start(_python(),
            { QStringLiteral("-u"), QStringLiteral("-c"), QString::fromUtf8(recognition_host_script) });
        if (!_process->waitForStarted(30000)) {
            failure = QStringLiteral("无法启动识别进程 %1: %2").arg(_python(), _process->errorString());
            _process.reset();
            return false;
        }
        // The id is kept in an atomic so kill_child can reach the child from another thread.
        _pid = _process->processId();
        return true;
    }

    // Blocks until one whole reply line has arrived, or the child has gone.
    std::optional<QJsonObject> _read_reply()
    {
        // This waits with no time limit. It gives nothing only when a read fails with no whole
        // line buffered, for example when the child has exited. A line that is not JSON yields an
        // empty object, whose empty stage is then handled as a failure.
        while (!_process->canReadLine()) {
            if (!_process->waitForReadyRead(-1) && !_process->canReadLine())
                return std::nullopt;
        }
        return QJsonDocument::fromJson(_process->readLine()).object();
    }

    Reply _run(const QString &model_dir, const std::function<void()> &on_calling)
    {
        Reply reply;
        if (!_ensure_started(reply.failure))
            return reply;
        const QJsonObject request { { QStringLiteral("model_dir"), model_dir } };
        // One compact JSON object per line, such as {"model_dir":"..."}.
        _process->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        _process->waitForBytesWritten(-1);

        std::optional<QJsonObject> line = _read_reply();
        // on_calling runs on the host thread, and the final answer is the second line.
        if (line && line->value("stage").toString() == QLatin1String("calling")) {
            reply.called = true;
            on_calling();
            line = _read_reply();
        }
        if (!line) {
            _process->waitForFinished(5000);
            reply.failure = QStringLiteral("识别进程意外退出 (退出码 %1)").arg(_process->exitCode());
            // Clearing the id and the process makes the next job start a fresh child and turns
            // kill_child into a no-op.
            _pid = 0;
            _process.reset();
            return reply;
        }
        const QString stage = line->value("stage").toString();
        if (stage == QLatin1String("done")) {
            reply.done = true;
            reply.is_text = line->value("is_text").toBool();
            reply.text = line->value("text").toString();
        } else {
            reply.failure = line->value("message").toString();
            reply.trace = line->value("trace").toString();
        }
        return reply;
    }

    QThread _thread;
    std::unique_ptr<QProcess> _process;
    std::atomic<qint64> _pid { 0 };
    std::atomic<bool> _killed { false };
};

QString _absolute(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

[[noreturn]] void _fail(const QString &message, const QString &trace = QString())
{
    // The message goes in as UTF-8 and is read back with fromUtf8 in the catch, so Chinese text
    // survives.
    JobFailure failure(message.toStdString());
    failure.trace = trace;
    throw failure;
}

// The result folder: relative values are taken from the application root; an absolute value is made
// relative to it, and one on another drive (no relative form) becomes the model folder.
QString _result_dir(const QString &base_path, QString value)
{
    // With base /app, "/app/out" becomes "out" and resolves to /app/out. With base C:/app, "D:/x"
    // has no relative form, so it becomes C:\app\model.
    if (QDir::isAbsolutePath(value)) {
        value = QDir(base_path).relativeFilePath(value);
        if (QDir::isAbsolutePath(value))
            value = QStringLiteral("model");
    }
    return _absolute(QDir(base_path).filePath(value));
}

} // namespace

QString run_recognition_job(const QString &image_path, const QString &config_path,
    const QString &base_path_given, const QString &failure_prefix, const QString &diagnostic_prefix,
    const std::function<void(const QString &)> &emit_status, QString &result_path)
{
    const QString base_path
        = base_path_given.isEmpty() ? QCoreApplication::applicationDirPath() : base_path_given;
    // Any std::exception thrown in this block, from _fail or elsewhere, ends in the catch below.
    try {
        emit_status(QStringLiteral("正在更新配置文件..."));
        IniFile config = IniFile::read(config_path);
        if (!config.has_section(QStringLiteral("config")))
            _fail(QStringLiteral("配置文件中没有 [config] 部分"));
        // data_path is set to the absolute image path before result_path is read.
        config.set(QStringLiteral("config"), QStringLiteral("data_path"), _absolute(image_path));
        const std::optional<QString> result_value
            = config.value(QStringLiteral("config"), QStringLiteral("result_path"));
        if (!result_value)
            _fail(QStringLiteral("No option 'result_path' in section: 'config'"));
        const QString model_dir = _absolute(QDir(base_path).filePath(QStringLiteral("model")));
        result_path = _result_dir(base_path, *result_value);
        if (!QFileInfo::exists(result_path) && !QDir().mkpath(result_path))
            _fail(QStringLiteral("无法创建目录: ") + result_path);
        // The config file is written only after the result folder exists, so an earlier failure
        // leaves the file as it was.
        config.write(config_path);

        emit_status(QStringLiteral("正在加载模型..."));
        if (!QFileInfo::exists(model_dir))
            _fail(QStringLiteral("model目录不存在: ") + model_dir);
        const QString script = QDir::toNativeSeparators(QDir(model_dir).filePath(QStringLiteral("run.py")));
        if (!QFileInfo::exists(script))
            _fail(QStringLiteral("未找到run.py文件: ") + script);

        // The status callback is invoked on the host thread, not the job's thread.
        const PythonHost::Reply reply
            = PythonHost::instance().run(model_dir, [&] { emit_status(QStringLiteral("正在识别图像...")); });
        if (!reply.done)
            _fail(reply.failure, reply.trace);
        // Only the exact text "success" counts as success; any other reply text is reported as the
        // reason.
        if (!(reply.is_text && reply.text == QLatin1String("success")))
            return QStringLiteral("识别失败: ") + reply.text;
        const QString picture
            = QDir::toNativeSeparators(QDir(result_path).filePath(QStringLiteral("result.jpg")));
        return QFileInfo::exists(picture) ? picture : QStringLiteral("错误：结果图片未生成");
    } catch (const std::exception &e) {
        const QString message = QString::fromUtf8(e.what());
        const auto *failure = dynamic_cast<const JobFailure *>(&e);
        const QString trace
            = failure && !failure->trace.isEmpty() ? failure->trace : QStringLiteral("(在识别任务中)");
        print_line(diagnostic_prefix + failure_prefix + message + QStringLiteral("\n\n详细信息:\n")
            + trace.trimmed());
        emit_status(failure_prefix + message);
        return QStringLiteral("错误：") + message;
    }
}

// Reads result.txt beside the result picture. If the file is missing, a default result comes back.
// A file that cannot be opened, or that holds invalid UTF-8, is Unreadable with the error or the
// byte offset. Otherwise the trimmed text is Found.
ResultText read_result_text(const QString &result_picture)
{
    ResultText result;
    QFile file(QFileInfo(result_picture).dir().filePath(QStringLiteral("result.txt")));
    if (!file.exists())
        return result;
    result.kind = ResultText::Unreadable;
    if (!file.open(QIODevice::ReadOnly)) {
        result.text = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    const int bad = invalid_utf8_offset(bytes);
    if (bad >= 0) {
        result.text = QStringLiteral("不是有效的 UTF-8 文本 (第 %1 字节)").arg(bad);
        return result;
    }
    result.kind = ResultText::Found;
    result.text = QString::fromUtf8(bytes).trimmed();
    return result;
}

// One flag shared by every instance, so at most one job is reserved at a time.
std::atomic<bool> RecognitionThread::_reserved { false };

RecognitionThread::RecognitionThread(
    const QString &image_path_, const QString &config_path_, const QString &base_path_, QObject *parent)
    : QThread(parent)
    , image_path(image_path_)
    , config_path(config_path_)
    , base_path(base_path_)
{
}

// Only the caller that changes the flag from false to true gets true; the flag stays taken until
// run releases it.
bool RecognitionThread::try_reserve()
{
    bool expected = false;
    return _reserved.compare_exchange_strong(expected, true);
}

void RecognitionThread::run()
{
    const QString outcome = run_recognition_job(
        image_path, config_path, base_path, _failure_prefix(), _diagnostic_prefix(),
        [this](const QString &status) { emit status_changed(status); }, result_path);
    // The outcome is delivered before the reservation is released, so the next job cannot start
    // ahead of it.
    _finish(outcome);
    _reserved = false;
}

void stop_recognition_host()
{
    // Can be called from any thread; it sends the kill and does not wait for the child to end.
    PythonHost::instance().kill_child();
}
