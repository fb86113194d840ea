// The application log (daily file + standard error) and the settings store (config.json over defaults).
// Files that need only a text or worker helper include core/shared/text_helpers.h or core/shared/workers.h
// instead.
#pragma once

#include <QFile>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/shared/text_helpers.h"
#include "core/shared/workers.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

// Writes each message as one line "YYYY-mm-dd HH:MM:SS - LEVEL - message" to the daily file and to stderr.
// Construction throws std::runtime_error when the directory or the file cannot be created.
class Logger
{
public:
    explicit Logger(const QString &log_dir = QStringLiteral("logs"));

    void debug(const QString &message) { _write("DEBUG", message); }
    void info(const QString &message) { _write("INFO", message); }
    void warning(const QString &message) { _write("WARNING", message); }
    void error(const QString &message) { _write("ERROR", message); }
    void critical(const QString &message) { _write("CRITICAL", message); }

    // Absolute path of the file this log appends to; fixed at construction.
    QString file_path() const { return _file.fileName(); }

    const QString log_dir;

private:
    void _write(const char *level, const QString &message);

    QFile _file;
    QMutex _mutex;
};

// Settings tree: built-in defaults with config.json merged over them, keys kept in order.
// A file that cannot be used is reported on standard output and, given a logger, in the log as a WARNING.
class ConfigManager
{
public:
    explicit ConfigManager(
        const QString &config_file = QStringLiteral("config.json"), Logger *logger = nullptr);

    // key_path is "section.key" or a list of keys; returns default_value when the path does not lead
    // anywhere.
    json get(const QString &key_path, const json &default_value = nullptr) const;
    json get(const QStringList &key_path, const json &default_value = nullptr) const;
    // The setting when it is of the expected kind, else the fallback (a number where text is expected,
    // a real number or text where a whole number is, anything but true or false where a flag is). A setting
    // that is present but of the wrong kind is logged once per key as a WARNING. GUI thread only.
    QString get_text(const QString &key_path, const QString &fallback) const;
    qint64 get_integer(const QString &key_path, qint64 fallback) const;
    bool get_flag(const QString &key_path, bool fallback) const;

    // Stores value (creating missing records on the way) and saves the whole tree. A settings file that
    // could not be used at start is never overwritten: the value is kept for this run only.
    void set(const QString &key_path, const json &value);
    void set(const QStringList &key_path, const json &value);

    void save_config() const;

    static json default_config();

    const QString config_file;
    json config;

private:
    json _load_config();
    void _warn_wrong_type(const QString &key_path, const json &value, const json &fallback) const;

    Logger *const _logger;
    mutable QSet<QString> _warned;
    // The file exists but could not be used: the tree holds the defaults, not what the operator wrote.
    bool _file_refused = false;
};
