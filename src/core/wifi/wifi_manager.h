// Lists the visible Wi-Fi networks, joins a WPA2 network and names the network the computer is on, through
// the operating system's own tools: netsh on Windows, airport and networksetup on macOS, nmcli on Linux.
// It keeps no state: every operation is class-level and blocks for as long as its commands take.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <optional>
#include <utility>

struct WifiNetwork
{
    QString ssid; // never empty
    QString signal; // "NN%" (Windows, Linux), the tool's signal number (macOS), or "未知"
};
Q_DECLARE_METATYPE(WifiNetwork)

class WiFiManager
{
public:
    enum class Platform
    {
        Windows,
        MacOS,
        Linux,
        Other
    };

    static constexpr Platform native_platform()
    {
#if defined(Q_OS_WIN)
        return Platform::Windows;
#elif defined(Q_OS_MACOS)
        return Platform::MacOS;
#elif defined(Q_OS_LINUX)
        return Platform::Linux;
#else
        return Platform::Other;
#endif
    }

    // Seam for the tests only; production never changes it. Tests set it between calls, from one thread, to
    // drive the Windows and macOS branches through stand-in commands and to keep time-outs and waits short.
    struct Environment
    {
        Platform platform = native_platform();
        QString airport_path = QStringLiteral(
            "/System/Library/PrivateFrameworks/Apple80211.framework/Versions/Current/Resources/airport");
        double timeout_scale = 1.0; // multiplies every command time-out (5, 10 or 15 s)
        int join_wait_ms = 3000; // gives the link time to come up after an accepted join command
    };
    static Environment &environment();

    // Visible networks in the order first met, one record per name; empty when nothing can be listed.
    static QVector<WifiNetwork> scan_networks();
    // Success and a message for the user. The password goes only into a file readable by this user alone (the
    // Windows profile document, the Linux password file) or, on macOS, on the join command's line.
    static std::pair<bool, QString> connect_to_network(const QString &ssid, const QString &password);
    // Name of the joined network, or nothing when it cannot be told.
    static std::optional<QString> get_current_network();

    // Readers of the tools' output and the Windows profile writer: plain functions, public for the tests.
    static QVector<WifiNetwork> _parse_netsh_networks(const QString &output);
    static QVector<WifiNetwork> _parse_airport_networks(const QString &output);
    static QVector<WifiNetwork> _parse_nmcli_networks(const QString &output);
    static std::optional<QString> _parse_netsh_current(const QString &output);
    static std::optional<QString> _parse_airport_current(const QString &output);
    static std::optional<QString> _parse_nmcli_current(const QString &output);
    // Names of the Wi-Fi connection profiles in "nmcli -t -f NAME,TYPE connection show" output.
    static QStringList _parse_nmcli_wifi_profiles(const QString &output);
    // The line of nmcli's password file that gives a WPA network's password.
    static QByteArray _nmcli_secrets_line(const QString &password);
    static std::optional<QString> _find_macos_wifi_device(const QString &hardware_ports);
    // UTF-8 bytes of the WLAN profile for a WPA2-PSK network.
    static QByteArray _wlan_profile_document(const QString &ssid, const QString &password);
};
