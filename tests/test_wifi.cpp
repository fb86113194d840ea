/*
 * Tests how WiFiManager scans, joins and reads the current Wi-Fi network on Windows, macOS and
 * Linux. Its parsers for netsh, airport, nmcli and networksetup output, and its WLAN profile
 * writer, are called directly on fixed text. The scan, join and current-network paths are run
 * against the scripted commands in the sim folder, which a StandIns object puts first on PATH and
 * steers through GS_SIM_WIFI_* variables; each call is recorded there as a JSON array. init and
 * cleanup reset the shared WiFiManager::environment() around every test function, and each test
 * picks the platform there. Checks cover the parsed networks, the returned messages and the exact
 * command lines, that a password stays out of printed output, that handed temporary files are gone
 * afterwards, and that hung commands are killed and reaped.
 */
#include "core/wifi/wifi_manager.h"

#include "capture_fd.h"
#include "test_paths.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <signal.h>
#include <sys/types.h>

// Registering Platform as a metatype lets it be a QTest data column, through addColumn<Platform>
// and QFETCH.
Q_DECLARE_METATYPE(WiFiManager::Platform)

namespace {

using Platform = WiFiManager::Platform;

// Folder of scripted commands that StandIns puts ahead of the real PATH; init also points
// airport_path at the airport script in it.
const QString sim_dir = source_dir() + QStringLiteral("/sim/wifi");
// The network name that the scripted commands and the fixtures report as joined or visible, so
// many rows expect it.
const QString camera = QStringLiteral("Drone-CAM-7F3A");
// Short enough for the time-out cases, long enough for a stand-in that answers at once.
constexpr double short_timeouts = 0.1;

// Built from the source folder, so fixtures are found whatever the working directory is; the same
// path is also handed to the scripted commands through an OUTPUT control.
QString fixture_path(const QString &name)
{
    return source_dir() + QStringLiteral("/tests/fixtures/wifi/") + name;
}

// Returns an empty array when the file cannot be opened. A missing calls or pids file therefore
// reads as no entries rather than as an error.
QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Decodes as UTF-8, because the Chinese netsh fixtures hold non-ASCII labels and names.
QString fixture(const QString &name)
{
    return QString::fromUtf8(read_bytes(fixture_path(name)));
}

// Gives one "ssid | signal" line per network, in the parser's order, so QCOMPARE shows order,
// duplicates and signal text together. An unknown signal comes out as the parser's own placeholder
// text.
QStringList described(const QVector<WifiNetwork> &networks)
{
    QStringList lines;
    for (const WifiNetwork &network : networks)
        lines << network.ssid + QStringLiteral(" | ") + network.signal;
    return lines;
}

// Quotes a found name, so an empty name ("") stays distinct from no network at all.
QString shown(const std::optional<QString> &ssid)
{
    return ssid ? QLatin1Char('"') + *ssid + QLatin1Char('"') : QStringLiteral("(nothing)");
}

// One command line as the stand-ins record it, in a form QCOMPARE can show.
QString call(const QStringList &arguments)
{
    // Recorded calls are re-serialised through this same function in StandIns::calls. Both sides
    // of a comparison therefore share one JSON form, whatever spacing the recorded file used.
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact));
}

// What QProcess says about a program it cannot start, under the current PATH.
QString start_error(const QString &program)
{
    // The program is started with no arguments. When it is not on PATH, waitForStarted fails and
    // errorString holds the text that WiFiManager is expected to pass on. The result depends on
    // PATH at the moment of the call.
    QProcess process;
    process.start(program, QStringList());
    process.waitForStarted();
    return process.errorString();
}

// The stand-in commands first on PATH, their controls cleared and every call recorded; all undone on
// destruction. Controls are "NAME=value" for GS_SIM_WIFI_NAME, or "HIDE" for a PATH without any command.
class StandIns
{
public:
    // PATH is saved before anything changes, so the destructor can restore it. clear() runs first
    // so controls left by an earlier test cannot leak in. The sim folder is then prepended, and
    // the five file variables point into the temporary folder. Controls are applied last:
    // "FAIL=scan" sets GS_SIM_WIFI_FAIL to "scan". Splitting at the first '=' keeps any later '='
    // in the value. HIDE replaces PATH with a single empty folder, so neither the scripts nor the
    // system commands can be found.
    explicit StandIns(const QStringList &controls = {})
        : _path(qgetenv("PATH"))
    {
        clear();
        qputenv("PATH", (sim_dir + QLatin1Char(':')).toUtf8() + _path);
        qputenv("GS_SIM_WIFI_CALLS", path("calls").toUtf8());
        qputenv("GS_SIM_WIFI_STATE", path("state").toUtf8());
        qputenv("GS_SIM_WIFI_PIDS", path("pids").toUtf8());
        qputenv("GS_SIM_WIFI_PROFILE_COPY", path("profile-copy.xml").toUtf8());
        qputenv("GS_SIM_WIFI_SECRETS_COPY", path("secrets-copy").toUtf8());
        for (const QString &control : controls) {
            if (control == QLatin1String("HIDE")) {
                QDir(_dir.path()).mkdir(QStringLiteral("empty"));
                qputenv("PATH", path("empty").toUtf8());
                continue;
            }
            const int at = control.indexOf(QLatin1Char('='));
            qputenv(("GS_SIM_WIFI_" + control.left(at)).toUtf8().constData(), control.mid(at + 1).toUtf8());
        }
    }
    // Controls are removed before PATH is restored. The temporary folder, with its record files,
    // goes only after this body, when the members are destroyed.
    ~StandIns()
    {
        clear();
        qputenv("PATH", _path);
    }

    // Only names a file inside the temporary folder; nothing is created until a scripted command
    // writes there.
    QString path(const char *name) const { return _dir.filePath(QString::fromLatin1(name)); }

    // Every recorded call; the path of a temporary file handed to a command (the Windows profile, the nmcli
    // password file) is set apart so that the lists can be compared.
    QStringList calls(QString *handed_path = nullptr) const
    {
        // Each non-empty line is one command's JSON array of arguments; blank lines, such as the
        // trailing one, are skipped.
        QStringList calls;
        for (const QByteArray &line : read_bytes(path("calls")).split('\n')) {
            if (line.isEmpty())
                continue;
            QStringList arguments;
            for (const QJsonValue &value : QJsonDocument::fromJson(line).array()) {
                QString argument = value.toString();
                // "filename=" is nine characters long, so mid(9) keeps just the profile path. If
                // several calls hand a path, the last one found is what the caller receives.
                if (argument.startsWith(QLatin1String("filename=")) && handed_path) {
                    *handed_path = argument.mid(9);
                    argument = QStringLiteral("filename=<profile>");
                } else if (arguments.value(arguments.size() - 1) == QLatin1String("passwd-file")
                    && handed_path) {
                    *handed_path = argument;
                    argument = QStringLiteral("<secrets>");
                }
                arguments << argument;
            }
            calls << call(arguments);
        }
        return calls;
    }

    // True when every stand-in that was left hanging is gone and reaped (a zombie still answers kill 0), and
    // no process started with these stand-ins' settings runs: on a loaded machine a command can be killed
    // before it records its id.
    bool hung_commands_reaped() const
    {
        for (const QByteArray &pid : read_bytes(path("pids")).split('\n')) {
            // kill with signal 0 only asks whether the id exists. Success, or any error other than
            // ESRCH such as EPERM, means the process is still there, zombies included, so it
            // counts as not reaped.
            if (!pid.isEmpty() && (::kill(static_cast<pid_t>(pid.toInt()), 0) == 0 || errno != ESRCH))
                return false;
        }
        // The second pass catches commands killed before they wrote their id. Any process whose
        // environment holds this exact GS_SIM_WIFI_PIDS entry belongs to this object's scripts.
        const QByteArray mine = "GS_SIM_WIFI_PIDS=" + path("pids").toUtf8();
        const QString self = QString::number(QCoreApplication::applicationPid());
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            // The test's own process is skipped. Entries such as "." and ".." are non-empty, so
            // front() is safe, and they are skipped because they do not start with a digit.
            if (pid == self || !pid.front().isDigit())
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mine))
                return false;
        }
        return true;
    }

private:
    // Static because the environment belongs to the whole process. The list covers both the file
    // variables and every control name the rows use, so nothing survives from one object to the
    // next.
    static void clear()
    {
        for (const char *name : { "CALLS", "STATE", "PIDS", "PROFILE_COPY", "SECRETS_COPY", "FAIL", "ERROR",
                 "SLEEP", "OUTPUT", "PROFILES", "PASSWORD", "FIXTURES" })
            qunsetenv((QByteArray("GS_SIM_WIFI_") + name).constData());
    }

    // Holds the calls, state, pids and copy files; it is removed with its contents when the object
    // is destroyed.
    QTemporaryDir _dir;
    QByteArray _path;
};

// Leaf elements of a profile document as "path = text", checking that it is well-formed on the way.
QStringList profile_leaves(const QByteArray &document, QXmlStreamReader &reader)
{
    // The reader is passed in so the caller can check hasError() afterwards. On malformed input
    // readNext yields Invalid, atEnd becomes true, and only the leaves read so far are returned.
    reader.addData(document);
    QStringList path;
    QStringList leaves;
    QString text;
    bool leaf = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        // A start element may be a leaf until another element starts inside it. Clearing text here
        // means a leaf keeps only its own characters, not the whitespace that came before it.
        case QXmlStreamReader::StartElement:
            path << reader.name().toString();
            text.clear();
            leaf = true;
            break;
        case QXmlStreamReader::Characters:
            text += reader.text();
            break;
        // Only an element with no child element in between is recorded. For
        // <SSIDConfig><SSID><name>X</name>, that gives "WLANProfile/SSIDConfig/SSID/name = X"; the
        // enclosing elements are not recorded because leaf was reset when their child ended.
        case QXmlStreamReader::EndElement:
            if (leaf)
                leaves << path.join(QLatin1Char('/')) + QStringLiteral(" = ") + text;
            path.removeLast();
            leaf = false;
            break;
        default:
            break;
        }
    }
    return leaves;
}

} // namespace

// QTest runs the private slots in declaration order, calling init before and cleanup after each
// one; every _data slot supplies the rows for the slot named after it.
class TestWifi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void parse_netsh_networks_data();
    void parse_netsh_networks();
    void parse_airport_networks_data();
    void parse_airport_networks();
    void parse_nmcli_networks_data();
    void parse_nmcli_networks();
    void nmcli_wifi_profiles();
    void parse_current_network_data();
    void parse_current_network();
    void find_macos_wifi_device_data();
    void find_macos_wifi_device();

    void profile_document_exact_bytes();
    void profile_document_round_trip_data();
    void profile_document_round_trip();

    void seam_defaults_are_the_real_system();
    void scan_through_commands_data();
    void scan_through_commands();
    void scan_failures_data();
    void scan_failures();
    void join_data();
    void join();
    void join_time_out_data();
    void join_time_out();
    void join_command_missing_data();
    void join_command_missing();
    void linux_join_then_current_network();
    void current_network_data();
    void current_network();
    void other_system_does_nothing();
    void macos_airport_runs_from_its_path();

private:
    // Holds the python3 link for the whole run; it must outlive every test, because PATH keeps
    // pointing into it.
    QTemporaryDir _python_dir;
};

void TestWifi::initTestCase()
{
    // The stand-ins start through "env python3": give them the interpreter itself, not a version-manager
    // shim that takes a third of a second to start on every call.
    QVERIFY(_python_dir.isValid());
    // GS_PYTHON names the interpreter to ask. sys.executable gives the real binary behind it,
    // which is then linked under the name python3.
    QProcess probe;
    probe.start(QStringLiteral(GS_PYTHON),
        { QStringLiteral("-c"), QStringLiteral("import sys; print(sys.executable)") });
    QVERIFY(probe.waitForFinished());
    const QString interpreter = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    QVERIFY(QFile::link(interpreter, _python_dir.filePath(QStringLiteral("python3"))));
    // Prepended once for the run. Each StandIns later saves this PATH and puts the sim folder in
    // front of it, except under HIDE, where neither folder stays on PATH.
    qputenv("PATH", (_python_dir.path() + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
}

void TestWifi::init()
{
    // environment() returns shared state by reference, so assigning a fresh Environment undoes
    // whatever the previous test changed.
    WiFiManager::Environment &environment = WiFiManager::environment();
    environment = WiFiManager::Environment();
    // macOS runs must use the scripted airport, because WiFiManager runs airport from this path
    // rather than through PATH.
    environment.airport_path = sim_dir + QStringLiteral("/airport");
    // Zero removes the default wait after a join; seam_defaults_are_the_real_system checks that
    // the default is 3000 ms.
    environment.join_wait_ms = 0;
}

void TestWifi::cleanup()
{
    WiFiManager::environment() = WiFiManager::Environment();
}

void TestWifi::parse_netsh_networks_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("networks");

    // A line of an unrelated field, repeated to move the signal line further from its network
    // name.
    const QString filler = QStringLiteral("    网络类型            : 结构\n");
    QTest::newRow("Chinese edition: two access points, a hidden network")
        << fixture("netsh_networks_zh.txt")
        << QStringList { "Drone-CAM-7F3A | 82%", "Office-5G | 67%", "Cafe Guest | 35%" };
    QTest::newRow("English edition: no signal is recognised")
        << fixture("netsh_networks_en.txt") << QStringList { "Drone-CAM-7F3A | 未知", "Office-5G | 未知" };
    // These rows pin the signal search. Only the first signal after a name counts. A signal nine
    // lines after the name is found, but ten lines after is not. The value must end in '%',
    // otherwise the placeholder is shown. A repeated name keeps its first record. The name is
    // everything after the first colon, trimmed, so "a:b" survives. A name line with nothing after
    // the colon is dropped.
    QTest::newRow("first signal of the window wins")
        << QStringLiteral("SSID 1 : Twin\n    BSSID 1 : 3c:7a:8b:00:00:01\n         信号 : 55%\n"
                          "    BSSID 2 : 3c:7a:8b:00:00:02\n         信号 : 90%\n")
        << QStringList { "Twin | 55%" };
    QTest::newRow("signal on the ninth line after the name")
        << QStringLiteral("SSID 1 : Far\n") + filler.repeated(8) + QStringLiteral("    信号 : 44%\n")
        << QStringList { "Far | 44%" };
    QTest::newRow("signal on the tenth line after the name")
        << QStringLiteral("SSID 1 : Far\n") + filler.repeated(9) + QStringLiteral("    信号 : 44%\n")
        << QStringList { "Far | 未知" };
    QTest::newRow("same name twice: the first record wins")
        << QStringLiteral("SSID 1 : Twin\n    信号 : 20%\nSSID 2 : Twin\n    信号 : 70%\nSSID 3 : Other\n")
        << QStringList { "Twin | 20%", "Other | 未知" };
    QTest::newRow("name after the first colon, trimmed")
        << QStringLiteral("SSID 12   :   a:b  \n    信号:7%\n") << QStringList { "a:b | 7%" };
    QTest::newRow("signal without a percent sign")
        << QStringLiteral("SSID 1 : X\n    信号 : 80\n") << QStringList { "X | 未知" };
    QTest::newRow("hidden network without a character after the colon")
        << QStringLiteral("SSID 1 :\n    信号 : 30%\nSSID 2 : Y\n") << QStringList { "Y | 未知" };
    QTest::newRow("empty output") << QString() << QStringList();
}

void TestWifi::parse_netsh_networks()
{
    QFETCH(QString, output);
    QFETCH(QStringList, networks);
    QCOMPARE(described(WiFiManager::_parse_netsh_networks(output)), networks);
}

void TestWifi::parse_airport_networks_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("networks");

    // "Cafe Guest" is cut at the space, so its third piece is the access point's address.
    QTest::newRow("recorded scan: two-word name, hidden network, second access point")
        << fixture("airport_scan.txt")
        << QStringList { "Drone-CAM-7F3A | -52", "Cafe | 3c:7a:8b:77:88:99", "Office-5G | -60" };
    // Rows show that each line is split on white space into name, address and signal. With two
    // pieces there is no signal; a one-piece line and the heading line add nothing.
    QTest::newRow("two pieces: no signal") << QStringLiteral("SSID BSSID RSSI\n   Lonely 3c:7a:8b:00:00:01\n")
                                           << QStringList { "Lonely | 未知" };
    QTest::newRow("heading found after the surrounding white space")
        << QStringLiteral("\n\n      SSID BSSID RSSI\n\n   Net 3c:7a:8b:00:00:01 -40 1\n   \n")
        << QStringList { "Net | -40" };
    QTest::newRow("one piece") << QStringLiteral("SSID BSSID RSSI\nLonely\n") << QStringList();
    QTest::newRow("heading only") << QStringLiteral("SSID BSSID RSSI CHANNEL\n") << QStringList();
}

void TestWifi::parse_airport_networks()
{
    QFETCH(QString, output);
    QFETCH(QStringList, networks);
    QCOMPARE(described(WiFiManager::_parse_airport_networks(output)), networks);
}

void TestWifi::parse_nmcli_networks_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("networks");

    // The name is the field before the first colon and the signal the field after it, with "%"
    // appended. An empty signal gives the placeholder, an empty name is dropped, and a repeated
    // name keeps its first value; a line without a colon is ignored.
    QTest::newRow("empty signal, hidden network, name twice")
        << QStringLiteral("Drone-CAM-7F3A:82\nOffice-5G:67\nGuest:\n:30\nOffice-5G:41\n")
        << QStringList { "Drone-CAM-7F3A | 82%", "Office-5G | 67%", "Guest | 未知" };
    QTest::newRow("line without a colon") << QStringLiteral("Plain\nNet:40\n") << QStringList { "Net | 40%" };
    QTest::newRow("fields after the second")
        << QStringLiteral("Net:40:extra\n") << QStringList { "Net | 40%" };
    QTest::newRow("surrounding white space")
        << QStringLiteral("\n  \nNet:40\n\n") << QStringList { "Net | 40%" };
    QTest::newRow("empty output") << QString() << QStringList();
}

void TestWifi::parse_nmcli_networks()
{
    QFETCH(QString, output);
    QFETCH(QStringList, networks);
    QCOMPARE(described(WiFiManager::_parse_nmcli_networks(output)), networks);
}

// A profile name holding ":" or "\\" comes escaped; profiles of other types do not count.
void TestWifi::nmcli_wifi_profiles()
{
    // Worked escape: the text Cam\:7F\\3A must come out as Cam:7F\3A. The "\r\n" ending is
    // accepted, and the ethernet and bridge entries are left out.
    const QString output = QStringLiteral("Wired connection 1:802-3-ethernet\n"
                                          "Drone-CAM-7F3A:802-11-wireless\n"
                                          "Cam\\:7F\\\\3A:802-11-wireless\r\n"
                                          "Drone-CAM-7F3B:bridge\n"
                                          "\n");
    QCOMPARE(
        WiFiManager::_parse_nmcli_wifi_profiles(output), QStringList({ "Drone-CAM-7F3A", "Cam:7F\\3A" }));
}

void TestWifi::parse_current_network_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("ssid");

    QTest::newRow("netsh: connected") << "netsh" << fixture("netsh_interfaces_zh.txt") << true << camera;
    // netsh takes the first SSID line that has a name, trimmed, and skips the BSSID line even when
    // it comes first. airport needs an SSID line. nmcli needs "yes:" at the very start of the line
    // and keeps the name exactly as written.
    QTest::newRow("netsh: BSSID line first")
        << "netsh" << QStringLiteral("    BSSID                  : 3c:7a:8b:11:22:33\n    SSID  : Net A \n")
        << true << "Net A";
    QTest::newRow("netsh: SSID line without a name, then one with")
        << "netsh" << QStringLiteral("    SSID                   :\n    SSID : Second\n") << true << "Second";
    QTest::newRow("netsh: disconnected")
        << "netsh" << fixture("netsh_interfaces_disconnected_en.txt") << false << QString();
    QTest::newRow("airport: connected") << "airport" << fixture("airport_info.txt") << true << camera;
    QTest::newRow("airport: access point line only")
        << "airport" << QStringLiteral("          BSSID: 3c:7a:8b:11:22:33\n") << false << QString();
    QTest::newRow("airport: off") << "airport" << QStringLiteral("AirPort: Off\n") << false << QString();
    QTest::newRow("nmcli: joined network after others")
        << "nmcli" << QStringLiteral("no:Office-5G\nyes:Drone-CAM-7F3A\nno:Guest\n") << true << camera;
    QTest::newRow("nmcli: name kept untrimmed")
        << "nmcli" << QStringLiteral("yes: Spaced Net \n") << true << " Spaced Net ";
    QTest::newRow("nmcli: yes not at the start")
        << "nmcli" << QStringLiteral("  yes:Indented\n") << false << QString();
    QTest::newRow("nmcli: nothing joined")
        << "nmcli" << QStringLiteral("no:Office-5G\nno:Guest\n") << false << QString();
}

void TestWifi::parse_current_network()
{
    QFETCH(QString, tool);
    QFETCH(QString, output);
    QFETCH(bool, found);
    QFETCH(QString, ssid);

    // Any tool string other than netsh or airport selects the nmcli parser.
    const std::optional<QString> current = tool == "netsh" ? WiFiManager::_parse_netsh_current(output)
        : tool == "airport"                                ? WiFiManager::_parse_airport_current(output)
                                                           : WiFiManager::_parse_nmcli_current(output);
    QCOMPARE(current.has_value(), found);
    if (found)
        QCOMPARE(*current, ssid);
}

void TestWifi::find_macos_wifi_device_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("device");

    QTest::newRow("recorded listing") << fixture("networksetup_ports.txt") << true << "en1";
    QTest::newRow("older AirPort name")
        << QStringLiteral("Hardware Port: AirPort\nDevice: en1\n") << true << "en1";
    QTest::newRow("no Wi-Fi port") << fixture("networksetup_ports_no_wifi.txt") << false << QString();
    // The device is the first Device line after a Wi-Fi or AirPort port line, trimmed. An empty
    // device, or a Wi-Fi line with no Device line after it, means none was found.
    QTest::newRow("Wi-Fi line without a device line after it") << QStringLiteral(
        "Hardware Port: Wi-Fi\nEthernet Address: 3c:7a:8b:aa:bb:cc\n"
        "Hardware Port: AirPort\nDevice:   en3  \n") << true << "en3";
    QTest::newRow("Wi-Fi on the last line")
        << QStringLiteral("Device: en0\nHardware Port: Wi-Fi") << false << QString();
    QTest::newRow("empty device name")
        << QStringLiteral("Hardware Port: Wi-Fi\nDevice:  \n") << false << QString();
}

void TestWifi::find_macos_wifi_device()
{
    QFETCH(QString, output);
    QFETCH(bool, found);
    QFETCH(QString, device);

    const std::optional<QString> interface = WiFiManager::_find_macos_wifi_device(output);
    QCOMPARE(interface.has_value(), found);
    if (found)
        QCOMPARE(*interface, device);
}

void TestWifi::profile_document_exact_bytes()
{
    // Pins the exact bytes: CRLF between lines and none after the root, four-space indents, and an
    // XML declaration without an encoding. &, <, > and " are escaped in the names, & < ' in the
    // key, and the euro sign stays as raw UTF-8.
    const QByteArray expected
        = "<?xml version=\"1.0\"?>\r\n"
          "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\r\n"
          "    <name>无人机 &amp; &lt;&quot;相机&quot;&gt;</name>\r\n"
          "    <SSIDConfig>\r\n"
          "        <SSID>\r\n"
          "            <name>无人机 &amp; &lt;&quot;相机&quot;&gt;</name>\r\n"
          "        </SSID>\r\n"
          "    </SSIDConfig>\r\n"
          "    <connectionType>ESS</connectionType>\r\n"
          "    <connectionMode>auto</connectionMode>\r\n"
          "    <MSM>\r\n"
          "        <security>\r\n"
          "            <authEncryption>\r\n"
          "                <authentication>WPA2PSK</authentication>\r\n"
          "                <encryption>AES</encryption>\r\n"
          "                <useOneX>false</useOneX>\r\n"
          "            </authEncryption>\r\n"
          "            <sharedKey>\r\n"
          "                <keyType>passPhrase</keyType>\r\n"
          "                <protected>false</protected>\r\n"
          "                <keyMaterial>p&amp;ss&lt;w&apos;rd€</keyMaterial>\r\n"
          "            </sharedKey>\r\n"
          "        </security>\r\n"
          "    </MSM>\r\n"
          "</WLANProfile>";
    QCOMPARE(WiFiManager::_wlan_profile_document(
                 QStringLiteral("无人机 & <\"相机\">"), QStringLiteral("p&ss<w'rd€")),
        expected);
}

void TestWifi::profile_document_round_trip_data()
{
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("password");

    QTest::newRow("plain") << camera << "12345678";
    QTest::newRow("ampersand and less-than") << "Tom & Jerry <Cam>"
                                             << "a&b<c";
    QTest::newRow("quotes and a CDATA end") << "say \"hi\" it's"
                                            << "]]>'\"";
    QTest::newRow("entity look-alikes") << "&amp;"
                                        << "&lt;&#65;";
    QTest::newRow("non-ASCII and spaces at the ends") << "  无人机相机 "
                                                      << " 密码€ ";
}

void TestWifi::profile_document_round_trip()
{
    QFETCH(QString, ssid);
    QFETCH(QString, password);

    // Escaping is checked by parsing the document back. Every value, including entity look-alikes,
    // a CDATA terminator and spaces at both ends, must read back unchanged, and the element tree
    // must match the fixed shape.
    const QByteArray document = WiFiManager::_wlan_profile_document(ssid, password);
    QXmlStreamReader reader;
    const QStringList leaves = profile_leaves(document, reader);
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(leaves,
        (QStringList { "WLANProfile/name = " + ssid, "WLANProfile/SSIDConfig/SSID/name = " + ssid,
            "WLANProfile/connectionType = ESS", "WLANProfile/connectionMode = auto",
            "WLANProfile/MSM/security/authEncryption/authentication = WPA2PSK",
            "WLANProfile/MSM/security/authEncryption/encryption = AES",
            "WLANProfile/MSM/security/authEncryption/useOneX = false",
            "WLANProfile/MSM/security/sharedKey/keyType = passPhrase",
            "WLANProfile/MSM/security/sharedKey/protected = false",
            "WLANProfile/MSM/security/sharedKey/keyMaterial = " + password }));

    // A second reader checks the head: version 1.0, no encoding named, and the root element in the
    // WLAN profile namespace.
    QXmlStreamReader head(document);
    QCOMPARE(head.readNext(), QXmlStreamReader::StartDocument);
    QCOMPARE(head.documentVersion().toString(), QStringLiteral("1.0"));
    QVERIFY(head.documentEncoding().isEmpty());
    QVERIFY(head.readNextStartElement());
    QCOMPARE(head.namespaceUri().toString(),
        QStringLiteral("http://www.microsoft.com/networking/WLAN/profile/v1"));

    QVERIFY(document.endsWith("</WLANProfile>"));
    // 24 newlines give 25 pieces. Every piece but the last must end in exactly one '\r', so no
    // value adds a line or a stray carriage return.
    const QList<QByteArray> lines = document.split('\n');
    QCOMPARE(lines.size(), 25);
    for (int i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(lines[i].endsWith('\r') && lines[i].count('\r') == 1, lines[i].constData());
}

void TestWifi::seam_defaults_are_the_real_system()
{
    // A default-built Environment must describe the machine the tests run on. Platforms other than
    // these three get no platform check.
    const WiFiManager::Environment defaults;
#if defined(Q_OS_WIN)
    QCOMPARE(defaults.platform, Platform::Windows);
#elif defined(Q_OS_MACOS)
    QCOMPARE(defaults.platform, Platform::MacOS);
#elif defined(Q_OS_LINUX)
    QCOMPARE(defaults.platform, Platform::Linux);
#endif
    QCOMPARE(defaults.airport_path,
        QStringLiteral(
            "/System/Library/PrivateFrameworks/Apple80211.framework/Versions/Current/Resources/airport"));
    QCOMPARE(defaults.timeout_scale, 1.0);
    QCOMPARE(defaults.join_wait_ms, 3000);
}

void TestWifi::scan_through_commands_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QStringList>("networks");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("Linux") << Platform::Linux
                           << QStringList { "Drone-CAM-7F3A | 82%", "Office-5G | 67%", "Guest | 未知" }
                           << QStringList { call(
                                  { "nmcli", "-t", "-f", "SSID,SIGNAL", "device", "wifi", "list" }) };
    QTest::newRow("Windows") << Platform::Windows
                             << QStringList { "Drone-CAM-7F3A | 82%", "Office-5G | 67%", "Cafe Guest | 35%" }
                             << QStringList { call({ "netsh", "wlan", "show", "networks", "mode=Bssid" }) };
    QTest::newRow("macOS") << Platform::MacOS
                           << QStringList { "Drone-CAM-7F3A | -52", "Cafe | 3c:7a:8b:77:88:99",
                                  "Office-5G | -60" }
                           << QStringList { call({ "airport", "-s" }) };
}

void TestWifi::scan_through_commands()
{
    QFETCH(Platform, platform);
    QFETCH(QStringList, networks);
    QFETCH(QStringList, calls);

    // The scripted commands answer with their default output. The Windows and macOS lists here
    // equal the netsh and airport fixture rows above, so the scan path goes through the same
    // parsers.
    StandIns stand_ins;
    WiFiManager::environment().platform = platform;
    // Captures everything written to standard output during the scan, so a successful scan must
    // print nothing.
    CaptureFd out(STDOUT_FILENO);
    const QVector<WifiNetwork> found = WiFiManager::scan_networks();
    QCOMPARE(out.text(), QByteArray());
    QCOMPARE(described(found), networks);
    QCOMPARE(stand_ins.calls(), calls);
}

void TestWifi::scan_failures_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<QString>("printed");

    const QString failed = QStringLiteral("扫描Wi-Fi网络失败: ");
    // Only Windows prints a failure: a time-out, or a netsh that cannot start. Exit status 1, on
    // every platform, and a missing nmcli yield an empty list silently.
    QTest::newRow("Linux: exit status 1") << Platform::Linux << QStringList { "FAIL=scan" } << QString();
    QTest::newRow("Linux: time-out") << Platform::Linux << QStringList { "SLEEP=scan" } << QString();
    QTest::newRow("Linux: no nmcli") << Platform::Linux << QStringList { "HIDE" } << QString();
    QTest::newRow("macOS: exit status 1") << Platform::MacOS << QStringList { "FAIL=scan" } << QString();
    QTest::newRow("macOS: time-out") << Platform::MacOS << QStringList { "SLEEP=scan" } << QString();
    QTest::newRow("Windows: exit status 1")
        << Platform::Windows << QStringList { "FAIL=show-networks" } << QString();
    QTest::newRow("Windows: time-out") << Platform::Windows << QStringList { "SLEEP=show-networks" }
                                       << failed + QStringLiteral("Process operation timed out\n");
    // Built only so that start_error runs under an empty PATH and gets the same message the scan
    // will meet. Its destructor restores PATH when this data function returns.
    StandIns hidden({ "HIDE" });
    QTest::newRow("Windows: no netsh") << Platform::Windows << QStringList { "HIDE" }
                                       << failed + start_error(QStringLiteral("netsh")) + QLatin1Char('\n');
}

void TestWifi::scan_failures()
{
    QFETCH(Platform, platform);
    QFETCH(QStringList, controls);
    QFETCH(QString, printed);

    StandIns stand_ins(controls);
    WiFiManager::environment().platform = platform;
    // Short waits only where a command hangs: a command that answers must have time to start on a
    // busy machine.
    const bool hangs = controls.first().startsWith(QLatin1String("SLEEP="));
    // timeout_scale multiplies WiFiManager's waits, so 0.1 makes a hanging command time out in a
    // tenth of the usual time.
    WiFiManager::environment().timeout_scale = hangs ? short_timeouts : 1.0;
    CaptureFd out(STDOUT_FILENO);
    const QVector<WifiNetwork> found = WiFiManager::scan_networks();
    QCOMPARE(QString::fromUtf8(out.text()), printed);
    QCOMPARE(described(found), QStringList());
    if (hangs)
        QVERIFY(stand_ins.hung_commands_reaped());
}

void TestWifi::join_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("calls");

    const QString joined = QStringLiteral("已连接到 ");
    const QString refused = QStringLiteral("连接失败: ");
    const QStringList profiles { call({ "nmcli", "-t", "-f", "NAME,TYPE", "connection", "show" }) };
    // Builds the expected nmcli profile creation, with the name used both as the connection name
    // and as the SSID, and WPA-PSK key management.
    const auto add = [](const QString &name) {
        return call({ "nmcli", "connection", "add", "type", "wifi", "con-name", name, "ifname", "*", "ssid",
            name, "wifi-sec.key-mgmt", "wpa-psk" });
    };
    // The password reaches nmcli only through a file, whose path StandIns::calls replaces with
    // "<secrets>".
    const auto up = [](const QString &name) {
        return call({ "nmcli", "connection", "up", "id", name, "passwd-file", "<secrets>" });
    };
    const QString secrets_refused
        = refused + "Error: Connection activation failed: (7) Secrets were required, but not provided.\n";
    // On Linux, profiles are listed first. A missing profile is added before it is brought up. If
    // a newly added profile then fails, it is deleted again, while a stored one is kept. An open
    // network, with no password, skips profiles and uses a single device wifi connect.
    QTest::newRow("Linux: new profile, right password")
        << Platform::Linux << camera << "12345678" << QStringList() << true << joined + camera
        << profiles + QStringList { add(camera), up(camera) };
    QTest::newRow("Linux: new profile, wrong password: removed again")
        << Platform::Linux << camera << "87654321" << QStringList() << false << secrets_refused
        << profiles
            + QStringList { add(camera), up(camera),
                  call({ "nmcli", "connection", "delete", "id", camera }) };
    QTest::newRow("Linux: stored profile used and kept")
        << Platform::Linux << camera << "87654321" << QStringList { "PROFILES=Office-5G\n" + camera } << false
        << secrets_refused << profiles + QStringList { up(camera) };
    // Read back through nmcli's own escaping rules by the stand-in.
    const QString odd_password = QStringLiteral("  a\\b:c d\\n\t密码 ");
    QTest::newRow("Linux: password with backslashes, spaces at both ends, a colon and a tab")
        << Platform::Linux << camera << odd_password << QStringList { "PASSWORD=" + odd_password } << true
        << joined + camera << profiles + QStringList { add(camera), up(camera) };
    QTest::newRow("Linux: open network, nothing to hide")
        << Platform::Linux << "Guest"
        << "" << QStringList() << true << joined + "Guest"
        << QStringList { call({ "nmcli", "device", "wifi", "connect", "Guest" }) };
    QTest::newRow("Linux: profile refused")
        << Platform::Linux << camera << "12345678"
        << QStringList { "FAIL=add",
               "ERROR=Error: Failed to add 'Drone-CAM-7F3A' connection: Insufficient privileges.\n" }
        << false << refused + "Error: Failed to add 'Drone-CAM-7F3A' connection: Insufficient privileges.\n"
        << profiles + QStringList { add(camera) };

    // On Windows, show profile decides whether a profile document is written and added before
    // connect. The PROFILES control lists the names the scripted netsh treats as stored, one per
    // line.
    QTest::newRow("Windows: stored profile, no document")
        << Platform::Windows << camera << "unused-pass" << QStringList { "PROFILES=Office-5G\n" + camera }
        << true << joined + camera
        << QStringList { call({ "netsh", "wlan", "show", "profile", "name=" + camera }),
               call({ "netsh", "wlan", "connect", "name=" + camera }) };
    const QString odd = QStringLiteral("Tom & Jerry's <Cam>");
    QTest::newRow("Windows: new profile written and added")
        << Platform::Windows << odd << "p&ss<wo>rd\"" << QStringList() << true << joined + odd
        << QStringList { call({ "netsh", "wlan", "show", "profile", "name=" + odd }),
               call({ "netsh", "wlan", "add", "profile", "filename=<profile>" }),
               call({ "netsh", "wlan", "connect", "name=" + odd }) };
    // A refused add keeps its own message prefix. The tool's "\r\n" ending comes back as "\n", and
    // connect is never tried.
    QTest::newRow("Windows: profile refused")
        << Platform::Windows << camera << "12345678"
        << QStringList { "FAIL=add-profile", "ERROR=拒绝访问。\r\n" } << false
        << QStringLiteral("创建Wi-Fi配置文件失败: 拒绝访问。\n")
        << QStringList { call({ "netsh", "wlan", "show", "profile", "name=" + camera }),
               call({ "netsh", "wlan", "add", "profile", "filename=<profile>" }) };
    // With an empty error output, the message is the failure prefix alone.
    QTest::newRow("Windows: connect refused, empty error output")
        << Platform::Windows << camera << "12345678" << QStringList { "PROFILES=" + camera, "FAIL=connect" }
        << false << refused
        << QStringList { call({ "netsh", "wlan", "show", "profile", "name=" + camera }),
               call({ "netsh", "wlan", "connect", "name=" + camera }) };

    // On macOS the Wi-Fi device comes from the port listing. en1 matches the default listing, as
    // in the networksetup_ports fixture row, and the password is passed on the command line.
    QTest::newRow("macOS: joined on the Wi-Fi port")
        << Platform::MacOS << "Cafe Guest"
        << "pa ss" << QStringList() << true << joined + "Cafe Guest"
        << QStringList { call({ "networksetup", "-listallhardwareports" }),
               call({ "networksetup", "-setairportnetwork", "en1", "Cafe Guest", "pa ss" }) };
    // OUTPUT makes the listing print the fixture that has no Wi-Fi port, so no join is attempted.
    QTest::newRow("macOS: no Wi-Fi interface")
        << Platform::MacOS << camera << "12345678"
        << QStringList { "OUTPUT=" + fixture_path("networksetup_ports_no_wifi.txt") } << false
        << "未找到Wi-Fi接口" << QStringList { call({ "networksetup", "-listallhardwareports" }) };
    QTest::newRow("macOS: join refused")
        << Platform::MacOS << camera << "12345678"
        << QStringList { "FAIL=join", "ERROR=Could not find network Drone-CAM-7F3A.\n" } << false
        << refused + "Could not find network Drone-CAM-7F3A.\n"
        << QStringList { call({ "networksetup", "-listallhardwareports" }),
               call({ "networksetup", "-setairportnetwork", "en1", camera, "12345678" }) };
}

void TestWifi::join()
{
    QFETCH(Platform, platform);
    QFETCH(QString, ssid);
    QFETCH(QString, password);
    QFETCH(QStringList, controls);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QStringList, calls);

    StandIns stand_ins(controls);
    WiFiManager::environment().platform = platform;
    CaptureFd out(STDOUT_FILENO);
    CaptureFd err(STDERR_FILENO);
    // connect_to_network returns a pair: whether the join succeeded, and the message to show.
    const auto [joined, text] = WiFiManager::connect_to_network(ssid, password);
    if (!password.isEmpty()) {
        // Neither standard output nor standard error may carry the password, on success or on
        // failure.
        QVERIFY(!out.text().contains(password.toUtf8()));
        QVERIFY(!err.text().contains(password.toUtf8()));
    }
    QCOMPARE(text, message);
    QCOMPARE(joined, ok);

    QString handed;
    QCOMPARE(stand_ins.calls(&handed), calls);
    // Only macOS's networksetup takes the password on its command line.
    if (platform != Platform::MacOS && !password.isEmpty())
        QVERIFY2(!stand_ins.calls().join(QString()).contains(password), qPrintable(password));
    const char *copy_name = platform == Platform::Windows ? "profile-copy.xml" : "secrets-copy";
    // No file was handed over, for example on an open network or on macOS, so the scripted command
    // must not have made a copy.
    if (handed.isEmpty()) {
        QVERIFY(!QFile::exists(stand_ins.path(copy_name)));
        return;
    }
    // The scripted command copied the handed file and recorded its mode. The copy must equal what
    // WiFiManager writes, and the file must have had mode 600.
    const QByteArray expected = platform == Platform::Windows
        ? WiFiManager::_wlan_profile_document(ssid, password)
        : WiFiManager::_nmcli_secrets_line(password);
    QCOMPARE(read_bytes(stand_ins.path(copy_name)), expected);
    QCOMPARE(read_bytes(stand_ins.path(copy_name) + ".mode"), QByteArray("600\n"));
    // The handed file lived in the system temporary folder, with an .xml suffix on Windows, and
    // must have been removed before connect_to_network returned.
    const QFileInfo handed_file(handed);
    QCOMPARE(handed_file.path(), QDir::tempPath());
    if (platform == Platform::Windows)
        QCOMPARE(handed_file.suffix(), QStringLiteral("xml"));
    QVERIFY2(!handed_file.exists(), qPrintable(handed));
}

void TestWifi::join_time_out_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<int>("commands");

    // commands is how many calls are recorded when the named step hangs. For "Linux: bringing up
    // hangs" that is the profile list, the add and the up: 3.
    QTest::newRow("Windows: connect hangs")
        << Platform::Windows << QStringList { "PROFILES=" + camera, "SLEEP=connect" } << 2;
    QTest::newRow("Windows: add profile hangs")
        << Platform::Windows << QStringList { "SLEEP=add-profile" } << 2;
    QTest::newRow("macOS: join hangs") << Platform::MacOS << QStringList { "SLEEP=join" } << 2;
    QTest::newRow("Linux: profile list hangs") << Platform::Linux << QStringList { "SLEEP=profiles" } << 1;
    QTest::newRow("Linux: bringing up hangs") << Platform::Linux << QStringList { "SLEEP=up" } << 3;
}

void TestWifi::join_time_out()
{
    QFETCH(Platform, platform);
    QFETCH(QStringList, controls);
    QFETCH(int, commands);

    // The commands before the hanging one must answer within the shortened waits; on a machine too busy
    // to start them that fast, an earlier one times out instead, and the join is tried with longer waits.
    std::unique_ptr<StandIns> stand_ins;
    QString profile;
    // The scale tries 0.1, 0.2, 0.4 and 0.8, then stops because 1.6 exceeds 1.0, so there are at
    // most four attempts.
    for (double scale = short_timeouts; scale <= 1.0; scale *= 2) {
        stand_ins.reset(); // gives PATH back before the next one takes it
        // A new object saves the PATH that the previous one just restored, so the sim folder is
        // never prepended twice.
        stand_ins = std::make_unique<StandIns>(controls);
        WiFiManager::environment().platform = platform;
        WiFiManager::environment().timeout_scale = scale;
        const auto result = WiFiManager::connect_to_network(camera, QStringLiteral("12345678"));
        // Each attempt must report a time-out, even one where an earlier command timed out too
        // soon.
        QCOMPARE(result, std::make_pair(false, QStringLiteral("连接超时")));
        // Passing profile also collects the handed Windows profile path, so its removal can be
        // checked after a time-out.
        if (stand_ins->calls(&profile).size() == commands)
            break;
    }
    QCOMPARE(stand_ins->calls(&profile).size(), commands);
    // The hanging command must be gone and reaped, and any profile file removed, even though the
    // join was abandoned.
    QVERIFY(stand_ins->hung_commands_reaped());
    if (!profile.isEmpty())
        QVERIFY2(!QFile::exists(profile), qPrintable(profile));
}

void TestWifi::join_command_missing_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QString>("program");

    QTest::newRow("Linux") << Platform::Linux << "nmcli";
    QTest::newRow("Windows") << Platform::Windows << "netsh";
    QTest::newRow("macOS") << Platform::MacOS << "networksetup";
}

void TestWifi::join_command_missing()
{
    QFETCH(Platform, platform);
    QFETCH(QString, program);

    StandIns stand_ins({ "HIDE" });
    WiFiManager::environment().platform = platform;
    // Computed under the same empty PATH that connect_to_network meets. The non-empty check keeps
    // the comparison from passing on a bare prefix.
    const QString error = start_error(program);
    QVERIFY(!error.isEmpty());
    QCOMPARE(WiFiManager::connect_to_network(camera, QStringLiteral("12345678")),
        std::make_pair(false, QStringLiteral("连接错误: ") + error));
}

void TestWifi::linux_join_then_current_network()
{
    // The state file links the two calls: the join records the joined name there, and the nmcli
    // current-network query reads it back. So nothing is joined before, and the camera after.
    StandIns stand_ins({ "PASSWORD=s3cret pass" });
    WiFiManager::environment().platform = Platform::Linux;
    QCOMPARE(shown(WiFiManager::get_current_network()), shown(std::nullopt));
    QCOMPARE(WiFiManager::connect_to_network(camera, QStringLiteral("s3cret pass")),
        std::make_pair(true, QStringLiteral("已连接到 ") + camera));
    QCOMPARE(shown(WiFiManager::get_current_network()), shown(camera));
}

void TestWifi::current_network_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<QString>("joined");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("calls");

    const QStringList netsh { call({ "netsh", "wlan", "show", "interfaces" }) };
    const QStringList airport { call({ "airport", "-I" }) };
    const QStringList nmcli { call({ "nmcli", "-t", "-f", "active,ssid", "dev", "wifi" }) };
    // The rows here show a missing netsh or nmcli records no call at all, while a failing one is
    // recorded and yields no network.
    QTest::newRow("Windows: connected") << Platform::Windows << QStringList() << QString() << true << netsh;
    QTest::newRow("Windows: disconnected")
        << Platform::Windows
        << QStringList { "OUTPUT=" + fixture_path("netsh_interfaces_disconnected_en.txt") } << QString()
        << false << netsh;
    QTest::newRow("Windows: exit status 1")
        << Platform::Windows << QStringList { "FAIL=show-interfaces" } << QString() << false << netsh;
    QTest::newRow("Windows: no netsh")
        << Platform::Windows << QStringList { "HIDE" } << QString() << false << QStringList();
    QTest::newRow("macOS: connected") << Platform::MacOS << QStringList() << QString() << true << airport;
    QTest::newRow("macOS: exit status 1")
        << Platform::MacOS << QStringList { "FAIL=info" } << QString() << false << airport;
    QTest::newRow("Linux: joined") << Platform::Linux << QStringList() << camera << true << nmcli;
    QTest::newRow("Linux: nothing joined") << Platform::Linux << QStringList() << QString() << false << nmcli;
    QTest::newRow("Linux: exit status 1")
        << Platform::Linux << QStringList { "FAIL=current" } << camera << false << nmcli;
    QTest::newRow("Linux: no nmcli") << Platform::Linux << QStringList { "HIDE" } << camera << false
                                     << QStringList();
}

void TestWifi::current_network()
{
    QFETCH(Platform, platform);
    QFETCH(QStringList, controls);
    QFETCH(QString, joined);
    QFETCH(bool, found);
    QFETCH(QStringList, calls);

    StandIns stand_ins(controls);
    // Writing the state file by hand gives the scripted nmcli a joined network without running a
    // join first.
    if (!joined.isEmpty()) {
        QFile state(stand_ins.path("state"));
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write(joined.toUtf8() + '\n');
    }
    WiFiManager::environment().platform = platform;
    QCOMPARE(shown(WiFiManager::get_current_network()),
        shown(found ? std::optional<QString>(camera) : std::nullopt));
    QCOMPARE(stand_ins.calls(), calls);
}

void TestWifi::other_system_does_nothing()
{
    StandIns stand_ins;
    WiFiManager::environment().platform = Platform::Other;
    // An unknown platform runs no command at all. The join message names the kernel type, the scan
    // is empty, and no current network is found.
    QCOMPARE(WiFiManager::connect_to_network(camera, QStringLiteral("12345678")),
        std::make_pair(false, QStringLiteral("不支持的操作系统: ") + QSysInfo::kernelType()));
    QCOMPARE(described(WiFiManager::scan_networks()), QStringList());
    QCOMPARE(shown(WiFiManager::get_current_network()), shown(std::nullopt));
    QCOMPARE(stand_ins.calls(), QStringList());
}

// The airport tool is run from its own path: a stand-in "airport" on PATH must not be the one used.
void TestWifi::macos_airport_runs_from_its_path()
{
    StandIns stand_ins;
    WiFiManager::environment().platform = Platform::MacOS;
    // The file does not exist, so scan and current network must both come back empty with no call
    // recorded, even though an airport script sits on PATH.
    WiFiManager::environment().airport_path = stand_ins.path("missing/airport");
    QCOMPARE(described(WiFiManager::scan_networks()), QStringList());
    QCOMPARE(shown(WiFiManager::get_current_network()), shown(std::nullopt));
    QCOMPARE(stand_ins.calls(), QStringList());
}

// A console application without a GUI. It still provides the QCoreApplication that applicationPid
// and applicationDirPath-style calls need.
QTEST_GUILESS_MAIN(TestWifi)
#include "test_wifi.moc"
