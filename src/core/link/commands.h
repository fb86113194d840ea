// The one table of flight commands: every command the station can send, with its bytes, its display
// name and its log texts. Discs, buttons, spoken keywords, keys and gamepads all send through it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

enum class Command
{
    takeoff,
    landing,
    emergency_stop,
    forward, // A
    front_right, // B
    right, // C
    back_right, // D
    back, // E
    back_left, // F
    left, // G
    front_left, // H
    climb,
    descend,
};

struct CommandInfo
{
    Command command;
    QByteArray bytes;
    QString name; // "起飞", "向前", "上升"
    QString info_line; // the application log's INFO line
    QString data_log_text;
};

const CommandInfo &command_info(Command command);
// The command's name in the interface language ("Take off" for "起飞"), for what the operator reads; the
// logs and the data log keep `name`.
QString shown_command_name(Command command);

// Every command, in the order of the enum.
const QVector<CommandInfo> &all_commands();

// The move for a direction letter "A" to "H" (clockwise from forward); nothing for anything else.
std::optional<Command> direction_command(const QString &letter);
// The letter of a move (forward "A" ... front-left "H"); empty for any other command.
QString direction_letter(Command command);

// A spoken keyword: the word heard, the echo shown after it (translated where it is shown, context
// "VoiceKeyword"), and the command it sends. The words are Mandarin in every language.
struct VoiceKeyword
{
    QString word;
    QString echo;
    Command command;
};

// The keywords in priority order: the first one contained in a recognised text wins.
const QVector<VoiceKeyword> &voice_keywords();
std::optional<VoiceKeyword> match_voice_keyword(const QString &text);
