// Signed remote control messages: the signature against independent HMAC-SHA256 implementations, the
// station's checks field by field, the seats' key files and their permissions, and the seat's counter file.
#include "core/share/control_protocol.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The station name that every signed text begins with. The verifier is built for it as well.
const QString station = QStringLiteral("drone-7");
// The seat keys are longer than the key that read_seat_keys skips as too short, so both are
// accepted from files.
const QByteArray alice_key = "alice-key-0123456789abcdef0123456789";
const QByteArray bob_key = "bob-key-0123456789abcdef0123456789abc";
// 32 lowercase hex digits, the same form that new_control_session returns.
const QString session = QStringLiteral("00112233445566778899aabbccddeeff");
// 2026-12-17T10:00:00.000+08:00
const qint64 now = 1797472800000;

// Formats a millisecond instant with an offset given in seconds. The default is +8 hours.
QString at(qint64 ms, int offset = 8 * 3600)
{
    return control_time_text(ms, offset);
}

// Signs as alice, with the shared session, counter 1 and the time now, and serialises the result
// to JSON. Each test row overrides just the argument it is testing.
QByteArray signed_json(const QString &command, qint64 counter = 1,
    const QString &seat = QStringLiteral("alice"), const QByteArray &key = alice_key,
    const QString &with_session = session, const QString &time = at(now))
{
    return signed_control_message(station, seat, key, with_session, counter, time, command).to_json();
}

// Knows two seats. The lambda reads *clock on every call, so a test can move time after the
// verifier is built. The pointed-to variable is a local that outlives the verifier.
ControlVerifier verifier(qint64 *clock)
{
    return ControlVerifier(
        station, session, { { "alice", alice_key }, { "bob", bob_key } }, [clock] { return *clock; });
}

// Permissions are set after the content is written, so even a restrictive mode leaves the file
// filled. A failed QVERIFY here returns from this helper only.
void write_file(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

constexpr auto owner_rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Directories need the execute bit for their files to be reached.
constexpr auto owner_rwx = owner_rw | QFileDevice::ExeOwner;

} // namespace

class TestControlProtocol : public QObject
{
    Q_OBJECT

private slots:
    void mac_matches_independent_implementations()
    {
        // RFC 4231, test case 2.
        QCOMPARE(control_mac("Jefe", "what do ya want for nothing?"),
            QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));

        // The signed text of a message, checked by the openssl tool: what a seat written in any language
        // computes from the same rule.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed");
        const ControlMessage message = signed_control_message(
            station, QStringLiteral("alice"), alice_key, session, 42, at(now), QStringLiteral("landing"));
        // The signed text is station, seat, session, counter, time and command, joined by newlines
        // with no trailing newline.
        QCOMPARE(message.signed_text(station),
            QByteArray("drone-7\nalice\n00112233445566778899aabbccddeeff\n42\n2026-12-17T10:00:00.000+08:00\n"
                       "landing"));
        QProcess openssl;
        openssl.start(
            QStringLiteral("openssl"), { "dgst", "-sha256", "-hmac", QString::fromLatin1(alice_key), "-r" });
        QVERIFY(openssl.waitForStarted());
        openssl.write(message.signed_text(station));
        openssl.closeWriteChannel();
        QVERIFY(openssl.waitForFinished());
        // With -r, openssl prints the hex digest followed by a space and a name, so the first
        // field is compared with the message's mac.
        QCOMPARE(QString::fromLatin1(openssl.readAllStandardOutput().split(' ').first()), message.mac);
    }

    // The list follows the order of all_commands. Lookup is exact and case-sensitive, and
    // "request_control" is not a command.
    void every_remote_name_is_one_command()
    {
        const QStringList names { "takeoff", "landing", "emergency_stop", "forward", "front_right", "right",
            "back_right", "back", "back_left", "left", "front_left", "climb", "descend" };
        QCOMPARE(names.size(), all_commands().size());
        for (int i = 0; i < names.size(); ++i) {
            const Command command = all_commands()[i].command;
            QCOMPARE(remote_command_name(command), names[i]);
            QCOMPARE(remote_command(names[i]), std::optional<Command>(command));
        }
        QVERIFY(!remote_command(QStringLiteral("request_control")));
        QVERIFY(!remote_command(QStringLiteral("Landing")));
    }

    // Counters are kept per seat. Once alice's 5 is taken, 5 and 4 are refused, while bob's first
    // message at 1 passes. Control requests go through the same counter, at 6 and 7, and come back
    // in request with no command.
    void a_good_message_is_taken_once()
    {
        qint64 clock = now;
        ControlVerifier check = verifier(&clock);
        const QByteArray landing = signed_json(QStringLiteral("landing"), 5);

        const auto first = check.verify(landing);
        QCOMPARE(first.rejection, ControlVerifier::Rejection::none);
        QCOMPARE(first.command, std::optional<Command>(Command::landing));
        QCOMPARE(first.message.seat, QStringLiteral("alice"));
        // The same message again is a replay; a lower counter is old; another seat keeps its own count.
        QCOMPARE(check.verify(landing).rejection, ControlVerifier::Rejection::old_counter);
        QCOMPARE(check.verify(signed_json(QStringLiteral("climb"), 4)).rejection,
            ControlVerifier::Rejection::old_counter);
        QCOMPARE(check.verify(signed_json(QStringLiteral("climb"), 1, "bob", bob_key)).rejection,
            ControlVerifier::Rejection::none);
        const auto request = check.verify(signed_json(QStringLiteral("request_control"), 6));
        QCOMPARE(request.rejection, ControlVerifier::Rejection::none);
        QCOMPARE(request.request, ControlRequest::request_control);
        QVERIFY(!request.command);
        QCOMPARE(check.verify(signed_json(QStringLiteral("release_control"), 7)).request,
            ControlRequest::release_control);
    }

    // Rejections are stored as int for the data column. tampered and without change one field
    // after signing and keep the original mac, so altering a signed field gives bad_mac.
    void hostile_messages_are_refused_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("rejection");
        using R = ControlVerifier::Rejection;
        const auto tampered = [](const char *field, const QJsonValue &value) {
            QJsonObject object = QJsonDocument::fromJson(signed_json(QStringLiteral("forward"))).object();
            object.insert(QLatin1String(field), value);
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        };
        const auto without = [](const char *field) {
            QJsonObject object = QJsonDocument::fromJson(signed_json(QStringLiteral("forward"))).object();
            object.remove(QLatin1String(field));
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("not JSON") << QByteArray("landing") << int(R::malformed);
        QTest::newRow("an array") << QByteArray(R"(["landing"])") << int(R::malformed);
        QTest::newRow("empty") << QByteArray() << int(R::malformed);
        // The unsigned pad field pushes the size past 1 KB, and the message is refused as
        // malformed, not as bad_mac.
        QTest::newRow("over 1 KB") << tampered("pad", QString(1100, 'x')) << int(R::malformed);
        QTest::newRow("no mac") << without("mac") << int(R::malformed);
        QTest::newRow("no counter") << without("counter") << int(R::malformed);
        QTest::newRow("counter as text") << tampered("counter", "1") << int(R::malformed);
        QTest::newRow("negative counter") << tampered("counter", -1) << int(R::malformed);
        QTest::newRow("fractional counter") << tampered("counter", 1.5) << int(R::malformed);
        // 1e17 lies beyond 2^53, past which a JSON double cannot hold every integer exactly.
        QTest::newRow("counter past 2^53") << tampered("counter", 1e17) << int(R::malformed);
        QTest::newRow("seat as number") << tampered("seat", 3) << int(R::malformed);
        QTest::newRow("unknown seat")
            << signed_json("landing", 1, "carol", alice_key) << int(R::unknown_seat);
        // bob is a known seat, so the check gets past unknown_seat, but the mac was computed over
        // alice's name.
        QTest::newRow("seat's name changed") << tampered("seat", "bob") << int(R::bad_mac);
        QTest::newRow("signed with another seat's key")
            << signed_json("landing", 1, "alice", bob_key) << int(R::bad_mac);
        QTest::newRow("command changed") << tampered("command", "landing") << int(R::bad_mac);
        QTest::newRow("counter changed") << tampered("counter", 9) << int(R::bad_mac);
        QTest::newRow("time changed") << tampered("time", at(now + 1)) << int(R::bad_mac);
        QTest::newRow("session changed") << tampered("session", QString(32, 'a')) << int(R::bad_mac);
        // The mac comparison is case-sensitive, so the correct digest in capitals is refused.
        QTest::newRow("mac in capitals") << tampered("mac",
            signed_control_message(station, "alice", alice_key, session, 1, at(now), "forward").mac.toUpper())
                                         << int(R::bad_mac);
        // The station is part of the signed text, so another station's message fails as bad_mac.
        QTest::newRow("another station's message")
            << signed_control_message("drone-8", "alice", alice_key, session, 1, at(now), "landing").to_json()
            << int(R::bad_mac);
        // Correctly signed for another session. Its mac verifies, and the session mismatch is
        // reported separately.
        QTest::newRow("another session")
            << signed_json("landing", 1, "alice", alice_key, QString(32, 'b')) << int(R::other_session);
        QTest::newRow("unknown command") << signed_json("barrel_roll") << int(R::unknown_command);
        // The window is 30 s either side, inclusive: 31000 ms off fails and 30000 passes. The
        // offset only changes how the same instant is written.
        QTest::newRow("31 s late") << signed_json("landing", 1, "alice", alice_key, session, at(now - 31000))
                                   << int(R::time_off);
        QTest::newRow("31 s early, other zone") << signed_json("landing", 1, "alice", alice_key, session,
            at(now + 31000, -5 * 3600)) << int(R::time_off);
        // A time with no offset is refused, even though the text itself is a valid local time.
        QTest::newRow("time without offset") << signed_json("landing", 1, "alice", alice_key, session,
            "2026-12-17T02:00:00.000") << int(R::time_off);
        QTest::newRow("time not a time")
            << signed_json("landing", 1, "alice", alice_key, session, "yesterday") << int(R::time_off);
        // Edges that pass.
        QTest::newRow("30 s late, UTC")
            << signed_json("landing", 1, "alice", alice_key, session, at(now - 30000, 0)) << int(R::none);
        QTest::newRow("30 s early") << signed_json("landing", 1, "alice", alice_key, session, at(now + 30000))
                                    << int(R::none);
    }
    void hostile_messages_are_refused()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, rejection);
        qint64 clock = now;
        ControlVerifier check = verifier(&clock);
        const auto verdict = check.verify(payload);
        QCOMPARE(int(verdict.rejection), rejection);
        // Rows that pass have already used counter 1, so the retry is made only after a refusal.
        if (verdict.rejection != ControlVerifier::Rejection::none) {
            // A refused message does not move the seat's counter: the genuine one still passes.
            QCOMPARE(check.verify(signed_json(QStringLiteral("landing"), 1)).rejection,
                ControlVerifier::Rejection::none);
        }
    }

    // The message's time is fixed at now. At now + 40 s it is refused, and at now + 20 s the same
    // message passes, which also shows the earlier refusal did not use up counter 1.
    void the_clock_is_read_at_each_message()
    {
        qint64 clock = now;
        ControlVerifier check = verifier(&clock);
        const QByteArray message = signed_json(QStringLiteral("landing"), 1);
        clock = now + 40000;
        QCOMPARE(check.verify(message).rejection, ControlVerifier::Rejection::time_off);
        clock = now + 20000;
        QCOMPARE(check.verify(message).rejection, ControlVerifier::Rejection::none);
    }

    void sessions_are_random()
    {
        const QString a = new_control_session();
        const QString b = new_control_session();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(a).hasMatch());
        QVERIFY(a != b);
    }

    // Only the first line of a key file is used, and a trailing CR is dropped. Names that are
    // invalid or too short are reported in skipped. notes.txt is not a .key file, so it is neither
    // read nor listed, even though others can read it. Single-seat lookup refuses a path-like name
    // and an absent seat.
    void keys_are_read_from_owner_only_files()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), owner_rwx));
        write_file(dir.filePath("alice.key"), alice_key + "\nsecond line ignored\n", owner_rw);
        write_file(dir.filePath("bob.key"), bob_key + "\r\n", owner_rw);
        write_file(dir.filePath("short.key"), "too-short\n", owner_rw);
        write_file(dir.filePath("bad name.key"), alice_key, owner_rw);
        write_file(dir.filePath("notes.txt"), "not a key", owner_rw | QFileDevice::ReadOther);

        QString error;
        QStringList skipped;
        const auto keys = read_seat_keys(dir.path(), error, &skipped);
        QVERIFY2(keys, qPrintable(error));
        QCOMPARE(keys->value("alice"), alice_key);
        QCOMPARE(keys->value("bob"), bob_key);
        QCOMPARE(keys->size(), 2);
        skipped.sort();
        QCOMPARE(skipped, QStringList({ "bad name.key", "short.key" }));
        QCOMPARE(read_seat_key(dir.path(), "alice", error), std::optional<QByteArray>(alice_key));
        QVERIFY(!read_seat_key(dir.path(), "../alice", error));
        QVERIFY(!read_seat_key(dir.path(), "carol", error));
    }

    // Any group or other bit on the folder or on one key file makes the whole read fail.
    void keys_others_can_read_turn_control_off_data()
    {
        QTest::addColumn<int>("folder");
        QTest::addColumn<int>("file");
        const int rw = owner_rw;
        const int rwx = owner_rwx;
        QTest::newRow("folder readable by its group")
            << (rwx | QFileDevice::ReadGroup | QFileDevice::ExeGroup) << rw;
        QTest::newRow("folder readable by all")
            << (rwx | QFileDevice::ReadOther | QFileDevice::ExeOther) << rw;
        QTest::newRow("file readable by its group") << rwx << (rw | QFileDevice::ReadGroup);
        QTest::newRow("file writable by all") << rwx << (rw | QFileDevice::WriteOther);
    }
    void keys_others_can_read_turn_control_off()
    {
#ifndef Q_OS_UNIX
        // QSKIP comes before QFETCH, so non-POSIX platforms skip every row.
        QSKIP("POSIX permissions");
#endif
        QFETCH(int, folder);
        QFETCH(int, file);
        QTemporaryDir dir;
        write_file(dir.filePath("alice.key"), alice_key, owner_rw);
        write_file(dir.filePath("bob.key"), bob_key, QFileDevice::Permissions(file));
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(folder)));
        QString error;
        QVERIFY(!read_seat_keys(dir.path(), error));
        // The error must contain a fixed phrase saying remote control is off.
        QVERIFY2(error.contains(QStringLiteral("远程控制已关闭")), qPrintable(error));
        QVERIFY(!read_seat_key(dir.path(), "bob", error));
        // A folder that does not exist also fails.
        QVERIFY(!read_seat_keys(dir.filePath("missing"), error));
    }

    // Values persist in the file: 0 and 1, then 2 after reopening. When the parent folder is
    // missing the value cannot be saved, so next returns nothing.
    void seat_counter_keeps_growing_across_restarts()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("seat_counter");
        {
            SeatCounter counter(path);
            QCOMPARE(counter.next(), std::optional<qint64>(0));
            QCOMPARE(counter.next(), std::optional<qint64>(1));
        }
        SeatCounter again(path);
        QCOMPARE(again.next(), std::optional<qint64>(2));

        // A counter that cannot be kept is not handed out: after a restart it could repeat.
        SeatCounter nowhere(dir.filePath("missing/seat_counter"));
        QVERIFY(!nowhere.next());
    }
};

QTEST_GUILESS_MAIN(TestControlProtocol)
#include "test_control_protocol.moc"
