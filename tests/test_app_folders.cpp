// Where the station keeps its model package and snapshots: a portable folder as it is, an installed one
// through a per-user copy that is made once and refreshed when the installed package is newer.
#include "core/shared/app_folders.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Every file under a folder, relative to it, in order.
QStringList tree(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

void age(const QString &path, int seconds)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime));
}

} // namespace

class TestAppFolders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void portable_folder_is_used_as_it_is();
    void installed_folder_gives_each_user_a_copy();
    void copy_is_refreshed_only_when_the_installed_package_is_newer();
    void users_own_model_folder_is_never_replaced();

private:
    QString installed(const QString &relative) const { return install->filePath(relative); }
    QString users(const QString &relative) const { return QDir(user_dir).filePath(relative); }

    std::unique_ptr<QTemporaryDir> install;
    std::unique_ptr<QTemporaryDir> home;
    QString user_dir;
};

void TestAppFolders::init()
{
    install = std::make_unique<QTemporaryDir>();
    home = std::make_unique<QTemporaryDir>();
    user_dir = home->filePath("share/groundstation");
    write_file(installed("model/run.py"), "def myProcess():\n    return 'success'\n");
    write_file(installed("model/runConfig.ini"), "[config]\ndata_path = \nresult_path = model/results\n");
    write_file(installed("model/weights/net.bin"), "weights");
    write_file(installed("model/__pycache__/run.cpython-311.pyc"), "byte code");
}

void TestAppFolders::portable_folder_is_used_as_it_is()
{
    const AppFolders folders = choose_app_folders(install->path(), user_dir);
    QCOMPARE(folders.root, install->path());
    QVERIFY(folders.installed_model.isEmpty());
    QVERIFY(!folders.copied);
    QVERIFY(!QFileInfo::exists(user_dir));
}

void TestAppFolders::installed_folder_gives_each_user_a_copy()
{
    write_file(installed(installed_marker_name()), "shared");
    QFile::setPermissions(installed("model/runConfig.ini"), QFileDevice::ReadOwner | QFileDevice::ReadOther);
    const QStringList before = tree(install->path());

    const AppFolders folders = choose_app_folders(install->path(), user_dir);
    QCOMPARE(folders.root, user_dir);
    QCOMPARE(folders.installed_model, installed("model"));
    QVERIFY(folders.copied);
    // The package's own files, not the byte code Python left beside them.
    QCOMPARE(tree(users("model")), (QStringList { "run.py", "runConfig.ini", "weights/net.bin" }));
    QCOMPARE(read_file(users("model/weights/net.bin")), QByteArray("weights"));
    // The job rewrites the user's runConfig.ini, even where the installed one is read-only.
    QVERIFY(QFile::permissions(users("model/runConfig.ini")) & QFileDevice::WriteOwner);
    QCOMPARE(tree(install->path()), before);
}

void TestAppFolders::copy_is_refreshed_only_when_the_installed_package_is_newer()
{
    write_file(installed(installed_marker_name()), "shared");
    age(installed("model/run.py"), -3600);
    QVERIFY(choose_app_folders(install->path(), user_dir).copied);

    // The user's changes and results stay while the installed package is the same.
    write_file(users("model/runConfig.ini"), "[config]\nresult_path = mine\n");
    write_file(users("model/results/result.jpg"), "result");
    QVERIFY(!choose_app_folders(install->path(), user_dir).copied);
    QCOMPARE(read_file(users("model/runConfig.ini")), QByteArray("[config]\nresult_path = mine\n"));

    // An upgrade: the installed files replace the copies, the results stay.
    write_file(installed("model/run.py"), "def myProcess():\n    return 'new'\n");
    age(installed("model/run.py"), 60);
    QVERIFY(choose_app_folders(install->path(), user_dir).copied);
    QCOMPARE(read_file(users("model/run.py")), QByteArray("def myProcess():\n    return 'new'\n"));
    QCOMPARE(read_file(users("model/runConfig.ini")), read_file(installed("model/runConfig.ini")));
    QCOMPARE(read_file(users("model/results/result.jpg")), QByteArray("result"));
    QVERIFY(!choose_app_folders(install->path(), user_dir).copied);

    // A copy that is gone is made again.
    QVERIFY(QDir(users("model")).removeRecursively());
    QVERIFY(choose_app_folders(install->path(), user_dir).copied);
    QVERIFY(QFileInfo::exists(users("model/run.py")));
}

void TestAppFolders::users_own_model_folder_is_never_replaced()
{
    write_file(installed(installed_marker_name()), "shared");
    write_file(users("model/run.py"), "mine");
    const AppFolders folders = choose_app_folders(install->path(), user_dir);
    QCOMPARE(folders.root, user_dir);
    QVERIFY(!folders.copied);
    QCOMPARE(tree(users("model")), QStringList { "run.py" });
    QCOMPARE(read_file(users("model/run.py")), QByteArray("mine"));
}

QTEST_GUILESS_MAIN(TestAppFolders)
#include "test_app_folders.moc"
