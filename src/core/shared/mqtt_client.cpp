/*
 * Connection set-up shared by every MQTT user in the program. make_mqtt_client() validates
 * everything it can before calling mosquitto_new: the password file, the CA file, then the client
 * certificate pair. So a bad setting gives an error and no half-made client. Only after these
 * checks does it create the client and apply credentials, TLS, will, reconnection pauses and
 * TCP_NODELAY in that order. read_mqtt_password() and _client_certificate_usable() apply the same
 * owner-only permission rule to secret files. init_mqtt_library() is called on every set-up, but
 * its work runs once per process.
 */
#include "core/shared/mqtt_client.h"

#include "core/shared/utils.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <mosquitto.h>

#include <mutex>

namespace {

bool is_loopback(const QString &host)
{
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

} // namespace

void init_mqtt_library()
{
    // std::call_once makes concurrent first calls from several threads wait for a single
    // mosquitto_lib_init.
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });
}

std::optional<QString> read_mqtt_password(const QString &path, QString &error)
{
    QFile file(path);
    const QFileDevice::Permissions open_to_others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // The permission check runs only when the file exists; a missing file falls through to the
    // open failure below and reports "cannot read".
    if (file.exists() && (file.permissions() & open_to_others)) {
        error = QStringLiteral("密码文件须只有所有者可读写: ") + path;
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法读取密码文件: ") + path;
        return std::nullopt;
    }
    // Only the first line counts, with both line-end characters stripped so a file saved with
    // "\r\n" gives the same password. An empty file yields an empty password, which
    // make_mqtt_client treats as none.
    return QString::fromUtf8(file.readLine()).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
}

namespace {

// Both the certificate and its key, readable, the key by its owner only, and a certificate authority to
// check the broker with; or neither.
bool _client_certificate_usable(const MqttCredentials &credentials, QString &error)
{
    if (credentials.certfile.isEmpty() && credentials.keyfile.isEmpty())
        return true;
    // A certificate without its key, or either without a CA file, is refused, because the client
    // certificate is only sent inside TLS that cafile switches on.
    if (credentials.certfile.isEmpty() || credentials.keyfile.isEmpty() || credentials.cafile.isEmpty()) {
        error = QStringLiteral("客户端证书须与其私钥及 mqtt.cafile 一同设置");
        return false;
    }
    if (!QFileInfo(credentials.certfile).isReadable()) {
        error = QStringLiteral("无法读取证书文件: ") + credentials.certfile;
        return false;
    }
    QFile key(credentials.keyfile);
    const QFileDevice::Permissions open_to_others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (key.exists() && (key.permissions() & open_to_others)) {
        error = QStringLiteral("私钥文件须只有所有者可读写: ") + credentials.keyfile;
        return false;
    }
    // The key is opened only to prove it is readable; the QFile closes it on return.
    if (!key.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法读取私钥文件: ") + credentials.keyfile;
        return false;
    }
    return true;
}

} // namespace

MqttCredentials read_mqtt_credentials(ConfigManager &config)
{
    MqttCredentials credentials;
    credentials.username = config.get_text(QStringLiteral("mqtt.username"), QString());
    credentials.password_file = config.get_text(QStringLiteral("mqtt.password_file"), QString());
    credentials.cafile = config.get_text(QStringLiteral("mqtt.cafile"), QString());
    credentials.certfile = config.get_text(QStringLiteral("mqtt.certfile"), QString());
    credentials.keyfile = config.get_text(QStringLiteral("mqtt.keyfile"), QString());
    return credentials;
}

void MqttClientDeleter::operator()(mosquitto *client) const
{
    mosquitto_destroy(client);
}

MqttClientSetUp make_mqtt_client(const MqttConnection &connection, void *userdata)
{
    init_mqtt_library();
    MqttClientSetUp made;
    const MqttCredentials &credentials = connection.credentials;
    QString password;
    if (!credentials.password_file.isEmpty()) {
        const std::optional<QString> read = read_mqtt_password(credentials.password_file, made.error);
        if (!read)
            return made;
        password = *read;
    }
    // The CA file is checked even when no client certificate is set, since it alone turns on TLS
    // below.
    if (!credentials.cafile.isEmpty() && !QFileInfo(credentials.cafile).isReadable()) {
        made.error = QStringLiteral("无法读取证书文件: ") + credentials.cafile;
        return made;
    }
    if (!_client_certificate_usable(credentials, made.error))
        return made;

    // The second argument asks libmosquitto for a clean session, so the broker keeps no
    // subscriptions or queued messages between connections.
    MqttClient client(mosquitto_new(connection.client_id.constData(), true, userdata));
    if (!client) {
        made.error = QStringLiteral("无法创建 MQTT 客户端");
        return made;
    }
    // Each empty part is passed as null rather than as an empty string, so a username alone is
    // sent without a password.
    if (!credentials.username.isEmpty() || !password.isEmpty())
        mosquitto_username_pw_set(client.get(),
            credentials.username.isEmpty() ? nullptr : credentials.username.toUtf8().constData(),
            password.isEmpty() ? nullptr : password.toUtf8().constData());
    if (!credentials.cafile.isEmpty())
        mosquitto_tls_set(client.get(), credentials.cafile.toUtf8().constData(), nullptr,
            credentials.certfile.isEmpty() ? nullptr : credentials.certfile.toUtf8().constData(),
            credentials.keyfile.isEmpty() ? nullptr : credentials.keyfile.toUtf8().constData(), nullptr);
    else
        made.password_in_clear = !password.isEmpty() && !is_loopback(connection.host);
    if (connection.will) {
        const MqttConnection::Will &will = *connection.will;
        mosquitto_will_set(client.get(), will.topic.constData(), int(will.payload.size()),
            will.payload.constData(), will.qos, will.retain);
    }
    // libmosquitto counts its pauses in whole seconds.
    if (connection.reconnect)
        mosquitto_reconnect_delay_set(client.get(), unsigned(connection.reconnect->first_pause_ms / 1000),
            unsigned(connection.reconnect->longest_pause_ms / 1000), true);
    mosquitto_int_option(client.get(), MOSQ_OPT_TCP_NODELAY, 1);
    made.client = std::move(client);
    return made;
}
