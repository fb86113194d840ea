// What a Logger has written so far, one entry per line, without the time stamps: "LEVEL - message".
#pragma once

#include "core/shared/utils.h"

#include <QFile>
#include <QStringList>

inline QStringList log_lines(const Logger &logger)
{
    QFile f(logger.file_path());
    f.open(QIODevice::ReadOnly);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
        lines << line.section(QStringLiteral(" - "), 1);
    return lines;
}
