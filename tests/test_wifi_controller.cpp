// The Wi-Fi controller without a window: its scan and join workers run the stand-in nmcli (first on PATH,
// listing and joining a simulated camera network) and report through its signals.
#include "core/shared/workers.h"
#include "core/wifi/wifi_controller.h"
#include "core/wifi/wifi_manager.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

#include "test_paths.h"

namespace {

const QString camera_network = QStringLiteral("Drone-CAM-7F3A");

QStringList described(const QVector<WifiNetwork> &networks)
{
    QStringList lines;
    for (const WifiNetwork &network : networks)
        lines << network.ssid + QStringLiteral(" | ") + network.signal;
    return lines;
}

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestWifiController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void scan_reports_the_list_and_the_joined_network_data();
    void scan_reports_the_list_and_the_joined_network();
    void join_reports_its_outcome_data();
    void join_reports_its_outcome();
    void replaced_scan_still_reports();
    void controller_gone_lets_a_running_scan_finish_alone();

private:
    QString path(const char *name) const { return tools.filePath(QString::fromLatin1(name)); }

    QTemporaryDir tools;
};

void TestWifiController::initTestCase()
{
    QVERIFY(tools.isValid());
    // The stand-ins start through "python3"; the one on PATH may be a slow wrapper, so link the real one.
    QVERIFY(QFile::link(QStringLiteral(GS_PYTHON), path("python3")));
    qputenv("PATH", (tools.path() + ":" + source_dir() + "/sim/wifi:" + qgetenv("PATH")).toUtf8());
    qputenv("GS_SIM_WIFI_STATE", path("joined").toUtf8());
    WiFiManager::environment().join_wait_ms = 0;
}

void TestWifiController::init()
{
    for (const char *name : { "joined", "joined.profiles", "pids" })
        QFile::remove(path(name));
    qunsetenv("GS_SIM_WIFI_SLEEP");
    qunsetenv("GS_SIM_WIFI_PIDS");
}

void TestWifiController::scan_reports_the_list_and_the_joined_network_data()
{
    QTest::addColumn<QString>("joined");
    QTest::newRow("joined") << QStringLiteral("Office-5G");
    QTest::newRow("none") << QString();
}

void TestWifiController::scan_reports_the_list_and_the_joined_network()
{
    QFETCH(QString, joined);
    if (!joined.isEmpty())
        QVERIFY(write_bytes(path("joined"), joined.toUtf8() + "\n"));

    WiFiController wifi;
    QSignalSpy scanned(&wifi, &WiFiController::scanned);
    wifi.scan();
    QVERIFY(scanned.wait(15000));
    QCOMPARE(described(scanned.first().at(0).value<QVector<WifiNetwork>>()),
        (QStringList { "Drone-CAM-7F3A | 82%", "Office-5G | 67%", "Guest | 未知" }));
    QCOMPARE(scanned.first().at(1).toString(), joined);
}

void TestWifiController::join_reports_its_outcome_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("joined");
    QTest::newRow("right password") << QStringLiteral("12345678") << true
                                    << QStringLiteral("已连接到 Drone-CAM-7F3A")
                                    << QByteArray("Drone-CAM-7F3A\n");
    QTest::newRow("wrong password") << QStringLiteral("wrong-password") << false
                                    << QStringLiteral("连接失败: Error: Connection activation failed: (7) "
                                                      "Secrets were required, but not provided.\n")
                                    << QByteArray();
}

void TestWifiController::join_reports_its_outcome()
{
    QFETCH(QString, password);
    QFETCH(bool, success);
    QFETCH(QString, message);
    QFETCH(QByteArray, joined);

    WiFiController wifi;
    QSignalSpy scanned(&wifi, &WiFiController::scanned);
    QSignalSpy outcome(&wifi, &WiFiController::joined);
    wifi.join(camera_network, password);
    QVERIFY(outcome.wait(15000));
    QCOMPARE(outcome.size(), 1);
    QCOMPARE(outcome.first().at(0).toBool(), success);
    QCOMPARE(outcome.first().at(1).toString(), message);
    QCOMPARE(read_bytes(path("joined")), joined);
    QCOMPARE(scanned.size(), 0);
}

// The window scans again while a scan runs: both lists come (in either order), each whole.
void TestWifiController::replaced_scan_still_reports()
{
    WiFiController wifi;
    QSignalSpy scanned(&wifi, &WiFiController::scanned);
    wifi.scan();
    wifi.scan();
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 2, 30000);
    for (const QList<QVariant> &report : qAsConst(scanned))
        QCOMPARE(report.at(0).value<QVector<WifiNetwork>>().size(), 3);
    QVERIFY(wait_for_retired_workers(15000));
}

// A window closed during a scan: the controller goes at once and its worker, still blocked in the tool,
// ends and is deleted alone.
void TestWifiController::controller_gone_lets_a_running_scan_finish_alone()
{
    qputenv("GS_SIM_WIFI_SLEEP", "scan");
    qputenv("GS_SIM_WIFI_PIDS", path("pids").toUtf8());
    // The hanging stand-in ends when this test kills it, never by the tool's time-out.
    WiFiManager::environment().timeout_scale = 50.0;
    // Workers of the cases before have ended, so that the one still running below is this scan.
    QVERIFY(wait_for_retired_workers(15000));
    auto *wifi = new WiFiController;
    wifi->scan();
    QTRY_VERIFY_WITH_TIMEOUT(!read_bytes(path("pids")).trimmed().isEmpty(), 15000);
    delete wifi;
    QCOMPARE(running_retired_workers(), QStringList { "WiFiScanThread" });

    qunsetenv("GS_SIM_WIFI_SLEEP");
    const pid_t hung = pid_t(read_bytes(path("pids")).trimmed().toInt());
    QVERIFY(hung > 0);
    QCOMPARE(::kill(hung, SIGKILL), 0);
    QVERIFY(wait_for_retired_workers(30000));
    QTRY_COMPARE_WITH_TIMEOUT(running_retired_workers(), QStringList(), 15000);
    WiFiManager::environment().timeout_scale = 1.0;
}

QTEST_MAIN(TestWifiController)
#include "test_wifi_controller.moc"
