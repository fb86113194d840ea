/*
 * Decides once per run whether the station works from the executable's folder or from a per-user
 * data folder, and in the second case keeps a user copy of the installed model package up to date.
 * choose_app_folders tests the install folder with _is_shared. It then builds a stamp from the
 * package's cleaned path and its newest file time, and compares that with the record beside the
 * user's copy through _copy_needed. When a copy is needed, it copies every package file and writes
 * the new stamp last. Any failure throws std::runtime_error through fail_copy. app_folders caches
 * the result in a function-local static.
 */
#include "core/shared/app_folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace {

// Beside the user's copy: which installed package it came from, and that package's newest file time.
const QString stamp_name = QStringLiteral(".model-source");

[[noreturn]] void fail_copy(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Shared when the marker file is present, when the install folder is not writable, or when its
// model subfolder exists and is not writable; a writable folder with a writable or absent model
// folder counts as portable.
bool _is_shared(const QString &install_dir)
{
    if (QFileInfo::exists(QDir(install_dir).filePath(installed_marker_name())))
        return true;
    const QString model = QDir(install_dir).filePath(QStringLiteral("model"));
    return !QFileInfo(install_dir).isWritable()
        || (QFileInfo::exists(model) && !QFileInfo(model).isWritable());
}

// The package's own files: byte code that Python left there belongs to no one.
QStringList _package_files(const QString &model_dir)
{
    QStringList files;
    // Hidden is included so dot files in the package are found too; the paths are made relative so
    // they can be joined onto the user's folder.
    QDirIterator it(model_dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(model_dir).relativeFilePath(it.next());
        // Any path with __pycache__ anywhere in it, or ending in .pyc, is left out of both the
        // copy and the stamp time, so byte code that Python writes into the package never makes it
        // look newer.
        if (!relative.contains(QStringLiteral("__pycache__")) && !relative.endsWith(QStringLiteral(".pyc")))
            files << relative;
    }
    return files;
}

QByteArray _stamp_of(const QString &model_dir)
{
    qint64 newest = 0;
    for (const QString &file : _package_files(model_dir))
        newest = qMax(newest, QFileInfo(QDir(model_dir).filePath(file)).lastModified().toMSecsSinceEpoch());
    // For example "C:/gs/model\n5000\n"; a package with no files gives a time of 0. The trailing
    // newline makes split() yield at least two parts, so _copy_needed can always read at(1) of the
    // new stamp.
    return QDir::cleanPath(model_dir).toUtf8() + '\n' + QByteArray::number(newest) + '\n';
}

QByteArray _read_all(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, which _copy_needed takes as no record at all.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A copy made before, whose installed package has not changed since, is kept as it is; a model folder
// the user put there without a copy record is the user's own and never replaced.
bool _copy_needed(const QString &user_model, const QString &stamp_path, const QByteArray &stamp)
{
    if (!QFileInfo::exists(user_model))
        return true;
    const QByteArray recorded = _read_all(stamp_path);
    if (recorded.isEmpty())
        return false;
    const QList<QByteArray> old_lines = recorded.split('\n');
    const QList<QByteArray> new_lines = stamp.split('\n');
    // Copies again when the record has fewer than two lines, names another install path, or holds
    // an older time: recorded 5000 against 7000 copies, while 7000 against 7000 keeps the copy. A
    // time that does not parse reads as 0.
    return old_lines.size() < 2 || old_lines.at(0) != new_lines.at(0)
        || old_lines.at(1).toLongLong() < new_lines.at(1).toLongLong();
}

void _copy_file(const QString &from, const QString &to)
{
    if (!QDir().mkpath(QFileInfo(to).path()))
        fail_copy(QStringLiteral("无法创建目录: ") + QDir::toNativeSeparators(QFileInfo(to).path()));
    // QFile::copy does not overwrite an existing file, so the old one is removed first; an edit
    // the user made to a package file is therefore replaced on refresh.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        fail_copy(QStringLiteral("无法复制模型文件: %1 -> %2")
                      .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to)));
    // The installed file may be read-only; the user's copy is theirs to change (runConfig.ini is).
    QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void _write_stamp(const QString &path, const QByteArray &stamp)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so the record
    // is either the old one or the whole new one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(stamp) != stamp.size() || !file.commit())
        fail_copy(
            QStringLiteral("无法写入文件: %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

} // namespace

QString installed_marker_name()
{
    return QStringLiteral("installed");
}

AppFolders choose_app_folders(const QString &install_dir, const QString &user_dir)
{
    AppFolders folders;
    if (!_is_shared(install_dir)) {
        folders.root = install_dir;
        return folders;
    }
    folders.root = user_dir;
    folders.installed_model = QDir(install_dir).filePath(QStringLiteral("model"));
    // Shared, but with no model package to copy: the user's folder is the root and nothing is
    // copied.
    if (!QFileInfo::exists(folders.installed_model))
        return folders;
    const QString user_model = QDir(user_dir).filePath(QStringLiteral("model"));
    const QString stamp_path = QDir(user_dir).filePath(stamp_name);
    const QByteArray stamp = _stamp_of(folders.installed_model);
    if (!_copy_needed(user_model, stamp_path, stamp))
        return folders;
    for (const QString &file : _package_files(folders.installed_model))
        _copy_file(QDir(folders.installed_model).filePath(file), QDir(user_model).filePath(file));
    // The stamp is written only after every file has been copied, so a throw during copying leaves
    // the earlier record, and a later run compares against that record again.
    _write_stamp(stamp_path, stamp);
    folders.copied = true;
    return folders;
}

QString user_data_dir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("groundstation"));
}

const AppFolders &app_folders()
{
    // A function-local static is initialised on the first call, and that initialisation is
    // thread-safe. If choose_app_folders throws, the exception reaches the caller and the next
    // call tries again.
    static const AppFolders folders
        = choose_app_folders(QCoreApplication::applicationDirPath(), user_data_dir());
    return folders;
}

QString app_root()
{
    return app_folders().root;
}
