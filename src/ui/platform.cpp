#include "ui/platform.h"
#include <QtGlobal>

namespace platform {
namespace {

std::optional<bool> &_override()
{
    static std::optional<bool> value;
    return value;
}

} // namespace

bool is_windows()
{
    if (_override())
        return *_override();
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

void override_is_windows(std::optional<bool> value)
{
    _override() = value;
}

} // namespace platform
