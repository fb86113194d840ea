// Offline speech input: a speech recognizer (Vosk, loaded at run time) and a microphone stream
// (PortAudio), each behind a small interface so that the listening loop can also be driven by scripted
// stand-ins. Every failure is a speech::Error whose what() is UTF-8 text for the operator.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace speech {

class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);
    QString text() const { return QString::fromUtf8(what()); }
};

// The speech library could not be loaded at all.
class MissingLibrary : public Error
{
public:
    using Error::Error;
};

class Recognizer
{
public:
    virtual ~Recognizer() = default;
    // Feeds one block of 16-bit little-endian mono samples; true when it completed an utterance.
    virtual bool accept_waveform(const QByteArray &block) = 0;
    // The completed utterance as a JSON document with a "text" field.
    virtual QByteArray result() = 0;
};

class Model
{
public:
    virtual ~Model() = default;
    // The recognizer must be dropped before its model.
    virtual std::unique_ptr<Recognizer> recognizer(float sample_rate) = 0;
};

class Library
{
public:
    virtual ~Library() = default;
    virtual std::unique_ptr<Model> load_model(const QString &path) = 0;
};

class InputStream
{
public:
    virtual ~InputStream() = default;
    virtual void start() = 0;
    // Safe to call from another thread while read() waits: that read then fails at once, and the stream
    // delivers nothing more. The caller serializes it with close().
    virtual void stop() = 0;
    virtual void close() = 0;
    virtual bool is_active() = 0;
    // Blocks until `frames` frames have been read; a lost-samples overflow is no failure.
    virtual QByteArray read(int frames) = 0;
};

class AudioSystem
{
public:
    virtual ~AudioSystem() = default;
    // 16-bit signed samples, input only, on the default input device.
    virtual std::unique_ptr<InputStream> open_input(int channels, double sample_rate, int frames_per_buffer)
        = 0;
    virtual void terminate() = 0;
};

struct Backend
{
    // Loads (or reuses) the speech library; throws MissingLibrary.
    std::function<std::shared_ptr<Library>()> speech_library;
    // Initializes the audio system; throws Error.
    std::function<std::unique_ptr<AudioSystem>()> audio_system;
};

// Vosk from the first of `candidates` that loads (file paths or plain library names). Throws
// MissingLibrary with the loader's reasons.
std::shared_ptr<Library> load_vosk(const QStringList &candidates);
// Beside the executable first, then the system's library path. Loaded once per process.
std::shared_ptr<Library> default_vosk();
std::unique_ptr<AudioSystem> portaudio_system();

// What the listening workers use: Vosk and PortAudio unless a test installs scripted stand-ins.
Backend backend();
// Pass an empty Backend to go back to the real libraries.
void set_backend(Backend replacement);

} // namespace speech
