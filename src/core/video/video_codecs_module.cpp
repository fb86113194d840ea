// The gs_video_codecs module: OpenCV's videoio and imgcodecs behind the VideoCodecs interface.
#include "core/video/video_codecs.h"

#include <QtGlobal>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace {

class Capture : public VideoSource
{
public:
    Capture(const std::string &url, int api, const std::vector<int> &params)
        : _capture(url, api, params)
    {
    }
    bool is_opened() const override { return _capture.isOpened(); }
    bool read(cv::Mat &frame) override { return _capture.read(frame); }
    bool set(int property, double value) override { return _capture.set(property, value); }
    void release() override { _capture.release(); }

private:
    cv::VideoCapture _capture;
};

class Writer : public VideoSink
{
public:
    void write(const cv::Mat &frame) override { _writer.write(frame); }
    void release() override { _writer.release(); }

    cv::VideoWriter _writer;
};

class OpenCvCodecs : public VideoCodecs
{
public:
    std::unique_ptr<VideoSource> open_source(
        const std::string &url, int api, const std::vector<int> &params) override
    {
        return std::make_unique<Capture>(url, api, params);
    }
    std::unique_ptr<VideoSink> open_sink(
        const std::string &path, int api, int fourcc, double fps, cv::Size size) override
    {
        auto writer = std::make_unique<Writer>();
        if (!writer->_writer.open(path, api, fourcc, fps, size))
            return nullptr;
        return writer;
    }
    bool encode(const std::string &extension, const cv::Mat &frame, std::vector<uchar> &encoded) override
    {
        return cv::imencode(extension, frame, encoded);
    }
};

} // namespace

extern "C" Q_DECL_EXPORT VideoCodecs *gs_video_codecs()
{
    static OpenCvCodecs codecs;
    return &codecs;
}
