// What the broker publisher and the observer seat share about an MQTT connection: the client library's
// one-time set-up and the password file, which must be readable by its owner only (the password is never
// logged, written to config.json or put on a command line).
#pragma once

#include <QString>

#include <optional>

// Initialises libmosquitto once per process; safe from any thread.
void init_mqtt_library();

// The first line of the password file, or nothing with the reason in error: a file that others may read or
// write, or one that cannot be read.
std::optional<QString> read_mqtt_password(const QString &path, QString &error);
