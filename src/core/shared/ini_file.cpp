/*
 * Reads, queries, edits and writes INI files in a dialect matched to Python's ConfigParser. parse
 * rejects invalid UTF-8 and a byte-order mark. It then reads lines into DEFAULT entries and named
 * sections with lower-cased keys, joining more deeply indented lines into multi-line values. value
 * looks a key up in its section, then in DEFAULT, and expands "%%" and "%(name)s" references
 * recursively up to depth 10. set checks percent signs, then replaces a value or appends a new
 * entry. to_canonical_text writes DEFAULT and then the sections in file order, and write saves the
 * result atomically; every error is an IniError.
 */
#include "core/shared/ini_file.h"

#include "core/shared/text_helpers.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

IniError::IniError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

const QString IniFile::default_section_name = QStringLiteral("DEFAULT");

namespace {

// Same limit as Python's ConfigParser, so a file that works with the package works here.
constexpr int max_interpolation_depth = 10;

// Python's notion of white space: Qt's plus the four information separators.
bool _is_space(QChar c)
{
    // Covers U+001C to U+001F, which Qt's isSpace does not count as space.
    return c.isSpace() || (c.unicode() >= 0x1c && c.unicode() <= 0x1f);
}

QString _strip_right(const QString &text)
{
    int end = text.size();
    while (end > 0 && _is_space(text.at(end - 1)))
        --end;
    return text.left(end);
}

int _indent_of(const QString &line)
{
    int i = 0;
    while (i < line.size() && _is_space(line.at(i)))
        ++i;
    return i;
}

QString _strip(const QString &text)
{
    // The indent is measured on the original text; a line of only spaces strips to empty.
    return _strip_right(text).mid(_indent_of(text));
}

// Line ends as in text mode: "\r\n", "\r" and "\n".
QStringList _split_lines(const QString &text)
{
    QStringList lines;
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != '\n' && c != '\r')
            continue;
        // "a\r\nb\rc\n" gives "a", "b", "c": a final line end adds no empty line, while "\n\n"
        // gives two empty lines.
        lines << text.mid(start, i - start);
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

QString _quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

IniError _line_error(int line_number, const QString &what)
{
    return IniError(QStringLiteral("line %1: %2").arg(QString::number(line_number), what));
}

// The entry whose value further lines are still being added to.
struct OpenEntry
{
    QVector<IniFile::Entry> *entries = nullptr;
    int index = -1;
    QStringList lines;

    void close()
    {
        // Trailing empty lines are removed by the right strip: the lines "x", "", "y", "" become
        // "x\n\ny".
        if (entries && index >= 0)
            (*entries)[index].value = _strip_right(lines.join(QLatin1Char('\n')));
        index = -1;
        lines.clear();
    }
};

int _index_of_key(const QVector<IniFile::Entry> &entries, const QString &key)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).key == key)
            return i;
    }
    return -1;
}

// The one check applied to stored values: what remains after removing "%%" and then "%(name)s" must
// hold no "%".
void _check_settable(const QString &value)
{
    // Checks format only, not whether a referenced name exists: "50%%" and "%(dir)s/x" pass, "5%"
    // and "%(dir)" throw.
    static const QRegularExpression reference(QStringLiteral("%\\(([^)]+)\\)s"));
    QString rest = value;
    rest.replace(QStringLiteral("%%"), QString());
    rest.replace(reference, QString());
    const int at = rest.indexOf(QLatin1Char('%'));
    if (at >= 0)
        throw IniError(QStringLiteral("invalid percent sign in %1 (only \"%%\" and \"%(name)s\" are allowed)")
                           .arg(_quoted(value)));
}

} // namespace

IniFile IniFile::parse(const QByteArray &utf8_text)
{
    const int bad = invalid_utf8_offset(utf8_text);
    if (bad >= 0)
        throw IniError(QStringLiteral("not valid UTF-8 (byte %1)").arg(bad));
    // Checked after the UTF-8 test, so the offset reported in that error is always the first bad
    // byte.
    if (utf8_text.startsWith("\xef\xbb\xbf"))
        throw IniError(QStringLiteral("starts with a byte-order mark; save it as UTF-8 without one"));

    IniFile file;
    QVector<Entry> *current = nullptr; // entries of the section being read
    int indent_level = 0;
    OpenEntry open;

    // With its size given, Qt 5 too decodes past a NUL byte, which Python's reader takes as a character.
    const QStringList lines = _split_lines(QString::fromUtf8(utf8_text.constData(), utf8_text.size()));
    for (int n = 0; n < lines.size(); ++n) {
        const QString &line = lines.at(n);
        const int line_number = n + 1;
        const QString text = _strip(line);
        // A comment must start the stripped line; a "#" or ";" later in a line stays part of the
        // value.
        const bool comment = text.startsWith(QLatin1Char('#')) || text.startsWith(QLatin1Char(';'));
        if (text.isEmpty() || comment) {
            // An empty line may be part of a multi-line value; trailing ones are dropped on close.
            if (!comment && open.index >= 0)
                open.lines << QString();
            continue;
        }
        const int indent = _indent_of(line);
        // Continuation means deeper indent than the line that opened the entry: "k = a" at indent
        // 0 followed by "  b" gives "a\nb".
        if (open.index >= 0 && indent > indent_level) {
            open.lines << text;
            continue;
        }
        // The open entry is closed before any new section is appended, because append may move the
        // earlier sections' entry vectors that open.entries points into.
        open.close();
        indent_level = indent;

        const int close_bracket = text.lastIndexOf(QLatin1Char(']'));
        // A close bracket at index 2 or later needs a name of at least one character: "[]" is not
        // a section and fails below as a bad line, and "[a]b]" names the section "a]b".
        if (text.startsWith(QLatin1Char('[')) && close_bracket >= 2) {
            // Whatever follows the last "]" is ignored, as the package's reader does.
            const QString name = text.mid(1, close_bracket - 1);
            // DEFAULT may appear more than once; its entries accumulate, and a repeated key in it
            // is still rejected.
            if (name == default_section_name) {
                current = &file._defaults;
                continue;
            }
            if (file.has_section(name))
                throw _line_error(line_number, QStringLiteral("section [%1] occurs twice").arg(name));
            file._sections.append(Section { name, {} });
            current = &file._sections.last().entries;
            continue;
        }
        if (!current)
            throw _line_error(
                line_number, QStringLiteral("entry before the first section: %1").arg(_quoted(text)));

        const int eq = text.indexOf(QLatin1Char('='));
        const int colon = text.indexOf(QLatin1Char(':'));
        const int delimiter = eq < 0 ? colon : (colon < 0 ? eq : qMin(eq, colon));
        const QString key = _strip_right(text.left(delimiter)).toLower();
        if (delimiter < 0 || key.isEmpty())
            throw _line_error(
                line_number, QStringLiteral("not a section, an entry or a comment: %1").arg(_quoted(text)));
        if (_index_of_key(*current, key) >= 0)
            throw _line_error(
                line_number, QStringLiteral("key %1 occurs twice in its section").arg(_quoted(key)));
        current->append(Entry { key, {} });
        open.entries = current;
        open.index = current->size() - 1;
        // The first value line may be empty, as in "k =".
        open.lines << _strip(text.mid(delimiter + 1));
    }
    open.close();
    return file;
}

IniFile IniFile::read(const QString &path)
{
    // A file that does not exist reads as an empty IniFile, not as an error.
    if (!QFileInfo::exists(path))
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw IniError(QStringLiteral("%1: %2").arg(path, f.errorString()));
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw IniError(QStringLiteral("%1: %2").arg(path, f.errorString()));
    try {
        return parse(bytes);
    } catch (const IniError &e) {
        // Prefixes the path to a parse error, which already carries its line number.
        throw IniError(QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what())));
    }
}

bool IniFile::has_section(const QString &name) const
{
    for (const Section &s : _sections) {
        if (s.name == name)
            return true;
    }
    return false;
}

const QVector<IniFile::Entry> *IniFile::_entries_of(const QString &section) const
{
    if (section == default_section_name)
        return &_defaults;
    for (const Section &s : _sections) {
        if (s.name == section)
            return &s.entries;
    }
    return nullptr;
}

std::optional<QString> IniFile::_raw_value(const QString &section, const QString &key) const
{
    // The section's entries come first, then DEFAULT, so a section overrides DEFAULT. The section
    // must exist: value checks this before calling, and _expand reuses that same section.
    for (const QVector<Entry> *entries : { _entries_of(section), &_defaults }) {
        const int i = _index_of_key(*entries, key);
        if (i >= 0)
            return entries->at(i).value;
    }
    return std::nullopt;
}

std::optional<QString> IniFile::value(const QString &section, const QString &key) const
{
    if (!_entries_of(section))
        return std::nullopt;
    const QString lower_key = key.toLower();
    const std::optional<QString> raw = _raw_value(section, lower_key);
    if (!raw)
        return std::nullopt;
    QString out;
    _expand(section, lower_key, *raw, 1, out);
    return out;
}

void IniFile::_expand(
    const QString &section, const QString &key, const QString &raw, int depth, QString &out) const
{
    const QString where = QStringLiteral("[%1] %2").arg(section, key);
    // Only references whose values hold "%" go one level deeper, so a self-reference such as "a =
    // %(a)s" recurses until depth 11 and throws.
    if (depth > max_interpolation_depth)
        throw IniError(QStringLiteral("%1: percent references nested more than %2 deep")
                           .arg(where, QString::number(max_interpolation_depth)));
    int i = 0;
    while (i < raw.size()) {
        const int p = raw.indexOf(QLatin1Char('%'), i);
        if (p < 0) {
            out += raw.mid(i);
            return;
        }
        out += raw.mid(i, p - i);
        const QChar next = p + 1 < raw.size() ? raw.at(p + 1) : QChar();
        if (next == QLatin1Char('%')) {
            out += QLatin1Char('%');
            i = p + 2;
            continue;
        }
        const int close = next == QLatin1Char('(') ? raw.indexOf(QLatin1Char(')'), p + 2) : -1;
        // Needs "(", a name of at least one character, then ")s": "%()s", "%(x)" at the end and
        // "%d" all throw.
        if (close <= p + 2 || close + 1 >= raw.size() || raw.at(close + 1) != QLatin1Char('s'))
            throw IniError(QStringLiteral("%1: bad percent sign at %2 (use \"%%\" or \"%(name)s\")")
                               .arg(where, _quoted(raw.mid(p))));
        // Lower-cased like the stored keys, so references match regardless of case.
        const QString name = raw.mid(p + 2, close - p - 2).toLower();
        const std::optional<QString> referred = _raw_value(section, name);
        if (!referred)
            throw IniError(QStringLiteral("%1: \"%(%2)s\" names no entry of [%3] or [%4]")
                               .arg(where, raw.mid(p + 2, close - p - 2), section, default_section_name));
        // A nested value is expanded in the same section with the referring key's name, so errors
        // name the key that was asked for.
        if (referred->contains(QLatin1Char('%')))
            _expand(section, key, *referred, depth + 1, out);
        else
            out += *referred;
        i = close + 2;
    }
}

void IniFile::set(const QString &section, const QString &key, const QString &value)
{
    _check_settable(value);
    QVector<Entry> *entries = const_cast<QVector<Entry> *>(_entries_of(section));
    if (!entries)
        throw IniError(QStringLiteral("no section [%1]").arg(section));
    const QString lower_key = key.toLower();
    const int i = _index_of_key(*entries, lower_key);
    if (i >= 0)
        (*entries)[i].value = value;
    else
        entries->append(Entry { lower_key, value });
}

QByteArray IniFile::native_line_end()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

QByteArray IniFile::to_canonical_text(const QByteArray &line_end) const
{
    // A newline in a value is written as a line end plus a tab, which parse reads back as a
    // deeper-indented continuation: "a\n\nb" round-trips through an empty tab line.
    const QByteArray continuation = line_end + '\t';
    QByteArray out;
    auto write_section = [&](const QString &name, const QVector<Entry> &entries) {
        out += '[' + name.toUtf8() + ']' + line_end;
        for (const Entry &e : entries)
            out += e.key.toUtf8() + " = " + e.value.toUtf8().replace('\n', continuation) + line_end;
        out += line_end;
    };
    // DEFAULT is written only when it has entries.
    if (!_defaults.isEmpty())
        write_section(default_section_name, _defaults);
    for (const Section &s : _sections)
        write_section(s.name, s.entries);
    return out;
}

void IniFile::write(const QString &path) const
{
    // QSaveFile replaces the target only on commit, so a failed write leaves the old file as it
    // was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw IniError(QStringLiteral("%1: %2").arg(path, f.errorString()));
    const QByteArray bytes = to_canonical_text();
    if (f.write(bytes) != bytes.size() || !f.commit())
        throw IniError(QStringLiteral("%1: %2").arg(path, f.errorString()));
}
