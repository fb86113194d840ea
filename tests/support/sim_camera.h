// The simulated camera (sim/camera.py or sim/rtsp_camera.py) in a child process on a free loopback port;
// stopped with the object. Needs GS_PYTHON, which the test build defines.
#pragma once

#include "test_paths.h"
#include "tied_process.h"

#include <QStringList>

class SimCamera
{
public:
    explicit SimCamera(const QStringList &options = {}, const QString &script = QStringLiteral("camera.py"))
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(GS_PYTHON),
            QStringList { source_dir() + QStringLiteral("/sim/") + script, "--port", "0" } + options);
        if (!process.waitForStarted(10000))
            return;
        for (int i = 0; i < 200 && !process.canReadLine(); ++i)
            process.waitForReadyRead(100);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (line.startsWith(QLatin1String("ready ")))
            port = line.mid(6).toInt();
    }
    // An outage command ("stall", "resume", "drop", "back"); true once the camera has carried it out.
    bool command(const QString &word)
    {
        process.write((word + QLatin1Char('\n')).toUtf8());
        const QByteArray answer = "ok " + word.toUtf8();
        for (int i = 0; i < 100; ++i) {
            while (process.canReadLine()) {
                if (process.readLine().trimmed() == answer)
                    return true;
            }
            process.waitForReadyRead(100);
        }
        return false;
    }
    ~SimCamera()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    SimCamera(const SimCamera &) = delete;
    SimCamera &operator=(const SimCamera &) = delete;

    TiedProcess process;
    int port = 0; // 0 when the camera did not start
};
