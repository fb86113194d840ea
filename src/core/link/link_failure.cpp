/*
 * Turns a worker's failure text into the message the operator and the log see. A serial read error
 * passes through as it is. A network loss prefix is stripped, and the system description is mapped
 * to the station's own words through a fixed table; a description that is not in the table is
 * shown as it is. The message then names the address, with its own wording for a few serial open
 * failures. with_address appends the address to a log line that does not already contain it.
 */
#include "core/link/link_failure.h"

#include <QHash>

namespace {

const QString serial_loss = QStringLiteral("串口读取错误: ");
const QString network_loss = QStringLiteral("网络连接错误: ");

} // namespace

QString link_failure_reason(const QString &system_text)
{
    // The descriptions of Qt's sockets and serial ports, the C library and libmosquitto, as they write them.
    static const QHash<QString, QString> reasons {
        { QStringLiteral("Connection refused"), QStringLiteral("对方拒绝连接") },
        { QStringLiteral("Host not found"), QStringLiteral("找不到主机") },
        { QStringLiteral("Network unreachable"), QStringLiteral("网络不可达") },
        { QStringLiteral("Network is unreachable"), QStringLiteral("网络不可达") },
        { QStringLiteral("Socket operation timed out"), QStringLiteral("对方没有应答") },
        { QStringLiteral("Connection timed out"), QStringLiteral("对方没有应答") },
        { QStringLiteral("The remote host closed the connection"), QStringLiteral("对方关闭了连接") },
        { QStringLiteral("Connection reset by peer"), QStringLiteral("对方关闭了连接") },
        { QStringLiteral("The connection was lost."), QStringLiteral("对方关闭了连接") },
        { QStringLiteral("Connection Refused: not authorised."), QStringLiteral("代理服务器拒绝：未获授权") },
        { QStringLiteral("Connection Refused: bad user name or password."),
            QStringLiteral("代理服务器拒绝：用户名或密码错误") },
        { QStringLiteral("Input/output error"), QStringLiteral("设备读写失败") },
    };
    // The description must match exactly after trimming; anything else gives an empty string.
    return reasons.value(system_text.trimmed());
}

QString link_failure_message(const LinkAddress &address, const QString &worker_text)
{
    const bool serial = address.kind == LinkAddress::Kind::serial;
    const QString &where = address.text;
    if (worker_text.startsWith(serial_loss))
        return worker_text;
    const bool lost = worker_text.startsWith(network_loss);
    const QString description = lost ? worker_text.mid(network_loss.size()) : worker_text;
    // A text that is already the station's own (a bad setting, a password file) says what it means.
    if (!lost && (description.isEmpty() || description.at(0).unicode() >= 0x2E80))
        return worker_text;
    const QString reason = link_failure_reason(description);
    const QString shown = reason.isEmpty() ? description : reason;
    if (!serial) {
        return lost ? QStringLiteral("与 %1 的连接中断：%2").arg(where, shown)
                    : QStringLiteral("无法连接 %1：%2").arg(where, shown);
    }
    // These serial cases compare the raw description, before any mapping, so each gets its own
    // sentence.
    if (description == QLatin1String("No such file or directory"))
        return QStringLiteral("串口 %1 不存在").arg(where);
    if (description == QLatin1String("Permission error while locking the device"))
        return QStringLiteral("串口 %1 已被其他程序占用").arg(where);
    if (description == QLatin1String("Permission denied"))
        return QStringLiteral("无权访问串口 %1").arg(where);
    return QStringLiteral("无法打开串口 %1：%2").arg(where, shown);
}

QString with_address(const QString &text, const QString &address)
{
    // Text "连接失败" with address "COM3" becomes "连接失败 (COM3)"; an empty address leaves the text
    // unchanged.
    if (address.isEmpty() || text.contains(address))
        return text;
    return text + QStringLiteral(" (") + address + QLatin1Char(')');
}
