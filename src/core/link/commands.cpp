/*
 * Builds the command table and the spoken-keyword table once, on first use, and answers lookups
 * against them. command_info indexes the command table by the enum's integer value, so the table
 * must list commands in enum order. direction_command and direction_letter map the eight moves to
 * and from the letters A to H by their offset from Command::forward. Names are marked with
 * QT_TRANSLATE_NOOP so the table keeps the source text, and shown_command_name translates it only
 * when it is shown.
 */
#include "core/link/commands.h"

#include "core/link/protocol.h"

#include <QCoreApplication>
#include <QVector>

namespace {

CommandInfo _brace(Command command, const QByteArray &bytes, const QString &name, const QString &info)
{
    return { command, bytes, name, info, QStringLiteral("[指令] ") + name };
}

// The letter gives both the bytes and the name, so the name, INFO line and data-log text of a move
// always agree.
CommandInfo _direction(Command command, char letter)
{
    const QString code(QLatin1Char { letter });
    const QString name = ProtocolParser::direction_name(code);
    return { command, ProtocolParser::create_direction_command(code), name,
        QStringLiteral("发送方向指令: ") + name, QStringLiteral("[指令] ") + name };
}

CommandInfo _altitude(Command command, bool up)
{
    const QString name
        = QString::fromUtf8(up ? QT_TRANSLATE_NOOP("Command", "上升") : QT_TRANSLATE_NOOP("Command", "下降"));
    return { command, ProtocolParser::create_altitude_command(up), name,
        QStringLiteral("发送高度指令: ") + name, QStringLiteral("[指令] ") + name };
}

} // namespace

const QVector<CommandInfo> &all_commands()
{
    // Keep the entries in the enum's order: command_info indexes this table by enum value, so an
    // entry out of place would make every later command send another's bytes.
    static const QVector<CommandInfo> table {
        _brace(Command::takeoff, ProtocolParser::create_takeoff_command(),
            QString::fromUtf8(QT_TRANSLATE_NOOP("Command", "起飞")), QStringLiteral("发送起飞指令")),
        _brace(Command::landing, ProtocolParser::create_landing_command(),
            QString::fromUtf8(QT_TRANSLATE_NOOP("Command", "降落")), QStringLiteral("发送降落指令")),
        _brace(Command::emergency_stop, ProtocolParser::create_emergency_stop_command(),
            QString::fromUtf8(QT_TRANSLATE_NOOP("Command", "紧急停止")), QStringLiteral("发送紧急停止指令")),
        _direction(Command::forward, 'A'),
        _direction(Command::front_right, 'B'),
        _direction(Command::right, 'C'),
        _direction(Command::back_right, 'D'),
        _direction(Command::back, 'E'),
        _direction(Command::back_left, 'F'),
        _direction(Command::left, 'G'),
        _direction(Command::front_left, 'H'),
        _altitude(Command::climb, true),
        _altitude(Command::descend, false),
    };
    return table;
}

const CommandInfo &command_info(Command command)
{
    // There is no bounds check; every enumerator has an entry only while the table follows the
    // enum.
    return all_commands()[static_cast<int>(command)];
}

QString shown_command_name(Command command)
{
    const QByteArray name = command_info(command).name.toUtf8();
    // The untranslated name is the lookup key in context "Command"; Qt returns it unchanged when
    // no translation is loaded.
    return QCoreApplication::translate("Command", name.constData());
}

std::optional<Command> direction_command(const QString &letter)
{
    // Only a single letter from A to H is a move, so "a", "AB" and "" give nothing.
    if (letter.size() != 1 || letter[0] < QLatin1Char('A') || letter[0] > QLatin1Char('H'))
        return std::nullopt;
    // "C" gives forward plus 2, which is right.
    return static_cast<Command>(static_cast<int>(Command::forward) + (letter[0].unicode() - 'A'));
}

QString direction_letter(Command command)
{
    const int offset = static_cast<int>(command) - static_cast<int>(Command::forward);
    // Commands before forward give a negative offset and those after front_left lie past H; right
    // gives offset 2 and so "C".
    if (offset < 0 || command > Command::front_left)
        return QString();
    return QString(QLatin1Char(static_cast<char>('A' + offset)));
}

const QVector<VoiceKeyword> &voice_keywords()
{
    static const QVector<VoiceKeyword> keywords {
        { QStringLiteral("飞行"), QString::fromUtf8(QT_TRANSLATE_NOOP("VoiceKeyword", "，发送起飞指令")),
            Command::takeoff },
        { QStringLiteral("降落"), QString::fromUtf8(QT_TRANSLATE_NOOP("VoiceKeyword", "，发送降落指令")),
            Command::landing },
        { QStringLiteral("前进"), QString::fromUtf8(QT_TRANSLATE_NOOP("VoiceKeyword", "，发送前进指令")),
            Command::forward },
        { QStringLiteral("后退"), QString::fromUtf8(QT_TRANSLATE_NOOP("VoiceKeyword", "，发送后退指令")),
            Command::back },
        { QStringLiteral("左转"), QString::fromUtf8(QT_TRANSLATE_NOOP("VoiceKeyword", "，发送左行指令")),
            Command::left },
        { QStringLiteral("右转"), QString::fromUtf8(QT_TRANSLATE_NOOP("VoiceKeyword", "，发送右行指令")),
            Command::right },
        { QStringLiteral("上升"), QString::fromUtf8(QT_TRANSLATE_NOOP("VoiceKeyword", "，发送上升指令")),
            Command::climb },
        { QStringLiteral("下降"), QString::fromUtf8(QT_TRANSLATE_NOOP("VoiceKeyword", "，发送下降指令")),
            Command::descend },
    };
    return keywords;
}

std::optional<VoiceKeyword> match_voice_keyword(const QString &text)
{
    // The first keyword in table order that appears anywhere in the text wins, so a text holding
    // both 前进 and 上升 sends forward.
    for (const VoiceKeyword &keyword : voice_keywords()) {
        if (text.contains(keyword.word))
            return keyword;
    }
    return std::nullopt;
}
