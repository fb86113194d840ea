// The listening worker: its loop and stop handling with a scripted recognizer and microphone, and the
// real Vosk library on the paths that need no Mandarin model.
#include "core/voice/speech.h"
#include "ui/pages/voice_page.h"

#include <QtTest>

#include "capture_fd.h"
#include "scripted_speech.h"

namespace {

// A worker whose reports are collected in the test thread, in the order emitted.
struct Run
{
    // Using receiver as the context object makes these lambdas run in the test thread. Signals the
    // worker emits from its own thread are therefore queued, and they reach the lists only when
    // the test thread processes events. That is why ended() and the QTRY macros spin the event
    // loop before the lists are read.
    explicit Run(const QString &model_path)
        : worker(model_path)
    {
        QObject::connect(&worker, &VoiceRecognitionThread::status_changed, &receiver,
            [this](const QString &s, VoiceRecognitionThread::Status kind) {
                statuses << s;
                kinds << kind;
            });
        QObject::connect(&worker, &VoiceRecognitionThread::text_recognized, &receiver,
            [this](const QString &t) { texts << t; });
    }
    // Stops and waits before the members are destroyed, so a test that fails early never destroys
    // a thread that is still running; the wait is capped at ten seconds.
    ~Run()
    {
        worker.stop();
        worker.wait(10000);
    }
    // Waits for the thread to end, then delivers what it still had queued.
    bool ended(int ms = 10000)
    {
        // The thread may have emitted its last reports just before ending. processEvents delivers
        // those queued signals, so the lists are complete when the caller compares them.
        const bool done = worker.wait(ms);
        QCoreApplication::processEvents();
        return done;
    }

    // Declared first, so it is constructed before the worker and destroyed after it; the
    // connections above stay valid for the worker's whole life.
    QObject receiver;
    VoiceRecognitionThread worker;
    QStringList statuses;
    QVector<VoiceRecognitionThread::Status> kinds;
    QStringList texts;
};

using Status = VoiceRecognitionThread::Status;

// The exact status texts the worker emits; the tests compare them literally, so they must match
// the worker's strings character for character.
const QString loading = QStringLiteral("正在加载模型...");
const QString listening = QStringLiteral("正在监听语音...");
const QString stopped = QStringLiteral("已停止");

} // namespace

class TestSpeech : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void utterances_reach_the_page_and_stop_releases_everything();
    void stop_while_a_read_waits();
    void stop_during_model_loading();
    void loop_failures_data();
    void loop_failures();
    void setup_failures_data();
    void setup_failures();
    void missing_model_directory();
    void the_model_beside_the_program_or_in_the_users_folder();
    void cleanup_failures_are_printed_and_cleanup_runs_once();

    void real_vosk_missing_library();
    void real_vosk_on_a_folder_that_is_no_model();

private:
    // One scratch folder for the whole test object, shared by every test function. Anything a test
    // creates in it stays there for the tests that run after it.
    QTemporaryDir dir;
    QString model;
};

void TestSpeech::init()
{
    // init runs before each test function, so every test has an existing model folder; mkpath does
    // nothing if the folder is already there.
    model = dir.filePath("model");
    QDir().mkpath(model);
}

void TestSpeech::utterances_reach_the_page_and_stop_releases_everything()
{
    ScriptedSpeech speech;
    SpeechScript &s = speech.script;
    // Declared after speech, so it is destroyed first: the worker is stopped and joined while the
    // scripted backend still exists.
    Run run(model);
    // Five blocks, of which only two carry non-empty "text": noise, an empty text and a result
    // without text produce no utterance. Two texts are expected, yet all five blocks must reach
    // the recognizer.
    for (const QByteArray &block :
        { QByteArray("noise"), QByteArray(R"({"text": ""})"), QByteArray(R"({"text": "飞行"})"),
            QByteArray(R"({"result": []})"), QByteArray(R"({"text": "前进 然后 左转"})") })
        s.queue(block);
    run.worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.texts, (QStringList { "飞行", "前进 然后 左转" }), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(s.get(&SpeechScript::accepted).size(), size_t(5), 10000);
    // Taken while the worker still runs: at this point only the loading and listening reports have
    // arrived.
    QCOMPARE(run.statuses, (QStringList { loading, listening }));
    QVERIFY(run.worker.is_running);

    run.worker.stop();
    QVERIFY(run.ended());
    QCOMPARE(run.statuses, (QStringList { loading, listening, stopped }));
    QCOMPARE(run.texts.size(), 2);
    // The format asked for, and everything released.
    QCOMPARE(s.channels, 1);
    QCOMPARE(s.sample_rate, 16000.0);
    QCOMPARE(s.frames_per_buffer, 8192);
    QCOMPARE(s.recognizer_rate, 16000.0f);
    for (int frames : s.read_sizes)
        QCOMPARE(frames, 4096);
    // Clean-up released everything exactly once: one close, one terminate, no live recognizer or
    // model, and all three handles reset to null.
    QCOMPARE(s.close_calls, 1);
    QCOMPARE(s.terminate_calls, 1);
    QCOMPARE(s.recognizers_alive, 0);
    QCOMPARE(s.models_alive, 0);
    QVERIFY(!run.worker.stream && !run.worker.audio && !run.worker.recognizer);
    QVERIFY(!run.worker.is_running);
}

void TestSpeech::stop_while_a_read_waits()
{
    ScriptedSpeech speech;
    SpeechScript &s = speech.script;
    Run run(model);
    run.worker.start();
    // One read has started with nothing queued, so the worker is now blocked inside it.
    QTRY_COMPARE_WITH_TIMEOUT(s.get(&SpeechScript::reads), 1, 10000); // waiting: nothing was queued
    // A block that arrives with the stop is dropped, never recognized.
    run.worker.stop();
    // Queued after the stop, this block wakes the pending read. The worker must discard it, so the
    // read count stays at one and no read happens after the stop.
    s.queue(R"({"text": "降落"})");
    QVERIFY(run.ended());
    QCOMPARE(run.statuses, (QStringList { loading, listening, stopped }));
    QVERIFY(run.texts.isEmpty());
    QCOMPARE(s.reads, 1);
    QCOMPARE(s.reads_after_stop, 0);
    QCOMPARE(s.close_calls, 1);
    // Stopping again after the end is harmless.
    run.worker.stop();
    QCoreApplication::processEvents();
    QCOMPARE(run.statuses.count(stopped), 1);
}

void TestSpeech::stop_during_model_loading()
{
    ScriptedSpeech speech;
    SpeechScript &s = speech.script;
    // The scripted model load blocks until release_model_load is called, so the stop arrives while
    // the model is still loading. The run still reports listening and starts the stream, then
    // stops before any read; close and terminate each run once.
    s.hold_model_load = true;
    Run run(model);
    run.worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(s.get(&SpeechScript::model_load_started), 10000);
    run.worker.stop();
    s.release_model_load();
    QVERIFY(run.ended());
    QCOMPARE(run.statuses, (QStringList { loading, listening, stopped }));
    QCOMPARE(s.reads, 0);
    QVERIFY(s.started);
    QCOMPARE(s.close_calls, 1);
    QCOMPARE(s.terminate_calls, 1);
}

void TestSpeech::loop_failures_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("status");
    // "FAIL" makes the scripted read fail. A block that is not valid JSON makes parsing fail, and
    // that status prefix has nothing after the colon.
    QTest::newRow("read fails") << QByteArray("FAIL") << "识别错误: Device read failed";
    QTest::newRow("result is no JSON") << QByteArray("{text: 飞行") << "识别错误: ";
}

void TestSpeech::loop_failures()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, status);
    ScriptedSpeech speech;
    SpeechScript &s = speech.script;
    s.queue(block);
    Run run(model);
    run.worker.start();
    // No stop is called here: a failure inside the loop ends the thread by itself, and its last
    // kind is failed rather than a stop.
    QVERIFY(run.ended()); // ends by itself
    QCOMPARE(run.statuses.size(), 3);
    QCOMPARE(run.statuses.mid(0, 2), (QStringList { loading, listening }));
    QVERIFY2(run.statuses[2].startsWith(status), qPrintable(run.statuses[2]));
    QCOMPARE(run.kinds, (QVector<Status> { Status::loading, Status::listening, Status::failed }));
    QVERIFY(run.texts.isEmpty());
    QCOMPARE(s.close_calls, 1);
    QCOMPARE(s.terminate_calls, 1);
    // A stop after the end still brings no "已停止": the run is over.
    run.worker.stop();
    QCoreApplication::processEvents();
    QVERIFY(!run.statuses.contains(stopped));
}

void TestSpeech::setup_failures_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("loading_shown");
    // terminates is 1 only for the steps that come after the audio system was set up (stream open
    // and stream start). A library failure comes before the loading status, so only one status is
    // shown.
    QTest::addColumn<int>("terminates");
    const QString init = QStringLiteral("初始化错误: scripted failure");
    QTest::newRow("library missing") << "library" << QString() << false << 0;
    QTest::newRow("model") << "model" << init << true << 0;
    QTest::newRow("recognizer") << "recognizer" << init << true << 0;
    QTest::newRow("audio system") << "audio" << init << true << 0;
    QTest::newRow("stream open") << "open" << init << true << 1;
    QTest::newRow("stream start") << "start" << init << true << 1;
}

void TestSpeech::setup_failures()
{
    QFETCH(QString, step);
    QFETCH(QString, message);
    QFETCH(bool, loading_shown);
    QFETCH(int, terminates);
    ScriptedSpeech speech;
    SpeechScript &s = speech.script;
    s.fail_at = step;
    // The library row has no message in the data; its text ends in a newline, unlike the init
    // failures.
    if (message.isEmpty())
        message = QStringLiteral("错误：缺少依赖库 - scripted failure\n");
    Run run(model);
    run.worker.start();
    QVERIFY(run.ended());
    // Reported once, as a status that says the run could not start (the page also logs it); no "已停止"
    // even after a stop, and nothing among the recognised texts.
    run.worker.stop();
    QCoreApplication::processEvents();
    // Checked after a late stop to show that the stop adds nothing: either the failure alone, or
    // loading followed by the failure.
    QCOMPARE(run.statuses.size(), loading_shown ? 2 : 1);
    QCOMPARE(run.statuses.first() == loading, loading_shown);
    QVERIFY2(run.statuses.last().startsWith(message), qPrintable(run.statuses.last()));
    QCOMPARE(run.kinds.last(), Status::start_failed);
    QVERIFY(run.texts.isEmpty());
    QCOMPARE(s.terminate_calls, terminates);
    QCOMPARE(s.recognizers_alive, 0);
    QCOMPARE(s.models_alive, 0);
    QVERIFY(!run.worker.is_running);
}

void TestSpeech::missing_model_directory()
{
    ScriptedSpeech speech;
    // The path contains a space and Chinese characters. The worker rejects it before loading
    // anything, so the scripted model load never starts.
    const QString missing = dir.filePath("飞行 models/vosk-model-small-cn-0.22");
    Run run(missing);
    run.worker.start();
    QVERIFY(run.ended());
    const QString message = "错误：模型路径不存在: " + missing + "\n请确保vosk模型已下载到项目目录";
    QCOMPARE(run.statuses, QStringList { message });
    QCOMPARE(run.kinds, QVector<Status> { Status::start_failed });
    QVERIFY(run.texts.isEmpty());
    QVERIFY(!speech.script.model_load_started);
}

void TestSpeech::the_model_beside_the_program_or_in_the_users_folder()
{
    const QString exe_dir = dir.filePath("程序");
    const QString user_dir = dir.filePath("用户");
    // The candidate places, in order: beside the program first, then the user's folder, both with
    // native separators. When both directories are the same, the list holds that place only once.
    const QStringList places = voice_model_places(exe_dir, user_dir);
    const QString beside = QDir::toNativeSeparators(exe_dir + "/vosk-model-small-cn-0.22");
    const QString users = QDir::toNativeSeparators(user_dir + "/vosk-model-small-cn-0.22");
    QCOMPARE(places, (QStringList { beside, users }));
    QCOMPARE(voice_model_places(exe_dir, exe_dir), QStringList { beside });

    // Neither has it: the first place is named, and the message says where it may go.
    QCOMPARE(find_voice_model(places), beside);
    {
        ScriptedSpeech speech;
        Run run(find_voice_model(places));
        // With model_places set, the missing-model message also lists every place where the folder
        // may go, one per line.
        run.worker.model_places = places;
        run.worker.start();
        QVERIFY(run.ended());
        QCOMPARE(run.statuses,
            QStringList { "错误：模型路径不存在: " + beside
                + "\n请确保vosk模型已下载到项目目录\n可将模型文件夹 vosk-model-small-cn-0.22 "
                  "放在以下任一位置:\n"
                + beside + "\n" + users });
    }
    // Only the user's folder has it (an installed station): found there.
    QVERIFY(QDir().mkpath(users));
    QCOMPARE(find_voice_model(places), users);
    // Both have it: the one beside the program wins, as before.
    QVERIFY(QDir().mkpath(beside));
    QCOMPARE(find_voice_model(places), beside);
    // A file of that name is no model folder.
    QVERIFY(QDir(beside).removeRecursively());
    // A plain file at the first place is skipped, and the search falls through to the user's
    // folder.
    QFile file(beside);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(find_voice_model(places), users);
}

void TestSpeech::cleanup_failures_are_printed_and_cleanup_runs_once()
{
    ScriptedSpeech speech;
    SpeechScript &s = speech.script;
    s.fail_close = true;
    s.fail_terminate = true;
    Run run(model);
    // Created before start, so whatever the worker prints to stdout during clean-up lands in the
    // capture.
    CaptureFd out(STDOUT_FILENO);
    run.worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(s.get(&SpeechScript::reads), 1, 10000);
    run.worker.stop();
    QVERIFY(run.ended());
    const QString printed = QString::fromUtf8(out.text());
    QVERIFY2(printed.contains("关闭stream错误: close refused\n"), qPrintable(printed));
    QVERIFY2(printed.contains("终止audio错误: terminate refused\n"), qPrintable(printed));
    // Both failures still let clean-up finish.
    QCOMPARE(run.statuses.last(), stopped);
    QVERIFY(!run.worker.stream && !run.worker.audio && !run.worker.recognizer);

    // A second cleanup after the run must not close or terminate again, and must not report a
    // second stop.
    run.worker.cleanup();
    QCoreApplication::processEvents();
    QCOMPARE(s.close_calls, 1);
    QCOMPARE(s.terminate_calls, 1);
    QCOMPARE(run.statuses.count(stopped), 1);
}

void TestSpeech::real_vosk_missing_library()
{
    try {
        // Every candidate is missing. The MissingLibrary text names the first path tried.
        speech::load_vosk({ dir.filePath("nowhere/libvosk.so"), dir.filePath("also-missing") });
        QFAIL("a missing library loaded");
    } catch (const speech::MissingLibrary &e) {
        QVERIFY2(e.text().contains("nowhere/libvosk.so"), qPrintable(e.text()));
    }

    // The worker's report when the library cannot be loaded.
    speech::Backend backend;
    // Only the library loader is replaced, and it points at a missing file.
    backend.speech_library = [this] { return speech::load_vosk({ dir.filePath("nowhere/libvosk.so") }); };
    speech::set_backend(backend);
    Run run(model);
    run.worker.start();
    QVERIFY(run.ended());
    // The default backend is restored before the checks, because a failed QCOMPARE returns early
    // and would leave this backend in place for later tests.
    speech::set_backend({});
    QCOMPARE(run.statuses.size(), 1);
    QVERIFY2(run.statuses[0].startsWith("错误：缺少依赖库 - "), qPrintable(run.statuses[0]));
    QVERIFY(run.statuses[0].contains('\n'));
    QCOMPARE(run.kinds, QVector<Status> { Status::start_failed });
    QVERIFY(run.texts.isEmpty());
}

void TestSpeech::real_vosk_on_a_folder_that_is_no_model()
{
    // Needs the real library beside the test binary; the test is skipped without it.
    if (!QFile::exists(QCoreApplication::applicationDirPath() + "/libvosk.so"))
        QSKIP("libvosk.so is not beside the test (scripts/setup-deps fetches it)");
    // An empty Backend means the real library is used.
    speech::set_backend({});
    const QString folder = dir.filePath("not-a-model");
    QDir().mkpath(folder);
    QFile junk(folder + "/README");
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("no acoustic model here\n");
    junk.close();

    Run run(folder);
    run.worker.start();
    // A longer wait than elsewhere, since this run goes through the real library.
    QVERIFY(run.ended(60000));
    const QString message = "初始化错误: 无法从该目录加载语音模型: " + QDir::toNativeSeparators(folder);
    QCOMPARE(run.statuses, (QStringList { loading, message }));
    QCOMPARE(run.kinds, (QVector<Status> { Status::loading, Status::start_failed }));
    QVERIFY(run.texts.isEmpty());

    // A missing folder is caught before the library is asked.
    Run missing(dir.filePath("vosk-model-small-cn-0.22"));
    missing.worker.start();
    QVERIFY(missing.ended());
    QCOMPARE(missing.statuses.size(), 1);
    QVERIFY(missing.statuses[0].startsWith("错误：模型路径不存在: "));
    QCOMPARE(missing.kinds, QVector<Status> { Status::start_failed });
    QVERIFY(missing.texts.isEmpty());
}

QTEST_GUILESS_MAIN(TestSpeech)
#include "test_speech.moc"
