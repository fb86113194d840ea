// The one set-up of a broker client, for the publisher and the observer alike: settings that cannot work
// give no client and say why (a password file others may read, one that cannot be read, a certificate file
// that cannot be read), and a password bound for another machine without TLS is flagged. The observer
// refuses what the publisher refuses, before any byte goes to the broker.
#include "core/shared/mqtt_client.h"
#include "link_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each slot makes its own temporary directory, so no row sees files left by another, and each
// *_data slot fills the table that its namesake slot reads row by row with QFETCH.
class TestMqttClient : public QObject
{
    Q_OBJECT

private slots:
    void set_up_data();
    void set_up();
    void client_certificate_data();
    void client_certificate();
    void credentials_come_from_the_mqtt_settings();
    void observer_refuses_an_unreadable_certificate_file();
};

namespace {

// Writes `text` to `name` in `dir` with only its owner able to read it, or others too.
QString written(const QTemporaryDir &dir, const QString &name, const QByteArray &text, bool open_to_others)
{
    // The file goes straight into the caller's directory, so the returned path is the one that the
    // rows' names resolve to through dir.filePath.
    const QString path = dir.filePath(name);
    QFile file(path);
    // A short write counts as failure as well as a failed open: the empty path it returns makes
    // the callers' QVERIFY stop the row before any set-up runs.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    file.close();
    // Owner read and write is the base mode. ReadOther is the only bit added, so the "open" file
    // differs from "secret" in nothing but being readable by others.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (open_to_others)
        permissions |= QFileDevice::ReadOther;
    file.setPermissions(permissions);
    return path;
}

} // namespace

void TestMqttClient::set_up_data()
{
    // The error column holds %1 where the temporary directory goes, because that path is known
    // only once set_up has made the directory.
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("cafile");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("in_clear");
    // "secret", "open", "empty" and "missing" name password files; "ca" and "missing" certificate files.
    // The hosts are never contacted: nothing here connects.
    QTest::newRow("no credentials") << ""
                                    << ""
                                    << ""
                                    << "192.0.2.1"
                                    << "" << false;
    QTest::newRow("a user name alone") << "pilot"
                                       << ""
                                       << ""
                                       << "192.0.2.1"
                                       << "" << false;
    QTest::newRow("password to this machine") << "pilot"
                                              << "secret"
                                              << ""
                                              << "127.0.0.1"
                                              << "" << false;
    QTest::newRow("password to localhost") << "pilot"
                                           << "secret"
                                           << ""
                                           << "localhost"
                                           << "" << false;
    QTest::newRow("password to another machine") << "pilot"
                                                 << "secret"
                                                 << ""
                                                 << "192.0.2.1"
                                                 << "" << true;
    QTest::newRow("password over TLS") << "pilot"
                                       << "secret"
                                       << "ca"
                                       << "192.0.2.1"
                                       << "" << false;
    // The "empty" file holds just a newline. With no error and no flag toward another machine,
    // that content counts as no password at all.
    QTest::newRow("an empty password is not sent") << "pilot"
                                                   << "empty"
                                                   << ""
                                                   << "192.0.2.1"
                                                   << "" << false;
    QTest::newRow("password others can read") << "pilot"
                                              << "open"
                                              << ""
                                              << "127.0.0.1"
                                              << "密码文件须只有所有者可读写: %1/open" << false;
    QTest::newRow("password file missing") << "pilot"
                                           << "missing"
                                           << ""
                                           << "127.0.0.1"
                                           << "无法读取密码文件: %1/missing" << false;
    QTest::newRow("certificate file missing") << ""
                                              << ""
                                              << "missing"
                                              << "127.0.0.1"
                                              << "无法读取证书文件: %1/missing" << false;
    // Both the password file and the certificate file are bad here. The expected message names
    // only the password file, so the password check runs first and ends set-up.
    QTest::newRow("the password is checked first") << "pilot"
                                                   << "open"
                                                   << "missing"
                                                   << "127.0.0.1"
                                                   << "密码文件须只有所有者可读写: %1/open" << false;
}

void TestMqttClient::set_up()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, cafile);
    QFETCH(QString, host);
    QFETCH(QString, error);
    QFETCH(bool, in_clear);
    // All four files are written in every row, whether the row uses them or not. "missing" is
    // never written, which is what makes those rows fail to read.
    QTemporaryDir dir;
    QVERIFY(!written(dir, "secret", "hunter2\n", false).isEmpty());
    QVERIFY(!written(dir, "open", "hunter2\n", true).isEmpty());
    QVERIFY(!written(dir, "empty", "\n", false).isEmpty());
    QVERIFY(!written(dir, "ca", "a certificate\n", false).isEmpty());

    MqttConnection connection;
    connection.host = host;
    connection.client_id = "groundstation-test";
    connection.credentials.username = username;
    // An empty column means the setting is left unset rather than pointing at the directory
    // itself.
    connection.credentials.password_file = password.isEmpty() ? QString() : dir.filePath(password);
    connection.credentials.cafile = cafile.isEmpty() ? QString() : dir.filePath(cafile);
    // The will and reconnect policy are filled in the same way for every row, so rows differ only
    // in credentials and host.
    connection.will = MqttConnection::Will { "groundstation/test/state", R"({"state": "offline"})", 1, true };
    connection.reconnect = ReconnectPolicy();
    const MqttClientSetUp made = make_mqtt_client(connection, nullptr);

    // Example: the "password file missing" row expects its message with %1 replaced by dir.path(),
    // ending in "/missing".
    QCOMPARE(made.error, error.isEmpty() ? QString() : error.arg(dir.path()));
    // A client must exist exactly when no error is expected, so a refused set-up never hands back
    // a half-made client.
    QCOMPARE(bool(made.client), error.isEmpty());
    QCOMPARE(made.password_in_clear, in_clear);
    // The password file's content must never appear in the error text, including rows where that
    // file was opened and read.
    QVERIFY(!made.error.contains("hunter2"));
}

void TestMqttClient::client_certificate_data()
{
    QTest::addColumn<QString>("cafile");
    QTest::addColumn<QString>("certfile");
    QTest::addColumn<QString>("keyfile");
    QTest::addColumn<QString>("error");
    // One message covers three refused combinations: a certificate without its key, a key without
    // its certificate, and both without an authority file.
    const QString together = QStringLiteral("客户端证书须与其私钥及 mqtt.cafile 一同设置");
    QTest::newRow("certificate and key") << "ca"
                                         << "cert"
                                         << "key"
                                         << "";
    QTest::newRow("a certificate without its key") << "ca"
                                                   << "cert"
                                                   << "" << together;
    QTest::newRow("a key without its certificate") << "ca"
                                                   << ""
                                                   << "key" << together;
    // Certificate and key are both readable, yet the row is refused because there is no cafile, so
    // the pairing rule is checked apart from whether files can be read.
    QTest::newRow("no authority to check the broker") << ""
                                                      << "cert"
                                                      << "key" << together;
    // The key file gets the same owner-only rule as the password file, with its own message naming
    // the path.
    QTest::newRow("a key others can read") << "ca"
                                           << "cert"
                                           << "open"
                                           << "私钥文件须只有所有者可读写: %1/open";
    QTest::newRow("a key that is not there") << "ca"
                                             << "cert"
                                             << "missing"
                                             << "无法读取私钥文件: %1/missing";
    // The missing file sits in the certfile column, and the expected message is the same one the
    // certificate-file rows of set_up expect for a missing cafile.
    QTest::newRow("a certificate that is not there") << "ca"
                                                     << "missing"
                                                     << "key"
                                                     << "无法读取证书文件: %1/missing";
}

void TestMqttClient::client_certificate()
{
    QFETCH(QString, cafile);
    QFETCH(QString, certfile);
    QFETCH(QString, keyfile);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(!written(dir, "ca", "an authority\n", false).isEmpty());
    QVERIFY(!written(dir, "cert", "a certificate\n", false).isEmpty());
    QVERIFY(!written(dir, "key", "a private key\n", false).isEmpty());
    QVERIFY(!written(dir, "open", "a private key\n", true).isEmpty());
    // Maps a row's file name to a path in this row's directory, keeping an empty name as an unset
    // setting.
    const auto in_dir
        = [&dir](const QString &name) { return name.isEmpty() ? QString() : dir.filePath(name); };

    MqttConnection connection;
    connection.host = QStringLiteral("192.0.2.1");
    connection.client_id = "groundstation-test";
    connection.credentials.cafile = in_dir(cafile);
    connection.credentials.certfile = in_dir(certfile);
    connection.credentials.keyfile = in_dir(keyfile);
    const MqttClientSetUp made = make_mqtt_client(connection, nullptr);
    QCOMPARE(made.error, error.isEmpty() ? QString() : error.arg(dir.path()));
    QCOMPARE(bool(made.client), error.isEmpty());
}

void TestMqttClient::credentials_come_from_the_mqtt_settings()
{
    // The same keys feed the publisher and the observer.
    LinkFixture l(R"({"mqtt": {"username": "pilot", "password_file": "/p", "cafile": "/c", "certfile": "/t",
        "keyfile": "/k"}})");
    // The JSON paths are plain strings never opened here, so reading the settings does not depend
    // on the files existing.
    const MqttCredentials read = read_mqtt_credentials(*l.config);
    QCOMPARE(read.username, QStringLiteral("pilot"));
    QCOMPARE(read.password_file, QStringLiteral("/p"));
    QCOMPARE(read.cafile, QStringLiteral("/c"));
    QCOMPARE(read.certfile, QStringLiteral("/t"));
    QCOMPARE(read.keyfile, QStringLiteral("/k"));
    // The link settings carry the same credentials as the direct read; here only the username,
    // password file and cafile are compared.
    const LinkSettings link = read_link_settings(*l.config);
    QCOMPARE(link.mqtt_credentials.username, read.username);
    QCOMPARE(link.mqtt_credentials.password_file, read.password_file);
    QCOMPARE(link.mqtt_credentials.cafile, read.cafile);

    // With no mqtt section every credential stays empty, so no password file or authority is
    // implied by default.
    LinkFixture none;
    const MqttCredentials defaults = read_mqtt_credentials(*none.config);
    QVERIFY(defaults.username.isEmpty() && defaults.password_file.isEmpty() && defaults.cafile.isEmpty());
}

void TestMqttClient::observer_refuses_an_unreadable_certificate_file()
{
    // Without its certificate the session would go out in the clear, password and all: it is not opened.
    QTemporaryDir dir;
    // The password file is owner-only and readable, so the unreadable cafile is the only thing
    // that can stop the session.
    const QString secret = written(dir, "secret", "hunter2\n", false);
    const QString cafile = dir.filePath("missing-ca.crt");
    LinkFixture observer(
        QStringLiteral(R"({"mqtt": {"username": "pilot", "password_file": "%1", "cafile": "%2"}})")
            .arg(secret, cafile)
            .toUtf8());
    QStringList errors;
    // Every reported error is gathered, so the count below can show that the refusal is reported
    // once and not repeated.
    connect(observer.link.get(), &FlightLink::error_occurred, [&](const QString &e) { errors << e; });
    // Port 1: nothing listens there, and nothing is tried.
    QVERIFY(observer.connect(QStringLiteral("mqtt://127.0.0.1:1/drone-1")));
    // Waiting up to 30 seconds for the idle state, rather than for a fixed time, lets the test
    // continue as soon as the refused connection is given up.
    QTRY_COMPARE_WITH_TIMEOUT(observer.link->state(), FlightLink::State::idle, 30000);
    QCOMPARE(errors.size(), 1);
    // The message must carry the full cafile path, so the user can see which file could not be
    // read.
    QVERIFY2(errors.first().contains("无法读取证书文件: " + cafile), qPrintable(errors.first()));
    // The password never reaches the link's log, even though its file was readable and the session
    // was refused after the credentials were read.
    QVERIFY(!observer.log().join('\n').contains("hunter2"));
}

QTEST_GUILESS_MAIN(TestMqttClient)
#include "test_mqtt_client.moc"
