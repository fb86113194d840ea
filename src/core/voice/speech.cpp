#include "core/voice/speech.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QMutex>
#include <QThread>

#include <atomic>

#include <portaudio.h>

namespace speech {

Error::Error(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

namespace {

// The few entry points of Vosk's C API that the station calls, declared here because the library is
// loaded at run time and ships no header we could rely on.
struct VoskModel;
struct VoskRecognizer;
struct VoskApi
{
    VoskModel *(*model_new)(const char *path) = nullptr;
    void (*model_free)(VoskModel *model) = nullptr;
    VoskRecognizer *(*recognizer_new)(VoskModel *model, float sample_rate) = nullptr;
    void (*recognizer_free)(VoskRecognizer *recognizer) = nullptr;
    int (*recognizer_accept_waveform)(VoskRecognizer *recognizer, const char *data, int length) = nullptr;
    const char *(*recognizer_result)(VoskRecognizer *recognizer) = nullptr;
    void (*set_log_level)(int level) = nullptr;
};

class VoskRecognizerImpl : public Recognizer
{
public:
    VoskRecognizerImpl(std::shared_ptr<const VoskApi> api, VoskRecognizer *handle)
        : _api(std::move(api))
        , _handle(handle)
    {
    }
    ~VoskRecognizerImpl() override { _api->recognizer_free(_handle); }

    bool accept_waveform(const QByteArray &block) override
    {
        const int answer = _api->recognizer_accept_waveform(_handle, block.constData(), block.size());
        if (answer < 0)
            throw Error(QStringLiteral("语音识别器无法处理音频数据"));
        return answer == 1;
    }
    QByteArray result() override
    {
        const char *text = _api->recognizer_result(_handle);
        return text ? QByteArray(text) : QByteArray();
    }

private:
    std::shared_ptr<const VoskApi> _api;
    VoskRecognizer *_handle;
};

class VoskModelImpl : public Model
{
public:
    VoskModelImpl(std::shared_ptr<const VoskApi> api, VoskModel *handle)
        : _api(std::move(api))
        , _handle(handle)
    {
    }
    ~VoskModelImpl() override { _api->model_free(_handle); }

    std::unique_ptr<Recognizer> recognizer(float sample_rate) override
    {
        VoskRecognizer *handle = _api->recognizer_new(_handle, sample_rate);
        if (!handle)
            throw Error(QStringLiteral("无法创建语音识别器"));
        return std::make_unique<VoskRecognizerImpl>(_api, handle);
    }

private:
    std::shared_ptr<const VoskApi> _api;
    VoskModel *_handle;
};

class VoskLibrary : public Library
{
public:
    // The QLibrary stays loaded for the life of the process: unloading Vosk's C++ runtime state is not
    // something it supports.
    explicit VoskLibrary(std::shared_ptr<const VoskApi> api)
        : _api(std::move(api))
    {
    }

    std::unique_ptr<Model> load_model(const QString &path) override
    {
        VoskModel *handle = _api->model_new(QFile::encodeName(QDir::toNativeSeparators(path)).constData());
        if (!handle)
            throw Error(QStringLiteral("无法从该目录加载语音模型: ") + QDir::toNativeSeparators(path));
        return std::make_unique<VoskModelImpl>(_api, handle);
    }

private:
    std::shared_ptr<const VoskApi> _api;
};

template <typename F> bool _resolve(QLibrary &library, const char *name, F &target)
{
    target = reinterpret_cast<F>(library.resolve(name));
    return target != nullptr;
}

QString _pa_text(PaError error)
{
    return QString::fromUtf8(Pa_GetErrorText(error));
}

void _check(PaError error)
{
    if (error != paNoError)
        throw Error(_pa_text(error));
}

// PortAudio's blocking read cannot be woken from another thread: a stream stopped (or aborted) under a
// waiting Pa_ReadStream leaves it waiting for data that never comes, and closing it then crashes. So
// stop() only raises a flag, read() waits for a whole block to be available in short slices that watch
// that flag, and the owning thread stops and closes the stream itself.
class PaInput : public InputStream
{
public:
    explicit PaInput(PaStream *stream)
        : _stream(stream)
    {
    }
    ~PaInput() override
    {
        if (_stream) {
            Pa_AbortStream(_stream);
            Pa_CloseStream(_stream);
        }
    }

    void start() override { _check(Pa_StartStream(_stream)); }
    void stop() override { _stopped = true; }
    void close() override
    {
        PaStream *stream = _stream;
        _stream = nullptr;
        if (Pa_IsStreamActive(stream) == 1)
            Pa_AbortStream(stream);
        _check(Pa_CloseStream(stream));
    }
    bool is_active() override { return _stream && !_stopped && Pa_IsStreamActive(_stream) == 1; }
    QByteArray read(int frames) override
    {
        for (;;) {
            if (_stopped)
                throw Error(_pa_text(paStreamIsStopped));
            const signed long available = Pa_GetStreamReadAvailable(_stream);
            if (available < 0)
                throw Error(_pa_text(PaError(available)));
            if (available >= frames)
                break;
            QThread::msleep(10);
        }
        QByteArray block(frames * int(sizeof(qint16)), Qt::Uninitialized);
        const PaError error = Pa_ReadStream(_stream, block.data(), static_cast<unsigned long>(frames));
        // Samples lost while recognition fell behind are accepted; the block read is still good.
        if (error != paNoError && error != paInputOverflowed)
            throw Error(_pa_text(error));
        return block;
    }

private:
    PaStream *_stream;
    std::atomic<bool> _stopped { false };
};

class PaSystem : public AudioSystem
{
public:
    PaSystem() { _check(Pa_Initialize()); }
    ~PaSystem() override
    {
        if (_initialized)
            Pa_Terminate();
    }

    std::unique_ptr<InputStream> open_input(int channels, double sample_rate, int frames_per_buffer) override
    {
        PaStream *stream = nullptr;
        _check(Pa_OpenDefaultStream(&stream, channels, 0, paInt16, sample_rate,
            static_cast<unsigned long>(frames_per_buffer), nullptr, nullptr));
        return std::make_unique<PaInput>(stream);
    }
    void terminate() override
    {
        _initialized = false;
        _check(Pa_Terminate());
    }

private:
    bool _initialized = true;
};

QMutex &_backend_mutex()
{
    static QMutex mutex;
    return mutex;
}

Backend &_installed()
{
    static Backend installed;
    return installed;
}

} // namespace

std::shared_ptr<Library> load_vosk(const QStringList &candidates)
{
    QStringList reasons;
    for (const QString &candidate : candidates) {
        auto library = std::make_unique<QLibrary>(candidate);
        if (!library->load()) {
            reasons << library->errorString();
            continue;
        }
        auto api = std::make_shared<VoskApi>();
        const bool complete = _resolve(*library, "vosk_model_new", api->model_new)
            && _resolve(*library, "vosk_model_free", api->model_free)
            && _resolve(*library, "vosk_recognizer_new", api->recognizer_new)
            && _resolve(*library, "vosk_recognizer_free", api->recognizer_free)
            && _resolve(*library, "vosk_recognizer_accept_waveform", api->recognizer_accept_waveform)
            && _resolve(*library, "vosk_recognizer_result", api->recognizer_result)
            && _resolve(*library, "vosk_set_log_level", api->set_log_level);
        if (!complete) {
            reasons << library->errorString();
            library->unload();
            continue;
        }
        // Kaldi's progress lines would flood the console at every model load.
        api->set_log_level(-1);
        library.release(); // stays loaded: the function pointers live as long as the process
        return std::make_shared<VoskLibrary>(api);
    }
    throw MissingLibrary(reasons.join(QStringLiteral("; ")));
}

std::shared_ptr<Library> default_vosk()
{
    static QMutex mutex;
    static std::shared_ptr<Library> loaded;
    QMutexLocker lock(&mutex);
    if (!loaded) {
        const QDir beside(QCoreApplication::applicationDirPath());
#if defined(Q_OS_WIN)
        const QString file = QStringLiteral("libvosk.dll");
#elif defined(Q_OS_MACOS)
        const QString file = QStringLiteral("libvosk.dylib");
#else
        const QString file = QStringLiteral("libvosk.so");
#endif
        // A failed load is tried again at the next listening run.
        loaded = load_vosk({ beside.filePath(file), QStringLiteral("vosk") });
    }
    return loaded;
}

std::unique_ptr<AudioSystem> portaudio_system()
{
    return std::make_unique<PaSystem>();
}

Backend backend()
{
    QMutexLocker lock(&_backend_mutex());
    Backend chosen = _installed();
    if (!chosen.speech_library)
        chosen.speech_library = default_vosk;
    if (!chosen.audio_system)
        chosen.audio_system = portaudio_system;
    return chosen;
}

void set_backend(Backend replacement)
{
    QMutexLocker lock(&_backend_mutex());
    _installed() = std::move(replacement);
}

} // namespace speech
