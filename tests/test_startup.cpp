// Starts the real executable in a scratch working directory and reads what it leaves behind.
#include "test_paths.h"
#include "tied_process.h"

#include <QDate>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString built_executable = binary_dir() + QStringLiteral("/groundstation");

// A copy of the station in the scratch directory, which thereby is its application root too.
QString install_station(const QTemporaryDir &dir, bool with_model)
{
    const QString copy = dir.filePath(QStringLiteral("groundstation"));
    if (!QFile::exists(copy))
        QFile::copy(built_executable, copy);
    if (with_model)
        QDir(dir.path()).mkpath(QStringLiteral("model"));
    return copy;
}

QString log_path(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("logs/app_%1.log").arg(QDate::currentDate().toString("yyyyMMdd")));
}

QStringList log_lines(const QTemporaryDir &dir)
{
    QFile f(log_path(dir));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

int windows_built(const QTemporaryDir &dir)
{
    return log_lines(dir).filter(QStringLiteral(" - INFO - 主窗口初始化完成")).size();
}

// Runs the station until its window is built, then ends it.
bool run_once(const QTemporaryDir &dir)
{
    const int before = windows_built(dir);
    TiedProcess station;
    station.setWorkingDirectory(dir.path());
    station.start(install_station(dir, true), QStringList());
    if (!station.waitForStarted(10000))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (windows_built(dir) == before && waited.elapsed() < 20000 && station.state() == QProcess::Running)
        QTest::qWait(50);
    station.kill();
    station.waitForFinished(10000);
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
};

void TestStartup::two_starts_append_start_lines_to_one_file()
{
    QTemporaryDir dir;
    QVERIFY(run_once(dir));
    QVERIFY(run_once(dir));

    const QStringList lines = log_lines(dir);
    const QString rule(50, '=');
    const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - INFO - )"));
    QVector<int> starts;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].endsWith(" - INFO - 无人机上位机控制软件启动"))
            starts << i - 1;
    }
    QCOMPARE(starts.size(), 2);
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
    QFile blocker(dir.filePath("logs"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    TiedProcess station;
    station.setWorkingDirectory(dir.path());
    station.start(install_station(dir, true), QStringList());
    QVERIFY(station.waitForFinished(20000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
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
    QCOMPARE(QString::fromUtf8(station.readAllStandardError()).trimmed().split('\n').last(),
        QStringLiteral("未找到 model 目录，已创建。请放入模型和配置文件后重新启动程序。"));
    QVERIFY(QFileInfo(dir.filePath("model")).isDir());
    QCOMPARE(windows_built(dir), 0);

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
    config.write(QByteArray("[").repeated(100000) + QByteArray("]").repeated(100000));
    config.close();
    QVERIFY(run_once(dir));
    const QString line = QStringLiteral("加载配置文件失败: 配置文件嵌套超过 64 层，使用默认配置");
    QCOMPARE(log_lines(dir).filter(QStringLiteral(" - WARNING - ") + line).size(), 1);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
