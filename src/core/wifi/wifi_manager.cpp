/*
 * Runs each platform's Wi-Fi tool as a child process and turns its text into a network list, the
 * current network's name or a join outcome. Every command goes through run_command, which applies
 * the shared Environment's time-out scale and records whether the command ran to its end, timed
 * out or never started. The join helpers call interrupted() after each command to stop at the
 * first one that did not finish, and join_outcome to turn the last command into the user's
 * message. The public entry points switch on environment().platform, so tests can redirect them.
 * The parsers are pure functions over the decoded text.
 */
#include "core/wifi/wifi_manager.h"

#include "core/shared/text_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QThread>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

using JoinResult = std::pair<bool, QString>;

// Shared by the three scan parsers for a network whose strength the output does not give.
const QString unknown_signal = QStringLiteral("未知");

// What became of one child process.
struct CommandResult
{
    // Exited covers every run that ended before the time-out, whatever its exit code; succeeded
    // then tells whether that end was clean.
    enum class End
    {
        Exited,
        NotStarted,
        TimedOut
    };

    End end = End::Exited;
    bool succeeded = false; // ran to its end with exit status 0
    // Output and error_output are filled only for an Exited command; the other ends return before
    // reading them.
    QString output;
    QString error_output;
    QString failure; // QProcess's description when the command did not run to its end
};

// Hidden matters only on Windows, where run_command adds CREATE_NO_WINDOW; elsewhere the value is
// ignored.
enum class Console
{
    Default,
    Hidden
};

// CRLF comes first in the alternation, so it gives one break rather than an empty line between CR
// and LF. A text ending in a line end gives an empty last element, which each parser passes over
// through its own tests.
QStringList lines_of(const QString &text)
{
    static const QRegularExpression line_end(QStringLiteral("\r\n|\r|\n"));
    return text.split(line_end);
}

// The tools' text in the system's encoding, with every line end made "\n".
QString decode(const QByteArray &bytes)
{
    return lines_of(QString::fromLocal8Bit(bytes)).join(QLatin1Char('\n'));
}

// Runs the program directly (no shell); a command still running at its time-out is killed and reaped.
CommandResult run_command(const QString &program, const QStringList &arguments, int timeout_seconds,
    Console console = Console::Default)
{
    // Worked number: a 10 s time-out with timeout_scale 0.01 gives 100 ms. One budget covers both
    // starting and finishing, since the time spent starting is taken off below.
    const int timeout_ms = qRound(timeout_seconds * 1000 * WiFiManager::environment().timeout_scale);
    QProcess process;
#ifdef Q_OS_WIN
    // Only the Windows scan asks for a hidden console; the other netsh calls use the default.
    if (console == Console::Hidden)
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#else
    Q_UNUSED(console)
#endif
    CommandResult result;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    // Only FailedToStart counts as not started. A start wait that merely runs out falls through,
    // and the finish wait below gets what is left of the budget, possibly 0 ms.
    if (!process.waitForStarted(timeout_ms) && process.error() == QProcess::FailedToStart) {
        result.end = CommandResult::End::NotStarted;
        result.failure = process.errorString();
        return result;
    }
    // With standard input closed at once, a tool that tries to read input sees end of file instead
    // of waiting out the time-out.
    process.closeWriteChannel();
    // Example: with a 5000 ms budget and 120 ms spent starting, the finish wait gets 4880 ms; qMax
    // keeps the wait from going negative.
    const int left_ms = qMax(0, timeout_ms - static_cast<int>(clock.elapsed()));
    // waitForFinished also returns false on an error or for a process that has already ended, so
    // the state check keeps those cases from counting as time-outs; they fall through as Exited
    // with succeeded false.
    if (!process.waitForFinished(left_ms) && process.state() != QProcess::NotRunning) {
        result.end = CommandResult::End::TimedOut;
        result.failure = process.errorString();
        process.kill();
        // The wait after kill reaps the child, so the killed tool does not outlive the QProcess.
        // The output of a killed command is not read.
        process.waitForFinished(-1);
        return result;
    }
    // Both tests are needed: exitCode means nothing after a crash.
    result.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.output = decode(process.readAllStandardOutput());
    result.error_output = decode(process.readAllStandardError());
    return result;
}

// A join ends at once when one of its commands did not run to its end.
std::optional<JoinResult> interrupted(const CommandResult &command)
{
    // Example: a netsh connect that reaches its 15 s limit gives the failure and time-out message
    // at once. An Exited command, even a failed one, gives nothing, and the caller goes on to
    // judge succeeded.
    switch (command.end) {
    case CommandResult::End::TimedOut:
        return JoinResult { false, QStringLiteral("连接超时") };
    case CommandResult::End::NotStarted:
        return JoinResult { false, QStringLiteral("连接错误: ") + command.failure };
    case CommandResult::End::Exited:
        break;
    }
    return std::nullopt;
}

// The join command was accepted or refused; whether the link comes up is not asked.
JoinResult join_outcome(const CommandResult &command, const QString &ssid)
{
    // A refused command is reported with its standard error appended as the reason.
    if (!command.succeeded)
        return { false, QStringLiteral("连接失败: ") + command.error_output };
    // A negative join_wait_ms is treated as no wait. The calling thread blocks for the whole wait
    // before success is reported.
    QThread::msleep(static_cast<unsigned long>(qMax(0, WiFiManager::environment().join_wait_ms)));
    return { true, QStringLiteral("已连接到 ") + ssid };
}

// Keeps the first record for each name and drops empty names, so the list stays in first-met order
// with one record per SSID. A later sighting of the same name does not replace the first signal.
void add_network(QVector<WifiNetwork> &networks, const QString &ssid, const QString &signal)
{
    if (ssid.isEmpty())
        return;
    for (const WifiNetwork &network : networks) {
        if (network.ssid == ssid)
            return;
    }
    networks.push_back({ ssid, signal });
}

// The ampersand is replaced first; if it were replaced later, the ampersands of the entities
// already written would be escaped again. Example: a<b&c becomes a&lt;b&amp;c.
QString xml_text(QString text)
{
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    text.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return text;
}

// Run by name, so QProcess finds these tools through the search path, unlike airport, which comes
// with a full path from Environment.
const QString netsh = QStringLiteral("netsh");
const QString networksetup = QStringLiteral("networksetup");
const QString nmcli = QStringLiteral("nmcli");

// A password goes to a tool in a file of the temporary folder that only this user can read; false when it
// cannot be written.
bool write_private_file(QTemporaryFile &file, const QByteArray &content)
{
    // Permissions are narrowed before any byte is written. On any failing step the caller returns,
    // and the QTemporaryFile destructor removes the file, since auto-remove is on by default.
    if (!file.open() || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(content) != content.size() || !file.flush())
        return false;
    // Closed first: on Windows another process cannot open a file this one still holds.
    file.close();
    return true;
}

// Writes the profile to a private temporary file for netsh and deletes it as soon as netsh has read it.
std::optional<JoinResult> add_windows_profile(const QString &ssid, const QString &password)
{
    // QTemporaryFile replaces the XXXXXX with a unique suffix; the .xml after it is kept.
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("wlan_profile_XXXXXX.xml")));
    if (!write_private_file(file, WiFiManager::_wlan_profile_document(ssid, password)))
        return JoinResult { false, QStringLiteral("连接错误: ") + file.errorString() };
    // netsh gets the file's path in native separators as its filename= value, so the password is
    // not on the command line.
    const CommandResult add = run_command(netsh,
        { QStringLiteral("wlan"), QStringLiteral("add"), QStringLiteral("profile"),
            QStringLiteral("filename=") + QDir::toNativeSeparators(file.fileName()) },
        10);
    // Removed before the outcome is judged, so the profile file is gone on every path that
    // follows, time-out included.
    file.remove();
    if (const auto stop = interrupted(add))
        return stop;
    // A profile netsh refused is reported with its error text, and no connect is tried.
    if (!add.succeeded)
        return JoinResult { false, QStringLiteral("创建Wi-Fi配置文件失败: ") + add.error_output };
    return std::nullopt;
}

// A stored profile of that name is used as it is; only a missing one is written from the password.
JoinResult join_windows(const QString &ssid, const QString &password)
{
    // A zero exit is taken to mean a profile with that name is stored.
    const CommandResult profile = run_command(netsh,
        { QStringLiteral("wlan"), QStringLiteral("show"), QStringLiteral("profile"),
            QStringLiteral("name=") + ssid },
        5);
    if (const auto stop = interrupted(profile))
        return *stop;
    // Any non-zero exit of the lookup is taken as no stored profile, so one is written from the
    // password.
    if (!profile.succeeded) {
        if (const auto stop = add_windows_profile(ssid, password))
            return *stop;
    }
    // Connecting by profile name depends on the written profile carrying the SSID as its name,
    // which _wlan_profile_document does.
    const CommandResult join = run_command(
        netsh, { QStringLiteral("wlan"), QStringLiteral("connect"), QStringLiteral("name=") + ssid }, 15);
    if (const auto stop = interrupted(join))
        return *stop;
    return join_outcome(join, ssid);
}

JoinResult join_macos(const QString &ssid, const QString &password)
{
    // The port listing is searched even when the command failed. If no Wi-Fi or AirPort port with
    // a device is found, the join ends with the interface-not-found message.
    const CommandResult ports = run_command(networksetup, { QStringLiteral("-listallhardwareports") }, 5);
    if (const auto stop = interrupted(ports))
        return *stop;
    const std::optional<QString> device = WiFiManager::_find_macos_wifi_device(ports.output);
    if (!device)
        return { false, QStringLiteral("未找到Wi-Fi接口") };
    const CommandResult join
        = run_command(networksetup, { QStringLiteral("-setairportnetwork"), *device, ssid, password }, 15);
    if (const auto stop = interrupted(join))
        return *stop;
    return join_outcome(join, ssid);
}

// The network's Wi-Fi profile (named after the network, as nmcli names the ones it makes) is brought up with
// the password; a missing one is added first without it, and removed again when the join is refused.
JoinResult join_linux(const QString &ssid, const QString &password)
{
    // An open network has no secret to hide.
    if (password.isEmpty()) {
        // With no password there is no profile lookup and no password file; nmcli connects to the
        // SSID directly.
        const CommandResult join = run_command(
            nmcli, { QStringLiteral("device"), QStringLiteral("wifi"), QStringLiteral("connect"), ssid }, 15);
        if (const auto stop = interrupted(join))
            return *stop;
        return join_outcome(join, ssid);
    }
    // Terse NAME,TYPE output is read by _parse_nmcli_wifi_profiles. A failed listing counts as no
    // stored profile, so one is added.
    const CommandResult profiles = run_command(nmcli,
        { QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("NAME,TYPE"),
            QStringLiteral("connection"), QStringLiteral("show") },
        5);
    if (const auto stop = interrupted(profiles))
        return *stop;
    const bool stored
        = profiles.succeeded && WiFiManager::_parse_nmcli_wifi_profiles(profiles.output).contains(ssid);
    if (!stored) {
        // The new profile is named after the SSID and binds to any device (ifname *). It sets
        // WPA-PSK key management but no key: the key arrives only through the password file at the
        // up step.
        const CommandResult add = run_command(nmcli,
            { QStringLiteral("connection"), QStringLiteral("add"), QStringLiteral("type"),
                QStringLiteral("wifi"), QStringLiteral("con-name"), ssid, QStringLiteral("ifname"),
                QStringLiteral("*"), QStringLiteral("ssid"), ssid, QStringLiteral("wifi-sec.key-mgmt"),
                QStringLiteral("wpa-psk") },
            5);
        if (const auto stop = interrupted(add))
            return *stop;
        if (!add.succeeded)
            return { false, QStringLiteral("连接失败: ") + add.error_output };
    }
    // The password goes in a file, never on the command line, where every local user could read it in the
    // process list while the join runs.
    QTemporaryFile secrets(QDir(QDir::tempPath()).filePath(QStringLiteral("nm_secrets_XXXXXX")));
    // _nmcli_secrets_line escapes the password so that backslashes, control characters and spaces
    // at either end reach nmcli as typed.
    if (!write_private_file(secrets, WiFiManager::_nmcli_secrets_line(password)))
        return { false, QStringLiteral("连接错误: ") + secrets.errorString() };
    const CommandResult up = run_command(nmcli,
        { QStringLiteral("connection"), QStringLiteral("up"), QStringLiteral("id"), ssid,
            QStringLiteral("passwd-file"), secrets.fileName() },
        15);
    // Removed as soon as nmcli returns, before the outcome is judged, so no later path leaves the
    // password file behind.
    secrets.remove();
    if (const auto stop = interrupted(up))
        return *stop;
    // On refusal, only a profile this join added is deleted; a profile stored beforehand is kept.
    // The delete's own result is ignored.
    if (!up.succeeded && !stored)
        run_command(
            nmcli, { QStringLiteral("connection"), QStringLiteral("delete"), QStringLiteral("id"), ssid }, 5);
    return join_outcome(up, ssid);
}

} // namespace

// A function-local static built on first use and handed out by reference without a lock. Every
// command reads it, which is why changes happen only between calls.
WiFiManager::Environment &WiFiManager::environment()
{
    static Environment environment;
    return environment;
}

QVector<WifiNetwork> WiFiManager::scan_networks()
{
    switch (environment().platform) {
    case Platform::Windows: {
        const CommandResult scan = run_command(netsh,
            { QStringLiteral("wlan"), QStringLiteral("show"), QStringLiteral("networks"),
                QStringLiteral("mode=Bssid") },
            10, Console::Hidden);
        // Only the Windows scan prints a message, and only when netsh could not run or timed out.
        // A failing exit gives an empty list, as on the other platforms.
        if (scan.end != CommandResult::End::Exited) {
            print_line(QStringLiteral("扫描Wi-Fi网络失败: ") + scan.failure);
            return {};
        }
        return scan.succeeded ? _parse_netsh_networks(scan.output) : QVector<WifiNetwork>();
    }
    case Platform::MacOS: {
        // airport is run from the Environment's full path, so tests can point it at another
        // program.
        const CommandResult scan = run_command(environment().airport_path, { QStringLiteral("-s") }, 10);
        return scan.succeeded ? _parse_airport_networks(scan.output) : QVector<WifiNetwork>();
    }
    case Platform::Linux: {
        const CommandResult scan = run_command(nmcli,
            { QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("SSID,SIGNAL"),
                QStringLiteral("device"), QStringLiteral("wifi"), QStringLiteral("list") },
            10);
        return scan.succeeded ? _parse_nmcli_networks(scan.output) : QVector<WifiNetwork>();
    }
    case Platform::Other:
        break;
    }
    return {};
}

std::pair<bool, QString> WiFiManager::connect_to_network(const QString &ssid, const QString &password)
{
    switch (environment().platform) {
    case Platform::Windows:
        return join_windows(ssid, password);
    case Platform::MacOS:
        return join_macos(ssid, password);
    case Platform::Linux:
        return join_linux(ssid, password);
    case Platform::Other:
        break;
    }
    // On Other, the message names the kernel type that QSysInfo reports.
    return { false, QStringLiteral("不支持的操作系统: ") + QSysInfo::kernelType() };
}

std::optional<QString> WiFiManager::get_current_network()
{
    switch (environment().platform) {
    case Platform::Windows: {
        const CommandResult query = run_command(
            netsh, { QStringLiteral("wlan"), QStringLiteral("show"), QStringLiteral("interfaces") }, 5);
        // A failed query gives nothing rather than an empty name.
        return query.succeeded ? _parse_netsh_current(query.output) : std::nullopt;
    }
    case Platform::MacOS: {
        const CommandResult query = run_command(environment().airport_path, { QStringLiteral("-I") }, 5);
        return query.succeeded ? _parse_airport_current(query.output) : std::nullopt;
    }
    case Platform::Linux: {
        // The query lists every visible network with an active flag; the joined one is on the line
        // starting with "yes:".
        const CommandResult query = run_command(nmcli,
            { QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("active,ssid"),
                QStringLiteral("dev"), QStringLiteral("wifi") },
            5);
        return query.succeeded ? _parse_nmcli_current(query.output) : std::nullopt;
    }
    case Platform::Other:
        break;
    }
    return std::nullopt;
}

// Only the Chinese edition's "信号" is recognised; other editions list every signal as unknown.
QVector<WifiNetwork> WiFiManager::_parse_netsh_networks(const QString &output)
{
    // The lookbehind (?<!B) keeps "BSSID 1 :" lines from matching, so only a network's "SSID n :"
    // heading starts a record. Example: "SSID 2 : Home" gives Home after trimming.
    static const QRegularExpression name_line(QStringLiteral("(?<!B)SSID +\\d+ *:(.+)"));
    static const QRegularExpression signal_line(QStringLiteral("信号 *: *(\\d+)%"));
    const QStringList lines = lines_of(output);
    QVector<WifiNetwork> networks;
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch name = name_line.match(lines[i]);
        if (!name.hasMatch())
            continue;
        QString signal = unknown_signal;
        // The signal is searched for in the heading line and the nine lines after it. The first
        // match wins, and with no match the signal stays unknown.
        for (int j = i; j < qMin(i + 10, lines.size()); ++j) {
            const QRegularExpressionMatch found = signal_line.match(lines[j]);
            if (found.hasMatch()) {
                // Example: a signal line ending in ": 87%" gives "87%".
                signal = found.captured(1) + QLatin1Char('%');
                break;
            }
        }
        add_network(networks, name.captured(1).trimmed(), signal);
    }
    return networks;
}

// Columns are split at white space, so a name with spaces is listed by its first word.
QVector<WifiNetwork> WiFiManager::_parse_airport_networks(const QString &output)
{
    // A hidden network leaves the name column blank: its line starts with the access point's address.
    static const QRegularExpression hardware_address(
        QStringLiteral("^[0-9A-Fa-f]{1,2}(:[0-9A-Fa-f]{1,2}){5}$"));
    QVector<WifiNetwork> networks;
    // The first line is the column header and is skipped; trimming first keeps leading blank lines
    // from shifting it down.
    const QStringList lines = lines_of(output.trimmed());
    for (int i = 1; i < lines.size(); ++i) {
        // simplified collapses runs of white space, so splitting at single spaces gives the
        // columns. Example: "Home 00:11:22:33:44:55 -60 6 Y --" gives name Home and signal -60.
        const QString line = lines[i].simplified();
        if (line.isEmpty())
            continue;
        const QStringList pieces = line.split(QLatin1Char(' '));
        // A line whose first piece is a hardware address belongs to a hidden network and is
        // skipped, as is a line with fewer than two pieces.
        if (pieces.size() < 2 || hardware_address.match(pieces[0]).hasMatch())
            continue;
        add_network(networks, pieces[0], pieces.size() > 2 ? pieces[2] : unknown_signal);
    }
    return networks;
}

QVector<WifiNetwork> WiFiManager::_parse_nmcli_networks(const QString &output)
{
    QVector<WifiNetwork> networks;
    for (const QString &line : lines_of(output.trimmed())) {
        // Example: "Home:72" gives Home with 72%, and "Home:" gives Home with the unknown signal.
        // A line whose name is empty is dropped by add_network.
        if (!line.contains(QLatin1Char(':')))
            continue;
        const QStringList fields = line.split(QLatin1Char(':'));
        add_network(networks, fields[0], fields[1].isEmpty() ? unknown_signal : fields[1] + QLatin1Char('%'));
    }
    return networks;
}

std::optional<QString> WiFiManager::_parse_netsh_current(const QString &output)
{
    static const QRegularExpression ssid_line(QStringLiteral("SSID *:(.+)"));
    for (const QString &line : lines_of(output)) {
        // BSSID lines are passed over by a plain text test, and the first remaining "SSID :" line
        // gives the name, trimmed.
        if (line.contains(QLatin1String("BSSID")))
            continue;
        const QRegularExpressionMatch match = ssid_line.match(line);
        if (match.hasMatch())
            return match.captured(1).trimmed();
    }
    return std::nullopt;
}

// The leading space leaves out the access point's "BSSID:" line.
std::optional<QString> WiFiManager::_parse_airport_current(const QString &output)
{
    static const QString marker = QStringLiteral(" SSID:");
    for (const QString &line : lines_of(output)) {
        const int at = line.indexOf(marker);
        // Example: a line "     SSID: Home" gives Home. The first such line wins.
        if (at >= 0)
            return line.mid(at + marker.size()).trimmed();
    }
    return std::nullopt;
}

std::optional<QString> WiFiManager::_parse_nmcli_current(const QString &output)
{
    for (const QString &line : lines_of(output)) {
        // Only the active line counts. Example: "yes:Home" gives Home. With no active line the
        // result is nothing.
        if (line.startsWith(QLatin1String("yes:")))
            return line.split(QLatin1Char(':')).at(1);
    }
    return std::nullopt;
}

// "nmcli -t" escapes ":" and "\\" inside a field with a backslash.
QStringList WiFiManager::_parse_nmcli_wifi_profiles(const QString &output)
{
    QStringList names;
    for (const QString &line : lines_of(output)) {
        // Each line starts with one empty field. A backslash copies the next character literally,
        // so "My\:Net:802-11-wireless" splits into "My:Net" and "802-11-wireless". A lone trailing
        // backslash is kept as text.
        QStringList fields { QString() };
        for (int i = 0; i < line.size(); ++i) {
            if (line[i] == QLatin1Char('\\') && i + 1 < line.size())
                fields.last() += line[++i];
            else if (line[i] == QLatin1Char(':'))
                fields << QString();
            else
                fields.last() += line[i];
        }
        // Only two-field lines of the Wi-Fi type with a non-empty name count, so a result can be
        // compared with an SSID directly.
        if (fields.size() == 2 && fields[1] == QLatin1String("802-11-wireless") && !fields[0].isEmpty())
            names << fields[0];
    }
    return names;
}

// nmcli reads the value with backslash escapes and drops white space at either end, and a line ends at CR or
// LF: so backslashes and control characters are escaped everywhere, and spaces at either end.
QByteArray WiFiManager::_nmcli_secrets_line(const QString &password)
{
    // The password is handled as UTF-8 bytes. Bytes of 0x80 and above pass through unchanged, so
    // non-ASCII characters arrive as UTF-8.
    const QByteArray bytes = password.toUtf8();
    // first and last bound the password without its leading and trailing spaces; only spaces
    // outside that range are escaped. For an all-space password, first reaches the size, so every
    // space is escaped.
    int first = 0;
    while (first < bytes.size() && bytes[first] == ' ')
        ++first;
    int last = bytes.size();
    while (last > first && bytes[last - 1] == ' ')
        --last;
    // The key names the pre-shared key of the profile being brought up.
    QByteArray line("802-11-wireless-security.psk:");
    for (int i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\\')
            line += "\\\\";
        else if (byte < 0x20 || byte == 0x7f || (byte == ' ' && (i < first || i >= last)))
            line += '\\' + QByteArray::number(byte, 8).rightJustified(3, '0');
        else
            line += static_cast<char>(byte);
    }
    // The file holds this single line, ended by LF.
    return line + '\n';
}

std::optional<QString> WiFiManager::_find_macos_wifi_device(const QString &hardware_ports)
{
    static const QString marker = QStringLiteral("Device:");
    const QStringList lines = lines_of(hardware_ports);
    // A Wi-Fi or AirPort port line must be followed by its Device: line. The loop stops one line
    // short of the end, so lines[i + 1] exists. A matching port with a blank device gives nothing
    // at once rather than searching on.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].contains(QLatin1String("Wi-Fi")) && !lines[i].contains(QLatin1String("AirPort")))
            continue;
        const int at = lines[i + 1].indexOf(marker);
        if (at < 0)
            continue;
        const QString device = lines[i + 1].mid(at + marker.size()).trimmed();
        if (device.isEmpty())
            return std::nullopt;
        return device;
    }
    return std::nullopt;
}

QByteArray WiFiManager::_wlan_profile_document(const QString &ssid, const QString &password)
{
    // The escaped SSID is used twice, as the profile's name and as the network's name;
    // join_windows then connects by that profile name.
    const QString name = xml_text(ssid);
    const QStringList lines {
        QStringLiteral("<?xml version=\"1.0\"?>"),
        QStringLiteral("<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"),
        QStringLiteral("    <name>") + name + QStringLiteral("</name>"),
        QStringLiteral("    <SSIDConfig>"),
        QStringLiteral("        <SSID>"),
        QStringLiteral("            <name>") + name + QStringLiteral("</name>"),
        QStringLiteral("        </SSID>"),
        QStringLiteral("    </SSIDConfig>"),
        QStringLiteral("    <connectionType>ESS</connectionType>"),
        QStringLiteral("    <connectionMode>auto</connectionMode>"),
        QStringLiteral("    <MSM>"),
        QStringLiteral("        <security>"),
        QStringLiteral("            <authEncryption>"),
        QStringLiteral("                <authentication>WPA2PSK</authentication>"),
        QStringLiteral("                <encryption>AES</encryption>"),
        QStringLiteral("                <useOneX>false</useOneX>"),
        QStringLiteral("            </authEncryption>"),
        QStringLiteral("            <sharedKey>"),
        QStringLiteral("                <keyType>passPhrase</keyType>"),
        QStringLiteral("                <protected>false</protected>"),
        QStringLiteral("                <keyMaterial>") + xml_text(password)
            + QStringLiteral("</keyMaterial>"),
        QStringLiteral("            </sharedKey>"),
        QStringLiteral("        </security>"),
        QStringLiteral("    </MSM>"),
        QStringLiteral("</WLANProfile>"),
    };
    // The lines are joined with CRLF and encoded as UTF-8, which is the encoding an XML
    // declaration without an encoding attribute implies.
    return lines.join(QStringLiteral("\r\n")).toUtf8();
}
