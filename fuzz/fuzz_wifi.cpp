// The readers of the Wi-Fi tools' output and the texts written for those tools. The first byte chooses the
// reader; the rest is the tool's output (UTF-8), or the names and passwords that the writers are given.
#include "core/wifi/wifi_manager.h"
#include "fuzz_check.h"

#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace {

// A list of networks names each once and never with an empty name.
void _check_networks(const QVector<WifiNetwork> &networks)
{
    QSet<QString> names;
    for (const WifiNetwork &network : networks) {
        fuzz_require(!network.ssid.isEmpty(), "a network has a name");
        fuzz_require(!network.signal.isEmpty(), "a network has a signal text");
        fuzz_require(!names.contains(network.ssid), "one record per name");
        names.insert(network.ssid);
    }
}

// As "nmcli -t" writes a field: ":" and "\\" escaped with a backslash.
QString _nmcli_escaped(QString field)
{
    field.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    field.replace(QLatin1Char(':'), QStringLiteral("\\:"));
    return field;
}

// Profile names (one a line of the text, without line ends) listed as nmcli lists them, among others of
// another type, come back as they are.
void _check_nmcli_profiles(const QString &text)
{
    QStringList names;
    QString listing;
    for (const QString &name : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        if (name.isEmpty())
            continue;
        names << name;
        listing += _nmcli_escaped(name) + QStringLiteral(":802-11-wireless\n");
        listing += _nmcli_escaped(name) + QStringLiteral(":802-3-ethernet\n");
    }
    fuzz_require(
        WiFiManager::_parse_nmcli_wifi_profiles(listing) == names, "escaped profile names read back");
    const QStringList found = WiFiManager::_parse_nmcli_wifi_profiles(text);
    for (const QString &name : found)
        fuzz_require(!name.isEmpty(), "a profile has a name");
}

// The password file line: one line, the password's bytes after nmcli's unescaping, no bare space at its ends.
void _check_secrets_line(const QString &password)
{
    const QByteArray line = WiFiManager::_nmcli_secrets_line(password);
    const QByteArray prefix = "802-11-wireless-security.psk:";
    fuzz_require(line.startsWith(prefix) && line.endsWith('\n'), "one line for the psk");
    const QByteArray value = line.mid(prefix.size(), line.size() - prefix.size() - 1);
    fuzz_require(!value.contains('\n') && !value.contains('\r'), "the value holds no line end");
    fuzz_require(!value.startsWith(' ') && !value.endsWith(' '), "no bare space at either end");
    QByteArray unescaped;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
        } else if (i + 1 < value.size() && value[i + 1] == '\\') {
            unescaped += '\\';
            ++i;
        } else {
            fuzz_require(i + 3 < value.size(), "an octal escape has three digits");
            bool ok = false;
            unescaped += char(value.mid(i + 1, 3).toInt(&ok, 8));
            fuzz_require(ok, "an octal escape is octal");
            i += 3;
        }
    }
    fuzz_require(unescaped == password.toUtf8(), "nmcli reads back the password");
}

bool _xml_character(QChar c)
{
    return c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c.unicode() >= 0x20;
}

// For a name and a password of characters XML can hold, the profile is well-formed and names them.
void _check_profile_document(const QString &ssid, const QString &password)
{
    for (const QString &text : { ssid, password }) {
        for (const QChar c : text) {
            if (!_xml_character(c) || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
                return;
        }
    }
    QXmlStreamReader xml(WiFiManager::_wlan_profile_document(ssid, password));
    QStringList names;
    QString key;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name"))
            names << xml.readElementText();
        else if (xml.name() == QLatin1String("keyMaterial"))
            key = xml.readElementText();
    }
    fuzz_require(!xml.hasError(), "the profile is well-formed XML");
    // The reader gives line ends as "\n"; the profile keeps the text as it is.
    const auto normalised = [](QString text) {
        return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
            .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    };
    fuzz_require(
        names == QStringList { normalised(ssid), normalised(ssid) }, "the profile names the network");
    fuzz_require(key == normalised(password), "the profile holds the password");
}

void _check_writers(const QString &text)
{
    const int split = text.indexOf(QLatin1Char('\t'));
    const QString ssid = split < 0 ? text : text.left(split);
    const QString password = split < 0 ? text : text.mid(split + 1);
    _check_secrets_line(password);
    _check_profile_document(ssid, password);
}

void _check_device(const QString &text)
{
    const std::optional<QString> device = WiFiManager::_find_macos_wifi_device(text);
    if (device)
        fuzz_require(!device->isEmpty() && *device == device->trimmed(), "a device name is trimmed text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = fuzz_text(fuzz_bytes(data + 1, size - 1));
    switch (data[0] % 10) {
    case 0:
        _check_networks(WiFiManager::_parse_netsh_networks(text));
        break;
    case 1:
        _check_networks(WiFiManager::_parse_airport_networks(text));
        break;
    case 2:
        _check_networks(WiFiManager::_parse_nmcli_networks(text));
        break;
    case 3:
        WiFiManager::_parse_netsh_current(text);
        break;
    case 4:
        WiFiManager::_parse_airport_current(text);
        break;
    case 5:
        WiFiManager::_parse_nmcli_current(text);
        break;
    case 6:
        _check_nmcli_profiles(text);
        break;
    case 7:
        _check_device(text);
        break;
    default:
        _check_writers(text);
        break;
    }
    return 0;
}
