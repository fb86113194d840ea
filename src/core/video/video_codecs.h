// The camera's stream, its pictures and recordings behind a small interface. FFmpeg's libraries and
// OpenCV's image codecs pull in some 250 libraries (GStreamer, GDAL...), so they live in a module
// (gs_video_codecs) that is loaded at first use instead of before main(): the window appears without
// waiting for them.
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One compressed picture (or part of one) as the camera sent it.
struct VideoPacket
{
    // Owns the bytes; packets are shared between the display, the recording and photos, never copied.
    std::shared_ptr<const void> owner;
    const std::uint8_t *data = nullptr;
    int size = 0;
    // In the stream's time base; `no_time` when the stream gives none (an MJPEG part over HTTP).
    static constexpr std::int64_t no_time = INT64_MIN;
    std::int64_t pts = no_time;
    std::int64_t dts = no_time;
    // A picture that decodes without the ones before it.
    bool key = false;

    bool empty() const { return size <= 0; }
};

// What a stream carries.
struct StreamInfo
{
    // FFmpeg's codec name ("mjpeg", "h264", ...).
    std::string codec;
    // Every picture stands alone (MJPEG): any packet can be decoded, copied or skipped by itself.
    bool intra_only = false;
    int time_base_num = 1;
    int time_base_den = 90000;
};

// A full-size picture kept for photos and snapshots; turning it into pixels costs, so it is done only
// when asked, on the asking thread.
class StillPicture
{
public:
    virtual ~StillPicture() = default;
    // The picture as 8-bit BGR; empty when it cannot be decoded.
    virtual cv::Mat bgr() const = 0;
};

// Turns a stream's packets into pictures for display, decoded only as large as the view needs.
class VideoDecoder
{
public:
    virtual ~VideoDecoder() = default;
    // Decodes `packet`. When it completes a picture, `view` (allocated by the caller as CV_8UC4 of the size
    // it wants, or empty for the picture's own size, then allocated here) receives it as BGRA (QImage's
    // RGB32 in memory) and `still` the full-size picture. False for a packet that completes no picture or
    // is damaged; `damaged` says which.
    virtual bool decode(
        const VideoPacket &packet, cv::Mat &view, std::shared_ptr<const StillPicture> &still, bool &damaged)
        = 0;
};

// A recording being written from a stream's packets, without decoding them.
class PacketSink
{
public:
    virtual ~PacketSink() = default;
    // Writes the packets of one picture as one sample, with its times and how long it shows in the file's
    // time base (`time_base_*` as given to open); false when the file refused it.
    virtual bool write(
        const std::vector<VideoPacket> &picture, std::int64_t pts, std::int64_t dts, std::int64_t duration)
        = 0;
    // Writes the file's index and closes it; false when that failed.
    virtual bool finish() = 0;
    // A tag of the file's own (MP4: kept as the muxer's metadata tags; AVI: one of RIFF's INFO tags).
    // Only before the first picture is written: the header goes out with it.
    virtual void set_tag(const std::string &key, const std::string &value) = 0;
};

// How a stream's packets are written into a file; outlives the stream it came from.
class RecordingFormat
{
public:
    virtual ~RecordingFormat() = default;
    // Opens `path` (its extension picks the container) for the stream's packets, with times in units of
    // `time_base_num`/`time_base_den` s. Nothing when it cannot; `reason` says why.
    virtual std::unique_ptr<PacketSink> open(
        const std::string &path, int time_base_num, int time_base_den, std::string &reason) const = 0;
};

// A stream being read.
class VideoSource
{
public:
    virtual ~VideoSource() = default;
    // The next packet of the video stream. False when the stream ended, failed, gave nothing within the
    // read time-out, or `keep_going` turned false; `reason` then says which in FFmpeg's words.
    virtual bool read(VideoPacket &packet, std::string &reason) = 0;
    virtual StreamInfo info() const = 0;
    virtual std::unique_ptr<VideoDecoder> decoder() = 0;
    virtual std::shared_ptr<const RecordingFormat> recording_format() const = 0;
};

// A recording read back picture by picture, for a review or a clip; one thread at a time.
class RecordedVideo
{
public:
    virtual ~RecordedVideo() = default;
    // Seconds from the first picture to the end of the last one.
    virtual double duration() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The picture shown `seconds` after the file's first picture: the last one that begins at or before
    // that moment. Into `picture` as 8-bit BGR (BGRA when `picture` already has four channels), scaled to
    // the size it already has (or at the picture's own size when it is empty); `picture_seconds` says when
    // that picture begins. Moving forward a little decodes on from the last request; anything else seeks
    // to the key picture before and decodes forward. A moment before the first picture gives the first;
    // false past the end or when it cannot be decoded.
    virtual bool picture_at(double seconds, cv::Mat &picture, double &picture_seconds) = 0;
    // When the picture shown `seconds` after the first one begins, found as `picture_at` finds it but
    // without converting it; a `picture_at` for the same moment then costs nothing more to find. Nothing
    // past the end or when it cannot be read.
    virtual std::optional<double> picture_start_at(double seconds) = 0;
};

// An H.264 clip being encoded into an MP4 file.
class ClipWriter
{
public:
    virtual ~ClipWriter() = default;
    // Encodes `bgr` (8-bit BGR of the clip's size) as picture number `index` (at the clip's rate).
    virtual bool write(const cv::Mat &bgr, std::int64_t index) = 0;
    // Encodes what the encoder still holds, writes the index and closes the file; false when that failed.
    virtual bool finish() = 0;
};

class VideoCodecs
{
public:
    virtual ~VideoCodecs() = default;
    // Opens a stream. Gives up after `open_timeout_ms`; each later read after `read_timeout_ms` without
    // data; both at once when `keep_going` turns false. Nothing when it cannot be opened; `reason` says why.
    virtual std::unique_ptr<VideoSource> open_source(const std::string &url, int open_timeout_ms,
        int read_timeout_ms, const std::atomic<bool> &keep_going, std::string &reason)
        = 0;
    // Opens a recording for reading. Nothing when it cannot; `reason` says why.
    virtual std::unique_ptr<RecordedVideo> open_recording(const std::string &path, std::string &reason) = 0;
    // The file's own tags (container metadata), read from its header alone; empty when it cannot be read.
    virtual std::map<std::string, std::string> file_tags(const std::string &path) = 0;
    // Opens `path` for an H.264 clip in MP4 (whatever its extension) of `width` x `height` (even numbers)
    // at `fps`, encoded with libx264 on `threads` threads. Nothing when it cannot; `reason` says why.
    virtual std::unique_ptr<ClipWriter> open_clip_writer(
        const std::string &path, int width, int height, int fps, int threads, std::string &reason)
        = 0;
    // As cv::imencode.
    virtual bool encode(const std::string &extension, const cv::Mat &frame, std::vector<uchar> &encoded) = 0;
};

// The module's codecs, loaded on the first call from any thread: from beside the executable, else from
// where the build put it. Throws std::runtime_error with the reason when it cannot be loaded.
VideoCodecs &video_codecs();
