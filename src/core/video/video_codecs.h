// OpenCV's video and image back ends behind a small interface. They pull in some 250 libraries (FFmpeg,
// GStreamer, GDAL...), so they live in a module (gs_video_codecs) that is loaded at first use instead of
// before main(): the window appears without waiting for them.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

// A stream or file being read (cv::VideoCapture).
class VideoSource
{
public:
    virtual ~VideoSource() = default;
    virtual bool is_opened() const = 0;
    virtual bool read(cv::Mat &frame) = 0;
    virtual bool set(int property, double value) = 0;
    virtual void release() = 0;
};

// A video file being written (cv::VideoWriter).
class VideoSink
{
public:
    virtual ~VideoSink() = default;
    virtual void write(const cv::Mat &frame) = 0;
    virtual void release() = 0;
};

class VideoCodecs
{
public:
    virtual ~VideoCodecs() = default;
    // As cv::VideoCapture(url, api, params); may throw cv::Exception.
    virtual std::unique_ptr<VideoSource> open_source(
        const std::string &url, int api, const std::vector<int> &params)
        = 0;
    // As cv::VideoWriter::open; nothing when it does not open. May throw cv::Exception.
    virtual std::unique_ptr<VideoSink> open_sink(
        const std::string &path, int api, int fourcc, double fps, cv::Size size)
        = 0;
    // As cv::imencode.
    virtual bool encode(const std::string &extension, const cv::Mat &frame, std::vector<uchar> &encoded) = 0;
};

// The module's codecs, loaded on the first call from any thread: from beside the executable, else from
// where the build put it. Throws std::runtime_error with the reason when it cannot be loaded.
VideoCodecs &video_codecs();

// The four-character code of a codec, as cv::VideoWriter::fourcc.
constexpr int video_fourcc(char c1, char c2, char c3, char c4)
{
    return (c1 & 255) | ((c2 & 255) << 8) | ((c3 & 255) << 16) | ((c4 & 255) << 24);
}
