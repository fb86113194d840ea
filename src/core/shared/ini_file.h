// The recognition package's "runConfig.ini": read in the dialect of Python's ConfigParser (basic percent
// interpolation) and written back in that parser's canonical form, so the package reads what we wrote.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>
#include <stdexcept>

// A file that cannot be read, a bad percent reference, a refused value or a failed write. what() is UTF-8.
class IniError : public std::runtime_error
{
public:
    explicit IniError(const QString &message);
};

class IniFile
{
public:
    struct Entry
    {
        QString key; // lower case
        QString value; // as stored: percent references not expanded, "\n" between lines
    };

    struct Section
    {
        QString name;
        QVector<Entry> entries; // in file order
    };

    // Its entries are defaults for every other section; it is not an ordinary section.
    static const QString default_section_name;

    // Throws IniError for invalid UTF-8 (a leading byte-order mark included), a section or a key within
    // one section that occurs twice, an entry before the first section line, or a line of no known form.
    static IniFile parse(const QByteArray &utf8_text);

    // A missing file reads as an empty one. Throws IniError as parse() does, or when the file exists
    // but cannot be read.
    static IniFile read(const QString &path);

    const QVector<Section> &sections() const { return _sections; }
    const QVector<Entry> &defaults() const { return _defaults; }

    // Exact name, with case; false for the default section.
    bool has_section(const QString &name) const;

    // The value with percent references expanded, the key looked up without case in the section and then
    // in the default section. Nothing when the section or the key is missing. Throws IniError for a "%"
    // that is neither "%%" nor "%(name)s" naming an entry, and for references nested too deep.
    std::optional<QString> value(const QString &section, const QString &key) const;

    // Stores the value as given under the lower-cased key; an existing key keeps its place, a new one
    // goes to the end of the section. Throws IniError, leaving the file unchanged, when the section does
    // not exist (the default section always does) or when the value holds a "%" outside "%%" and
    // "%(name)s"; the names are not checked here.
    void set(const QString &section, const QString &key, const QString &value);

    // "\r\n" on Windows, "\n" elsewhere.
    static QByteArray native_line_end();

    // UTF-8 without a byte-order mark: the default section first if it has entries, then every section in
    // order; "[name]", then "key = value" lines, further lines of a value led by a tab, then an empty line.
    QByteArray to_canonical_text(const QByteArray &line_end = native_line_end()) const;

    // Replaces the file in one step (a temporary file in the same folder, then a rename), so a failed
    // write leaves the former file whole. Throws IniError on failure.
    void write(const QString &path) const;

private:
    const QVector<Entry> *_entries_of(const QString &section) const;
    std::optional<QString> _raw_value(const QString &section, const QString &key) const;
    void _expand(
        const QString &section, const QString &key, const QString &raw, int depth, QString &out) const;

    QVector<Section> _sections;
    QVector<Entry> _defaults;
};
