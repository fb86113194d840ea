// Plain text helpers shared by the core and the pages: strict UTF-8 and one-line console output.
#pragma once

#include <QByteArray>
#include <QString>

// One step of strict UTF-8 as Python decodes it (no overlong forms, no surrogates, nothing above
// U+10FFFF): a well-formed sequence, or the bytes up to the one that breaks it (at least one).
struct Utf8Step
{
    int length = 1;
    bool valid = false;
};

// The step that starts at bytes[at]; at must be below size.
Utf8Step utf8_step(const unsigned char *bytes, int size, int at);

// Offset of the first byte that is not part of well-formed UTF-8, or -1.
int invalid_utf8_offset(const QByteArray &bytes);

// The well-formed sequences of bytes; every ill-formed one is dropped.
QString decode_utf8_dropping_invalid(const char *bytes, int size);

// Local time of day as hh:mm:ss.zzz (QDateTime's text), for clocks read many times a second: every local
// time costs the C library a look at the time zone file, so the text of the current second is kept and
// only its milliseconds change.
class LocalClockText
{
public:
    QString text(qint64 wall_ms);

private:
    qint64 _second_ms = -1;
    QString _second; // hh:mm:ss.
};

// One whole line on standard output, for failures that have no window to go to and are not logged.
void print_line(const QString &line);
