// The recognition job against real Python packages that each test writes into a scratch application root.
#include "core/recognition/recognition.h"
#include "ui/pages/realtime_data_page.h"

#include "capture_fd.h"
#include "test_paths.h"

#include <QSignalSpy>

#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

namespace {

// Writes result.jpg (and result.txt) into the result folder named in runConfig.ini, taken from the
// application root (the parent of the model folder), and returns `returned`.
QByteArray package(const QString &returned, bool write_picture = true, const QByteArray &extra = {})
{
    // The Python source is built from fixed lines with `extra` placed at module level before
    // myProcess, so that code runs once, when the module is imported. Every line inside myProcess
    // is indented by four spaces, and anything appended later must match that. The package reads
    // runConfig.ini relative to its working directory and takes the application root as that
    // directory's parent, so it only works when run from the model folder.
    QByteArray code = "import configparser, os\n" + extra
        + "def myProcess():\n"
          "    config = configparser.ConfigParser()\n"
          "    config.read('runConfig.ini', encoding='utf-8')\n"
          "    root = os.path.dirname(os.getcwd())\n"
          "    out = os.path.join(root, config['config']['result_path'])\n"
          "    picture = config['config']['data_path']\n"
          "    with open(os.path.join(out, 'result.txt'), 'w', encoding='utf-8') as f:\n"
          "        f.write('face x1 from ' + os.path.basename(picture))\n";
    // With write_picture false, no result.jpg is written. The "no result picture" row relies on
    // this to get its error outcome even though myProcess returns 'success'.
    if (write_picture)
        code += "    with open(os.path.join(out, 'result.jpg'), 'wb') as f:\n"
                "        f.write(open(picture, 'rb').read())\n";
    // `returned` is pasted in verbatim as a Python expression. "'success'" yields a string and
    // "42" yields an int, so the caller does the quoting.
    return code + "    return " + returned.toUtf8() + "\n";
}

// Holds what one run_job saw: the single string carried by detection_finished, every
// status_changed text in arrival order, and the worker's result_path once it has ended.
struct Job
{
    // Stays empty if detection_finished never fires within the 60 s wait. It is overwritten with
    // "working directory changed" when the process's current directory moved during the job.
    QString outcome;
    QStringList statuses;
    QString result_path;
};

} // namespace

// Each test gets a fresh QTemporaryDir root holding model/runConfig.ini and a picture whose name
// contains a space. Tests then write model/run.py and drive DetectionThread, either directly or
// through run_job.
class TestRecognition : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void outcomes_data();
    void outcomes();
    void failures_before_the_package_data();
    void failures_before_the_package();
    void import_failure_is_retried_and_startup_runs_once();
    void package_that_ends_its_process_data();
    void package_that_ends_its_process();
    void picture_names_reach_the_package_exactly_data();
    void picture_names_reach_the_package_exactly();
    void hanging_package_is_cancelled_or_timed_out_data();
    void hanging_package_is_cancelled_or_timed_out();
    void cancel_before_the_package_and_after_the_job();
    void stopping_the_host_ends_what_the_package_started();
    void non_ascii_paths_cross_the_pipes_as_utf8();
    void thread_that_cannot_start_gives_the_slot_back();
    void result_directories_data();
    void result_directories();
    void file_is_rewritten_in_canonical_form();
    void one_job_at_a_time();
    void sample_package_finds_nothing_in_a_plain_picture();

private:
    void write(const QString &relative, const QByteArray &content);
    QByteArray read(const QString &relative) const;
    Job run_job(const QString &image = QString());
    void make_root(const QString &name_template = QString());

    // Replaced by each make_root call. The unique_ptr deletes the previous QTemporaryDir, which by
    // default removes its folder.
    std::unique_ptr<QTemporaryDir> root;
    // This is the absolute path of "pictures/snap shot.jpg", used whenever run_job is given no
    // picture.
    QString image;
};

void TestRecognition::initTestCase()
{
    // The interpreter setting is exported once, before any test starts a recognition host, so
    // every host started later inherits it.
    qputenv("GS_PYTHON", GS_PYTHON);
}

void TestRecognition::init()
{
    // A fresh host per test, since a loaded "run" stays loaded for the host's life.
    stop_recognition_host();
    // A timeout of 0 lets a hanging package run until it is cancelled, which the "cancelled" row
    // depends on. Tests that set another value set 0 again before their next job.
    set_recognition_timeout_s(0);
    make_root();
}

void TestRecognition::make_root(const QString &name_template)
{
    // An empty template uses QTemporaryDir's default location. A non-empty one is placed under the
    // system temp folder, and its trailing XXXXXX is replaced with random characters.
    root = name_template.isEmpty() ? std::make_unique<QTemporaryDir>()
                                   : std::make_unique<QTemporaryDir>(QDir::temp().filePath(name_template));
    QDir(root->path()).mkpath("model");
    // The generated packages only copy this file and never decode it, so any bytes will do. The
    // space in the name checks that paths with spaces reach the package intact.
    write("pictures/snap shot.jpg", "\xFF\xD8\xFF picture bytes");
    image = root->filePath("pictures/snap shot.jpg");
    // The minimal config holds only result_path. The job adds data_path itself, as
    // file_is_rewritten_in_canonical_form shows.
    write("model/runConfig.ini", "[config]\nresult_path = results\n");
}

void TestRecognition::write(const QString &relative, const QByteArray &content)
{
    const QString path = root->filePath(relative);
    // Missing parent folders are created first, so names such as "x\r\ny/p.jpg" or
    // "pictures/图片.jpg" can be written in one call.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // On failure QVERIFY records the failure and returns from this helper only, so the calling
    // test carries on past a file that was not written.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray TestRecognition::read(const QString &relative) const
{
    QFile f(root->filePath(relative));
    // Returning "(missing)" instead of an empty array lets callers tell an absent file from an
    // empty one. The wait for child.pid relies on this.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Starts the worker with QThread::start over the given picture (or the default one), the model's
// runConfig.ini and the root. It waits up to 60 s for detection_finished, then joins the thread
// and collects what was seen.
Job TestRecognition::run_job(const QString &picture)
{
    Job job;
    const QString cwd = QDir::currentPath();
    DetectionThread worker(
        picture.isEmpty() ? image : picture, root->filePath("model/runConfig.ini"), root->path());
    // The lambda captures job by reference. Because `this` lives in the main thread and the signal
    // is emitted from the worker thread, delivery is queued, so statuses arrive only while events
    // are processed.
    connect(&worker, &DetectionThread::status_changed, this, [&](const QString &s) { job.statuses << s; });
    QSignalSpy finished(&worker, &DetectionThread::detection_finished);
    worker.start();
    // The spy records in the worker's thread: a job that fails at once may be done before any wait starts.
    if (QTest::qWaitFor([&] { return finished.count() > 0; }, 60000))
        job.outcome = finished.first().first().toString();
    // Joining the thread ensures result_path is read only after the run has completely ended.
    worker.wait();
    // This delivers status_changed events still queued after the thread ended. Without it, the
    // last statuses could be missing from job.statuses.
    QCoreApplication::processEvents();
    job.result_path = worker.result_path;
    // The program's own working directory never moves.
    if (QDir::currentPath() != cwd)
        job.outcome = "working directory changed";
    return job;
}

// These are the three progress statuses a job reports, in order, once it reaches the package's
// call. Failing rows add a "检测过程出错" status, and the no-myProcess row stops after the second step.
const QStringList all_steps { "正在更新配置文件...", "正在加载模型...", "正在识别图像..." };

void TestRecognition::outcomes_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("statuses");
    // "{result}" is a marker that outcomes() replaces with the native-separator path of
    // results/result.jpg, which depends on the temp root chosen at run time.
    QTest::newRow("success") << package("'success'") << "{result}" << all_steps;
    // Only the exact string 'success' counts. A trailing line end, another letter case or a
    // non-string such as 42 becomes "识别失败: " followed by the value's text.
    QTest::newRow("success with a line end") << package("'success\\n'") << "识别失败: success\n" << all_steps;
    QTest::newRow("other case") << package("'SUCCESS'") << "识别失败: SUCCESS" << all_steps;
    QTest::newRow("not text") << package("42") << "识别失败: 42" << all_steps;
    // A 'success' without result.jpg gives an error outcome, yet the status list has no failure
    // entry and no diagnostic is printed.
    QTest::newRow("no result picture") << package("'success'", false) << "错误：结果图片未生成" << all_steps;
    QTest::newRow("raises inside myProcess")
        << QByteArray("def myProcess():\n    raise ValueError('模型损坏')\n") << "错误：模型损坏"
        << (all_steps + QStringList { "检测过程出错: 模型损坏" });
    // sys.exit(5) inside myProcess reports 5 as the message and yields a normal error outcome.
    // This differs from os._exit in package_that_ends_its_process, which ends the host.
    QTest::newRow("exits inside myProcess") << QByteArray("import sys\ndef myProcess():\n    sys.exit(5)\n")
                                            << "错误：5" << (all_steps + QStringList { "检测过程出错: 5" });
    // Python's AttributeError text comes through unchanged. The third status "正在识别图像..." never
    // appears because myProcess is not found after the load.
    QTest::newRow("no myProcess") << QByteArray("x = 1\n")
                                  << "错误：module 'run' has no attribute 'myProcess'"
                                  << QStringList { "正在更新配置文件...", "正在加载模型...",
                                         "检测过程出错: module 'run' has no attribute 'myProcess'" };
}

void TestRecognition::outcomes()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, outcome);
    QFETCH(QStringList, statuses);
    write("model/run.py", code);
    // Descriptor 1 is captured around the job so that what the job prints can be compared below.
    CaptureFd out(1);
    const Job job = run_job();
    const QString printed = QString::fromUtf8(out.text());
    const QString result_picture = QDir::toNativeSeparators(root->filePath("results/result.jpg"));
    QCOMPARE(job.outcome, outcome == "{result}" ? result_picture : outcome);
    QCOMPARE(job.statuses, statuses);
    // Only the job's own failures print the diagnostic.
    QCOMPARE(printed.startsWith("检测线程异常: 检测过程出错: "),
        job.outcome.startsWith("错误：") && job.outcome != "错误：结果图片未生成");
    // The package writes the basename it read from the rewritten data_path, space included. This
    // proves the job put the default picture into the config.
    if (outcome == "{result}") {
        QFile text(root->filePath("results/result.txt"));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(text.readAll()), QStringLiteral("face x1 from snap shot.jpg"));
    }
}

void TestRecognition::failures_before_the_package_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("with_run_py");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("rewritten");
    // The empty config means no file at all. Its error is the same as for a file that lacks the
    // section.
    QTest::newRow("no config file") << QByteArray() << true << QString() << "配置文件中没有 [config] 部分"
                                    << false;
    // Section names are matched case-sensitively, so "[Config]" does not count. Option keys are
    // not case-sensitive, as RESULT_PATH shows in file_is_rewritten_in_canonical_form.
    QTest::newRow("section differs in case") << QByteArray("[Config]\nresult_path = r\n") << true << QString()
                                             << "配置文件中没有 [config] 部分" << false;
    // The expected text has the form of Python configparser's NoOptionError message.
    QTest::newRow("no result_path") << QByteArray("[config]\nother = 1\n") << true << QString()
                                    << "No option 'result_path' in section: 'config'" << false;
    // Only this row expects the config to change, so the missing run.py is detected after the
    // config is rewritten. "{no run.py}" is expanded below because the path depends on the temp
    // root.
    QTest::newRow("no run.py") << QByteArray("[config]\nresult_path = r\n") << false << QString()
                               << "{no run.py}" << true;
}

void TestRecognition::failures_before_the_package()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, with_run_py);
    QFETCH(QString, picture);
    QFETCH(QString, message);
    QFETCH(bool, rewritten);
    const QString config_path = root->filePath("model/runConfig.ini");
    // The file is removed first so that the "no config file" row, whose config is empty, really
    // has none.
    QFile::remove(config_path);
    if (!config.isEmpty())
        write("model/runConfig.ini", config);
    if (with_run_py)
        write("model/run.py", package("'success'"));
    if (!picture.isEmpty())
        write(picture, "x");

    CaptureFd out(1);
    const Job job = run_job(picture.isEmpty() ? QString() : root->filePath(picture));
    // The captured output is read and dropped, since these rows check only the outcome and the
    // statuses.
    out.text();
    if (message == "{no run.py}")
        message = "未找到run.py文件: " + QDir::toNativeSeparators(root->filePath("model/run.py"));
    QCOMPARE(job.outcome, "错误：" + message);
    QCOMPARE(job.statuses.last(), "检测过程出错: " + message);
    QFile file(config_path);
    const QByteArray now = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // "Rewritten" here means the bytes differ. For the empty row an absent file reads as empty, so
    // it counts as unchanged.
    QCOMPARE(now != config, rewritten);
    if (config.isEmpty())
        QVERIFY(!QFile::exists(config_path));
}

void TestRecognition::import_failure_is_retried_and_startup_runs_once()
{
    write("model/run.py", "raise ImportError('缺少依赖')\n");
    // The failed import is not kept. The next job imports the new run.py written below.
    QCOMPARE(run_job().outcome, QStringLiteral("错误：缺少依赖"));
    // Start-up code counts its runs; the package is loaded once however many jobs follow.
    write("model/run.py",
        package("'success'", true,
            "with open(os.path.join(os.getcwd(), 'loads.txt'), 'a') as f:\n    f.write('x')\n"));
    QVERIFY(!run_job().outcome.startsWith("错误"));
    QVERIFY(!run_job().outcome.startsWith("错误"));
    QFile loads(root->filePath("model/loads.txt"));
    QVERIFY(loads.open(QIODevice::ReadOnly));
    // Exactly one 'x' means two successful jobs imported the package once, and the second job
    // reused the loaded module.
    QCOMPARE(loads.readAll(), QByteArray("x"));
}

void TestRecognition::package_that_ends_its_process_data()
{
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<QString>("how");
    // os._exit ends the host process without Python's clean-up, so exit code 3 reaches the job.
    // The other rows end it with a signal, which is reported by name.
    QTest::newRow("exit code") << QByteArray("os._exit(3)") << "退出码 3";
    QTest::newRow("segmentation fault")
        << QByteArray("os.kill(os.getpid(), signal.SIGSEGV)") << "信号 SIGSEGV";
    QTest::newRow("abort") << QByteArray("os.abort()") << "信号 SIGABRT";
}

void TestRecognition::package_that_ends_its_process()
{
    QFETCH(QByteArray, ending);
    QFETCH(QString, how);
    // The single ending line is indented by four spaces to sit inside myProcess.
    write("model/run.py", "import os, signal\ndef myProcess():\n    " + ending + "\n");
    CaptureFd out(1);
    const Job failed = run_job();
    out.text();
    QCOMPARE(failed.outcome, "错误：识别进程意外退出 (" + how + ")");
    write("model/run.py", package("'success'"));
    // The job after the crash succeeds, so a dead host does not block later jobs.
    QCOMPARE(run_job().outcome, QDir::toNativeSeparators(root->filePath("results/result.jpg")));
}

void TestRecognition::picture_names_reach_the_package_exactly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("seen_as");
    // What configparser would misread is written escaped, or handed over as a copy under a plain name.
    QTest::newRow("percent") << "50%.jpg"
                             << "50%.jpg";
    QTest::newRow("doubled percent beside a single one") << "a%%b.jpg"
                                                         << "a%%b.jpg";
    QTest::newRow("reference form") << "a%(x)s.jpg"
                                    << "a%(x)s.jpg";
    // A line feed in the name hands the package a copy named recognition_input that keeps the
    // extension.
    QTest::newRow("line feed") << "a\nb.jpg"
                               << "recognition_input.jpg";
    QTest::newRow("carriage return") << "a\rb.png"
                                     << "recognition_input.png";
    QTest::newRow("line end in a folder name") << "x\r\ny/p.jpg"
                                               << "recognition_input.jpg";
    // A trailing space drops the extension as well, so the copy is named recognition_input alone.
    QTest::newRow("white space at the end") << "a.jpg "
                                            << "recognition_input";
}

void TestRecognition::picture_names_reach_the_package_exactly()
{
    QFETCH(QString, name);
    QFETCH(QString, seen_as);
    write("model/run.py", package("'success'"));
    // A neighbour the package's reader would otherwise take instead.
    write("pictures/a%b.jpg", "the other picture");
    write("pictures/" + name, "the chosen picture");
    CaptureFd out(1);
    const Job job = run_job(root->filePath("pictures/" + name));
    out.text();
    QCOMPARE(job.outcome, QDir::toNativeSeparators(root->filePath("results/result.jpg")));
    // The copied bytes show the chosen file reached the package, whether its name was escaped in
    // the config or replaced by a copy.
    QCOMPARE(read("results/result.jpg"), QByteArray("the chosen picture"));
    QCOMPARE(QString::fromUtf8(read("results/result.txt")), "face x1 from " + seen_as);

    // runConfig.ini is whole for the next job.
    QCOMPARE(run_job().outcome, QDir::toNativeSeparators(root->filePath("results/result.jpg")));
    // The default picture's name is back in data_path, so the escaped or substituted value did not
    // linger in the config.
    QCOMPARE(QString::fromUtf8(read("results/result.txt")), QStringLiteral("face x1 from snap shot.jpg"));
}

namespace {

// Alive and not merely waiting to be reaped.
bool process_alive(const QByteArray &pid)
{
    // Linux only: the state is read from /proc/<pid>/stat.
    QFile stat("/proc/" + pid + "/stat");
    // An empty id, or a stat file that cannot be opened because no such process exists, counts as
    // not alive.
    if (pid.isEmpty() || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    // The state letter follows the closing parenthesis of the command name and one space.
    // lastIndexOf is used because the name itself may contain ')'. Example: "123 (python3) S 1
    // ..." gives index of ')' + 2, which is 'S'.
    const QByteArray state = fields.mid(fields.lastIndexOf(')') + 2, 1);
    // Z (zombie) and X (dead) both mean the process has ended.
    return state != "Z" && state != "X";
}

// Starts a process of its own, notes its id, then never returns.
const QByteArray hanging_package
    = "import os, subprocess, sys, time\n"
      "def myProcess():\n"
      "    child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(300)'])\n"
      "    with open('child.pid', 'w') as f:\n"
      "        f.write(str(child.pid))\n"
      "    while True:\n"
      "        time.sleep(0.05)\n";

} // namespace

void TestRecognition::hanging_package_is_cancelled_or_timed_out_data()
{
    QTest::addColumn<int>("timeout_s");
    QTest::addColumn<QString>("outcome");
    // The cancelled row uses a 0 timeout and calls cancel_recognition. The timed-out row just
    // waits past its 5 s limit.
    QTest::newRow("cancelled") << 0 << RecognitionThread::cancelled_outcome();
    QTest::newRow("timed out") << 5 << "错误：识别超时 (超过 5 秒)，已结束识别进程";
}

void TestRecognition::hanging_package_is_cancelled_or_timed_out()
{
    QFETCH(int, timeout_s);
    QFETCH(QString, outcome);
    write("model/run.py", hanging_package);
    set_recognition_timeout_s(timeout_s);
    // This reservation must succeed, which shows that no earlier job left the one-job slot taken.
    QVERIFY(RecognitionThread::try_reserve());
    DetectionThread worker(image, root->filePath("model/runConfig.ini"), root->path());
    QSignalSpy finished(&worker, &DetectionThread::detection_finished);
    CaptureFd out(1);
    QVERIFY(worker.start_job());
    // Waits up to 30 s for the package to write its child's pid, which shows myProcess is running
    // before any cancel.
    QTRY_VERIFY_WITH_TIMEOUT(read("model/child.pid") != "(missing)", 30000);
    const QByteArray grandchild = read("model/child.pid");
    // The grandchild is alive while the package spins in its loop.
    QVERIFY(process_alive(grandchild));
    if (timeout_s == 0)
        cancel_recognition();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    worker.wait();
    out.text();
    QCOMPARE(finished.first().first().toString(), outcome);
    // The package's own process went with the host.
    QTRY_VERIFY_WITH_TIMEOUT(!process_alive(grandchild), 10000);

    // The next job starts a new host.
    set_recognition_timeout_s(0);
    write("model/run.py", package("'success'"));
    // A fresh reservation succeeds, so the ended job gave the slot back, whether it was cancelled
    // or timed out.
    QVERIFY(RecognitionThread::try_reserve());
    QCOMPARE(run_job().outcome, QDir::toNativeSeparators(root->filePath("results/result.jpg")));
}

void TestRecognition::cancel_before_the_package_and_after_the_job()
{
    write("model/run.py", package("'success'"));
    // Cancelled between the reservation and the package: the package is never called.
    QVERIFY(RecognitionThread::try_reserve());
    // The cancel arrives while the slot is held but no job has started yet, and the following
    // run_job still reports cancelled_outcome.
    cancel_recognition();
    CaptureFd out(1);
    QCOMPARE(run_job().outcome, RecognitionThread::cancelled_outcome());
    out.text();
    // The absence of result.txt proves that myProcess never ran.
    QVERIFY(!QFileInfo::exists(root->filePath("results/result.txt")));

    // A cancel that comes after its job ended does not reach the next one.
    cancel_recognition();
    QVERIFY(RecognitionThread::try_reserve());
    QCOMPARE(run_job().outcome, QDir::toNativeSeparators(root->filePath("results/result.jpg")));
}

void TestRecognition::stopping_the_host_ends_what_the_package_started()
{
    // The helper process is started at import time, through `extra`, and its pid is written to
    // model/helper.pid.
    write("model/run.py",
        package("'success'", true,
            "import subprocess, sys\n"
            "helper = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(300)'])\n"
            "with open('helper.pid', 'w') as f:\n"
            "    f.write(str(helper.pid))\n"));
    QCOMPARE(run_job().outcome, QDir::toNativeSeparators(root->filePath("results/result.jpg")));
    const QByteArray helper = read("model/helper.pid");
    // The helper outlives the finished job. Only stopping the host, below, ends it.
    QVERIFY(process_alive(helper));
    stop_recognition_host();
    QTRY_VERIFY_WITH_TIMEOUT(!process_alive(helper), 10000);
}

void TestRecognition::non_ascii_paths_cross_the_pipes_as_utf8()
{
    // An interpreter whose standard streams default to another encoding, as under a Chinese code page.
    qputenv("PYTHONIOENCODING", "latin-1");
    // Restore clears PYTHONIOENCODING when the test leaves, including when a failed QCOMPARE
    // returns early.
    struct Restore
    {
        ~Restore() { qunsetenv("PYTHONIOENCODING"); }
    } restore;
    // The root's own path contains Chinese and a space, so every path the job passes (config,
    // picture and result folder) is non-ASCII.
    make_root(QStringLiteral("识别 站点-XXXXXX"));
    // The package returns 'success' only if the picture path it read exists, so a damaged path
    // gives the Chinese failure string. The prints at import and inside myProcess write non-ASCII
    // text to the host's streams. The replace inserts a print line, with matching indentation,
    // before the final return.
    write("model/run.py",
        package("'success' if os.path.exists(picture) else '没有图片'", true, "print('模型已加载')\n")
            .replace("    return", "    print('识别:', picture)\n    return"));
    write("pictures/图片.jpg", "picture");
    // Descriptor 2 is captured so the package's printed text can be looked for at the end.
    CaptureFd err(2);
    QCOMPARE(run_job(root->filePath("pictures/图片.jpg")).outcome,
        QDir::toNativeSeparators(root->filePath("results/result.jpg")));
    QCOMPARE(QString::fromUtf8(read("results/result.txt")), QStringLiteral("face x1 from 图片.jpg"));
    // A reply in Chinese comes back whole.
    write("model/run.py", "def myProcess():\n    return '未找到目标'\n");
    // Without this stop, the already loaded package would answer again instead of the new run.py.
    stop_recognition_host();
    QCOMPARE(run_job(root->filePath("pictures/图片.jpg")).outcome, QStringLiteral("识别失败: 未找到目标"));
    // The import-time print from the first host appears undamaged, despite the latin-1 stream
    // setting.
    QVERIFY(QString::fromUtf8(err.text()).contains(QStringLiteral("模型已加载")));
}

void TestRecognition::thread_that_cannot_start_gives_the_slot_back()
{
    QVERIFY(RecognitionThread::try_reserve());
    DetectionThread worker(image, root->filePath("model/runConfig.ini"), root->path());
    QSignalSpy finished(&worker, &DetectionThread::detection_finished);
    worker.setStackSize(1); // below any system's minimum: the thread cannot be made
    // The critical message QThread::start emits on failure is expected, so it does not fail the
    // test.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^QThread::start: "));
    // start_job reports the failed start by returning false.
    QVERIFY(!worker.start_job());
    QVERIFY(RecognitionThread::try_reserve());
    // The job that took the slot gives it back as usual.
    write("model/run.py", package("'success'"));
    // This job, started while the slot is held, frees the slot at its end, as the reservation
    // after it shows.
    run_job();
    QVERIFY(RecognitionThread::try_reserve());
    run_job();
    // The worker that never started emitted no outcome.
    QCOMPARE(finished.count(), 0);
}

void TestRecognition::result_directories_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("relative_dir");
    // result_path values are taken relative to the application root, the parent of model.
    QTest::newRow("relative to the application root") << "out/here"
                                                      << "out/here";
    QTest::newRow("model") << "model"
                           << "model";
    QTest::newRow("empty: the root itself") << ""
                                            << "";
    // ".." is resolved, so "a/../b" gives root/b.
    QTest::newRow("dots resolved") << "a/../b"
                                   << "b";
    // "{root}" is replaced in result_directories by the temp root, which makes this an absolute
    // path inside the root.
    QTest::newRow("absolute inside the root") << "{root}/abs"
                                              << "abs";
}

void TestRecognition::result_directories()
{
    QFETCH(QString, value);
    QFETCH(QString, relative_dir);
    value.replace("{root}", root->path());
    write("model/runConfig.ini", "[config]\nresult_path = " + value.toUtf8() + "\n");
    write("model/run.py", package("'success'"));
    const Job job = run_job();
    // cleanPath normalises the joined path so that the empty row compares equal to the root
    // itself.
    const QString expected = QDir::toNativeSeparators(QDir::cleanPath(root->filePath(relative_dir)));
    QCOMPARE(job.result_path, expected);
    // The job creates the result folder, so it exists after the run.
    QVERIFY(QFileInfo(expected).isDir());
}

void TestRecognition::file_is_rewritten_in_canonical_form()
{
    // The input has a comment line, a colon separator, mixed-case keys and a second section that
    // must survive.
    write("model/runConfig.ini",
        "; comment\n[config]\nRESULT_PATH : results\nData_Path = old\n\n[other]\nkeep=1\n");
    write("model/run.py", package("'success'"));
    run_job();
    QFile file(root->filePath("model/runConfig.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // After the job, the comment is gone, keys are lowercased, each pair is written as "key =
    // value", data_path holds the picture in native separators, and every section is followed by a
    // blank line. This is the layout Python's configparser writes.
    QCOMPARE(QString::fromUtf8(file.readAll()),
        QStringLiteral("[config]\nresult_path = results\ndata_path = %1\n\n[other]\nkeep = 1\n\n")
            .arg(QDir::toNativeSeparators(image)));
}

void TestRecognition::one_job_at_a_time()
{
    QVERIFY(RecognitionThread::try_reserve());
    // A second reservation fails while the first one is held.
    QVERIFY(!RecognitionThread::try_reserve());
    write("model/run.py", package("'success'"));
    // The job run while the slot is held frees it at its end, so the next reservation succeeds.
    run_job();
    QVERIFY(RecognitionThread::try_reserve());
    write("model/run.py", package("'success'"));
    run_job();
}

void TestRecognition::sample_package_finds_nothing_in_a_plain_picture()
{
    // The example package and config are copied from the source tree, with owner read and write
    // set on the copies so the job can rewrite runConfig.ini whatever the source permissions are.
    for (const char *name : { "run.py", "runConfig.ini" }) {
        QFile::remove(root->filePath(QStringLiteral("model/") + name));
        QVERIFY(QFile::copy(source_dir() + QStringLiteral("/examples/model/") + name,
            root->filePath(QStringLiteral("model/") + name)));
        QFile::setPermissions(root->filePath(QStringLiteral("model/") + name),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const QString picture = root->filePath("plain.png");
    // The test picture is 160 × 120 and filled with a single colour, with nothing in it to find.
    QVERIFY(cv::imwrite(picture.toStdString(), cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 90, 200))));
    const Job job = run_job(picture);
    // The outcome lies under model/results, the folder the sample config's result_path names.
    QCOMPARE(job.outcome, QDir::toNativeSeparators(root->filePath("model/results/result.jpg")));
    // The result picture keeps the input's width of 160.
    QCOMPARE(cv::imread(job.outcome.toStdString()).cols, 160);
    QFile text(root->filePath("model/results/result.txt"));
    QVERIFY(text.open(QIODevice::ReadOnly));
    // An empty result.txt is how the sample package reports that it found nothing.
    QCOMPARE(text.readAll(), QByteArray());
}

QTEST_GUILESS_MAIN(TestRecognition)
#include "test_recognition.moc"
