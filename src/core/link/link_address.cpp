/*
 * Reads the text the operator typed as a link address. Text without a tcp, udp or mqtt scheme is
 * kept as a serial port name. Text with one of these schemes is parsed strictly as a URL, and
 * anything outside that scheme's accepted form is refused with a message. The file also reads the
 * link's settings from the configuration, clamping the stale time to at least 1 ms.
 */
#include "core/link/link_address.h"

#include "core/shared/utils.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

std::optional<LinkAddress> refuse(const QString &why, QString *error)
{
    // The message is written only when the caller passed somewhere to put it.
    if (error)
        *error = why;
    return std::nullopt;
}

// A station name is one topic level: no separator and no wildcard.
bool usable_station(const QString &name)
{
    // "/" separates MQTT topic levels, and "+" and "#" are MQTT wildcards.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('+'))
        && !name.contains(QLatin1Char('#'));
}

} // namespace

std::optional<LinkAddress> LinkAddress::parse(const QString &text, QString *error)
{
    LinkAddress address;
    address.text = text.trimmed();
    const int scheme_end = address.text.indexOf(QLatin1String("://"));
    const QString scheme = scheme_end < 0 ? QString() : address.text.left(scheme_end).toLower();
    if (scheme == QLatin1String("tcp"))
        address.kind = Kind::tcp;
    else if (scheme == QLatin1String("udp"))
        address.kind = Kind::udp;
    else if (scheme == QLatin1String("mqtt"))
        address.kind = Kind::mqtt;
    else
        return address;

    const QUrl url(address.text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return refuse(QStringLiteral("地址无效: ") + address.text, error);
    // Credentials come from the settings, never from an address that is shown and remembered.
    if (!url.userInfo().isEmpty() || url.hasFragment())
        return refuse(QStringLiteral("地址无效: ") + address.text, error);
    address.host = url.host();

    // Only mqtt has a default port (1883); a tcp or udp address without a port gets -1 and is
    // refused.
    const int port = url.port(address.kind == Kind::mqtt ? 1883 : -1);
    if (port < 1 || port > 65535)
        return refuse(QStringLiteral("地址缺少端口: ") + address.text, error);
    address.port = quint16(port);

    if (address.kind == Kind::mqtt) {
        const QString path = url.path();
        address.station = path.mid(1);
        if (!path.startsWith(QLatin1Char('/')) || !usable_station(address.station) || url.hasQuery())
            return refuse(QStringLiteral("地址无效: ") + address.text, error);
        return address;
    }
    if (!url.path().isEmpty())
        return refuse(QStringLiteral("地址无效: ") + address.text, error);
    if (url.hasQuery()) {
        const QUrlQuery query(url);
        const auto items = query.queryItems();
        if (address.kind != Kind::udp || items.size() != 1 || items.front().first != QLatin1String("local"))
            return refuse(QStringLiteral("地址无效: ") + address.text, error);
        bool ok = false;
        const int local = items.front().second.toInt(&ok);
        if (!ok || local < 1 || local > 65535)
            return refuse(QStringLiteral("地址无效: ") + address.text, error);
        address.local_port = quint16(local);
    }
    return address;
}

LinkSettings read_link_settings(ConfigManager &config)
{
    LinkSettings settings;
    settings.baudrate = int(config.get_integer("serial.baudrate", 230400));
    // A configured stale time of 0 or less becomes 1; connect_timeout_ms is not read and keeps its
    // default.
    settings.stale_after_ms = int(std::max<qint64>(1, config.get_integer("serial.stale_after_ms", 1500)));
    settings.auto_reconnect = config.get_flag(QStringLiteral("serial.auto_reconnect"), true);
    settings.mqtt_topic_prefix
        = config.get_text(QStringLiteral("mqtt.topic_prefix"), settings.mqtt_topic_prefix);
    settings.mqtt_credentials = read_mqtt_credentials(config);
    return settings;
}
