// Starts the real executable in a scratch working directory and reads what it leaves behind.
#include "test_paths.h"
#include "tied_process.h"

#include <QDate>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The executable built alongside the tests; each test runs a copy of it.
const QString built_executable = binary_dir() + QStringLiteral("/groundstation");

// A copy of the station in the scratch directory, which thereby is its application root too.
QString install_station(const QTemporaryDir &dir, bool with_model)
{
    // Copied only once per scratch folder, so later runs in the same folder reuse the same copy.
    // with_model creates the model folder that startup checks for.
    const QString copy = dir.filePath(QStringLiteral("groundstation"));
    if (!QFile::exists(copy))
        QFile::copy(built_executable, copy);
    if (with_model)
        QDir(dir.path()).mkpath(QStringLiteral("model"));
    return copy;
}

QString log_path(const QTemporaryDir &dir)
{
    // Named after today's date, computed again on every call.
    return dir.filePath(QStringLiteral("logs/app_%1.log").arg(QDate::currentDate().toString("yyyyMMdd")));
}

QStringList log_lines(const QTemporaryDir &dir)
{
    QFile f(log_path(dir));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A log that does not exist yet reads as no lines. SkipEmptyParts drops the empty piece after
    // the final newline.
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

int windows_built(const QTemporaryDir &dir)
{
    // Counts the lines that mark a finished main window; runs use this count to tell when the
    // window is up.
    return log_lines(dir).filter(QStringLiteral(" - INFO - 主窗口初始化完成")).size();
}

// Runs the station until its window is built, then ends it.
bool run_once(const QTemporaryDir &dir)
{
    // Counted before starting, so a second run in the same folder waits for its own line and not
    // the first run's.
    const int before = windows_built(dir);
    TiedProcess station;
    station.setWorkingDirectory(dir.path());
    station.start(install_station(dir, true), QStringList());
    if (!station.waitForStarted(10000))
        return false;
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms and gives up after 20 seconds, or earlier if the process exits.
    while (windows_built(dir) == before && waited.elapsed() < 20000 && station.state() == QProcess::Running)
        QTest::qWait(50);
    // On Unix, kill sends SIGKILL, so the station gets no chance to log its exit; the tests that
    // use run_once check only the start lines.
    station.kill();
    station.waitForFinished(10000);
    // True only if this run added exactly one window line.
    return windows_built(dir) == before + 1;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void two_starts_append_start_lines_to_one_file();
    void unusable_log_directory_fails_start();
    void missing_model_directory_is_created_and_ends_start();
    void exit_signal_closes_as_the_window_does_data();
    void exit_signal_closes_as_the_window_does();
    void hostile_settings_file_is_logged_and_start_goes_on();
    void headless_relay_records_sends_nothing_and_ends_on_a_signal();
    void headless_relay_retries_a_first_open_that_fails();
    void headless_relay_refuses_unknown_arguments();
};

void TestStartup::two_starts_append_start_lines_to_one_file()
{
    QTemporaryDir dir;
    QVERIFY(run_once(dir));
    QVERIFY(run_once(dir));

    const QStringList lines = log_lines(dir);
    const QString rule(50, '=');
    // Every line starts with a local timestamp, "yyyy-MM-dd hh:mm:ss", followed by " - INFO - ".
    const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - INFO - )"));
    QVector<int> starts;
    for (int i = 0; i < lines.size(); ++i) {
        // Each start is a three-line block: a rule, the banner, another rule. The block begins one
        // line above the banner.
        if (lines[i].endsWith(" - INFO - 无人机上位机控制软件启动"))
            starts << i - 1;
    }
    QCOMPARE(starts.size(), 2);
    // The first block opens the file, and the second run appended its block to that same file
    // instead of starting a new one.
    QCOMPARE(starts[0], 0);
    for (int start : starts) {
        const QStringList mine = lines.mid(start, 3);
        QCOMPARE(mine.size(), 3);
        for (const QString &line : mine)
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
        QVERIFY(mine[0].endsWith(" - INFO - " + rule));
        QVERIFY(mine[1].endsWith(" - INFO - 无人机上位机控制软件启动"));
        QVERIFY(mine[2].endsWith(" - INFO - " + rule));
    }
    QCOMPARE(QDir(dir.filePath("logs")).entryList(QDir::Files).size(), 1);
    // An ordinary run neither creates nor changes the settings file.
    QVERIFY(!QFile::exists(dir.filePath("config.json")));
}

void TestStartup::unusable_log_directory_fails_start()
{
    QTemporaryDir dir;
    // A plain file named logs keeps the log directory from being created.
    QFile blocker(dir.filePath("logs"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    TiedProcess station;
    station.setWorkingDirectory(dir.path());
    station.start(install_station(dir, true), QStringList());
    QVERIFY(station.waitForFinished(20000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    // The station exits normally with a non-zero code and names the log directory on stderr.
    QVERIFY(station.exitCode() != 0);
    QVERIFY(QString::fromUtf8(station.readAllStandardError()).contains(QStringLiteral("日志目录")));
}

void TestStartup::missing_model_directory_is_created_and_ends_start()
{
    QTemporaryDir dir;
    TiedProcess station;
    station.setWorkingDirectory(dir.path());
    station.start(install_station(dir, false), QStringList());
    QVERIFY(station.waitForFinished(20000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QVERIFY(station.exitCode() != 0);
    // The last line on stderr explains that the model folder was created and the program must be
    // started again.
    QCOMPARE(QString::fromUtf8(station.readAllStandardError()).trimmed().split('\n').last(),
        QStringLiteral("未找到 model 目录，已创建。请放入模型和配置文件后重新启动程序。"));
    QVERIFY(QFileInfo(dir.filePath("model")).isDir());
    QCOMPARE(windows_built(dir), 0);

    // Once the model folder exists, the next start builds its window and creates the data folder.
    QVERIFY(run_once(dir));
    QVERIFY(QFileInfo(dir.filePath("data")).isDir());
}

void TestStartup::exit_signal_closes_as_the_window_does_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestStartup::exit_signal_closes_as_the_window_does()
{
    QFETCH(int, signal_number);
    QTemporaryDir dir;
    TiedProcess station;
    station.setWorkingDirectory(dir.path());
    station.start(install_station(dir, true), QStringList());
    QVERIFY(station.waitForStarted(10000));
    // The signal is sent only after the window exists, so it is handled as a normal close: exit
    // code 0 and exactly one exit line, last in the log.
    QTRY_COMPARE_WITH_TIMEOUT(windows_built(dir), 1, 20000);
    QCOMPARE(::kill(pid_t(station.processId()), signal_number), 0);
    QVERIFY(station.waitForFinished(20000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 0);
    const QStringList lines = log_lines(dir);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.last().endsWith(QStringLiteral(" - INFO - 程序退出")), qPrintable(lines.last()));
    QCOMPARE(lines.filter(QStringLiteral("程序退出")).size(), 1);
}

void TestStartup::hostile_settings_file_is_logged_and_start_goes_on()
{
    QTemporaryDir dir;
    QFile config(dir.filePath("config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // 100000 nested brackets. The loader rejects anything nested deeper than 64 levels, logs one
    // warning and starts with the default settings.
    config.write(QByteArray("[").repeated(100000) + QByteArray("]").repeated(100000));
    config.close();
    QVERIFY(run_once(dir));
    const QString line = QStringLiteral("加载配置文件失败: 配置文件嵌套超过 64 层，使用默认配置");
    QCOMPARE(log_lines(dir).filter(QStringLiteral(" - WARNING - ") + line).size(), 1);
}

namespace {

// The station without a window, and with nothing that could give it a display.
void start_headless(TiedProcess &station, const QTemporaryDir &dir, const QStringList &arguments)
{
    // Removing the display variables leaves Qt nothing it could open a window on. No model folder
    // is installed, so a successful run also shows that headless mode does not require one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    station.setProcessEnvironment(environment);
    station.setWorkingDirectory(dir.path());
    station.setProcessChannelMode(QProcess::ForwardedChannels);
    station.start(install_station(dir, false), QStringList { "--headless" } + arguments);
}

// The rows of the flight records in the scratch folder's logs.
int recorded_rows(const QTemporaryDir &dir)
{
    int rows = 0;
    const QStringList files = QDir(dir.filePath("logs")).entryList({ "flight_*.csv" }, QDir::Files);
    for (const QString &name : files) {
        QFile file(dir.filePath("logs/" + name));
        if (file.open(QIODevice::ReadOnly))
            rows += std::max(0, int(file.readAll().count('\n')) - 1);
    }
    return rows;
}

} // namespace

void TestStartup::headless_relay_records_sends_nothing_and_ends_on_a_signal()
{
    QTemporaryDir sim_dir;
    TiedProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString received = sim_dir.filePath("received.log");
    // A Python flight-controller simulator on a free TCP port sending at 50 Hz; it logs what it
    // receives and prints its address as its first line.
    sim.start(QStringLiteral(GS_PYTHON),
        { source_dir() + QStringLiteral("/sim/flight_controller.py"), "--tcp", "0", "--rate", "50", "--log",
            received });
    QVERIFY(sim.waitForStarted(10000));
    QVERIFY(sim.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(sim.readLine()).trimmed();

    QTemporaryDir dir;
    TiedProcess station;
    start_headless(station, dir, { "--link", address });
    QVERIFY(station.waitForStarted(10000));
    // At least twenty rows recorded shows that frames are being relayed into the flight record.
    QTRY_VERIFY_WITH_TIMEOUT(recorded_rows(dir) >= 20, 20000);
    QCOMPARE(::kill(pid_t(station.processId()), SIGTERM), 0);
    QVERIFY(station.waitForFinished(20000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 0);

    const QStringList lines = log_lines(dir);
    QVERIFY(lines.filter(" - INFO - 无窗口模式，转发飞行数据: " + address).size() == 1);
    QVERIFY(lines.filter(" - INFO - 正在连接: " + address).size() == 1);
    QVERIFY(lines.filter("主窗口初始化完成").isEmpty());
    QVERIFY2(lines.last().endsWith(QStringLiteral(" - INFO - 程序退出")), qPrintable(lines.last()));
    QCOMPARE(lines.filter(QStringLiteral("程序退出")).size(), 1);
    // Nothing went to the aircraft.
    QFile log(received);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The simulator logged no received traffic, so the headless station sent nothing to the
    // aircraft.
    QVERIFY(!log.readAll().contains(" RX "));
}

void TestStartup::headless_relay_retries_a_first_open_that_fails()
{
    QTemporaryDir dir;
    // Nobody listens on a port that was just free.
    QTcpServer probe;
    // Port 0 picks a free port; closing it at once leaves an address where connecting is refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    QFile config(dir.filePath("config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The settings name that address as the serial port, so the headless station opens it without
    // a --link argument.
    config.write(QStringLiteral(R"({"serial": {"port": "%1"}})").arg(address).toUtf8());
    config.close();

    TiedProcess station;
    start_headless(station, dir, {});
    QVERIFY(station.waitForStarted(10000));
    // The second try comes after the first pause; then the bridge appears and the third try takes.
    QTRY_VERIFY_WITH_TIMEOUT(log_lines(dir).filter(" - INFO - 正在连接: " + address).size() >= 2, 20000);
    QTcpServer bridge;
    QVERIFY(bridge.listen(QHostAddress::LocalHost, quint16(address.section(':', -1).toInt())));
    // A pending connection shows that a later retry reached the bridge.
    QTRY_VERIFY_WITH_TIMEOUT(bridge.hasPendingConnections(), 20000);
    QCOMPARE(::kill(pid_t(station.processId()), SIGINT), 0);
    QVERIFY(station.waitForFinished(20000));
    QCOMPARE(station.exitCode(), 0);
    QVERIFY(log_lines(dir).last().endsWith(QStringLiteral(" - INFO - 程序退出")));
}

void TestStartup::headless_relay_refuses_unknown_arguments()
{
    QTemporaryDir dir;
    TiedProcess station;
    // "--send" is not accepted, so the station exits with code 2 before it creates a log file.
    start_headless(station, dir, { "--link", "tcp://127.0.0.1:1", "--send", "takeoff" });
    QVERIFY(station.waitForFinished(20000));
    QCOMPARE(station.exitCode(), 2);
    QVERIFY(!QFile::exists(log_path(dir)));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
