// The listening worker on the real PortAudio library: once with no sound server at all, and once with a
// private user-mode PulseAudio whose null sink stands in for the microphone (its monitor is the default
// source), into which espeak-ng's Mandarin speech is played. The recognizer is scripted: it turns the
// first loud block into an utterance.
#include "ui/pages/voice_page.h"

#include <QProcess>
#include <QtTest>

#include "scripted_speech.h"
#include "tied_process.h"

namespace {

struct Reports
{
    explicit Reports(VoiceRecognitionThread &worker)
    {
        QObject::connect(&worker, &VoiceRecognitionThread::status_changed, &receiver,
            [this](const QString &s, VoiceRecognitionThread::Status kind) {
                statuses << s;
                kinds << kind;
            });
        QObject::connect(&worker, &VoiceRecognitionThread::text_recognized, &receiver,
            [this](const QString &t) { texts << t; });
    }
    QObject receiver;
    QStringList statuses;
    QVector<VoiceRecognitionThread::Status> kinds;
    QStringList texts;
};

int peak(const QByteArray &block)
{
    int loudest = 0;
    const auto *samples = reinterpret_cast<const qint16 *>(block.constData());
    for (int i = 0; i < block.size() / 2; ++i)
        loudest = qMax(loudest, qAbs(int(samples[i])));
    return loudest;
}

bool run_tool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestMicrophone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void no_sound_server();
    void speech_through_a_null_sink();

private:
    QTemporaryDir dir;
    QString model;
};

void TestMicrophone::initTestCase()
{
    model = dir.filePath("model");
    QDir().mkpath(model);
    // Never reach or start a sound server of the machine: no autospawn, no JACK server start.
    QFile conf(dir.filePath("client.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("autospawn = no\n");
    conf.close();
    qputenv("PULSE_CLIENTCONFIG", conf.fileName().toLocal8Bit());
    qputenv("JACK_NO_START_SERVER", "1");
    qunsetenv("PULSE_SERVER");
}

void TestMicrophone::no_sound_server()
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    ScriptedSpeech speech(true);
    VoiceRecognitionThread worker(model);
    Reports reports(worker);
    worker.start();
    QVERIFY(worker.wait(30000));
    QCoreApplication::processEvents();
    QCOMPARE(reports.statuses.size(), 2);
    QCOMPARE(reports.statuses[0], QStringLiteral("正在加载模型..."));
    QVERIFY2(reports.statuses[1].startsWith("初始化错误: ") && reports.statuses[1].size() > 7,
        qPrintable(reports.statuses[1]));
    QCOMPARE(reports.kinds.last(), VoiceRecognitionThread::Status::start_failed);
    QVERIFY(reports.texts.isEmpty());
    qInfo() << "without a sound server:" << reports.statuses[1];
}

void TestMicrophone::speech_through_a_null_sink()
{
    // A private PulseAudio: its own runtime folder and home, a 16 kHz mono null sink.
    QTemporaryDir runtime;
    QVERIFY(QDir().mkpath(runtime.filePath("home")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("HOME", runtime.filePath("home"));
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    TiedProcess server;
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start("pulseaudio",
        { "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "--use-pid-file=no",
            "--high-priority=no", "--realtime=no", "--log-target=stderr", "--log-level=error",
            "--load=module-native-protocol-unix",
            // Without norewinds the sink rewinds and the start of what is played never reaches readers.
            "--load=module-null-sink sink_name=vsink rate=16000 channels=1 norewinds=1" });
    QVERIFY2(server.waitForStarted(10000), "pulseaudio (scripts/setup-deps installs it) did not start");
    const auto stop_server = qScopeGuard([&] {
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
    });
    QProcess info;
    info.setProcessEnvironment(env);
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
        info.start("pactl", { "info" });
        ready = info.waitForFinished(5000) && info.exitCode() == 0;
        if (!ready)
            QTest::qWait(50);
    }
    QVERIFY2(ready, "the private PulseAudio server did not answer");

    // Speech to play: espeak-ng's Mandarin, at the sink's rate and format.
    const QString said = dir.filePath("said.wav");
    const QString played = dir.filePath("played.wav");
    QVERIFY(run_tool("espeak-ng", { "-v", "zh", "-w", said, "起飞" }));
    QVERIFY(run_tool("sox", { said, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", played }));

    ScriptedSpeech speech(true);
    SpeechScript &s = speech.script;
    bool heard = false;
    s.judge = [&heard](const QByteArray &block) {
        if (heard || peak(block) < 2000)
            return QByteArray();
        heard = true;
        return QByteArray(R"({"text": "起飞"})");
    };
    VoiceRecognitionThread worker(model);
    Reports reports(worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(
        reports.statuses, (QStringList { "正在加载模型...", "正在监听语音..." }), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(s.get(&SpeechScript::accepted).size() >= 2, 30000); // silence flows

    TiedProcess player;
    player.setProcessEnvironment(env);
    player.start("paplay", { "--device=vsink", played });
    QTRY_COMPARE_WITH_TIMEOUT(reports.texts, QStringList { "起飞" }, 30000);
    QVERIFY(player.waitForFinished(30000));

    // Every block is 4096 frames of 16-bit mono.
    const std::vector<QByteArray> blocks = s.get(&SpeechScript::accepted);
    for (const QByteArray &block : blocks)
        QCOMPARE(block.size(), 8192);

    // A stop while a read waits for sound that never comes ends the run cleanly. The null sink is
    // suspended, and with it its monitor, the microphone: a read that blocked until data came would keep
    // the run for ever.
    QProcess suspend;
    suspend.setProcessEnvironment(env);
    suspend.start("pactl", { "suspend-sink", "vsink", "1" });
    QVERIFY(suspend.waitForFinished(10000) && suspend.exitCode() == 0);
    // Once the suspension reaches the stream, no block arrives for a whole second.
    bool quiet = false;
    size_t seen = s.get(&SpeechScript::accepted).size();
    for (int tries = 0; tries < 30 && !quiet; ++tries) {
        QTest::qWait(1000);
        const size_t now = s.get(&SpeechScript::accepted).size();
        quiet = now == seen;
        seen = now;
    }
    QVERIFY2(quiet, "blocks still arrive from the suspended source");
    QElapsedTimer stopping;
    stopping.start();
    worker.stop();
    QVERIFY(worker.wait(30000));
    qInfo() << "stop to end of run:" << stopping.elapsed() << "ms";
    QCoreApplication::processEvents();
    QCOMPARE(reports.statuses.last(), QStringLiteral("已停止"));
    QCOMPARE(reports.statuses.count(QStringLiteral("已停止")), 1);
    QVERIFY(!reports.statuses.join('|').contains("错误"));
    QVERIFY(!worker.stream && !worker.audio);
}

QTEST_GUILESS_MAIN(TestMicrophone)
#include "test_microphone.moc"
