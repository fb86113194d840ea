#include "core/voice/voice_thread.h"

#include "core/shared/text_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int sample_rate = 16000;
constexpr int buffer_frames = 8192;
constexpr int read_frames = 4096; // 256 ms: the longest a stop request waits for a blocked read

QString _what(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

QString voice_model_folder_name()
{
    return QStringLiteral("vosk-model-small-cn-0.22");
}

QStringList voice_model_places(const QString &exe_dir, const QString &user_dir)
{
    QStringList places;
    for (const QString &dir : { exe_dir, user_dir }) {
        const QString place = QDir::toNativeSeparators(QDir(dir).filePath(voice_model_folder_name()));
        if (!dir.isEmpty() && !places.contains(place))
            places << place;
    }
    return places;
}

QString find_voice_model(const QStringList &places)
{
    for (const QString &place : places) {
        if (QFileInfo(place).isDir())
            return place;
    }
    return places.value(0);
}

VoiceRecognitionThread::VoiceRecognitionThread(const QString &model_path_, QObject *parent)
    : QThread(parent)
    , model_path(model_path_)
{
    // The status kind crosses to the GUI thread as a queued signal argument.
    qRegisterMetaType<VoiceRecognitionThread::Status>("VoiceRecognitionThread::Status");
}

VoiceRecognitionThread::~VoiceRecognitionThread()
{
    // Only reached once the thread has ended (owners retire a running worker). The stream must go
    // before the audio system it belongs to.
    stream.reset();
    audio.reset();
    recognizer.reset();
}

void VoiceRecognitionThread::_setup_failed(const QString &message)
{
    _has_error = true;
    emit status_changed(message, Status::start_failed);
}

void VoiceRecognitionThread::run()
{
    // Held by the run, released after the recognizer that refers to it.
    std::unique_ptr<speech::Model> model;
    try {
        if (!QFileInfo::exists(model_path)) {
            QString message = QStringLiteral("错误：模型路径不存在: ") + model_path
                + QStringLiteral("\n请确保vosk模型已下载到项目目录");
            if (model_places.size() > 1)
                message += QStringLiteral("\n可将模型文件夹 %1 放在以下任一位置:\n")
                               .arg(voice_model_folder_name())
                    + model_places.join(QLatin1Char('\n'));
            _setup_failed(message);
            cleanup();
            return;
        }
        const speech::Backend backend = speech::backend();
        std::shared_ptr<speech::Library> library;
        try {
            library = backend.speech_library();
        } catch (const speech::MissingLibrary &e) {
            _setup_failed(QStringLiteral("错误：缺少依赖库 - ") + e.text()
                + QStringLiteral("\n请安装 Vosk 语音识别库 (libvosk，放在程序旁边) 和 PortAudio 音频库"));
            cleanup();
            return;
        }
        try {
            emit status_changed(QStringLiteral("正在加载模型..."), Status::loading);
            model = library->load_model(model_path);
            recognizer = model->recognizer(float(sample_rate));
            audio = backend.audio_system();
            std::unique_ptr<speech::InputStream> opened = audio->open_input(1, sample_rate, buffer_frames);
            {
                QMutexLocker lock(&_stream_lock);
                stream = std::move(opened);
                stream->start();
            }
            is_running = true;
            emit status_changed(QStringLiteral("正在监听语音..."), Status::listening);
        } catch (const std::exception &e) {
            _setup_failed(QStringLiteral("初始化错误: ") + _what(e));
            cleanup();
            return;
        }
        _listen();
    } catch (...) {
        // Nothing escapes the thread; whatever failed is cleaned up below.
    }
    cleanup();
}

void VoiceRecognitionThread::_listen()
{
    try {
        while (is_running && !_should_stop) {
            if (_should_stop)
                break;
            {
                QMutexLocker lock(&_stream_lock);
                if (!stream || !stream->is_active())
                    break;
            }
            // Only this thread replaces or drops the stream, so it is read without the lock: stop()
            // must be able to stop it while the read waits.
            const QByteArray block = stream->read(read_frames);
            if (_should_stop)
                break;
            if (!recognizer->accept_waveform(block))
                continue;
            QJsonParseError parse_error {};
            const QJsonDocument result = QJsonDocument::fromJson(recognizer->result(), &parse_error);
            if (parse_error.error != QJsonParseError::NoError)
                throw speech::Error(QStringLiteral("无法解析识别结果: ") + parse_error.errorString());
            const QString text = result.object().value(QStringLiteral("text")).toString();
            if (!text.isEmpty())
                emit text_recognized(text);
        }
    } catch (const std::exception &e) {
        // A read that fails because stop() stopped the stream is expected, not an error.
        if (!_should_stop)
            emit status_changed(QStringLiteral("识别错误: ") + _what(e), Status::failed);
    }
}

void VoiceRecognitionThread::stop()
{
    _should_stop = true;
    is_running = false;
    QMutexLocker lock(&_stream_lock);
    _stop_stream_quietly();
}

void VoiceRecognitionThread::_stop_stream_quietly()
{
    if (!stream)
        return;
    try {
        if (stream->is_active())
            stream->stop();
    } catch (...) {
        // The run is ending anyway; the clean-up closes the stream.
    }
}

void VoiceRecognitionThread::cleanup()
{
    if (_cleaned_up)
        return;
    _cleaned_up = true;
    {
        QMutexLocker lock(&_stream_lock);
        if (stream) {
            _stop_stream_quietly();
            try {
                stream->close();
            } catch (const std::exception &e) {
                print_line(QStringLiteral("关闭stream错误: ") + _what(e));
            }
            stream.reset();
        }
    }
    if (audio) {
        try {
            audio->terminate();
        } catch (const std::exception &e) {
            print_line(QStringLiteral("终止audio错误: ") + _what(e));
        }
        audio.reset();
    }
    recognizer.reset();
    if (_should_stop && !_has_error)
        emit status_changed(QStringLiteral("已停止"), Status::stopped);
}
