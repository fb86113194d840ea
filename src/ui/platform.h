// The one place that decides whether the Windows-only looks apply; tests override it to exercise them here.
#pragma once

#include <QString>

#include <optional>

namespace platform {

bool is_windows();
// Tests only: act as Windows (true), as another system (false), or as the real one (nullopt).
void override_is_windows(std::optional<bool> value);

// Shows the file selected in the system's file manager: the desktop's FileManager1 service on Linux (its
// folder opened when no file manager answers), Finder on macOS, Explorer on Windows. Returns at once.
void reveal_in_file_manager(const QString &path);

} // namespace platform
