// The one place that decides whether the Windows-only looks apply; tests override it to exercise them here.
#pragma once

#include <optional>

namespace platform {

bool is_windows();
// Tests only: act as Windows (true), as another system (false), or as the real one (nullopt).
void override_is_windows(std::optional<bool> value);

} // namespace platform
