#include "core/shared/mqtt_client.h"

#include <QFile>

#include <mosquitto.h>

#include <mutex>

void init_mqtt_library()
{
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });
}

std::optional<QString> read_mqtt_password(const QString &path, QString &error)
{
    QFile file(path);
    const QFileDevice::Permissions open_to_others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (file.exists() && (file.permissions() & open_to_others)) {
        error = QStringLiteral("密码文件须只有所有者可读写: ") + path;
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法读取密码文件: ") + path;
        return std::nullopt;
    }
    return QString::fromUtf8(file.readLine()).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
}
