#include "core/recognition/recognition.h"

#include "core/shared/app_folders.h"
#include "core/shared/ini_file.h"
#include "core/shared/utils.h"
#include "recognition_host_script.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// The job's own failures, with the text that follows "错误：".
struct JobFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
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

const QString cancelled_text = QStringLiteral("识别已取消");

#ifndef Q_OS_WIN
struct SignalName
{
    int number;
    const char *name;
};

const SignalName signal_names[] = { { SIGHUP, "SIGHUP" }, { SIGINT, "SIGINT" }, { SIGQUIT, "SIGQUIT" },
    { SIGILL, "SIGILL" }, { SIGTRAP, "SIGTRAP" }, { SIGABRT, "SIGABRT" }, { SIGBUS, "SIGBUS" },
    { SIGFPE, "SIGFPE" }, { SIGKILL, "SIGKILL" }, { SIGUSR1, "SIGUSR1" }, { SIGSEGV, "SIGSEGV" },
    { SIGUSR2, "SIGUSR2" }, { SIGPIPE, "SIGPIPE" }, { SIGALRM, "SIGALRM" }, { SIGTERM, "SIGTERM" },
    { SIGXCPU, "SIGXCPU" }, { SIGXFSZ, "SIGXFSZ" }, { SIGSYS, "SIGSYS" } };
#endif

// How a child that went away without answering ended, for the job's failure text.
QString _ending_of(const QProcess &process)
{
#ifndef Q_OS_WIN
    if (process.exitStatus() == QProcess::CrashExit) {
        for (const SignalName &signal : signal_names) {
            if (signal.number == process.exitCode())
                return QStringLiteral("信号 %1").arg(QLatin1String(signal.name));
        }
        return QStringLiteral("信号 %1").arg(process.exitCode());
    }
#endif
    return QStringLiteral("退出码 %1").arg(process.exitCode());
}

// The child together with whatever the package starts: the host script makes its own process group at
// once on POSIX; on Windows the child is put in a job object. Used only from the thread that owns the
// QProcess and only while QProcess counts the child as running. On Linux a process descriptor taken at
// start tells whether the child is still there: Qt 5 reaps a child as soon as it ends, and its id could
// then belong to a stranger before QProcess notices.
class ChildGroup
{
public:
    void adopt(QProcess &process)
    {
#ifdef Q_OS_WIN
        _job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        const DWORD pid = DWORD(process.processId());
        if (HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid)) {
            AssignProcessToJobObject(_job, child);
            CloseHandle(child);
        }
#elif defined(SYS_pidfd_open)
        _pidfd = int(::syscall(SYS_pidfd_open, pid_t(process.processId()), 0));
#else
        Q_UNUSED(process);
#endif
    }

    void kill(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
#ifdef Q_OS_WIN
        if (_job)
            TerminateJobObject(_job, 1);
        process.kill();
#else
        if (!_still_ours())
            return;
        // Before the host has made its group there is none by that id, and the child alone is ended.
        const pid_t pid = pid_t(process.processId());
        if (pid > 0 && ::killpg(pid, SIGKILL) != 0)
            ::kill(pid, SIGKILL);
#endif
    }

    void release()
    {
#ifdef Q_OS_WIN
        if (_job)
            CloseHandle(_job);
        _job = nullptr;
#else
        if (_pidfd >= 0)
            ::close(_pidfd);
        _pidfd = -1;
#endif
    }

private:
#ifdef Q_OS_WIN
    HANDLE _job = nullptr;
#else
    // Signal 0 through the descriptor: delivered while the child has not been reaped.
    bool _still_ours() const
    {
#ifdef SYS_pidfd_send_signal
        return _pidfd < 0 || ::syscall(SYS_pidfd_send_signal, _pidfd, 0, nullptr, 0) == 0;
#else
        return true;
#endif
    }

    int _pidfd = -1;
#endif
};

// The Python child and the thread that owns it. Jobs call in from their own threads; the calls are
// carried out one after the other in the host thread, which is what keeps jobs from overlapping there.
class PythonHost : public QObject
{
public:
    static PythonHost &instance()
    {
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
        QMetaObject::invokeMethod(
            this, [&] { reply = _run(model_dir, on_calling); }, Qt::BlockingQueuedConnection);
        return reply;
    }

    // From any thread: the job in progress, or the next one to reach the host, ends cancelled.
    void cancel() { _cancel = true; }
    void clear_cancel() { _cancel = false; }

    // From any thread but the host's: ends the child and waits for that. A job in progress sees the
    // request within one wait slice, then the host thread gets to this call.
    void stop()
    {
        _cancel = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _end_child();
                _cancel = false;
            },
            Qt::BlockingQueuedConnection);
    }

    std::atomic<qint64> timeout_s { 0 };

private:
    enum class Wait
    {
        Line,
        Gone,
        Cancelled,
        TimedOut
    };

    // How often a job waiting for the package looks at a cancel request.
    static constexpr int wait_slice_ms = 50;

    PythonHost() = default;

    void _end_child()
    {
        if (!_process)
            return;
        _group.kill(*_process);
        _process->waitForFinished(5000);
        _group.release();
        _process.reset();
    }

    bool _ensure_started(QString &failure)
    {
        // A child that died between jobs is noticed here and replaced.
        if (_process && _process->state() == QProcess::Running && !_process->waitForFinished(0))
            return true;
        _end_child();
        _process = std::make_unique<QProcess>();
        // The package's own output goes where this program's goes.
        _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Both pipes carry UTF-8 whatever the system's code page (the host says so too).
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
        _process->setProcessEnvironment(environment);
        _process->start(_python(),
            { QStringLiteral("-u"), QStringLiteral("-c"), QString::fromUtf8(recognition_host_script) });
        if (!_process->waitForStarted(30000)) {
            failure = QStringLiteral("无法启动识别进程 %1: %2").arg(_python(), _process->errorString());
            _process.reset();
            return false;
        }
        _group.adopt(*_process);
        return true;
    }

    Wait _wait_for_line(const QDeadlineTimer &deadline)
    {
        while (!_process->canReadLine()) {
            if (_cancel)
                return Wait::Cancelled;
            if (deadline.hasExpired())
                return Wait::TimedOut;
            const qint64 slice = deadline.isForever() ? wait_slice_ms
                                                      : qMin<qint64>(wait_slice_ms, deadline.remainingTime());
            if (!_process->waitForReadyRead(int(slice)) && _process->state() == QProcess::NotRunning
                && !_process->canReadLine())
                return Wait::Gone;
        }
        return Wait::Line;
    }

    // One reply line, or why there is none; the child is ended unless a line came.
    Wait _read_reply(const QDeadlineTimer &deadline, QJsonObject &line, QString &failure)
    {
        const Wait wait = _wait_for_line(deadline);
        switch (wait) {
        case Wait::Line:
            line = QJsonDocument::fromJson(_process->readLine()).object();
            return wait;
        case Wait::Gone:
            _process->waitForFinished(5000);
            failure = QStringLiteral("识别进程意外退出 (%1)").arg(_ending_of(*_process));
            break;
        case Wait::Cancelled:
            failure = cancelled_text;
            break;
        case Wait::TimedOut:
            failure = QStringLiteral("识别超时 (超过 %1 秒)，已结束识别进程").arg(timeout_s.load());
            break;
        }
        _end_child();
        return wait;
    }

    Reply _run(const QString &model_dir, const std::function<void()> &on_calling)
    {
        Reply reply;
        if (_cancel) {
            reply.failure = cancelled_text;
            return reply;
        }
        if (!_ensure_started(reply.failure))
            return reply;
        const qint64 limit_s = timeout_s;
        const QDeadlineTimer deadline
            = limit_s > 0 ? QDeadlineTimer(limit_s * 1000) : QDeadlineTimer(QDeadlineTimer::Forever);
        const QJsonObject request { { QStringLiteral("model_dir"), model_dir } };
        _process->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');

        QJsonObject line;
        if (_read_reply(deadline, line, reply.failure) != Wait::Line)
            return reply;
        if (line.value("stage").toString() == QLatin1String("calling")) {
            reply.called = true;
            on_calling();
            if (_read_reply(deadline, line, reply.failure) != Wait::Line)
                return reply;
        }
        const QString stage = line.value("stage").toString();
        if (stage == QLatin1String("done")) {
            reply.done = true;
            reply.is_text = line.value("is_text").toBool();
            reply.text = line.value("text").toString();
        } else {
            reply.failure = line.value("message").toString();
            reply.trace = line.value("trace").toString();
        }
        return reply;
    }

    QThread _thread;
    std::unique_ptr<QProcess> _process;
    ChildGroup _group;
    std::atomic<bool> _cancel { false };
};

QString _absolute(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

[[noreturn]] void _fail(const QString &message, const QString &trace = QString())
{
    JobFailure failure(message.toStdString());
    failure.trace = trace;
    throw failure;
}

// The result folder: relative values are taken from the application root; an absolute value is made
// relative to it, and one on another drive (no relative form) becomes the model folder.
QString _result_dir(const QString &base_path, QString value)
{
    if (QDir::isAbsolutePath(value)) {
        value = QDir(base_path).relativeFilePath(value);
        if (QDir::isAbsolutePath(value))
            value = QStringLiteral("model");
    }
    return _absolute(QDir(base_path).filePath(value));
}

// The package reads runConfig.ini with configparser, which turns "%%" into "%".
QString _percent_escaped(const QString &value)
{
    return QString(value).replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// Whether the package's reader gets back exactly this path from runConfig.ini: not so for white space
// at its end, which the reader strips. A line end is refused too: configparser would read a line feed
// back from a continuation line, but a package's reader need not be that thorough.
bool _survives_config(const QString &path)
{
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
        return false;
    try {
        IniFile probe = IniFile::parse("[config]\n");
        probe.set(QStringLiteral("config"), QStringLiteral("data_path"), _percent_escaped(path));
        const IniFile read_back = IniFile::parse(probe.to_canonical_text());
        return read_back.value(QStringLiteral("config"), QStringLiteral("data_path")) == path;
    } catch (const IniError &) {
        return false;
    }
}

// The picture as the package is to see it: a copy under a plain name in the snapshot folder when its
// own path cannot pass through runConfig.ini.
QString _picture_for_package(const QString &image_path, const QString &base_path)
{
    const QString picture = _absolute(image_path);
    if (_survives_config(picture))
        return picture;
    static const QRegularExpression plain_suffix(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
    const QString suffix = QFileInfo(image_path).suffix();
    const QString name = QStringLiteral("recognition_input")
        + (plain_suffix.match(suffix).hasMatch() ? QLatin1Char('.') + suffix : QString());
    const QString data_dir = QDir(base_path).filePath(QStringLiteral("data"));
    const QString copy = _absolute(QDir(data_dir).filePath(name));
    if (!_survives_config(copy))
        _fail(QStringLiteral("图片路径无法写入配置文件: ") + copy);
    QFile::remove(copy);
    if (!QDir().mkpath(data_dir) || !QFile::copy(image_path, copy))
        _fail(QStringLiteral("无法复制图片: ") + copy);
    return copy;
}

} // namespace

QString run_recognition_job(const QString &image_path, const QString &config_path,
    const QString &base_path_given, const QString &failure_prefix, const QString &diagnostic_prefix,
    const std::function<void(const QString &)> &emit_status, QString &result_path)
{
    const QString base_path = base_path_given.isEmpty() ? app_root() : base_path_given;
    try {
        emit_status(QStringLiteral("正在更新配置文件..."));
        IniFile config = IniFile::read(config_path);
        if (!config.has_section(QStringLiteral("config")))
            _fail(QStringLiteral("配置文件中没有 [config] 部分"));
        config.set(QStringLiteral("config"), QStringLiteral("data_path"),
            _percent_escaped(_picture_for_package(image_path, base_path)));
        const std::optional<QString> result_value
            = config.value(QStringLiteral("config"), QStringLiteral("result_path"));
        if (!result_value)
            _fail(QStringLiteral("No option 'result_path' in section: 'config'"));
        const QString model_dir = _absolute(QDir(base_path).filePath(QStringLiteral("model")));
        result_path = _result_dir(base_path, *result_value);
        if (!QFileInfo::exists(result_path) && !QDir().mkpath(result_path))
            _fail(QStringLiteral("无法创建目录: ") + result_path);
        config.write(config_path);

        emit_status(QStringLiteral("正在加载模型..."));
        if (!QFileInfo::exists(model_dir))
            _fail(QStringLiteral("model目录不存在: ") + model_dir);
        const QString script = QDir::toNativeSeparators(QDir(model_dir).filePath(QStringLiteral("run.py")));
        if (!QFileInfo::exists(script))
            _fail(QStringLiteral("未找到run.py文件: ") + script);

        const PythonHost::Reply reply
            = PythonHost::instance().run(model_dir, [&] { emit_status(QStringLiteral("正在识别图像...")); });
        if (!reply.done)
            _fail(reply.failure, reply.trace);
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

std::atomic<bool> RecognitionThread::_reserved { false };

RecognitionThread::RecognitionThread(
    const QString &image_path_, const QString &config_path_, const QString &base_path_, QObject *parent)
    : QThread(parent)
    , image_path(image_path_)
    , config_path(config_path_)
    , base_path(base_path_)
{
}

bool RecognitionThread::try_reserve()
{
    bool expected = false;
    if (!_reserved.compare_exchange_strong(expected, true))
        return false;
    PythonHost::instance().clear_cancel();
    return true;
}

bool RecognitionThread::start_job()
{
    start();
    // A thread that could not be made is neither running nor finished.
    if (isRunning() || isFinished())
        return true;
    _reserved = false;
    return false;
}

void RecognitionThread::run()
{
    const QString outcome = run_recognition_job(
        image_path, config_path, base_path, _failure_prefix(), _diagnostic_prefix(),
        [this](const QString &status) { emit status_changed(status); }, result_path);
    _finish(outcome);
    _reserved = false;
}

void stop_recognition_host()
{
    PythonHost::instance().stop();
}

void cancel_recognition()
{
    PythonHost::instance().cancel();
}

void set_recognition_timeout_s(qint64 seconds)
{
    PythonHost::instance().timeout_s = qMax<qint64>(0, seconds);
}
