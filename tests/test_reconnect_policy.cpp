// The pauses between reconnection attempts: the first pause doubles with each attempt up to the longest,
// for the program's figures and for shortened ones, and stays sane far out and at the edges.
#include "core/link/flight_link.h"
#include "core/shared/reconnect_policy.h"

#include <QtTest>

class TestReconnectPolicy : public QObject
{
    Q_OBJECT

private slots:
    void pauses_data();
    void pauses();
    void the_link_backs_off_from_one_to_five_seconds();
};

void TestReconnectPolicy::pauses_data()
{
    QTest::addColumn<int>("first_ms");
    QTest::addColumn<int>("longest_ms");
    QTest::addColumn<QList<int>>("pauses");
    // Attempts 0 (before any), 1 to 5, then 31, 32 and 400 (beyond any shift of the first pause).
    QTest::newRow("the program's: 1 s, doubling, at most 5 s")
        << 1000 << 5000 << QList<int> { 1000, 1000, 2000, 4000, 5000, 5000, 5000, 5000, 5000 };
    QTest::newRow("shortened") << 100 << 1000
                               << QList<int> { 100, 100, 200, 400, 800, 1000, 1000, 1000, 1000 };
    QTest::newRow("odd first pause") << 300 << 2000
                                     << QList<int> { 300, 300, 600, 1200, 2000, 2000, 2000, 2000, 2000 };
    QTest::newRow("no growth") << 700 << 700 << QList<int> { 700, 700, 700, 700, 700, 700, 700, 700, 700 };
    QTest::newRow("at once, for a test") << 0 << 0 << QList<int> { 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    QTest::newRow("a day at most") << 1000 << 86400000
                                   << QList<int> { 1000, 1000, 2000, 4000, 8000, 16000, 86400000, 86400000,
                                          86400000 };
}

void TestReconnectPolicy::pauses()
{
    QFETCH(int, first_ms);
    QFETCH(int, longest_ms);
    QFETCH(QList<int>, pauses);
    const ReconnectPolicy policy { first_ms, longest_ms };
    QList<int> got;
    for (const int attempt : { 0, 1, 2, 3, 4, 5, 31, 32, 400 })
        got << policy.pause_ms(attempt);
    QCOMPARE(got, pauses);
}

void TestReconnectPolicy::the_link_backs_off_from_one_to_five_seconds()
{
    // The flight link, the relay's first open and the broker client take these figures.
    QCOMPARE(FlightLink::reconnect_policy.first_pause_ms, 1000);
    QCOMPARE(FlightLink::reconnect_policy.longest_pause_ms, 5000);
    static_assert(FlightLink::reconnect_policy.pause_ms(3) == 4000, "the pauses are known when compiling");
}

QTEST_GUILESS_MAIN(TestReconnectPolicy)
#include "test_reconnect_policy.moc"
