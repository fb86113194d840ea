/*
 * Exercises IniFile's text reading, key lookup with percent interpolation, canonical writing and
 * file reading and writing, mostly through Qt Test data-driven slots. Each `_data` slot fills a
 * table whose rows the matching slot fetches by column name. The slot parses the text with
 * IniFile::parse or IniFile::read and compares the outcome with the row. Malformed text makes
 * parse throw IniError. Bad percent signs or references only throw later, from value(), when that
 * value is expanded. The file tests work inside a QTemporaryDir, so each run writes into a fresh
 * folder that is removed afterwards.
 */
#include "core/shared/ini_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds a chain k0 -> k1 -> ... -> k<links> = "end" of nested references in one section.
QByteArray reference_chain(int links)
{
    // For links = 2 the text is "[s]\nk0 = %(k1)s\nk1 = %(k2)s\nk2 = end\n", so looking up k0
    // expands two references before reaching end. The tests use 10 links, which must succeed, and
    // 11, which must throw.
    QByteArray text = "[s]\n";
    for (int i = 0; i < links; ++i)
        text += "k" + QByteArray::number(i) + " = %(k" + QByteArray::number(i + 1) + ")s\n";
    text += "k" + QByteArray::number(links) + " = end\n";
    return text;
}

// Returns an empty array when the file cannot be opened, so the caller's comparison fails instead
// of the test stopping here.
QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// On failure, QVERIFY and QCOMPARE return from this helper only, not from the calling test, so the
// caller goes on to its own checks.
void put_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

// QTest runs the private slots in declaration order, and calls each `X_data` slot to build the
// rows for slot X.
class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void canonical_text_data();
    void canonical_text();
    void canonical_text_with_windows_line_ends();
    void read_failures_data();
    void read_failures();
    void interpolation_failures_data();
    void interpolation_failures();
    void set_checks_percent_signs_data();
    void set_checks_percent_signs();
    void set_on_missing_section_fails();
    void write_then_read_back();
    void write_replaces_longer_file_whole();
    void write_into_missing_folder_fails();
    void missing_file_reads_as_empty();
};

// Each row gives the file text, the section and key to ask for, whether value() should find the
// key, and the expanded result. The result is ignored when found is false.
void TestIniFile::values_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("expected");

    const QByteArray config = "[config]\ndata_path = /pics/a.jpg\nresult_path : out\n";
    QTest::newRow("equals") << config << "config"
                            << "data_path" << true << "/pics/a.jpg";
    QTest::newRow("colon") << config << "config"
                           << "result_path" << true << "out";
    // Keys match case-insensitively in both directions, while the "Config" row further down shows
    // that section names must match exactly.
    QTest::newRow("key asked in capitals") << config << "config"
                                           << "DATA_PATH" << true << "/pics/a.jpg";
    QTest::newRow("key written in capitals") << QByteArray("[config]\nResult_PATH = r\n") << "config"
                                             << "result_path" << true << "r";
    QTest::newRow("missing key") << config << "config"
                                 << "other" << false << "";
    QTest::newRow("section name differs in case") << config << "Config"
                                                  << "data_path" << false << "";
    // The entry is split at whichever delimiter comes first. In "k = a:b=c" the '=' comes first,
    // so "a:b=c" stays whole. In "k: a=b" the colon comes first, so the value is "a=b".
    QTest::newRow("first delimiter splits, equals first") << QByteArray("[s]\nk = a:b=c\n") << "s"
                                                          << "k" << true << "a:b=c";
    QTest::newRow("first delimiter splits, colon first") << QByteArray("[s]\nk: a=b\n") << "s"
                                                         << "k" << true << "a=b";
    QTest::newRow("spacing around key and value dropped")
        << QByteArray("[s]\n\t my key \t=   v  w \t\n") << "s"
        << "my key" << true << "v  w";
    QTest::newRow("Unicode white space and separators dropped")
        << QByteArray("[s]\nk =\xc2\xa0\x1fv\xe3\x80\x80\x1c\n") << "s"
        << "k" << true << "v";
    QTest::newRow("empty value") << QByteArray("[s]\nk =\n") << "s"
                                 << "k" << true << "";
    // Only whole lines starting with ';' or '#' are comments, so these signs in mid-value stay in
    // the value.
    QTest::newRow("inline comment signs belong to the value") << QByteArray("[s]\nk = a ; b # c\n") << "s"
                                                              << "k" << true << "a ; b # c";
    QTest::newRow("comment lines dropped") << QByteArray("# top\n[s]\n; one\n   # indented\nk = v\n") << "s"
                                           << "k" << true << "v";
    // A line indented deeper than its key continues the value. Its indent is stripped and the
    // lines are joined with '\n', giving "a\nb\nc" until j, at column 0, starts a new entry.
    QTest::newRow("continuation lines") << QByteArray("[s]\nk = a\n  b\n\tc\nj = d\n") << "s"
                                        << "k" << true << "a\nb\nc";
    // The blank lines between "a" and "b" stay in the value as two empty lines, giving "a\n\n\nb".
    // The blank lines after "b" and before j are dropped.
    QTest::newRow("empty lines inside kept, trailing dropped")
        << QByteArray("[s]\nk = a\n\n  \n  b\n\n\nj = 1\n") << "s"
        << "k" << true << "a\n\n\nb";
    QTest::newRow("comment inside a value skipped") << QByteArray("[s]\nk = a\n# x\n  b\n") << "s"
                                                    << "k" << true << "a\nb";
    // An empty first line still counts as a line, so the value starts with '\n'.
    QTest::newRow("value starting on the next line") << QByteArray("[s]\nk =\n  b\n") << "s"
                                                     << "k" << true << "\nb";
    // Continuation is judged against the key's own indent, so j at the same two spaces starts its
    // own entry.
    QTest::newRow("same indent is a new entry") << QByteArray("[s]\n  k = a\n  j = b\n") << "s"
                                                << "k" << true << "a";
    QTest::newRow("text after the closing bracket ignored") << QByteArray("[s] tail\nk = v\n") << "s"
                                                            << "k" << true << "v";
    // A lone CR also ends a line, so j on the line after "\r" is found.
    QTest::newRow("CRLF and CR line ends") << QByteArray("[s]\r\nk = v\rj = w\r\n") << "s"
                                           << "j" << true << "w";
    QTest::newRow("non-ASCII") << QByteArray("[配置]\n路径 = 图片/猫 \xf0\x9f\x90\x88.jpg\n") << "配置"
                               << "路径" << true << "图片/猫 \U0001F408.jpg";
    // The explicit length 43 keeps the NUL and all bytes after it, which the char-pointer
    // constructor alone would cut off at the NUL.
    const QByteArray with_nul("[config]\ndata_path = a\0b\nresult_path = out\n", 43);
    QTest::newRow("NUL byte is a character") << with_nul << "config"
                                             << "data_path" << true << QStringLiteral("a") + QChar(0) + "b";
    QTest::newRow("lines after a NUL byte read") << with_nul << "config"
                                                 << "result_path" << true << "out";
    // DEFAULT supplies the fallback even when it comes after the section being asked.
    QTest::newRow("default fallback") << QByteArray("[config]\n[DEFAULT]\nresult_path = out\n") << "config"
                                      << "result_path" << true << "out";
    QTest::newRow("section overrides default")
        << QByteArray("[DEFAULT]\nresult_path = d\n[config]\nresult_path = c\n") << "config"
        << "result_path" << true << "c";
    QTest::newRow("default section read directly") << QByteArray("[DEFAULT]\nk = d\n") << "DEFAULT"
                                                   << "k" << true << "d";
    QTest::newRow("double percent") << QByteArray("[s]\nk = 50%%.jpg\n") << "s"
                                    << "k" << true << "50%.jpg";
    QTest::newRow("reference") << QByteArray("[s]\nbase = /m\nk = %(base)s/x\n") << "s"
                               << "k" << true << "/m/x";
    // Reference names also match keys case-insensitively, and a reference may name a key defined
    // further down.
    QTest::newRow("reference written in capitals") << QByteArray("[s]\nk = %(BASE)s/x\nbase = /m\n") << "s"
                                                   << "k" << true << "/m/x";
    // root is "/r", so "%(root)s/%(root)s" becomes "/r" + "/" + "/r" = "/r//r".
    QTest::newRow("reference into default")
        << QByteArray("[DEFAULT]\nroot = /r\n[s]\nk = %(root)s/%(root)s\n") << "s"
        << "k" << true << "/r//r";
    // c gives "5%", b wraps that as "<5%>", and a appends "!". The "%%" is unescaped only once,
    // inside c, even though c's text passes through two expansions.
    QTest::newRow("nested references") << QByteArray("[s]\na = %(b)s!\nb = <%(c)s>\nc = 5%%\n") << "s"
                                       << "a" << true << "<5%>!";
    // References inside a DEFAULT value are resolved against the section being asked, so reading
    // out through s uses s's name.
    QTest::newRow("default refers to the asking section")
        << QByteArray("[DEFAULT]\nout = %(name)s/res\n[s]\nname = run1\n") << "s"
        << "out" << true << "run1/res";
    QTest::newRow("ten nested levels") << reference_chain(10) << "s"
                                       << "k0" << true << "end";
}

void TestIniFile::values()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(bool, found);
    QFETCH(QString, expected);

    // value() returns an empty optional for an absent key. It only throws on bad interpolation,
    // which none of these rows contain.
    const std::optional<QString> got = IniFile::parse(text).value(section, key);
    QCOMPARE(got.has_value(), found);
    if (found)
        QCOMPARE(*got, expected);
}

// Each row starts from parsed text, applies any set() calls, and gives the exact bytes
// to_canonical_text("\n") must produce.
void TestIniFile::canonical_text_data()
{
    QTest::addColumn<QByteArray>("text");
    // Triples of section, key, value given to set() in order.
    QTest::addColumn<QStringList>("sets");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty file") << QByteArray() << QStringList() << QByteArray();
    // Keys are lowercased, both delimiters become " = ", and spacing around the value is trimmed.
    // Inner spaces and the trailing "; note" stay, comments and blank lines go, and every section
    // ends with one blank line.
    QTest::newRow("comments, blank lines and spacing dropped")
        << QByteArray("# head\n\n[config]\n  Data_Path:/a.jpg   ; note\n\n; c\nresult_path=out\n")
        << QStringList() << QByteArray("[config]\ndata_path = /a.jpg   ; note\nresult_path = out\n\n");
    // DEFAULT is written first. The other sections keep their file order, and an empty section
    // such as [a] is still written.
    QTest::newRow("default first, sections in order")
        << QByteArray("[b]\nx = 1\n[DEFAULT]\nd = 0\n[a]\n") << QStringList()
        << QByteArray("[DEFAULT]\nd = 0\n\n[b]\nx = 1\n\n[a]\n\n");
    QTest::newRow("default without entries not written")
        << QByteArray("[DEFAULT]\n[s]\nk = v\n") << QStringList() << QByteArray("[s]\nk = v\n\n");
    // Continuation lines are re-indented with one tab each, so the blank inner line becomes a lone
    // tab. The empty j still gets " = " with nothing after it.
    QTest::newRow("multi-line value led by tabs")
        << QByteArray("[s]\nk = a\n    b\n\n  c\nj =\n") << QStringList()
        << QByteArray("[s]\nk = a\n\tb\n\t\n\tc\nj = \n\n");
    // Values are written as stored, so references stay unexpanded and "%%" stays doubled.
    QTest::newRow("references kept unexpanded")
        << QByteArray("[s]\nb = 1\nk = %(b)s and 50%%\n") << QStringList()
        << QByteArray("[s]\nb = 1\nk = %(b)s and 50%%\n\n");
    // Setting through "DATA_PATH" replaces the existing Data_Path entry in its place, and writes
    // the key lowercased.
    QTest::newRow("set existing key keeps its place")
        << QByteArray("[config]\nData_Path = old\nresult_path = out\n")
        << QStringList { "config", "DATA_PATH", "/new.jpg" }
        << QByteArray("[config]\ndata_path = /new.jpg\nresult_path = out\n\n");
    // A new key is appended at the end of its own section, before the next section. The value is
    // stored exactly as given, with "%%" kept.
    QTest::newRow("set new key goes to the end of its section")
        << QByteArray("[config]\nresult_path = out\n[other]\nx = 1\n")
        << QStringList { "config", "data_path", "/p/50%%.jpg" }
        << QByteArray("[config]\nresult_path = out\ndata_path = /p/50%%.jpg\n\n[other]\nx = 1\n\n");
    // set() on DEFAULT creates that section even though the file had none. The
    // set_on_missing_section_fails test shows this does not happen for other sections.
    QTest::newRow("set in the default section") << QByteArray("[s]\n") << QStringList { "DEFAULT", "k", "v" }
                                                << QByteArray("[DEFAULT]\nk = v\n\n[s]\n\n");
    // The multi-line value gets a tab before its second line, and the empty value is written as "b
    // = ".
    QTest::newRow("set multi-line and empty values")
        << QByteArray("[s]\n") << QStringList { "s", "a", "x\ny", "s", "b", "" }
        << QByteArray("[s]\na = x\n\ty\nb = \n\n");
}

void TestIniFile::canonical_text()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, sets);
    QFETCH(QByteArray, expected);

    IniFile file = IniFile::parse(text);
    // The condition i + 2 < size consumes only whole triples, so a trailing one or two strings
    // would be ignored.
    for (int i = 0; i + 2 < sets.size(); i += 3)
        file.set(sets.at(i), sets.at(i + 1), sets.at(i + 2));
    QCOMPARE(file.to_canonical_text("\n"), expected);
    // The written form reads back to the same file.
    QCOMPARE(IniFile::parse(expected).to_canonical_text("\n"), expected);
}

// Here every line end becomes CRLF, including the blank line that closes the section.
void TestIniFile::canonical_text_with_windows_line_ends()
{
    const IniFile file = IniFile::parse("[s]\nk = a\n  b\n");
    QCOMPARE(file.to_canonical_text("\r\n"), QByteArray("[s]\r\nk = a\r\n\tb\r\n\r\n"));
#ifdef Q_OS_WIN
    QCOMPARE(IniFile::native_line_end(), QByteArray("\r\n"));
#else
    QCOMPARE(IniFile::native_line_end(), QByteArray("\n"));
#endif
}

// message_part is a substring the error text must contain. Structural errors name the 1-based line
// number, and encoding errors mention UTF-8.
void TestIniFile::read_failures_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message_part");

    QTest::newRow("duplicate section") << QByteArray("[a]\nk = 1\n[b]\n[a]\n") << "line 4";
    QTest::newRow("duplicate key, other case") << QByteArray("[a]\nKey = 1\nkey: 2\n") << "line 3";
    QTest::newRow("duplicate key across default sections")
        << QByteArray("[DEFAULT]\nk = 1\n[a]\n[DEFAULT]\nk = 2\n") << "line 5";
    QTest::newRow("entry before any section") << QByteArray("# c\nk = v\n[a]\n") << "line 2";
    QTest::newRow("indented entry before any section") << QByteArray("  k = v\n[a]\n") << "line 1";
    QTest::newRow("line of no known form") << QByteArray("[a]\nk = v\njust words\n") << "line 3";
    QTest::newRow("empty key") << QByteArray("[a]\n= v\n") << "line 2";
    QTest::newRow("empty brackets") << QByteArray("[a]\n[]\n") << "line 2";
    // The rows from here to Latin-1 each hold bytes that are not well-formed UTF-8, and the whole
    // text must be refused.
    QTest::newRow("lone continuation byte") << QByteArray("[a]\nk = \x80\n") << "UTF-8";
    QTest::newRow("truncated sequence") << QByteArray("[a]\nk = \xe4\xb8") << "UTF-8";
    QTest::newRow("overlong form") << QByteArray("[a]\nk = \xc0\xaf\n") << "UTF-8";
    QTest::newRow("encoded surrogate") << QByteArray("[a]\nk = \xed\xa0\x80\n") << "UTF-8";
    QTest::newRow("above U+10FFFF") << QByteArray("[a]\nk = \xf4\x90\x80\x80\n") << "UTF-8";
    QTest::newRow("Latin-1 text") << QByteArray("[a]\nk = caf\xe9\n") << "UTF-8";
    // The package's own reader keeps the mark as a character, so the first line is of no known form.
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf[a]\nk = v\n") << "byte-order mark";
}

// Only IniError is caught. Its message is also handed to QVERIFY2, so a mismatch prints what was
// actually reported.
void TestIniFile::read_failures()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message_part);

    try {
        IniFile::parse(text);
        QFAIL("the text was read");
    } catch (const IniError &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message_part), e.what());
    }
}

// Every row parses without error and fails only when key is looked up in section "s", the section
// the test slot names for every row.
void TestIniFile::interpolation_failures_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");

    // After a '%' must come another '%' or a "(name)s" reference. A single '%', a trailing '%',
    // "%d" and the odd third sign in "%%%" all break this.
    QTest::newRow("single percent") << QByteArray("[s]\nk = 50%.jpg\n") << "k";
    QTest::newRow("trailing percent") << QByteArray("[s]\nk = 50%\n") << "k";
    QTest::newRow("percent and letter") << QByteArray("[s]\nk = %d\n") << "k";
    QTest::newRow("three percent signs") << QByteArray("[s]\nk = %%%\n") << "k";
    QTest::newRow("reference without s") << QByteArray("[s]\nx = 1\nk = %(x)\n") << "k";
    QTest::newRow("unclosed reference") << QByteArray("[s]\nx = 1\nk = %(x\n") << "k";
    QTest::newRow("empty name") << QByteArray("[s]\nk = %()s\n") << "k";
    QTest::newRow("missing name") << QByteArray("[s]\nk = %(nope)s\n") << "k";
    // References reach only the asking section and DEFAULT, never a sibling section such as t.
    QTest::newRow("name of another section") << QByteArray("[t]\nx = 1\n[s]\nk = %(x)s\n") << "k";
    // An error inside a referred value surfaces when the referring key is read.
    QTest::newRow("referred value is bad") << QByteArray("[s]\nx = 5%\nk = %(x)s\n") << "k";
    // Throws instead of expanding without end.
    QTest::newRow("self reference") << QByteArray("[s]\nk = %(k)s\n") << "k";
    // One level past the ten-level chain that the values rows accept.
    QTest::newRow("eleven nested levels") << reference_chain(11) << "k0";
}

void TestIniFile::interpolation_failures()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);

    // Parsing happens outside the exception check, so a parse error fails the test instead of
    // passing as the expected throw.
    const IniFile file = IniFile::parse(text);
    QVERIFY_EXCEPTION_THROWN(file.value("s", key), IniError);
}

// set() checks percent syntax the same way lookup does, but resolves nothing, so "/p/%(x)s.jpg" is
// accepted although no key x exists.
void TestIniFile::set_checks_percent_signs_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("single percent") << "C:/pics/50%.jpg" << false;
    QTest::newRow("lone percent") << "%" << false;
    QTest::newRow("three percent signs") << "a%%%b" << false;
    QTest::newRow("reference without s") << "%(x)" << false;
    QTest::newRow("double percent") << "C:/pics/50%%.jpg" << true;
    QTest::newRow("reference") << "/p/%(x)s.jpg" << true;
    // "%%" is an escaped sign, which leaves "(x)s" as plain text.
    QTest::newRow("escaped sign before parenthesis") << "%%(x)s" << true;
    QTest::newRow("no percent") << "/pics/a b.jpg" << true;
}

void TestIniFile::set_checks_percent_signs()
{
    QFETCH(QString, value);
    QFETCH(bool, accepted);

    const QByteArray text = "[config]\ndata_path = old\n";
    IniFile file = IniFile::parse(text);
    // A rejected value must leave the file exactly as parsed. A successful set stores the string
    // verbatim, without unescaping.
    if (!accepted) {
        QVERIFY_EXCEPTION_THROWN(file.set("config", "data_path", value), IniError);
        QCOMPARE(file.to_canonical_text("\n"), QByteArray("[config]\ndata_path = old\n\n"));
        return;
    }
    file.set("config", "data_path", value);
    QCOMPARE(file.sections().at(0).entries.at(0).value, value);
}

// Section names are case-sensitive, so set() on "config" finds no section. It throws instead of
// creating one, and leaves the file unchanged. has_section also reports no DEFAULT when the file
// has none.
void TestIniFile::set_on_missing_section_fails()
{
    IniFile file = IniFile::parse("[Config]\nk = v\n");
    QVERIFY_EXCEPTION_THROWN(file.set("config", "data_path", "/a.jpg"), IniError);
    QCOMPARE(file.to_canonical_text("\n"), QByteArray("[Config]\nk = v\n\n"));
    QVERIFY(file.has_section("Config"));
    QVERIFY(!file.has_section("config"));
    QVERIFY(!file.has_section("DEFAULT"));
}

// The file's leading comment does not survive a rewrite, because the bytes on disk must equal the
// canonical text.
void TestIniFile::write_then_read_back()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("runConfig.ini");
    put_file(path, "; model settings\n[DEFAULT]\nroot = ..\n[config]\nRESULT_PATH = %(root)s/out\n");

    IniFile file = IniFile::read(path);
    file.set("config", "data_path", "/图片/猫.jpg");
    file.write(path);

    QCOMPARE(file_bytes(path), file.to_canonical_text());
    // Writing must leave only the target file in the folder, with no side file beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "runConfig.ini" });
    const IniFile again = IniFile::read(path);
    QCOMPARE(again.value("config", "data_path"), std::optional<QString>("/图片/猫.jpg"));
    // RESULT_PATH is read back under its lowercase key, and "%(root)s/out" with root ".." gives
    // "../out".
    QCOMPARE(again.value("config", "result_path"), std::optional<QString>("../out"));
}

// A 4000-byte file is overwritten with much shorter text, and no tail of the old content may
// remain.
void TestIniFile::write_replaces_longer_file_whole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("runConfig.ini");
    const QByteArray long_text = "[config]\nk = " + QByteArray(4000, 'x') + "\n";
    put_file(path, long_text);

    IniFile::parse("[config]\nk = short\n").write(path);
    QCOMPARE(file_bytes(path), IniFile::parse("[config]\nk = short\n").to_canonical_text());
}

// Missing parent folders are not created, and the failure is reported as IniError.
void TestIniFile::write_into_missing_folder_fails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const IniFile file = IniFile::parse("[config]\nk = v\n");
    QVERIFY_EXCEPTION_THROWN(file.write(dir.filePath("no/such/runConfig.ini")), IniError);
}

// A path that does not exist reads as a file with no sections and no defaults, and reading does
// not create it.
void TestIniFile::missing_file_reads_as_empty()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("runConfig.ini");
    const IniFile file = IniFile::read(path);
    QVERIFY(file.sections().isEmpty());
    QVERIFY(file.defaults().isEmpty());
    QVERIFY(!QFile::exists(path));
    // A folder in its place is not a missing file.
    QVERIFY(QDir(dir.path()).mkdir("runConfig.ini"));
    QVERIFY_EXCEPTION_THROWN(IniFile::read(path), IniError);
}

// No QApplication is created, since none of these tests needs an event loop.
QTEST_APPLESS_MAIN(TestIniFile)
#include "test_ini_file.moc"
