/*
 * Splits a flight record's bytes into CSV rows and judges them. RowSplitter is a byte-by-byte
 * state machine whose open field, quote and row length carry over from one fed chunk to the next.
 * read_rows feeds it 64 KiB reads and hands each finished row to a callback. The other functions
 * check a row's shape or map sent bytes back to a command.
 */
#include "core/record/record_rows.h"

#include "core/record/recorder.h"

#include <QHash>
#include <QIODevice>
#include <QList>

#include <algorithm>
#include <cmath>
#include <utility>

namespace record_rows {

namespace {

constexpr qint64 chunk_bytes = 64 * 1024;

// Splits a stream of CSV bytes into rows as RFC 4180 has them (quoted fields may hold separators,
// doubled quotes and line ends), a chunk at a time.
class RowSplitter
{
public:
    enum class Step
    {
        row,
        more,
        overlong
    };

    // Only the read position resets; a field, quote or row left open at the end of the last chunk
    // goes on in this one.
    void feed(const QByteArray &chunk)
    {
        _chunk = chunk;
        _at = 0;
    }

    // A complete row in fields(), the chunk used up, or a row too long to be one.
    Step next()
    {
        while (_at < _chunk.size()) {
            const char c = _chunk[_at++];
            // Line-end bytes count too, and the count resets only when a row ends, so 64 KiB
            // without a line end (such as a zero-filled tail) stops the reading, even inside a
            // quoted field.
            if (++_row_bytes > max_row_bytes)
                return Step::overlong;
            if (_take(c))
                return Step::row;
        }
        return Step::more;
    }

    // What was read of a row that no line end closed.
    bool has_partial_row() const { return _row_bytes > 0 && _has_content; }
    const std::vector<QByteArray> &fields() const { return _fields; }

private:
    // True when `c` ended a row with content.
    bool _take(char c)
    {
        // Fields are cleared on the byte after a row, not in _end_row, so the row just returned
        // stays readable in fields() until next() is called again.
        if (_ended_row) {
            _fields.clear();
            _ended_row = false;
        }
        if (_quoted)
            return _take_quoted(c);
        // A line end with no content before it, such as the \n of \r\n or a blank line, gives no
        // row.
        if (c == '\r' || c == '\n')
            return _end_row();
        _has_content = true;
        if (c == '"' && _field.isEmpty())
            _quoted = true;
        else if (c == ',')
            _fields.push_back(std::exchange(_field, QByteArray()));
        else
            _field += c;
        return false;
    }

    // True when `c`, the first one after a closing quote, ended the row.
    bool _take_quoted(char c)
    {
        // After a quote, a second quote is kept as a literal one; any other byte closes the field
        // and is taken again as unquoted, so a quote followed by \r ends the row.
        if (_quote_pending) {
            _quote_pending = false;
            if (c != '"') {
                _quoted = false;
                return _take(c);
            }
            _field += c;
            return false;
        }
        if (c == '"')
            _quote_pending = true;
        else
            _field += c;
        return false;
    }

    bool _end_row()
    {
        const bool had = _has_content;
        if (had)
            _fields.push_back(std::exchange(_field, QByteArray()));
        _field.clear();
        _row_bytes = 0;
        _has_content = false;
        _ended_row = had;
        return had;
    }

    QByteArray _chunk;
    int _at = 0;
    QByteArray _field;
    std::vector<QByteArray> _fields;
    int _row_bytes = 0;
    bool _has_content = false;
    bool _quoted = false;
    bool _quote_pending = false;
    bool _ended_row = false;
};

} // namespace

bool looks_like_time(const QByteArray &text)
{
    return text.size() >= 24 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':'
        && text[19] == '.';
}

bool is_header(std::vector<QByteArray> fields)
{
    if (!fields.empty() && fields[0].startsWith("\xEF\xBB\xBF"))
        fields[0].remove(0, 3);
    const QList<QByteArray> expected = record_header().toUtf8().split(',');
    return std::equal(fields.begin(), fields.end(), expected.begin(), expected.end());
}

std::optional<double> row_seconds(const std::vector<QByteArray> &fields)
{
    if (fields.size() != std::size_t(column_count) || !looks_like_time(fields[time_column]))
        return std::nullopt;
    bool ok = false;
    const double seconds = fields[seconds_column].toDouble(&ok);
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;
    const QByteArray &direction = fields[direction_column];
    if (direction != "rx" && direction != "tx" && direction != "link")
        return std::nullopt;
    return seconds;
}

std::optional<Command> command_of(const QByteArray &bytes)
{
    // Built once on first use; when two commands share bytes, the later one in all_commands()
    // wins, as QHash::insert replaces.
    static const QHash<QByteArray, Command> table = [] {
        QHash<QByteArray, Command> by_bytes;
        for (const CommandInfo &info : all_commands())
            by_bytes.insert(info.bytes, info.command);
        return by_bytes;
    }();
    const auto found = table.constFind(bytes);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace record_rows

namespace record_rows {

Ending read_rows(QIODevice &file, const std::function<bool(const std::vector<QByteArray> &fields)> &row)
{
    RowSplitter splitter;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(chunk_bytes);
        if (chunk.isEmpty())
            break;
        splitter.feed(chunk);
        for (;;) {
            const RowSplitter::Step step = splitter.next();
            if (step == RowSplitter::Step::more)
                break;
            if (step == RowSplitter::Step::overlong || !row(splitter.fields()))
                return Ending::damaged;
        }
    }
    // A last row with content but no line end, or a quoted field never closed, ends as cut;
    // trailing blank lines do not.
    return splitter.has_partial_row() ? Ending::cut : Ending::whole;
}

} // namespace record_rows
