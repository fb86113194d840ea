/*
 * Answers platform questions for the UI. is_windows checks a test override, kept in a
 * function-local static, before the compile-time platform. reveal_in_file_manager asks the native
 * file manager to select a file; on Linux it does this over the session D-Bus and falls back to
 * opening the folder.
 */
#include "ui/platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QtGlobal>

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#endif

namespace platform {
namespace {

std::optional<bool> &_override()
{
    // A function-local static, built on first use and shared by every call; nullopt means there is
    // no override.
    static std::optional<bool> value;
    return value;
}

} // namespace

bool is_windows()
{
    if (_override())
        return *_override();
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

void override_is_windows(std::optional<bool> value)
{
    _override() = value;
}

void reveal_in_file_manager(const QString &path)
{
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
#if defined(Q_OS_WIN)
    QProcess::startDetached(QStringLiteral("explorer"), { QStringLiteral("/select,") + native });
#elif defined(Q_OS_MACOS)
    QProcess::startDetached(QStringLiteral("open"), { QStringLiteral("-R"), native });
#else
    // The containing folder, which opens instead when the bus is down or the ShowItems call fails.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; the empty string passes none.
    call << QStringList { QUrl::fromLocalFile(native).toString() } << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // Asked without waiting: a desktop without the service answers with an error, then the folder opens.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher *done) {
        if (done->isError())
            QDesktopServices::openUrl(folder);
        done->deleteLater();
    });
#endif
}

} // namespace platform
