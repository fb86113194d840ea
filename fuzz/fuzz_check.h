// What the fuzz targets share: a failed check aborts with its reason, so that libFuzzer keeps the input.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property the code promises did not hold.
inline void fuzz_require(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline QByteArray fuzz_bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

// Text as a tool or a file would hand it over: UTF-8, every byte counted (NUL included), ill-formed bytes
// replaced.
inline QString fuzz_text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes.constData(), bytes.size());
}
