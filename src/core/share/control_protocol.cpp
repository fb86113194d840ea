/*
 * Signs, encodes and checks remote control messages. A message's fields, together with the station
 * name, are joined by line ends and signed with HMAC-SHA256 under the seat's key; to_json and
 * parse_control_message carry the message as compact JSON, in which the station is not sent.
 * ControlVerifier looks up the seat's key and compares the signature, then checks the session, the
 * per-seat counter, the time and the command, and remembers a counter only for an accepted
 * message. Seat keys come from .key files in a folder that, on Unix, neither group nor others may
 * read or write, and SeatCounter keeps a seat's last counter in a file.
 */
#include "core/share/control_protocol.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>

namespace {

// Pairs each Command with its name on the wire; remote_names is searched in both directions.
struct RemoteName
{
    Command command;
    const char *name;
};

// In the order of the command table.
constexpr RemoteName remote_names[] = {
    { Command::takeoff, "takeoff" },
    { Command::landing, "landing" },
    { Command::emergency_stop, "emergency_stop" },
    { Command::forward, "forward" },
    { Command::front_right, "front_right" },
    { Command::right, "right" },
    { Command::back_right, "back_right" },
    { Command::back, "back" },
    { Command::back_left, "back_left" },
    { Command::left, "left" },
    { Command::front_left, "front_left" },
    { Command::climb, "climb" },
    { Command::descend, "descend" },
};

// The two command names that ask for or give up control instead of naming a Command; verify checks
// them before the movement names.
const QString request_name = QStringLiteral("request_control");
const QString release_name = QStringLiteral("release_control");

// The largest counter a JSON number carries exactly.
constexpr double max_counter = 9007199254740992.0; // 2^53

// A folder or file that only its owner may read or write (on systems with POSIX permissions; elsewhere
// the system's own access control is trusted).
bool owner_only(const QFileInfo &info)
{
#ifdef Q_OS_UNIX
    // Execute bits are not checked: 0711 passes, while 0750 fails because the group may read.
    const auto others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    return !(info.permissions() & others);
#else
    Q_UNUSED(info)
    return true;
#endif
}

// The loop visits every byte whatever the first difference, so the time taken depends only on the
// length; only differing lengths return early.
bool equal_in_constant_time(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool check_folder(const QString &dir, QString &error)
{
    const QFileInfo info(dir);
    // An empty path, a missing folder and an unreadable one all give the same error.
    if (dir.isEmpty() || !info.isDir() || !info.isReadable()) {
        error = QStringLiteral("无法读取席位密钥文件夹: ") + dir;
        return false;
    }
    if (!owner_only(info)) {
        error = QStringLiteral("席位密钥文件夹可被他人读写，远程控制已关闭: ") + dir;
        return false;
    }
    return true;
}

// The key of one file, or nothing with the reason; `open` is set when the file itself is too open.
std::optional<QByteArray> read_key_file(const QFileInfo &info, QString &error, bool &open)
{
    // open is cleared first, so a caller sees true only for a file that group or others may read
    // or write, never for one that is merely unreadable or too short.
    open = false;
    if (!owner_only(info)) {
        open = true;
        error = QStringLiteral("席位密钥文件可被他人读写，远程控制已关闭: ") + info.filePath();
        return std::nullopt;
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法读取席位密钥文件: ") + info.filePath();
        return std::nullopt;
    }
    // Only the first line is the key. CR and LF endings are stripped, so files saved with either
    // line end give the same key, while spaces stay part of it.
    QByteArray key = file.readLine(4096);
    while (key.endsWith('\n') || key.endsWith('\r'))
        key.chop(1);
    // The minimum counts decoded characters, not bytes.
    if (QString::fromUtf8(key).size() < min_control_key_chars) {
        error = QStringLiteral("席位密钥太短(至少 %1 个字符): ").arg(min_control_key_chars) + info.filePath();
        return std::nullopt;
    }
    return key;
}

} // namespace

QString remote_command_name(Command command)
{
    for (const auto &entry : remote_names)
        if (entry.command == command)
            return QString::fromLatin1(entry.name);
    // An unlisted command gives an empty name.
    return {};
}

std::optional<Command> remote_command(const QString &name)
{
    for (const auto &entry : remote_names)
        if (name == QLatin1String(entry.name))
            return entry.command;
    return std::nullopt;
}

bool valid_seat_name(const QString &name)
{
    // One to 64 letters, digits, underscores or hyphens: with no dot or slash allowed, seat +
    // ".key" always names a file inside the folder.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(name).hasMatch();
}

QByteArray ControlMessage::signed_text(const QString &station) const
{
    // Six lines in a fixed order, with the counter in decimal. The station, which the JSON does
    // not carry, ties a signature to one station; the mac itself is not part of the text.
    return (station + '\n' + seat + '\n' + session + '\n' + QString::number(counter) + '\n' + time + '\n'
        + command)
        .toUtf8();
}

QByteArray ControlMessage::to_json() const
{
    QJsonObject object;
    object.insert(QStringLiteral("seat"), seat);
    object.insert(QStringLiteral("session"), session);
    // The counter goes as a JSON number, exact only up to 2^53, which is the bound
    // parse_control_message enforces.
    object.insert(QStringLiteral("counter"), static_cast<double>(counter));
    object.insert(QStringLiteral("time"), time);
    object.insert(QStringLiteral("command"), command);
    object.insert(QStringLiteral("mac"), mac);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString control_mac(const QByteArray &key, const QByteArray &text)
{
    // Lowercase hex of the 32-byte digest, 64 characters.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(text, key, QCryptographicHash::Sha256).toHex());
}

ControlMessage signed_control_message(const QString &station, const QString &seat, const QByteArray &key,
    const QString &session, qint64 counter, const QString &time, const QString &command)
{
    // The mac starts empty and is filled from the signed text of the other fields.
    ControlMessage message { seat, session, counter, time, command, {} };
    message.mac = control_mac(key, message.signed_text(station));
    return message;
}

std::optional<ControlMessage> parse_control_message(const QByteArray &payload)
{
    // An oversized payload is refused before any JSON parsing.
    if (payload.size() > max_control_message_bytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto text = [&object](const char *key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    };
    const QJsonValue counter = object.value(QLatin1String("counter"));
    if (!counter.isDouble())
        return std::nullopt;
    const double n = counter.toDouble();
    // The counter must be a whole number from 0 to 2^53: -1 and 1.5 both fail, as does anything
    // above the bound.
    if (!(n >= 0 && n <= max_counter) || std::floor(n) != n)
        return std::nullopt;
    const auto seat = text("seat");
    const auto session = text("session");
    const auto time = text("time");
    const auto command = text("command");
    const auto mac = text("mac");
    // Every text field must be a JSON string, so a missing key or a number fails it; extra keys
    // are ignored.
    if (!seat || !session || !time || !command || !mac)
        return std::nullopt;
    return ControlMessage { *seat, *session, static_cast<qint64>(n), *time, *command, *mac };
}

QString control_time_text(qint64 wall_ms, int utc_offset_seconds)
{
    // The same ISO form, with milliseconds and an offset, that verify's pattern asks for.
    return QDateTime::fromMSecsSinceEpoch(wall_ms, Qt::OffsetFromUTC, utc_offset_seconds)
        .toString(Qt::ISODateWithMs);
}

QString new_control_session()
{
    quint32 words[4];
    // Four words from the system generator make 16 bytes, which give a 32-character hex session.
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

std::optional<QHash<QString, QByteArray>> read_seat_keys(
    const QString &dir, QString &error, QStringList *skipped)
{
    if (!check_folder(dir, error))
        return std::nullopt;
    QHash<QString, QByteArray> keys;
    // Hidden files count too. The name up to the last dot is the seat, so a.b.key gives a.b, which
    // fails the name check and is skipped.
    const auto files = QDir(dir).entryInfoList({ QStringLiteral("*.key") }, QDir::Files | QDir::Hidden);
    for (const QFileInfo &info : files) {
        const QString seat = info.completeBaseName();
        if (!valid_seat_name(seat)) {
            if (skipped)
                skipped->append(info.fileName());
            continue;
        }
        QString reason;
        bool open = false;
        const auto key = read_key_file(info, reason, open);
        // A key file that others may read or write ends the whole read, not just that file, while
        // an unreadable or short key is only skipped.
        if (open) {
            error = reason;
            return std::nullopt;
        }
        if (!key) {
            if (skipped)
                skipped->append(info.fileName());
            continue;
        }
        keys.insert(seat, *key);
    }
    return keys;
}

std::optional<QByteArray> read_seat_key(const QString &dir, const QString &seat, QString &error)
{
    // The name is checked before it becomes part of a path.
    if (!valid_seat_name(seat)) {
        error = QStringLiteral("席位名称无效: ") + seat;
        return std::nullopt;
    }
    if (!check_folder(dir, error))
        return std::nullopt;
    const QFileInfo info(QDir(dir).filePath(seat + QStringLiteral(".key")));
    if (!info.isFile()) {
        error = QStringLiteral("没有席位密钥文件: ") + info.filePath();
        return std::nullopt;
    }
    bool open = false;
    return read_key_file(info, error, open);
}

ControlVerifier::ControlVerifier(const QString &station, const QString &session,
    QHash<QString, QByteArray> keys, std::function<qint64()> now_ms)
    : _station(station)
    , _session(session)
    , _keys(std::move(keys))
    , _now_ms(std::move(now_ms))
{
}

// Checks run in a fixed order and stop at the first failure, each setting its own rejection.
// verdict.message is filled as soon as the payload parses, so later rejections still carry what
// the message claimed.
ControlVerifier::Verdict ControlVerifier::verify(const QByteArray &payload)
{
    Verdict verdict;
    const auto message = parse_control_message(payload);
    if (!message)
        return verdict; // malformed
    verdict.message = *message;
    // The seat comes first because its key is needed to check the mac.
    const auto key = _keys.constFind(message->seat);
    if (key == _keys.constEnd()) {
        verdict.rejection = Rejection::unknown_seat;
        return verdict;
    }
    // The mac first: nothing of an unsigned message (its command, session or counter) says anything.
    const QByteArray expected = control_mac(*key, message->signed_text(_station)).toLatin1();
    if (!equal_in_constant_time(expected, message->mac.toLatin1())) {
        verdict.rejection = Rejection::bad_mac;
        return verdict;
    }
    if (message->session != _session) {
        verdict.rejection = Rejection::other_session;
        return verdict;
    }
    const auto last = _last_counter.constFind(message->seat);
    // Counters must rise per seat: after 7, another 7 or a 5 is rejected and a 9 is taken. A seat
    // with no accepted message yet takes any counter.
    if (last != _last_counter.constEnd() && message->counter <= *last) {
        verdict.rejection = Rejection::old_counter;
        return verdict;
    }
    // With its offset: a time without one would be read in whatever zone the station is in.
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));
    // Only the exact form, with three fraction digits and Z or an offset, is parsed; anything else
    // becomes an invalid time and is rejected.
    const QDateTime time = form.match(message->time).hasMatch()
        ? QDateTime::fromString(message->time, Qt::ISODateWithMs)
        : QDateTime();
    // A time too far from now in either direction is rejected.
    if (!time.isValid() || qAbs(time.toMSecsSinceEpoch() - _now_ms()) > control_time_window_ms) {
        verdict.rejection = Rejection::time_off;
        return verdict;
    }
    if (message->command == request_name) {
        verdict.request = ControlRequest::request_control;
    } else if (message->command == release_name) {
        verdict.request = ControlRequest::release_control;
    } else {
        verdict.command = remote_command(message->command);
        if (!verdict.command) {
            verdict.rejection = Rejection::unknown_command;
            return verdict;
        }
    }
    // The counter is stored only here, after every check has passed, so a message rejected for its
    // time or command does not use up its counter.
    _last_counter.insert(message->seat, message->counter);
    verdict.rejection = Rejection::none;
    return verdict;
}

QString rejection_text(ControlVerifier::Rejection rejection)
{
    switch (rejection) {
    case ControlVerifier::Rejection::none:
        return QStringLiteral("已接受");
    case ControlVerifier::Rejection::malformed:
        return QStringLiteral("格式错误");
    case ControlVerifier::Rejection::unknown_seat:
        return QStringLiteral("未知席位");
    case ControlVerifier::Rejection::unknown_command:
        return QStringLiteral("未知命令");
    case ControlVerifier::Rejection::other_session:
        return QStringLiteral("会话不符");
    case ControlVerifier::Rejection::old_counter:
        return QStringLiteral("计数器重复或过旧");
    case ControlVerifier::Rejection::time_off:
        return QStringLiteral("时间相差过大");
    case ControlVerifier::Rejection::bad_mac:
        return QStringLiteral("签名不符");
    }
    // Any value outside the enum gives empty text.
    return {};
}

SeatCounter::SeatCounter(QString path)
    : _path(std::move(path))
{
    QFile file(_path);
    if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 stored = file.readLine(64).trimmed().toLongLong(&ok);
        // A missing, unreadable, non-numeric or negative stored value leaves _last at its default.
        if (ok && stored >= 0)
            _last = stored;
    }
}

std::optional<qint64> SeatCounter::next()
{
    // Always writes _last + 1, and _last rises only after the file is committed. If the save
    // fails, nothing is returned and the same number is tried next time. A file holding 41 yields
    // 42.
    const qint64 next = _last + 1;
    // QSaveFile writes a temporary file and replaces the old one on commit, so an interrupted save
    // leaves either the old counter or the new one.
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    file.write(QByteArray::number(next) + '\n');
    if (!file.commit())
        return std::nullopt;
    _last = next;
    return next;
}
