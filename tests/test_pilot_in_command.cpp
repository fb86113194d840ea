// The pilot-in-command rules as sequences on an injected clock: each row plays a script of messages, the
// operator's acts and the passing of time, and compares everything that came out (commands let through,
// the pilot's changes, requests shown and withdrawn, commands shown to the operator), in order.
#include "core/share/pilot_in_command.h"

#include <QtTest>

namespace {

// Builds a verdict as if the message passed every check. The two control words become their own
// request kinds. Any other text becomes a command request whose command is whatever remote_command
// makes of the text, so a name such as "flip" still reaches the pilot.
ControlVerifier::Verdict verdict_of(const QString &seat, const QString &what)
{
    ControlVerifier::Verdict verdict;
    verdict.rejection = ControlVerifier::Rejection::none;
    verdict.message.seat = seat;
    verdict.message.command = what;
    if (what == QLatin1String("request_control")) {
        verdict.request = ControlRequest::request_control;
    } else if (what == QLatin1String("release_control")) {
        verdict.request = ControlRequest::release_control;
    } else {
        verdict.request = ControlRequest::command;
        verdict.command = remote_command(what);
    }
    return verdict;
}

// Plays `script` ("req A; grant; cmd A forward; +3000; ...") and returns what came out, space-separated.
QString play(PilotInCommand::Mode mode, const QStringList &auto_grant, const QString &script)
{
    // The clock is a local captured by reference, so a "+N" step that moves `now` changes what the
    // pilot reads on its next call.
    qint64 now = 1000;
    PilotInCommand pilot(mode, auto_grant, [&now] { return now; });
    // Every signal and every sent command is appended here in the order it happens, so each row
    // checks order as well as content.
    QStringList out;
    QObject::connect(&pilot, &PilotInCommand::pilot_changed,
        [&](const QString &p) { out << "pilot:" + (p.isEmpty() ? QStringLiteral("none") : p); });
    QObject::connect(
        &pilot, &PilotInCommand::control_requested, [&](const QString &s) { out << "ask:" + s; });
    QObject::connect(
        &pilot, &PilotInCommand::request_withdrawn, [&](const QString &s) { out << "withdrawn:" + s; });
    QObject::connect(&pilot, &PilotInCommand::remote_command_shown,
        [&](const QString &s, Command c) { out << "shown:" + s + ":" + remote_command_name(c); });
    // Empty parts are skipped, so a trailing ';' is harmless. simplified() trims and collapses
    // spaces so that words can be split on a single space.
    for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList words = step.simplified().split(' ');
        const QString &verb = words[0];
        // Only on_verified returns a command. Operator acts and time steps leave `sent` empty, so
        // "send:" can follow only a message step.
        std::optional<Command> sent;
        if (verb == QLatin1String("req"))
            sent = pilot.on_verified(verdict_of(words[1], QStringLiteral("request_control")));
        else if (verb == QLatin1String("rel"))
            sent = pilot.on_verified(verdict_of(words[1], QStringLiteral("release_control")));
        else if (verb == QLatin1String("cmd"))
            sent = pilot.on_verified(verdict_of(words[1], words[2]));
        else if (verb == QLatin1String("local"))
            pilot.on_local_command();
        else if (verb == QLatin1String("grant"))
            pilot.grant();
        else if (verb == QLatin1String("refuse"))
            pilot.refuse();
        else if (verb == QLatin1String("back"))
            pilot.take_back();
        else if (verb == QLatin1String("gone"))
            pilot.on_seat_gone(words[1]);
        else if (verb.startsWith('+')) {
            // "+N" moves the clock N ms and then polls, so timeouts are judged only at these
            // steps. In the silent-holder row, 2999 ms passes, then a command, then 2999 ms and
            // another command, and control holds. The final +3000 after the last command drops it.
            now += verb.mid(1).toLongLong();
            pilot.poll();
        } else
            return QStringLiteral("bad step: ") + step;
        // The sent command is logged after any signals the same step emitted, giving pairs such as
        // "shown:B:landing send:landing".
        if (sent)
            out << "send:" + remote_command_name(*sent);
    }
    return out.join(' ');
}

} // namespace

class TestPilotInCommand : public QObject
{
    Q_OBJECT

private slots:
    void window_sequences_data();
    void window_sequences();
    void relay_sequences_data();
    void relay_sequences();
    // A message with any rejection set must change nothing, even a landing that would otherwise be
    // let through from any seat.
    void a_message_that_failed_its_checks_does_nothing();
};

void TestPilotInCommand::window_sequences_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("out");
    QTest::newRow("granted, used, handed back")
        << "req A; grant; cmd A forward; cmd A climb; rel A; cmd A forward"
        << "ask:A pilot:A send:forward send:climb pilot:local";
    QTest::newRow("movement without control is not sent") << "cmd A forward; cmd A takeoff"
                                                          << "";
    QTest::newRow("a pending request sends nothing") << "req A; cmd A forward; req A; cmd A back"
                                                     << "ask:A";
    QTest::newRow("refused") << "req A; refuse; cmd A forward"
                             << "ask:A";
    // Landing and emergency stop are let through without control, and each is also shown to the
    // operator before it goes out.
    QTest::newRow("landing and stop from a seat without control")
        << "cmd B landing; cmd B emergency_stop"
        << "shown:B:landing send:landing shown:B:emergency_stop send:emergency_stop";
    QTest::newRow("landing from another seat while one holds control")
        << "req A; grant; cmd B landing; cmd B forward; cmd A forward"
        << "ask:A pilot:A shown:B:landing send:landing send:forward";
    // After "local", the seat's next command is not sent, and it must ask again.
    QTest::newRow("a local command takes control back before the next remote one")
        << "req A; grant; cmd A forward; local; cmd A forward; req A; cmd A forward"
        << "ask:A pilot:A send:forward pilot:local ask:A";
    QTest::newRow("the operator takes control back") << "req A; grant; back; cmd A left"
                                                     << "ask:A pilot:A pilot:local";
    QTest::newRow("a silent holder loses control after 3 s, and nothing is sent")
        << "req A; grant; +2999; cmd A forward; +2999; cmd A forward; +3000; cmd A forward"
        << "ask:A pilot:A send:forward send:forward pilot:local";
    // Each "req A" from the holder acts as a keep-alive. The gaps of 2000 ms each stay under the
    // 3000 ms limit, so control is kept.
    QTest::newRow("the holder's keep-alive keeps control")
        << "req A; grant; +2000; req A; +2000; req A; +2000; cmd A back"
        << "ask:A pilot:A send:back";
    QTest::newRow("the last will ends control") << "req A; grant; gone A; cmd A forward"
                                                << "ask:A pilot:A pilot:local";
    // 14999 ms plus 1 ms reaches 15000, so the request is withdrawn, and the later grant finds
    // nothing to grant.
    QTest::newRow("a request unanswered for 15 s is refused") << "req A; +14999; +1; grant; cmd A forward"
                                                              << "ask:A withdrawn:A";
    // Requests 1000 ms apart after a refusal are swallowed. The request after the 3000 ms pause is
    // shown again.
    QTest::newRow("a refused seat that keeps asking is not shown again until it stops")
        << "req A; refuse; +1000; req A; +1000; req A; +3000; req A"
        << "ask:A ask:A";
    // A second request while one is pending is dropped, not queued. The grant goes to A, and only
    // A's command is sent.
    QTest::newRow("one request before the operator at a time")
        << "req A; req B; grant; cmd B forward; cmd A forward"
        << "ask:A pilot:A send:forward";
    QTest::newRow("another seat cannot ask while one holds control") << "req A; grant; req B; rel A; req B"
                                                                     << "ask:A pilot:A pilot:local ask:B";
    QTest::newRow("a request withdrawn by its seat") << "req A; rel A; grant; cmd A forward"
                                                     << "ask:A withdrawn:A";
    QTest::newRow("a local command is no answer to a request") << "req A; local; grant; cmd A forward"
                                                               << "ask:A pilot:A send:forward";
    QTest::newRow("an unknown command name is not sent") << "req A; grant; cmd A flip"
                                                         << "ask:A pilot:A";
}

void TestPilotInCommand::window_sequences()
{
    QFETCH(QString, script);
    QFETCH(QString, out);
    // Window mode with an empty auto_grant list, so only the operator's grant gives control.
    QCOMPARE(play(PilotInCommand::Mode::window, {}, script), out);
}

void TestPilotInCommand::relay_sequences_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("out");
    // In relay mode there is no operator step. A listed seat takes control on its request, and a
    // release leaves no pilot rather than local control.
    QTest::newRow("a seat in auto_grant gets control at once") << "req A; cmd A forward; rel A; cmd A forward"
                                                               << "pilot:A send:forward pilot:none";
    QTest::newRow("a seat not in auto_grant never gets control") << "req C; cmd C forward"
                                                                 << "";
    QTest::newRow("landing from any seat") << "cmd C landing"
                                           << "shown:C:landing send:landing";
    // B's request while A holds control is ignored. After 3000 ms of silence from A, control goes
    // to none, and B's next request takes it.
    QTest::newRow("first seat keeps control until silent")
        << "req A; req B; cmd B forward; +3000; req B; cmd B forward"
        << "pilot:A pilot:none pilot:B send:forward";
}

void TestPilotInCommand::relay_sequences()
{
    QFETCH(QString, script);
    QFETCH(QString, out);
    // Seats A and B are in auto_grant. C is used as the seat outside it.
    QCOMPARE(play(PilotInCommand::Mode::relay, { "A", "B" }, script), out);
}

void TestPilotInCommand::a_message_that_failed_its_checks_does_nothing()
{
    // The clock never moves here, since no row needs a timeout.
    qint64 now = 0;
    PilotInCommand pilot(PilotInCommand::Mode::relay, { "A" }, [&now] { return now; });
    QSignalSpy changed(&pilot, &PilotInCommand::pilot_changed);
    for (const auto rejection :
        { ControlVerifier::Rejection::bad_mac, ControlVerifier::Rejection::old_counter,
            ControlVerifier::Rejection::other_session, ControlVerifier::Rejection::time_off }) {
        ControlVerifier::Verdict request = verdict_of("A", "request_control");
        request.rejection = rejection;
        QVERIFY(!pilot.on_verified(request));
        ControlVerifier::Verdict landing = verdict_of("A", "landing");
        landing.rejection = rejection;
        QVERIFY(!pilot.on_verified(landing));
    }
    // No pilot change was signalled, and the pilot stays empty after all eight rejected messages.
    QCOMPARE(changed.count(), 0);
    QVERIFY(pilot.pilot().isEmpty());
}

QTEST_GUILESS_MAIN(TestPilotInCommand)
#include "test_pilot_in_command.moc"
