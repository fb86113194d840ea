/*
 * Checks ProtocolParser, which reads telemetry from a byte stream and encodes outgoing commands.
 * parse_data appends each chunk to the public `buffer`. It returns a frame for every complete
 * "{...}$" match and keeps the rest for the next call. The table rows compare the frames
 * (flattened by describe), the bytes left in `buffer`, and the error text written to standard
 * output, which is captured through CaptureFd. A randomized test checks that any split of a stream
 * into chunks gives the same frames and leftover as parsing it whole. The command encoders are
 * compared as hex, and the direction helpers must map letters to bytes and names or throw.
 */
#include "core/link/protocol.h"

#include "capture_fd.h"

#include <QRandomGenerator>
#include <QtTest>

#include <stdexcept>

namespace {

// One comparable line per frame, listing exactly the fields its kind carries.
QString describe(const TelemetryFrame &f)
{
    // Prints only the fields that a recognised kind fills. Any other type, such as "unknown",
    // falls through to its frame_type and raw fields.
    if (f.type == QLatin1String("statusA"))
        return QStringLiteral("statusA m3=%1 m1=%2 battery=%3 yaw=%4 raw=%5")
            .arg(f.m3)
            .arg(f.m1)
            .arg(f.battery_percent)
            .arg(f.yaw_deg)
            .arg(f.raw);
    if (f.type == QLatin1String("attitude"))
        return QStringLiteral("attitude roll=%1 pitch=%2 yaw=%3 raw=%4")
            .arg(f.roll)
            .arg(f.pitch)
            .arg(f.yaw)
            .arg(f.raw);
    if (f.type == QLatin1String("telemetry"))
        return QStringLiteral("telemetry current=%1 voltage=%2 lost=%3 raw=%4")
            .arg(f.current)
            .arg(f.voltage)
            .arg(f.lost_flag)
            .arg(f.raw);
    // Substituting all four values in one arg call means a '%1' inside the data cannot be replaced
    // again. A list with one empty field and an empty list both print "data=[]".
    return QStringLiteral("%1 frame_type=%2 data=[%3] raw=%4")
        .arg(f.type, f.frame_type, f.data.join(QLatin1Char('|')), f.raw);
}

QStringList describe_all(const QVector<TelemetryFrame> &frames)
{
    QStringList lines;
    for (const TelemetryFrame &f : frames)
        lines << describe(f);
    return lines;
}

// Stops at the first NUL, which is why the NUL row builds its bytes with an explicit length
// instead.
QByteArray u8(const char *text)
{
    return QByteArray(text);
}

} // namespace

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void parse_frames_data();
    void parse_frames();
    void split_frame_completes_on_second_call();
    void any_chunking_yields_the_same_frames();
    void buffer_survives_until_bound();
    void commands_data();
    void commands();
    void direction_commands();
    void invalid_direction_fails_with_message();
};

void TestProtocol::parse_frames_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QByteArray>("left_in_buffer");
    QTest::addColumn<QString>("printed");

    const QString no_print;
    // As these rows expect, a frame is the leftmost '{' followed by content without '}' and then
    // "}$". Here the content is split across two calls and only completes on the second.
    QTest::newRow("split across two chunks")
        << QList<QByteArray> { "{B12:-3:2", "70}$" }
        << QStringList { "attitude roll=12 pitch=-3 yaw=270 raw=B12:-3:270" } << QByteArray() << no_print;
    // Bytes before a frame and a lone "$" or "}$" are dropped. What follows the last frame, stray
    // bytes included, stays in the buffer.
    QTest::newRow("stray bytes around two frames")
        << QList<QByteArray> { "xx{B1:2:3}$y$}{A0:0:85:-12}$zz{" }
        << QStringList { "attitude roll=1 pitch=2 yaw=3 raw=B1:2:3",
               "statusA m3=0 m1=0 battery=85 yaw=-12 raw=A0:0:85:-12" }
        << QByteArray("zz{") << no_print;
    // The '}' after "A1" is not followed by '$', so that brace opens no frame, and the later frame
    // is still found.
    QTest::newRow("brace without terminator starts no frame")
        << QList<QByteArray> { "{A1}X{B2:3:4}$" }
        << QStringList { "attitude roll=2 pitch=3 yaw=4 raw=B2:3:4" } << QByteArray() << no_print;
    // Content may contain '{', so the frame runs from the first brace and arrives whole as an
    // unknown type.
    QTest::newRow("opening brace inside content")
        << QList<QByteArray> { "{A{B1:2:3}$" }
        << QStringList { "unknown frame_type=A data=[{B1|2|3] raw=A{B1:2:3" } << QByteArray() << no_print;
    QTest::newRow("empty content consumed")
        << QList<QByteArray> { "{}$" } << QStringList {} << QByteArray() << no_print;
    // Content cannot hold '}', so this never matches, and the whole input stays buffered because
    // it is under the bound.
    QTest::newRow("double closing brace is no frame")
        << QList<QByteArray> { "{B1:2:3}}$" } << QStringList {} << QByteArray("{B1:2:3}}$") << no_print;
    // A status frame needs four fields. With three it is reported as unknown, with its fields
    // kept.
    QTest::newRow("A with three fields is unknown")
        << QList<QByteArray> { "{A1:2:3}$" } << QStringList { "unknown frame_type=A data=[1|2|3] raw=A1:2:3" }
        << QByteArray() << no_print;
    QTest::newRow("extra fields ignored")
        << QList<QByteArray> { "{A0:0:85:-12:7}$" }
        << QStringList { "statusA m3=0 m1=0 battery=85 yaw=-12 raw=A0:0:85:-12:7" } << QByteArray()
        << no_print;
    // A leading '+' is accepted. Text and empty fields become 0 without any message.
    QTest::newRow("non-numeric fields are zero")
        << QList<QByteArray> { "{B+5:x:}$" } << QStringList { "attitude roll=5 pitch=0 yaw=0 raw=B+5:x:" }
        << QByteArray() << no_print;
    QTest::newRow("space, point and lone sign are zero")
        << QList<QByteArray> { "{B 1:1.5:-}$" }
        << QStringList { "attitude roll=0 pitch=0 yaw=0 raw=B 1:1.5:-" } << QByteArray() << no_print;
    // Two signs are an error, not a zero. Only that frame is dropped, one message is printed per
    // bad frame, and the valid frame after them still parses.
    QTest::newRow("two signs drop the frame, others survive")
        << QList<QByteArray> { "{B+-5:1:2}${B--5:1:2}${B-5:1:2}$" }
        << QStringList { "attitude roll=-5 pitch=1 yaw=2 raw=B-5:1:2" } << QByteArray()
        << QStringLiteral("解析数据帧错误: 无效的整数: '+-5', 内容: B+-5:1:2\n"
                          "解析数据帧错误: 无效的整数: '--5', 内容: B--5:1:2\n");
    // The superscript two counts as a digit but cannot be converted, so the frame is dropped with
    // a message.
    QTest::newRow("superscript digit is taken but does not convert")
        << QList<QByteArray> { u8("{B\xC2\xB2:1:2}$") } << QStringList {} << QByteArray()
        << QStringLiteral("解析数据帧错误: 无效的整数: '²', 内容: B²:1:2\n");
    // A decimal digit from another script converts like an ASCII one, giving -3.
    QTest::newRow("decimal digits of another script convert")
        << QList<QByteArray> { u8("{B-\xD9\xA3:1:2}$") }
        << QStringList { "attitude roll=-3 pitch=1 yaw=2 raw=B-٣:1:2" } << QByteArray() << no_print;
    // Type C values are divided by 1000, so 1500 becomes 1.5 and 11800 becomes 11.8.
    QTest::newRow("current and voltage in thousandths")
        << QList<QByteArray> { "{C1500:11800:1}$" }
        << QStringList { "telemetry current=1.5 voltage=11.8 lost=1 raw=C1500:11800:1" } << QByteArray()
        << no_print;
    // Twenty digits overflow a 64-bit integer. Unlike non-numeric text, this drops the frame and
    // prints an out-of-range message.
    QTest::newRow("too long for an integer drops the frame")
        << QList<QByteArray> { "{B99999999999999999999:1:2}$" } << QStringList {} << QByteArray()
        << QStringLiteral(
               "解析数据帧错误: 整数超出范围: '99999999999999999999', 内容: B99999999999999999999:1:2\n");
    // Both qint64 limits are accepted. The third field reaches the minimum with a non-ASCII
    // leading digit.
    QTest::newRow("both ends of the integer range")
        << QList<QByteArray> { "{B-9223372036854775808:9223372036854775807:-\xD9\xA9"
                               "223372036854775808}$" }
        << QStringList { "attitude roll=-9223372036854775808 pitch=9223372036854775807 "
                         "yaw=-9223372036854775808 "
                         "raw=B-9223372036854775808:9223372036854775807:-٩223372036854775808" }
        << QByteArray() << no_print;
    QTest::newRow("one below the integer range drops the frame")
        << QList<QByteArray> { "{B-9223372036854775809:1:2}$" } << QStringList {} << QByteArray()
        << QStringLiteral(
               "解析数据帧错误: 整数超出范围: '-9223372036854775809', 内容: B-9223372036854775809:1:2\n");
    // A field that is not purely a number becomes 0 even when its digits would overflow, so no
    // range error is raised.
    QTest::newRow("too long but not a number is zero")
        << QList<QByteArray> { "{B99999999999999999999x:-9223372036854775807:1}$" }
        << QStringList { "attitude roll=0 pitch=-9223372036854775807 yaw=1 "
                         "raw=B99999999999999999999x:-9223372036854775807:1" }
        << QByteArray() << no_print;
    // Invalid UTF-8 bytes are removed before matching, so they vanish from `raw` as well.
    QTest::newRow("invalid UTF-8 bytes are dropped")
        << QList<QByteArray> { u8("{\xFF"
                                  "B1\xE4\xB8:2:3\xC0\x80}$") }
        << QStringList { "attitude roll=1 pitch=2 yaw=3 raw=B1:2:3" } << QByteArray() << no_print;
    QTest::newRow("valid multibyte text kept")
        << QList<QByteArray> { u8("{X\xE4\xB8\xAD:\xF0\x9F\x98\x80}$") }
        << QStringList { "unknown frame_type=X data=[中|😀] raw=X中:😀" } << QByteArray() << no_print;
    // The third field "3\0é" is not a number, so yaw is 0, while `raw` keeps the NUL and the
    // accented letter.
    QTest::newRow("NUL byte kept beside multibyte text")
        << QList<QByteArray> { QByteArray("{B1:2:3\0\xC3\xA9}$", 12) }
        << QStringList { QStringLiteral("attitude roll=1 pitch=2 yaw=0 raw=B1:2:3") + QChar(0)
               + QStringLiteral("é") }
        << QByteArray() << no_print;
    QTest::newRow("prefix is case-sensitive")
        << QList<QByteArray> { "{b1:2:3}$" } << QStringList { "unknown frame_type=b data=[1|2|3] raw=b1:2:3" }
        << QByteArray() << no_print;
    // A prefix with nothing after it gives one empty field, which fails the three-field attitude
    // rule.
    QTest::newRow("prefix alone is one empty field")
        << QList<QByteArray> { "{B}$" } << QStringList { "unknown frame_type=B data=[] raw=B" }
        << QByteArray() << no_print;
    // Line ends do not delimit frames. "2\r\n" is simply a non-numeric field, so pitch is 0.
    QTest::newRow("line ends inside content")
        << QList<QByteArray> { "{B1:2\r\n:3}$" }
        << QStringList { "attitude roll=1 pitch=0 yaw=3 raw=B1:2\r\n:3" } << QByteArray() << no_print;
    // With no frame, more than 1024 bytes empties the buffer. The next row shows that exactly 1024
    // bytes survive.
    QTest::newRow("1100 bytes without frame empty the buffer")
        << QList<QByteArray> { QByteArray(1100, 'x') } << QStringList {} << QByteArray() << no_print;
    QTest::newRow("exactly 1024 bytes stay")
        << QList<QByteArray> { QByteArray(1024, '{') } << QStringList {} << QByteArray(1024, '{') << no_print;
    // The bound is applied only after the whole chunk is scanned, so a frame beyond byte 3000 is
    // still found.
    QTest::newRow("a large chunk is scanned whole before the bound")
        << QList<QByteArray> { QByteArray(3000, '#') + "{B7:8:9}$" + QByteArray(10, '#') }
        << QStringList { "attitude roll=7 pitch=8 yaw=9 raw=B7:8:9" } << QByteArray(10, '#') << no_print;
    // 1020 bytes plus "{B1:2" makes 1025, so the buffer is emptied with the frame's start. "3:4}$"
    // then has no opening brace and stays.
    QTest::newRow("frame whose start was discarded is lost")
        << QList<QByteArray> { QByteArray(1020, '#') + "{B1:2", "3:4}$" } << QStringList {}
        << QByteArray("3:4}$") << no_print;
}

void TestProtocol::parse_frames()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, frames);
    QFETCH(QByteArray, left_in_buffer);
    QFETCH(QString, printed);

    ProtocolParser parser;
    QVector<TelemetryFrame> got;
    // Captures standard output while the chunks are parsed, so the printed error messages can be
    // compared.
    CaptureFd out(1);
    for (const QByteArray &chunk : chunks)
        got += parser.parse_data(chunk);
    QCOMPARE(QString::fromUtf8(out.text()), printed);
    QCOMPARE(describe_all(got), frames);
    // `buffer` is public, so the leftover bytes are compared directly.
    QCOMPARE(parser.buffer, left_in_buffer);
}

void TestProtocol::split_frame_completes_on_second_call()
{
    ProtocolParser parser;
    QVERIFY(parser.parse_data("{B12:-3:2").isEmpty());
    const auto frames = parser.parse_data("70}$");
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].type, QStringLiteral("attitude"));
    // Pitch -3 comes from the first chunk, which shows the two halves were joined.
    QCOMPARE(frames[0].pitch, -3);
}

void TestProtocol::any_chunking_yields_the_same_frames()
{
    // A realistic stream: frames of every kind mixed with stray bytes that include braces and "$".
    QRandomGenerator rng(20261215);
    // "%1" is replaced with a random number. Stray braces, "$" and a multibyte character make
    // frame boundaries fall at awkward places.
    const QByteArray pieces[] = { "{A0:0:%1:-12}$", "{B%1:-3:270}$", "{C1500:%1:0}$", "{Z%1}$", "{}$", "}$",
        "{{", "$$", "x{B1", "\xE4\xB8\xAD" };
    for (int round = 0; round < 200; ++round) {
        QByteArray stream;
        // QRandomGenerator::bounded excludes its upper bound: 1 to 59 pieces, one of the 10 pieces
        // each time, and numbers from -99 to 99. The fixed seed makes every round repeatable.
        const int count = rng.bounded(1, 60);
        for (int i = 0; i < count; ++i)
            stream += QByteArray(pieces[rng.bounded(10)])
                          .replace("%1", QByteArray::number(rng.bounded(-99, 100)));

        ProtocolParser whole;
        const QStringList expected = describe_all(whole.parse_data(stream));

        ProtocolParser chunked;
        QVector<TelemetryFrame> got;
        // Chunks are 1 to 39 bytes. mid clamps at the end, so the last chunk may be shorter.
        for (int at = 0; at < stream.size();) {
            const int size = rng.bounded(1, 40);
            got += chunked.parse_data(stream.mid(at, size));
            at += size;
        }
        QCOMPARE(describe_all(got), expected);
        // The leftover must match too, not just the frames.
        QCOMPARE(chunked.buffer, whole.buffer);
    }
}

void TestProtocol::buffer_survives_until_bound()
{
    // The one parser lives across connections: leftovers join the next bytes.
    ProtocolParser parser;
    QVERIFY(parser.parse_data("{B5:6").isEmpty());
    QCOMPARE(
        describe_all(parser.parse_data(":7}$")), QStringList { "attitude roll=5 pitch=6 yaw=7 raw=B5:6:7" });
    // 1025 braces exceed the 1024-byte bound without forming a frame, so everything is cleared.
    QVERIFY(parser.parse_data(QByteArray(1025, '{')).isEmpty());
    QVERIFY(parser.buffer.isEmpty());
}

void TestProtocol::commands_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("take off") << ProtocolParser::create_takeoff_command() << QByteArray("7b4d3a317d5c725c6e");
    QTest::newRow("land") << ProtocolParser::create_landing_command() << QByteArray("7b4d3a327d5c725c6e");
    QTest::newRow("emergency stop") << ProtocolParser::create_emergency_stop_command()
                                    << QByteArray("7b4d3a307d5c725c6e");
    QTest::newRow("attitude zero") << ProtocolParser::create_attitude_adjust_command()
                                   << QByteArray("7b413a303a303a303a307d5c725c6e");
    // The arguments go in as pitch 1 and roll -2, and the expected text puts 1 first.
    QTest::newRow("attitude pitch before roll") << ProtocolParser::create_attitude_adjust_command(
        1, -2, 30, 400) << QByteArray("{A:1:-2:30:400}\\r\\n").toHex();
    // Text that already ends with the literal backslash-r backslash-n suffix gets no second copy,
    // so it encodes like takeoff.
    QTest::newRow("suffix not doubled")
        << ProtocolParser::encode_command(QStringLiteral("{M:1}\\r\\n")) << QByteArray("7b4d3a317d5c725c6e");
    QTest::newRow("text as UTF-8") << ProtocolParser::encode_command(QStringLiteral("中"))
                                   << QByteArray("e4b8ad5c725c6e");
    // A real CR LF is not that suffix, so it is kept and the suffix is still appended.
    QTest::newRow("real line end is not the suffix")
        << ProtocolParser::encode_command(QStringLiteral("x\r\n")) << QByteArray("780d0a5c725c6e");
    QTest::newRow("climb") << ProtocolParser::create_altitude_command(true) << QByteArray("18");
    QTest::newRow("descend") << ProtocolParser::create_altitude_command(false) << QByteArray("19");
}

void TestProtocol::commands()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hex);
    // Comparing hex makes a failure print readable bytes.
    QCOMPARE(bytes.toHex(), hex);
}

void TestProtocol::direction_commands()
{
    const QStringList names { "向前", "前右", "向右", "后右", "向后", "后左", "向左", "前左" };
    for (int i = 0; i < 8; ++i) {
        const QString code(QChar('A' + i));
        // Each code letter from 'A' through 'H' becomes one byte equal to its ASCII value, and its
        // name is taken from the matching position in `names`.
        QCOMPARE(ProtocolParser::create_direction_command(code), QByteArray(1, char(0x41 + i)));
        QCOMPARE(ProtocolParser::direction_name(code), names[i]);
    }
    // 'I', one past the last code, has no name and gives an empty string.
    QVERIFY(ProtocolParser::direction_name(QStringLiteral("I")).isEmpty());
}

void TestProtocol::invalid_direction_fails_with_message()
{
    // Covers a letter past the range, lowercase, two letters and an empty string.
    for (const QString &bad : { QStringLiteral("I"), QStringLiteral("a"), QStringLiteral("AB"), QString() }) {
        try {
            ProtocolParser::create_direction_command(bad);
            QFAIL(qPrintable("accepted " + bad));
        } catch (const std::invalid_argument &e) {
            // The message is a fixed prefix followed by the rejected input.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("无效的方向指令: ") + bad);
        }
    }
}

// Runs without an application object, unlike the pilot tests, which need QCoreApplication for
// their signal connections.
QTEST_APPLESS_MAIN(TestProtocol)
#include "test_protocol.moc"
