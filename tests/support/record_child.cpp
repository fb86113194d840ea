// A flight link with its recorder in a process of its own, for the test that kills it: connects to the
// port given, records into the folder given, prints "recording PATH" once the file is open, runs until
// killed.
#include "core/link/flight_link.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: record_child PORT FOLDER\n");
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[1]);
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    QFile settings(folder.filePath("config.json"));
    settings.open(QIODevice::WriteOnly);
    settings.write(QStringLiteral(R"({"record": {"dir": "%1"}})").arg(folder.path()).toUtf8());
    settings.close();
    ConfigManager config(folder.filePath("config.json"));
    Logger logger(folder.filePath("logs"));
    FlightLink link(logger);
    FlightRecorder recorder(config, logger, link);
    QObject::connect(&recorder, &FlightRecorder::recording_changed, [&](bool recording) {
        if (recording)
            std::printf("recording %s\n", qPrintable(recorder.file_path()));
        std::fflush(stdout);
    });
    link.connect_port(port, read_link_settings(config));
    return app.exec();
}
