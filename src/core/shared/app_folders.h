// Where the station keeps its model package and detection snapshots. A portable folder (an unpacked
// build, the demo, a copy on a USB stick) is used as it is; an installed copy shared by every user (marked
// by the file `installed`, or not writable) is never written to: each user gets a copy of its model
// package in their own data folder, made on first run and refreshed when the installed one is newer.
#pragma once

#include <QString>

struct AppFolders
{
    QString root; // holds model/ and data/
    QString installed_model; // the installed model folder the user's copy comes from; empty when portable
    bool copied = false; // the user's copy was made or refreshed just now
};

// The name of the file that marks a folder as an installed copy shared by every user.
QString installed_marker_name();

// Decides between `install_dir` (the executable's folder) and `user_dir` (the user's own folder), and
// makes or refreshes the user's copy of the model package when that is the one used. Files already in
// the user's copy that the installed package does not have are left alone. Throws std::runtime_error
// when the user's copy cannot be made.
AppFolders choose_app_folders(const QString &install_dir, const QString &user_dir);

// The user's own data folder for the station ("groundstation" under the system's per-user data folder).
QString user_data_dir();

// The choice for this run, made once from the executable's folder and user_data_dir().
const AppFolders &app_folders();
QString app_root();
