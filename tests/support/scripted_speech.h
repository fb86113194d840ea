// Scripted stand-ins for the speech library and the microphone, installed with speech::set_backend for
// the life of the object. The microphone hands out the blocks a test queues and blocks in read() until
// one is queued or the stream is stopped, like a real device. The recognizer treats a block that starts
// with "{" as a completed utterance whose result is that block; any other block completes nothing.
#pragma once

#include "core/voice/speech.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

struct SpeechScript
{
    std::mutex mutex;
    std::condition_variable changed;

    // Set-up failures to raise, by step ("library", "model", "recognizer", "audio", "open", "start");
    // empty for none.
    QString fail_at;
    // Message carried by the thrown error when fail_at matches a step.
    QString fail_text = QStringLiteral("scripted failure");
    bool hold_model_load = false; // load_model waits until released
    // Set once load_model is entered, so a test can wait until the load is held before acting on
    // it.
    bool model_load_started = false;

    // Consumed front first by read(); "FAIL" is used up by the read that throws.
    std::deque<QByteArray> blocks; // "FAIL" makes that read fail
    bool started = false;
    bool stopped = false;
    int stop_calls = 0;
    int reads = 0;
    // Reads begun after stop(), which the code under test is expected to keep at zero or count.
    int reads_after_stop = 0;
    std::vector<int> read_sizes;
    int close_calls = 0;
    int terminate_calls = 0;
    bool fail_close = false;
    bool fail_terminate = false;
    int channels = 0;
    double sample_rate = 0;
    int frames_per_buffer = 0;
    float recognizer_rate = 0;
    // Incremented in constructors and decremented in destructors, so a non-zero value after
    // teardown means an object outlived it.
    int recognizers_alive = 0;
    int models_alive = 0;
    std::vector<QByteArray> accepted;
    // When set, decides instead of the "{" rule: a non-empty answer completes an utterance with that
    // result document (for real audio, whose first byte can be anything).
    std::function<QByteArray(const QByteArray &)> judge;

    void queue(const QByteArray &block)
    {
        std::lock_guard<std::mutex> lock(mutex);
        blocks.push_back(block);
        changed.notify_all();
    }
    void release_model_load()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold_model_load = false;
        changed.notify_all();
    }
    // Copies one field under the lock, e.g. get(&SpeechScript::stop_calls).
    template <typename T> T get(T SpeechScript::*field)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*field;
    }
    // Takes no lock itself: every caller already holds the mutex.
    void fail_if(const char *step)
    {
        if (fail_at == QLatin1String(step))
            throw speech::Error(fail_text);
    }
};

class ScriptedRecognizer : public speech::Recognizer
{
public:
    explicit ScriptedRecognizer(SpeechScript &s)
        : _s(s)
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        ++_s.recognizers_alive;
    }
    ~ScriptedRecognizer() override
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        --_s.recognizers_alive;
    }
    bool accept_waveform(const QByteArray &block) override
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        _s.accepted.push_back(block);
        // With a judge, an empty answer means no utterance and result() is then empty.
        if (_s.judge) {
            _last = _s.judge(block);
            return !_last.isEmpty();
        }
        _last = block;
        return block.startsWith('{');
    }
    QByteArray result() override { return _last; }

private:
    SpeechScript &_s;
    QByteArray _last;
};

class ScriptedModel : public speech::Model
{
public:
    explicit ScriptedModel(SpeechScript &s)
        : _s(s)
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        ++_s.models_alive;
    }
    ~ScriptedModel() override
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        --_s.models_alive;
    }
    // The recognizer is built after the lock scope ends because its constructor locks the same
    // non-recursive mutex, which would deadlock if still held.
    std::unique_ptr<speech::Recognizer> recognizer(float rate) override
    {
        {
            std::lock_guard<std::mutex> lock(_s.mutex);
            _s.fail_if("recognizer");
            _s.recognizer_rate = rate;
        }
        return std::make_unique<ScriptedRecognizer>(_s);
    }

private:
    SpeechScript &_s;
};

class ScriptedLibrary : public speech::Library
{
public:
    explicit ScriptedLibrary(SpeechScript &s)
        : _s(s)
    {
    }
    std::unique_ptr<speech::Model> load_model(const QString &) override
    {
        {
            std::unique_lock<std::mutex> lock(_s.mutex);
            _s.model_load_started = true;
            _s.changed.notify_all();
            // Notifying before the wait wakes a test that waits for model_load_started; the wait
            // then holds this thread until release_model_load clears the hold.
            _s.changed.wait(lock, [&] { return !_s.hold_model_load; });
            _s.fail_if("model");
        }
        // Built outside the lock for the same reason as the recognizer: its constructor takes the
        // mutex.
        return std::make_unique<ScriptedModel>(_s);
    }

private:
    SpeechScript &_s;
};

class ScriptedStream : public speech::InputStream
{
public:
    explicit ScriptedStream(SpeechScript &s)
        : _s(s)
    {
    }
    void start() override
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        _s.fail_if("start");
        _s.started = true;
    }
    void stop() override
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        // Wakes a read blocked on an empty queue so it throws instead of waiting for ever.
        _s.stopped = true;
        ++_s.stop_calls;
        _s.changed.notify_all();
    }
    void close() override
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        ++_s.close_calls;
        if (_s.fail_close)
            throw speech::Error(QStringLiteral("close refused"));
    }
    bool is_active() override
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        return _s.started && !_s.stopped;
    }
    // The read is counted and its size recorded before waiting, so a read that stays blocked still
    // shows in reads.
    QByteArray read(int frames) override
    {
        std::unique_lock<std::mutex> lock(_s.mutex);
        ++_s.reads;
        if (_s.stopped)
            ++_s.reads_after_stop;
        _s.read_sizes.push_back(frames);
        _s.changed.wait(lock, [&] { return _s.stopped || !_s.blocks.empty(); });
        // Stopping wins over queued blocks: once stopped, every read throws even with blocks left.
        if (_s.stopped)
            throw speech::Error(QStringLiteral("Stream is stopped"));
        const QByteArray block = _s.blocks.front();
        _s.blocks.pop_front();
        if (block == "FAIL")
            throw speech::Error(QStringLiteral("Device read failed"));
        return block;
    }

private:
    SpeechScript &_s;
};

class ScriptedAudio : public speech::AudioSystem
{
public:
    explicit ScriptedAudio(SpeechScript &s)
        : _s(s)
    {
    }
    std::unique_ptr<speech::InputStream> open_input(int channels, double rate, int frames) override
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        _s.fail_if("open");
        _s.channels = channels;
        _s.sample_rate = rate;
        _s.frames_per_buffer = frames;
        return std::make_unique<ScriptedStream>(_s);
    }
    void terminate() override
    {
        std::lock_guard<std::mutex> lock(_s.mutex);
        ++_s.terminate_calls;
        if (_s.fail_terminate)
            throw speech::Error(QStringLiteral("terminate refused"));
    }

private:
    SpeechScript &_s;
};

// Installs the script as the speech backend while it lives. `real_audio` keeps PortAudio.
class ScriptedSpeech
{
public:
    // The backend's functions capture this, which is why copying is deleted and the destructor
    // clears the backend before script goes away.
    explicit ScriptedSpeech(bool real_audio = false)
    {
        speech::Backend backend;
        backend.speech_library = [this]() -> std::shared_ptr<speech::Library> {
            {
                std::lock_guard<std::mutex> lock(script.mutex);
                // A library failure throws MissingLibrary, unlike the other steps, which throw
                // speech::Error through fail_if.
                if (script.fail_at == QLatin1String("library"))
                    throw speech::MissingLibrary(script.fail_text);
            }
            return std::make_shared<ScriptedLibrary>(script);
        };
        // With real_audio, audio_system is left unset, so no scripted audio is installed.
        if (!real_audio) {
            backend.audio_system = [this]() -> std::unique_ptr<speech::AudioSystem> {
                {
                    std::lock_guard<std::mutex> lock(script.mutex);
                    script.fail_if("audio");
                }
                return std::make_unique<ScriptedAudio>(script);
            };
        }
        speech::set_backend(backend);
    }
    ~ScriptedSpeech() { speech::set_backend({}); }
    ScriptedSpeech(const ScriptedSpeech &) = delete;
    ScriptedSpeech &operator=(const ScriptedSpeech &) = delete;

    SpeechScript script;
};
