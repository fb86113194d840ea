// The model package's runConfig.ini: any bytes are read or refused with IniError, what was read is written in
// canonical form and reads back the same, and the data_path the recognition job stores goes through a real
// write and read of the file and comes back as the path it was. The input is the file, then optionally a
// 0xFF byte (never part of UTF-8) and the path to store.
#include "core/shared/ini_file.h"
#include "fuzz_check.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

const QString config_section = QStringLiteral("config");
const QString data_path_key = QStringLiteral("data_path");

bool _same_entries(const QVector<IniFile::Entry> &a, const QVector<IniFile::Entry> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].value != b[i].value)
            return false;
    }
    return true;
}

bool _same_file(const IniFile &a, const IniFile &b)
{
    if (a.sections().size() != b.sections().size() || !_same_entries(a.defaults(), b.defaults()))
        return false;
    for (int i = 0; i < a.sections().size(); ++i) {
        if (a.sections()[i].name != b.sections()[i].name
            || !_same_entries(a.sections()[i].entries, b.sections()[i].entries))
            return false;
    }
    return true;
}

// Looking every key up may fail with IniError (a bad reference) and nothing else; a value without "%" is
// the stored one.
void _check_values(const IniFile &file)
{
    for (const IniFile::Section &section : file.sections()) {
        for (const IniFile::Entry &entry : section.entries) {
            try {
                const std::optional<QString> value = file.value(section.name, entry.key);
                fuzz_require(value.has_value(), "a stored key has a value");
                if (!entry.value.contains(QLatin1Char('%')))
                    fuzz_require(*value == entry.value, "a value without references is the stored one");
            } catch (const IniError &) {
                fuzz_require(entry.value.contains(QLatin1Char('%')), "only a reference fails to expand");
            }
        }
    }
}

// Python's white space as the reader strips it: Qt's plus the four information separators.
bool _is_space(QChar c)
{
    return c.isSpace() || (c.unicode() >= 0x1c && c.unicode() <= 0x1f);
}

// A path the job may hand to the package as it is: one line, nothing the reader strips at either end. A NUL
// cannot be part of a path.
bool _storable(const QString &path)
{
    return !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r')) && !path.contains(QChar(0))
        && (path.isEmpty() || (!_is_space(path.front()) && !_is_space(path.back())));
}

const QString &_scratch_file()
{
    static const QTemporaryDir dir;
    static const QString path = QDir(dir.path()).filePath(QStringLiteral("runConfig.ini"));
    return path;
}

void _check_data_path(IniFile file, const QString &path)
{
    const QString escaped = QString(path).replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!file.has_section(config_section)) {
        const IniFile before = file;
        try {
            file.set(config_section, data_path_key, escaped);
            fuzz_require(false, "setting into a missing section throws");
        } catch (const IniError &) {
            fuzz_require(_same_file(file, before), "a refused set leaves the file unchanged");
        }
        return;
    }
    file.set(config_section, data_path_key, escaped);
    // The job refuses other paths before storing them (as Python's writer, this one does not escape a "\r").
    if (!_storable(path)) {
        file.to_canonical_text();
        return;
    }
    file.write(_scratch_file());
    const IniFile read_back = IniFile::read(_scratch_file());
    fuzz_require(_same_file(read_back, file), "the written file reads back whole");
    fuzz_require(read_back.value(config_section, data_path_key) == path, "data_path reads back as the path");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz_bytes(data, size);
    const int separator = input.indexOf('\xff');
    const QByteArray text = separator < 0 ? input : input.left(separator);
    const QString path = separator < 0 ? QStringLiteral("/home/飞手/snapshots/100%/photo_1.jpg")
                                       : fuzz_text(input.mid(separator + 1));
    IniFile file;
    try {
        file = IniFile::parse(text);
    } catch (const IniError &) {
        return 0;
    }
    // Every line is read: one of no known form after the rest is refused.
    try {
        IniFile::parse(text + "\n=\n");
        fuzz_require(false, "a line of no known form at the end is refused");
    } catch (const IniError &) {
    }
    for (const QByteArray &line_end : { QByteArray("\n"), QByteArray("\r\n") })
        fuzz_require(_same_file(IniFile::parse(file.to_canonical_text(line_end)), file),
            "the canonical form reads back the same");
    _check_values(file);
    _check_data_path(file, path);
    return 0;
}
