// A mosquitto broker of the test's own on 127.0.0.1 at a free port, started at construction and stopped by
// its process id; it keeps sessions and their queued messages across a restart. A secured one checks
// passwords, applies an ACL and speaks only TLS with client certificates, all made in its own folder.
#pragma once

#include "core/shared/mqtt_client.h"
#include "tied_process.h"

#include <QMap>
#include <QProcess>

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

// Who may connect to a secured broker (name → password) and what each may read and write (mosquitto's
// ACL file text).
struct BrokerSecurity
{
    QMap<QString, QString> users;
    QString acl;
};

struct Broker
{
    Broker()
        : port(free_port())
    {
        _write_config(QStringLiteral("allow_anonymous true\n"));
        start();
    }

    explicit Broker(const BrokerSecurity &security)
        : port(free_port())
        , secured(true)
        , _security(security)
    {
        set_up = _make_secrets();
        if (!set_up)
            return;
        _write_config(QStringLiteral("allow_anonymous false\npassword_file %1\nacl_file %2\ncafile %3\n"
                                     "certfile %4\nkeyfile %5\nrequire_certificate true\n")
                          .arg(dir.filePath("passwd"), dir.filePath("acl"), ca_file(),
                              dir.filePath("server.crt"), dir.filePath("server.key")));
        set_up = start();
    }

    QString ca_file() const { return dir.filePath("ca.crt"); }

    // What a client of the secured broker connects with: `user`'s name, an owner-only password file, the
    // authority and a client certificate with its key.
    MqttCredentials credentials(const QString &user) const
    {
        MqttCredentials c;
        c.username = user;
        c.password_file = dir.filePath(user + ".password");
        QFile file(c.password_file);
        if (!file.exists() && file.open(QIODevice::WriteOnly)) {
            file.write(_security.users.value(user).toUtf8() + '\n');
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        c.cafile = ca_file();
        c.certfile = dir.filePath("client.crt");
        c.keyfile = dir.filePath("client.key");
        return c;
    }

    // The same for mosquitto_pub and mosquitto_sub, before their own arguments.
    QStringList tool_arguments(const QString &user) const
    {
        if (!secured)
            return { "-h", "127.0.0.1", "-p", QString::number(port) };
        return { "-h", "127.0.0.1", "-p", QString::number(port), "-u", user, "-P",
            _security.users.value(user), "--cafile", ca_file(), "--cert", dir.filePath("client.crt"), "--key",
            dir.filePath("client.key") };
    }
    ~Broker() { stop(); }

    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("mosquitto"), { "-c", dir.filePath("mosquitto.conf") });
        if (!process.waitForStarted(10000))
            return false;
        // Ready when it accepts connections.
        return QTest::qWaitFor(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(200);
            },
            10000);
    }
    void stop()
    {
        process.terminate();
        process.waitForFinished(10000);
    }

    QTemporaryDir dir;
    const quint16 port;
    const bool secured = false;
    // The secured broker's files were made and it started.
    bool set_up = true;
    TiedProcess process;

private:
    void _write_config(const QString &access)
    {
        QFile config(dir.filePath("mosquitto.conf"));
        config.open(QIODevice::WriteOnly);
        // Started as root, mosquitto would become the mosquitto user, who cannot write the database here.
        config.write(QStringLiteral("listener %1 127.0.0.1\n%4persistence true\n"
                                    "persistence_location %2/\nqueue_qos0_messages true\nuser %3\n"
                                    "set_tcp_nodelay true\nlog_type error\nlog_type warning\n")
                         .arg(port)
                         .arg(dir.path(), QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name), access)
                         .toUtf8());
        config.close();
    }

    bool _run(const QString &program, const QStringList &arguments) const
    {
        QProcess tool;
        tool.setWorkingDirectory(dir.path());
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.setStandardOutputFile(QProcess::nullDevice());
        tool.start(program, arguments);
        return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit
            && tool.exitCode() == 0;
    }

    // An authority, the broker's certificate for 127.0.0.1 and one client certificate, on P-256 keys (quick
    // to make); the password file and the ACL.
    bool _make_secrets() const
    {
        const QString openssl = QStringLiteral("openssl");
        const QStringList key { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };
        QFile names(dir.filePath("server.ext"));
        if (!names.open(QIODevice::WriteOnly))
            return false;
        names.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        names.close();
        if (!_run(openssl,
                QStringList { "req", "-x509" } + key
                    + QStringList {
                        "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=test-ca" }))
            return false;
        for (const QString &who : { QStringLiteral("server"), QStringLiteral("client") }) {
            if (!_run(openssl,
                    QStringList { "req" } + key
                        + QStringList {
                            "-keyout", who + ".key", "-out", who + ".csr", "-subj", "/CN=" + who }))
                return false;
            QStringList sign { "x509", "-req", "-in", who + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", who + ".crt", "-days", "2" };
            if (who == QLatin1String("server"))
                sign << "-extfile"
                     << "server.ext";
            if (!_run(openssl, sign))
                return false;
            QFile::setPermissions(
                dir.filePath(who + ".key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        QFile passwords(dir.filePath("passwd"));
        if (!passwords.open(QIODevice::WriteOnly))
            return false;
        passwords.close();
        for (auto user = _security.users.cbegin(); user != _security.users.cend(); ++user)
            if (!_run(QStringLiteral("mosquitto_passwd"),
                    { "-b", dir.filePath("passwd"), user.key(), user.value() }))
                return false;
        QFile acl(dir.filePath("acl"));
        if (!acl.open(QIODevice::WriteOnly))
            return false;
        acl.write(_security.acl.toUtf8());
        return true;
    }

    const BrokerSecurity _security;
};

} // namespace
