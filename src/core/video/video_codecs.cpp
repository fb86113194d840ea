#include "core/video/video_codecs.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

#include <stdexcept>

namespace {

using Entry = VideoCodecs *(*)();

// The codecs, or the reason they could not be loaded.
struct Loaded
{
    VideoCodecs *codecs = nullptr;
    QString failure;
};

Loaded _load()
{
    QStringList places;
    if (QCoreApplication::instance())
        places << QCoreApplication::applicationDirPath() + QStringLiteral("/gs_video_codecs");
    places << QStringLiteral(GS_VIDEO_MODULE_BUILD_DIR "/gs_video_codecs");
    Loaded loaded;
    for (const QString &place : places) {
        QLibrary module(place);
        // Never unloaded: frames and writers made by it live as long as the program.
        module.setLoadHints(QLibrary::PreventUnloadHint);
        const auto entry = reinterpret_cast<Entry>(module.resolve("gs_video_codecs"));
        if (entry) {
            loaded.codecs = entry();
            return loaded;
        }
        loaded.failure = module.errorString();
    }
    return loaded;
}

} // namespace

VideoCodecs &video_codecs()
{
    static const Loaded loaded = _load();
    if (!loaded.codecs)
        throw std::runtime_error(("无法加载视频模块: " + loaded.failure).toStdString());
    return *loaded.codecs;
}
