#include "core/shared/utils.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <stdexcept>

namespace {

void _merge(json &target, const json &source)
{
    for (auto it = source.begin(); it != source.end(); ++it) {
        auto found = target.find(it.key());
        if (found != target.end() && found->is_object() && it->is_object())
            _merge(*found, *it);
        else
            target[it.key()] = *it;
    }
}

// No real settings file comes near these; they keep a hostile one from exhausting the stack, the memory
// or the time of start-up (an ordered record looks its keys up one by one).
constexpr qint64 _max_settings_bytes = 1024 * 1024;
constexpr int _max_settings_depth = 64;
constexpr int _max_settings_keys = 10000;

// Throws, at the first thing past the depth or the key limit, or at a syntax error as the parser does. A pass
// of its own before the parse: the parser's callback form looks through the whole array around each record it
// closes, and a file of a few hundred thousand empty records took minutes.
class SettingsLimits : public json::json_sax_t
{
public:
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

    bool key(json::string_t &) override
    {
        if (++_keys > _max_settings_keys)
            throw std::runtime_error("配置文件的键超过 10000 个");
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override
    {
        throw std::runtime_error(error.what());
    }

private:
    bool _open()
    {
        if (_depth >= _max_settings_depth)
            throw std::runtime_error("配置文件嵌套超过 64 层");
        ++_depth;
        return true;
    }

    bool _close()
    {
        --_depth;
        return true;
    }

    int _depth = 0;
    int _keys = 0;
};

// Reads a settings file that is a plain file of sane size, shape and encoding; throws with the reason.
json _parse_settings(const QFileInfo &info)
{
    // A named pipe or a device would block the open or the read for good.
    if (!info.isFile())
        throw std::runtime_error("配置文件不是普通文件");
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray text = file.read(_max_settings_bytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(file.errorString().toStdString());
    if (text.size() > _max_settings_bytes)
        throw std::runtime_error("配置文件大于 1 MB");
    // A leading byte-order mark is not JSON; the parser would skip it silently.
    if (text.startsWith("\xEF\xBB\xBF"))
        throw std::runtime_error("Unexpected UTF-8 BOM (decode using utf-8-sig)");
    SettingsLimits limits;
    json::sax_parse(text.constData(), text.constData() + text.size(), &limits);
    json parsed = json::parse(text.constData(), text.constData() + text.size());
    if (!parsed.is_object())
        throw std::runtime_error("配置文件的顶层不是 JSON 对象");
    return parsed;
}

QStringList _split_path(const QString &key_path)
{
    return key_path.split(QLatin1Char('.'));
}

} // namespace

Logger::Logger(const QString &log_dir_)
    : log_dir(log_dir_)
{
    QDir dir(log_dir);
    if (!dir.exists() && !QDir().mkdir(log_dir)) {
        const QString reason
            = QFileInfo::exists(log_dir) ? QStringLiteral("不是目录") : QStringLiteral("无法创建");
        throw std::runtime_error(
            QStringLiteral("无法创建日志目录 %1: %2").arg(log_dir, reason).toStdString());
    }
    const QString name
        = QStringLiteral("app_%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    _file.setFileName(QFileInfo(dir.filePath(name)).absoluteFilePath());
    if (!_file.open(QIODevice::Append | QIODevice::Text)) {
        throw std::runtime_error(QStringLiteral("无法打开日志文件 %1: %2")
                                     .arg(_file.fileName(), _file.errorString())
                                     .toStdString());
    }
}

void Logger::_write(const char *level, const QString &message)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QByteArray line
        = QStringLiteral("%1 - %2 - %3\n").arg(stamp, QLatin1String(level), message).toUtf8();

    QMutexLocker lock(&_mutex);
    _file.write(line);
    _file.flush();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

ConfigManager::ConfigManager(const QString &config_file_, Logger *logger)
    : config_file(config_file_)
    , _logger(logger)
{
    config = _load_config();
}

json ConfigManager::default_config()
{
    // Order matters: it is the order of the saved file.
    return json {
        { "serial", { { "port", "COM3" }, { "baudrate", 230400 }, { "timeout", 1.0 } } },
        { "video",
            { { "connection_type", "http" }, { "ip", "192.168.4.1" }, { "port", 81 }, { "username", "" },
                { "password", "" }, { "url_path", "/stream" } } },
        { "external_tool",
            { { "path", "C:\\Program Files\\蓝牙透传工具\\bluetooth_tool.exe" },
                { "window_title", "蓝牙透传工具" } } },
        { "ui", { { "window_width", 1400 }, { "window_height", 900 }, { "theme", "default" } } },
        { "data", { { "save_path", "data" } } },
        { "first_run", { { "completed", false } } },
    };
}

json ConfigManager::_load_config()
{
    json tree = default_config();
    const QFileInfo info(config_file);
    if (!info.exists())
        return tree;
    try {
        json merged = tree;
        _merge(merged, _parse_settings(info));
        return merged;
    } catch (const std::exception &e) {
        const QString line
            = QStringLiteral("加载配置文件失败: %1，使用默认配置").arg(QString::fromUtf8(e.what()));
        print_line(line);
        if (_logger)
            _logger->warning(line);
        _file_refused = true;
        return tree;
    }
}

json ConfigManager::get(const QString &key_path, const json &default_value) const
{
    return get(_split_path(key_path), default_value);
}

json ConfigManager::get(const QStringList &key_path, const json &default_value) const
{
    const json *value = &config;
    for (const QString &key : key_path) {
        if (!value->is_object())
            return default_value;
        auto found = value->find(key.toStdString());
        if (found == value->end())
            return default_value;
        value = &*found;
    }
    return *value;
}

QString ConfigManager::get_text(const QString &key_path, const QString &fallback) const
{
    const json value = get(key_path);
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    _warn_wrong_type(key_path, value, fallback.toStdString());
    return fallback;
}

qint64 ConfigManager::get_integer(const QString &key_path, qint64 fallback) const
{
    const json value = get(key_path);
    if (value.is_number_integer())
        return value.get<qint64>();
    _warn_wrong_type(key_path, value, fallback);
    return fallback;
}

bool ConfigManager::get_flag(const QString &key_path, bool fallback) const
{
    const json value = get(key_path);
    if (value.is_boolean())
        return value.get<bool>();
    _warn_wrong_type(key_path, value, fallback);
    return fallback;
}

void ConfigManager::_warn_wrong_type(const QString &key_path, const json &value, const json &fallback) const
{
    // A missing setting is not a mistake; one of the wrong kind is, and it is reported once per key.
    if (value.is_null() || !_logger || _warned.contains(key_path))
        return;
    _warned.insert(key_path);
    _logger->warning(
        QStringLiteral("配置项 %1 的值 %2 类型不对，使用默认值 %3")
            .arg(key_path, QString::fromStdString(value.dump()), QString::fromStdString(fallback.dump())));
}

void ConfigManager::set(const QString &key_path, const json &value)
{
    set(_split_path(key_path), value);
}

void ConfigManager::set(const QStringList &key_path, const json &value)
{
    if (key_path.isEmpty())
        return;
    json *record = &config;
    for (int i = 0; i + 1 < key_path.size(); ++i) {
        json &next = (*record)[key_path[i].toStdString()];
        if (next.is_null())
            next = json::object();
        if (!next.is_object()) {
            // Replacing a value with a record would silently lose it; keep the tree as it is.
            print_line(QStringLiteral("设置配置项失败: %1 不是对象")
                           .arg(key_path.mid(0, i + 1).join(QLatin1Char('.'))));
            return;
        }
        record = &next;
    }
    (*record)[key_path.last().toStdString()] = value;
    save_config();
}

void ConfigManager::save_config() const
{
    if (_file_refused) {
        print_line(QStringLiteral("保存配置文件失败: 启动时无法读取 %1，不覆盖它").arg(config_file));
        return;
    }
    try {
        const std::string text = config.dump(4, ' ', false);
        // Written to a temporary file and renamed, so a failed save leaves the previous file whole.
        QSaveFile file(config_file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            throw std::runtime_error(file.errorString().toStdString());
        file.write(text.data(), static_cast<qint64>(text.size()));
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception &e) {
        print_line(QStringLiteral("保存配置文件失败: %1").arg(QString::fromUtf8(e.what())));
    }
}
