// The settings loader on any config.json: the file is merged over the defaults exactly when it is a plain
// file of at most 1 MB holding a JSON object no deeper than 64 levels with at most 10000 keys and no
// byte-order mark; anything else leaves the defaults as they are, and nothing blocks, crashes or leaks.
// The first byte chooses how the file is laid out; the rest is its text, or a part repeated in it.
#include "core/shared/utils.h"
#include "fuzz_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

constexpr int max_bytes = 1024 * 1024;
constexpr int max_depth = 64;
constexpr int max_keys = 10000;

enum class Layout
{
    plain, // the text as it is
    at_limit, // padded with spaces to exactly 1 MB
    over_limit, // padded to one byte more
    repeated, // an object whose one array holds the text 3333 times: three keys each reach the key limit
    symlink, // a link to a plain file
    fifo, // a named pipe: opening it would block
    directory,
};

Layout _layout(unsigned char choice)
{
    // A 1 MB file takes a thousand times as long as the others, so those layouts have one value each.
    if (choice == 1)
        return Layout::at_limit;
    if (choice == 2)
        return Layout::over_limit;
    if (choice == 4)
        return Layout::repeated;
    switch (choice % 8) {
    case 3:
        return Layout::symlink;
    case 5:
        return Layout::fifo;
    case 7:
        return Layout::directory;
    default:
        return Layout::plain;
    }
}

// The shape of a parse with no limits: valid JSON or not, how deep, how many keys (repeated ones counted).
struct Shape
{
    bool object = false;
    int depth = 0;
    int keys = 0;
    json value;
};

// Measures depth and keys as the parser meets them (the callback form of the parser is quadratic in the
// records of an array, too slow for the large files).
class Measure : public json::json_sax_t
{
public:
    explicit Measure(Shape &shape)
        : _shape(shape)
    {
    }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(json::number_integer_t) override { return true; }
    bool number_unsigned(json::number_unsigned_t) override { return true; }
    bool number_float(json::number_float_t, const json::string_t &) override { return true; }
    bool string(json::string_t &) override { return true; }
    bool binary(json::binary_t &) override { return true; }
    bool start_object(std::size_t) override { return _open(); }
    bool end_object() override { return _close(); }
    bool start_array(std::size_t) override { return _open(); }
    bool end_array() override { return _close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

    bool key(json::string_t &) override
    {
        ++_shape.keys;
        return true;
    }

private:
    bool _open()
    {
        _shape.depth = std::max(_shape.depth, ++_open_now);
        return true;
    }

    bool _close()
    {
        --_open_now;
        return true;
    }

    Shape &_shape;
    int _open_now = 0;
};

Shape _shape(const QByteArray &text)
{
    Shape shape;
    Measure measure(shape);
    if (!json::sax_parse(text.constData(), text.constData() + text.size(), &measure))
        return shape;
    shape.value = json::parse(text.constData(), text.constData() + text.size());
    shape.object = shape.value.is_object();
    return shape;
}

// Every value of the file is found under its path; every record of the file is a record there.
void _check_merged(const ConfigManager &settings, const json &file, QStringList &path)
{
    for (auto it = file.begin(); it != file.end(); ++it) {
        path << QString::fromStdString(it.key());
        const json found = settings.get(path, json::value_t::discarded);
        if (it->is_object()) {
            fuzz_require(found.is_object(), "a record of the file stays a record");
            _check_merged(settings, *it, path);
        } else {
            fuzz_require(found == *it, "a value of the file is the setting");
        }
        path.removeLast();
    }
}

void _check_defaults_kept(const ConfigManager &settings, const json &file)
{
    const json defaults = ConfigManager::default_config();
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (!file.contains(it.key()))
            fuzz_require(
                settings.config.at(it.key()) == *it, "a section the file leaves out keeps its defaults");
    }
}

const QTemporaryDir &_scratch()
{
    static const QTemporaryDir dir;
    return dir;
}

// The JSON text of the file: the input, or for `repeated` the object built from it.
QByteArray _document(Layout layout, const QByteArray &text)
{
    if (layout != Layout::repeated)
        return text;
    constexpr int copies = 3333;
    QByteArray document = "{\"k\": [";
    document.reserve((text.size() + 1) * copies + 10);
    for (int i = 0; i < copies; ++i)
        document += (i == 0 ? "" : ",") + text;
    return document + "]}";
}

// Lays the file out as chosen and returns its path; `size` is how many bytes a reader of it would get.
QString _lay_out(Layout layout, const QByteArray &text, int &size)
{
    const QString path = _scratch().filePath(QStringLiteral("config.json"));
    const QString target = _scratch().filePath(QStringLiteral("target.json"));
    QFile::remove(path);
    QDir(path).removeRecursively();
    // Spaces after the text change nothing in what it means as JSON.
    const QByteArray bytes = layout == Layout::at_limit || layout == Layout::over_limit
        ? text.leftJustified(max_bytes + (layout == Layout::over_limit ? 1 : 0), ' ', true)
        : text;
    size = bytes.size();
    if (layout == Layout::fifo) {
        fuzz_require(mkfifo(QFile::encodeName(path).constData(), 0600) == 0, "the pipe is made");
        return path;
    }
    if (layout == Layout::directory) {
        fuzz_require(QDir().mkdir(path), "the folder is made");
        return path;
    }
    QFile file(layout == Layout::symlink ? target : path);
    fuzz_require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
        "the file is written");
    file.close();
    if (layout == Layout::symlink)
        fuzz_require(QFile::link(target, path), "the link is made");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const Layout layout = _layout(data[0]);
    const QByteArray document = _document(layout, fuzz_bytes(data + 1, size - 1));
    int file_size = 0;
    const QString path = _lay_out(layout, document, file_size);

    const ConfigManager settings(path);
    const bool plain = layout != Layout::fifo && layout != Layout::directory;
    const Shape shape = plain && file_size <= max_bytes ? _shape(document) : Shape();
    const bool usable = shape.object && !document.startsWith("\xEF\xBB\xBF") && shape.depth <= max_depth
        && shape.keys <= max_keys;
    if (!usable) {
        fuzz_require(
            settings.config == ConfigManager::default_config(), "a file that cannot be used changes nothing");
        return 0;
    }
    QStringList key_path;
    _check_merged(settings, shape.value, key_path);
    _check_defaults_kept(settings, shape.value);
    return 0;
}
