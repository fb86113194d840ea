#include "core/shared/text_helpers.h"
#include "core/shared/utils.h"

#include "capture_fd.h"

#include <QDate>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

#include <sys/stat.h>

namespace {

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList keys_of(const json &record)
{
    QStringList keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// "{"a":" repeated, a value, then the closing braces: levels records, one inside the other.
QByteArray nested(int levels)
{
    return QByteArray("{\"a\":").repeated(levels - 1) + "{\"a\":1" + QByteArray("}").repeated(levels);
}

QByteArray many_keys(int count)
{
    QByteArray text("{");
    for (int i = 0; i < count; ++i)
        text += QByteArray(i ? "," : "") + "\"k" + QByteArray::number(i) + "\":0";
    return text + "}";
}

QStringList log_lines(const Logger &logger)
{
    return QString::fromUtf8(read_file(logger.file_path())).split('\n', Qt::SkipEmptyParts);
}

const QStringList default_sections { "serial", "video", "external_tool", "ui", "data", "first_run" };

} // namespace

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void defaults_in_order();
    void missing_file_gives_defaults_and_creates_nothing();
    void partial_file_merges_over_defaults();
    void wrong_types_replace_defaults();
    void unreadable_file_falls_back_data();
    void unreadable_file_falls_back();
    void hostile_file_falls_back_data();
    void hostile_file_falls_back();
    void deepest_allowed_nesting_is_read();
    void many_empty_records_are_read();
    void wrong_type_is_logged_once_data();
    void wrong_type_is_logged_once();
    void unknown_keys_kept_after_defaults();
    void get_key_paths();
    void set_writes_exact_file();
    void set_that_cannot_save_keeps_value();
    void set_below_a_plain_value_is_refused();

    void log_line_format_data();
    void log_line_format();
    void two_loggers_append_to_one_file();
    void local_clock_text_is_what_qdatetime_writes();
    void log_dir_that_is_a_file_fails();
};

void TestUtils::defaults_in_order()
{
    const json d = ConfigManager::default_config();
    QCOMPARE(keys_of(d), default_sections);
    QCOMPARE(keys_of(d["serial"]), (QStringList { "port", "baudrate", "timeout" }));
    QCOMPARE(keys_of(d["video"]),
        (QStringList { "connection_type", "ip", "port", "username", "password", "url_path" }));
    QCOMPARE(d["serial"]["baudrate"].get<int>(), 230400);
    QVERIFY(d["serial"]["timeout"].is_number_float());
    QCOMPARE(QString::fromStdString(d["external_tool"]["path"].get<std::string>()),
        QStringLiteral("C:\\Program Files\\蓝牙透传工具\\bluetooth_tool.exe"));
    QCOMPARE(d["first_run"]["completed"], json(false));
}

void TestUtils::missing_file_gives_defaults_and_creates_nothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    CaptureFd out(1);
    ConfigManager config(path);
    QCOMPARE(out.text(), QByteArray());
    QCOMPARE(config.config, ConfigManager::default_config());
    QVERIFY(!QFile::exists(path));
}

void TestUtils::partial_file_merges_over_defaults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    write_file(path, R"({"serial": {"port": "/dev/rfcomm0"}})");
    ConfigManager config(path);
    QCOMPARE(config.get("serial.port"), json("/dev/rfcomm0"));
    QCOMPARE(config.get("serial.baudrate"), json(230400));
    QCOMPARE(keys_of(config.get("serial")), (QStringList { "port", "baudrate", "timeout" }));
    json expected = ConfigManager::default_config();
    expected["serial"]["port"] = "/dev/rfcomm0";
    QCOMPARE(config.config, expected);
}

void TestUtils::wrong_types_replace_defaults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    write_file(path, R"({"video": 5, "data": {"save_path": {"nested": [1, null]}}})");
    ConfigManager config(path);
    QCOMPARE(config.get("video"), json(5));
    QCOMPARE(config.get("video.port", 81), json(81));
    QCOMPARE(config.get("data.save_path.nested"), json::parse("[1, null]"));
    QCOMPARE(keys_of(config.config), default_sections);
}

void TestUtils::unreadable_file_falls_back_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("broken JSON") << QByteArray(R"({"serial": {"port": )");
    QTest::newRow("array") << QByteArray(R"([{"serial": {"port": "X"}}])");
    QTest::newRow("number") << QByteArray("42");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"serial\": {\"port\": \"X\"}}");
    QTest::newRow("not UTF-8") << QByteArray("{\"serial\": {\"port\": \"\xFF\"}}");
    QTest::newRow("empty") << QByteArray();
}

void TestUtils::unreadable_file_falls_back()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    write_file(path, content);
    CaptureFd out(1);
    ConfigManager config(path);
    const QString printed = QString::fromUtf8(out.text());
    QVERIFY2(printed.startsWith(QStringLiteral("加载配置文件失败: ")), qPrintable(printed));
    QVERIFY2(printed.endsWith(QStringLiteral("，使用默认配置\n")), qPrintable(printed));
    QCOMPARE(printed.count(QLatin1Char('\n')), 1);
    QVERIFY(printed.size() > QStringLiteral("加载配置文件失败: ，使用默认配置\n").size());
    QCOMPARE(config.config, ConfigManager::default_config());
    // A setting changed during the run (the interface language) holds for this run only: saving the tree
    // would replace what the operator wrote with the defaults.
    config.set("ui.language", "en");
    QCOMPARE(config.get("ui.language"), json("en"));
    QCOMPARE(read_file(path), content);
}

void TestUtils::hostile_file_falls_back_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("100000 levels deep") << "file" << nested(100000) << "配置文件嵌套超过 64 层";
    QTest::newRow("65 levels deep") << "file" << nested(65) << "配置文件嵌套超过 64 层";
    QTest::newRow("arrays 65 deep") << "file"
                                    << "{\"a\":" + QByteArray("[").repeated(64) + QByteArray("]").repeated(64)
            + "}"
                                    << "配置文件嵌套超过 64 层";
    QTest::newRow("larger than 1 MB") << "file"
                                      << "{\"a\":\"" + QByteArray(1024 * 1024, 'x') + "\"}"
                                      << "配置文件大于 1 MB";
    QTest::newRow("too many keys under 1 MB") << "file" << many_keys(50000) << "配置文件的键超过 10000 个";
    QTest::newRow("named pipe") << "fifo" << QByteArray() << "配置文件不是普通文件";
    QTest::newRow("directory") << "dir" << QByteArray() << "配置文件不是普通文件";
    QTest::newRow("broken JSON")
        << "file" << QByteArray(R"({"serial": )")
        << "[json.exception.parse_error.101] parse error at line 1, column 12: syntax "
           "error while parsing value - unexpected end of input; expected '[', '{', or "
           "a literal";
    // Limits and syntax are checked in the order the parser meets them.
    QTest::newRow("65 levels deep, broken after") << "file" << nested(65).chopped(3) + "]"
                                                  << "配置文件嵌套超过 64 层";
    QTest::newRow("broken before 65 levels") << "file"
                                             << "{\"a\":}" + nested(65) << QString();
}

// Each is refused with the broken-file line on standard output and the same line in the log as a
// WARNING; the defaults are used, and nothing blocks, crashes or takes long.
void TestUtils::hostile_file_falls_back()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    if (kind == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "dir")
        QVERIFY(QDir(dir.path()).mkdir("config.json"));
    else
        write_file(path, content);
    Logger logger(dir.filePath("logs"));
    CaptureFd out(1);
    CaptureFd err(2);
    ConfigManager config(path, &logger);
    const QString printed = QString::fromUtf8(out.text());
    QCOMPARE(printed.count('\n'), 1);
    QVERIFY2(printed.startsWith(QStringLiteral("加载配置文件失败: ")), qPrintable(printed));
    if (!reason.isEmpty())
        QCOMPARE(printed, QStringLiteral("加载配置文件失败: %1，使用默认配置\n").arg(reason));
    QCOMPARE(config.config, ConfigManager::default_config());
    const QStringList lines = log_lines(logger);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(" - WARNING - " + printed.trimmed()), qPrintable(lines[0]));
}

void TestUtils::deepest_allowed_nesting_is_read()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    write_file(path, nested(64));
    CaptureFd out(1);
    ConfigManager config(path);
    QCOMPARE(out.text(), QByteArray());
    QStringList path_to_value;
    for (int i = 0; i < 64; ++i)
        path_to_value << QStringLiteral("a");
    QCOMPARE(config.get(path_to_value), json(1));
}

// Records are no keys: a file of many empty ones is within the limits and read whole.
void TestUtils::many_empty_records_are_read()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    write_file(
        path, "{\"serial\": {\"port\": \"COM7\"}, \"a\": [" + QByteArray("{},").repeated(99999) + "{}]}");
    CaptureFd out(1);
    ConfigManager config(path);
    QCOMPARE(out.text(), QByteArray());
    QCOMPARE(config.get("a").size(), std::size_t(100000));
    QCOMPARE(config.get_text("serial.port", QString()), QStringLiteral("COM7"));
}

void TestUtils::wrong_type_is_logged_once_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("real number for a whole one")
        << QByteArray(R"({"serial": {"baudrate": 115200.0}})") << "serial.baudrate"
        << "配置项 serial.baudrate 的值 115200.0 类型不对，使用默认值 230400";
    QTest::newRow("number for text") << QByteArray(R"({"video": {"url_path": 10}})") << "video.url_path"
                                     << R"(配置项 video.url_path 的值 10 类型不对，使用默认值 "/stream")";
    QTest::newRow("text for a flag") << QByteArray(R"({"record": {"enabled": "yes"}})") << "record.enabled"
                                     << R"(配置项 record.enabled 的值 "yes" 类型不对，使用默认值 true)";
    QTest::newRow("missing is no mistake") << QByteArray("{}") << "record.enabled" << QString();
    QTest::newRow("null is no mistake")
        << QByteArray(R"({"record": {"enabled": null}})") << "record.enabled" << QString();
}

void TestUtils::wrong_type_is_logged_once()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    write_file(path, content);
    Logger logger(dir.filePath("logs"));
    CaptureFd err(2);
    ConfigManager config(path, &logger);
    for (int i = 0; i < 2; ++i) {
        if (key == "serial.baudrate")
            QCOMPARE(config.get_integer(key, 230400), 230400);
        else if (key == "video.url_path")
            QCOMPARE(config.get_text(key, "/stream"), QStringLiteral("/stream"));
        else
            QCOMPARE(config.get_flag(key, true), true);
    }
    const QStringList lines = log_lines(logger);
    if (expected.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
        return;
    }
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(" - WARNING - " + expected), qPrintable(lines[0]));
}

void TestUtils::unknown_keys_kept_after_defaults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    write_file(path, R"({"zeta": {"b": 1, "a": 2}, "serial": {"extra": true, "port": "X"}, "alpha": 3})");
    ConfigManager config(path);
    QCOMPARE(keys_of(config.config), (default_sections + QStringList { "zeta", "alpha" }));
    QCOMPARE(keys_of(config.get("serial")), (QStringList { "port", "baudrate", "timeout", "extra" }));
    QCOMPARE(keys_of(config.get("zeta")), (QStringList { "b", "a" }));
    QCOMPARE(config.get("alpha"), json(3));
}

void TestUtils::get_key_paths()
{
    QTemporaryDir dir;
    ConfigManager config(dir.filePath("config.json"));
    QCOMPARE((config.get(QStringList { "serial", "port" })), config.get("serial.port"));
    QCOMPARE(config.get("serial.port"), json("COM3"));
    QCOMPARE((config.get(QStringList { "serial", "port", "x" }, "fallback")), json("fallback"));
    QCOMPARE(config.get("serial.port.x", 7), json(7));
    QCOMPARE(config.get("nowhere.at.all"), json(nullptr));
    QCOMPARE(config.get(QStringList {}), config.config);
    QCOMPARE(config.get(QString(), "d"), json("d"));
    QCOMPARE(config.get("video"), ConfigManager::default_config()["video"]);
}

void TestUtils::set_writes_exact_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    // The camera address is overridden so that this test names loopback only.
    write_file(path, R"({"video": {"ip": "127.0.0.1"}})");
    ConfigManager config(path);
    CaptureFd out(1);
    config.set("extra.inner.name", "中文");
    config.set(QStringList { "serial", "baudrate" }, 115200);
    QCOMPARE(out.text(), QByteArray());

    const QByteArray expected = R"({
    "serial": {
        "port": "COM3",
        "baudrate": 115200,
        "timeout": 1.0
    },
    "video": {
        "connection_type": "http",
        "ip": "127.0.0.1",
        "port": 81,
        "username": "",
        "password": "",
        "url_path": "/stream"
    },
    "external_tool": {
        "path": "C:\\Program Files\\蓝牙透传工具\\bluetooth_tool.exe",
        "window_title": "蓝牙透传工具"
    },
    "ui": {
        "window_width": 1400,
        "window_height": 900,
        "theme": "default"
    },
    "data": {
        "save_path": "data"
    },
    "first_run": {
        "completed": false
    },
    "extra": {
        "inner": {
            "name": "中文"
        }
    }
})";
    QCOMPARE(QString::fromUtf8(read_file(path)), QString::fromUtf8(expected));
    QCOMPARE(ConfigManager(path).config, config.config);
}

void TestUtils::set_that_cannot_save_keeps_value()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing-folder/config.json");
    ConfigManager config(path);
    CaptureFd out(1);
    config.set("serial.port", "/dev/ttyS1");
    const QString printed = QString::fromUtf8(out.text());
    QVERIFY2(printed.startsWith(QStringLiteral("保存配置文件失败: ")), qPrintable(printed));
    QCOMPARE(config.get("serial.port"), json("/dev/ttyS1"));
    QVERIFY(!QFile::exists(path));
}

void TestUtils::set_below_a_plain_value_is_refused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    ConfigManager config(path);
    CaptureFd out(1);
    config.set("serial.port.name", "X");
    QCOMPARE(QString::fromUtf8(out.text()), QStringLiteral("设置配置项失败: serial.port 不是对象\n"));
    QCOMPARE(config.config, ConfigManager::default_config());
    QVERIFY(!QFile::exists(path));
}

void TestUtils::log_line_format_data()
{
    QTest::addColumn<QString>("level");
    for (const char *level : { "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" })
        QTest::newRow(level) << QString::fromLatin1(level);
}

void TestUtils::log_line_format()
{
    QFETCH(QString, level);
    QTemporaryDir dir;
    const QString log_dir = dir.filePath("logs");
    Logger logger(log_dir);
    const QString expected_file
        = QDir(log_dir).filePath(QStringLiteral("app_%1.log").arg(QDate::currentDate().toString("yyyyMMdd")));
    QCOMPARE(logger.file_path(), expected_file);

    CaptureFd err(2);
    const QString message = QStringLiteral("无人机 - message");
    if (level == "DEBUG")
        logger.debug(message);
    else if (level == "INFO")
        logger.info(message);
    else if (level == "WARNING")
        logger.warning(message);
    else if (level == "ERROR")
        logger.error(message);
    else
        logger.critical(message);

    const QRegularExpression line(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d [0-2]\d:[0-5]\d:[0-5]\d - %1 - 无人机 - message\n$)").arg(level));
    const QString in_file = QString::fromUtf8(read_file(expected_file));
    QVERIFY2(line.match(in_file).hasMatch(), qPrintable(in_file));
    QCOMPARE(QString::fromUtf8(err.text()), in_file);
}

void TestUtils::two_loggers_append_to_one_file()
{
    QTemporaryDir dir;
    const QString log_dir = dir.filePath("logs");
    {
        Logger first(log_dir);
        first.info("one");
    }
    Logger second(log_dir);
    second.warning("two");
    const QStringList lines
        = QString::fromUtf8(read_file(second.file_path())).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith(" - INFO - one"));
    QVERIFY(lines[1].endsWith(" - WARNING - two"));
    QCOMPARE(QDir(log_dir).entryList(QDir::Files).size(), 1);
}

void TestUtils::local_clock_text_is_what_qdatetime_writes()
{
    // A zone with summer time (a rule, so that no zone file is needed): the clock jumps an hour at
    // 2026-03-29T01:00:00Z and back at 2026-10-25T01:00:00Z.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    LocalClockText clock;
    const qint64 spring = 1774746000000, autumn = 1792890000000;
    QList<qint64> moments;
    for (const qint64 base : { spring, autumn, qint64(0), qint64(1797462300123) })
        for (const qint64 offset : { -1001, -1000, -999, -1, 0, 1, 7, 999, 1000, 1500, 0 })
            moments << base + offset;
    for (const qint64 at : moments)
        QCOMPARE(clock.text(at), QDateTime::fromMSecsSinceEpoch(at).toString(QStringLiteral("hh:mm:ss.zzz")));
    QCOMPARE(clock.text(spring - 1), QStringLiteral("01:59:59.999"));
    QCOMPARE(clock.text(spring), QStringLiteral("03:00:00.000"));
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
}

void TestUtils::log_dir_that_is_a_file_fails()
{
    QTemporaryDir dir;
    const QString log_dir = dir.filePath("logs");
    write_file(log_dir, "not a directory");
    QVERIFY_EXCEPTION_THROWN(Logger logger(log_dir), std::runtime_error);
}

QTEST_APPLESS_MAIN(TestUtils)
#include "test_utils.moc"
