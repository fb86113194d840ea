// The gs_video_codecs module: the stream read, decoded and recorded with FFmpeg's own libraries, and
// photos encoded with OpenCV, behind the VideoCodecs interface.
#include "core/video/video_codecs.h"

#include <QtGlobal>

#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

std::string _error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct PacketFree
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct ContextFree
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct ParametersFree
{
    void operator()(AVCodecParameters *parameters) const { avcodec_parameters_free(&parameters); }
};
struct ScaleFree
{
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};

using Parameters = std::shared_ptr<const AVCodecParameters>;

// The JPEG decoders give full-range pictures in formats of their own that the scaler takes only as the
// plain formats with the range said separately.
AVPixelFormat _plain_format(int format, bool &full_range)
{
    full_range = true;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        full_range = false;
        return AVPixelFormat(format);
    }
}

// Converts (and scales) `frame` into `target` (BGR or BGRA, of the size it already has) through the
// cached scaler in `scaler`. Bilinear: the view shrinks the picture by less than two after the decoder's
// own reduction, where a wider filter shows no difference and costs more.
bool _convert(const AVFrame &frame, cv::Mat &target, AVPixelFormat target_format, SwsContext *&scaler)
{
    bool full_range = false;
    const AVPixelFormat source_format = _plain_format(frame.format, full_range);
    scaler = sws_getCachedContext(scaler, frame.width, frame.height, source_format, target.cols, target.rows,
        target_format, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return false;
    if (full_range) {
        int *table = nullptr;
        int *target_table = nullptr;
        int range = 0;
        int target_range = 0;
        int brightness = 0;
        int contrast = 0;
        int saturation = 0;
        sws_getColorspaceDetails(
            scaler, &table, &range, &target_table, &target_range, &brightness, &contrast, &saturation);
        if (range != 1)
            sws_setColorspaceDetails(
                scaler, table, 1, target_table, target_range, brightness, contrast, saturation);
    }
    uint8_t *planes[4] = { target.data, nullptr, nullptr, nullptr };
    int strides[4] = { int(target.step[0]), 0, 0, 0 };
    return sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides) == target.rows;
}

// The frame as an 8-bit BGR picture of its own size; empty when it cannot be converted.
cv::Mat _full_size_bgr(const AVFrame &frame)
{
    cv::Mat picture(frame.height, frame.width, CV_8UC3);
    SwsContext *scaler = nullptr;
    const bool converted = _convert(frame, picture, AV_PIX_FMT_BGR24, scaler);
    sws_freeContext(scaler);
    return converted ? picture : cv::Mat();
}

std::unique_ptr<AVCodecContext, ContextFree> _open_decoder(const AVCodecParameters &parameters, int lowres)
{
    const AVCodec *codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec)
        return nullptr;
    std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), &parameters) < 0)
        return nullptr;
    context->lowres = std::min(lowres, int(codec->max_lowres));
    // A picture is shown as soon as it is decoded: slice threads only, since frame threads hold pictures
    // back by one per thread.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}

// A picture that stands alone, kept as its packet and decoded at full size when asked.
class PacketStill : public StillPicture
{
public:
    PacketStill(Parameters parameters, std::shared_ptr<const AVPacket> packet)
        : _parameters(std::move(parameters))
        , _packet(std::move(packet))
    {
    }
    cv::Mat bgr() const override
    {
        const auto decoder = _open_decoder(*_parameters, 0);
        std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
        if (!decoder || !frame || avcodec_send_packet(decoder.get(), _packet.get()) < 0)
            return cv::Mat();
        avcodec_send_packet(decoder.get(), nullptr);
        if (avcodec_receive_frame(decoder.get(), frame.get()) < 0)
            return cv::Mat();
        return _full_size_bgr(*frame);
    }

private:
    Parameters _parameters;
    std::shared_ptr<const AVPacket> _packet;
};

// A decoded full-size picture (of a stream whose pictures depend on each other), converted when asked.
class FrameStill : public StillPicture
{
public:
    explicit FrameStill(AVFrame *frame)
        : _frame(frame)
    {
    }
    cv::Mat bgr() const override { return _frame ? _full_size_bgr(*_frame) : cv::Mat(); }

private:
    std::unique_ptr<AVFrame, FrameFree> _frame;
};

class Decoder : public VideoDecoder
{
public:
    Decoder(Parameters parameters, bool intra_only)
        : _parameters(std::move(parameters))
        , _intra_only(intra_only)
        , _frame(av_frame_alloc())
    {
        const AVCodec *codec = avcodec_find_decoder(_parameters->codec_id);
        _max_lowres = codec ? codec->max_lowres : 0;
        _width = _parameters->width;
        _height = _parameters->height;
    }
    ~Decoder() override { sws_freeContext(_scaler); }

    bool decode(const VideoPacket &packet, cv::Mat &view, std::shared_ptr<const StillPicture> &still,
        bool &damaged) override
    {
        damaged = false;
        const int lowres = _lowres_for(view);
        if (!_context || lowres != _lowres) {
            _context = _open_decoder(*_parameters, lowres);
            _lowres = lowres;
            if (!_context) {
                damaged = true;
                return false;
            }
        }
        const auto source = std::static_pointer_cast<const AVPacket>(packet.owner);
        const int sent = avcodec_send_packet(_context.get(), source.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            damaged = true;
            // A decoder that refused a picture may keep a broken state; the next picture starts afresh.
            if (_intra_only)
                _context.reset();
            return false;
        }
        av_frame_unref(_frame.get());
        const int received = avcodec_receive_frame(_context.get(), _frame.get());
        if (received == AVERROR(EAGAIN))
            return false;
        if (received < 0 || (_frame->flags & AV_FRAME_FLAG_CORRUPT)) {
            damaged = true;
            return false;
        }
        // The full size, whatever the reduction: the next choice of reduction depends on it.
        _width = _frame->width << _lowres;
        _height = _frame->height << _lowres;
        if (view.empty())
            view.create(_frame->height, _frame->width, CV_8UC4);
        if (!_convert(*_frame, view, AV_PIX_FMT_BGRA, _scaler)) {
            damaged = true;
            return false;
        }
        if (_intra_only)
            still = std::make_shared<PacketStill>(_parameters, source);
        else
            still = std::make_shared<FrameStill>(av_frame_clone(_frame.get()));
        return true;
    }

private:
    // The largest reduction the decoder offers that still gives at least the view's size each way.
    int _lowres_for(const cv::Mat &view) const
    {
        if (!_intra_only || view.empty() || _width <= 0 || _height <= 0)
            return 0;
        int lowres = 0;
        while (lowres < _max_lowres && (_width >> (lowres + 1)) >= view.cols
            && (_height >> (lowres + 1)) >= view.rows)
            ++lowres;
        return lowres;
    }

    Parameters _parameters;
    const bool _intra_only;
    int _max_lowres = 0;
    int _width = 0;
    int _height = 0;
    int _lowres = -1;
    std::unique_ptr<AVCodecContext, ContextFree> _context;
    std::unique_ptr<AVFrame, FrameFree> _frame;
    SwsContext *_scaler = nullptr;
};

class Sink : public PacketSink
{
public:
    ~Sink() override
    {
        if (_output)
            finish();
    }

    bool open(const std::string &path, const AVCodecParameters &parameters, AVRational time_base,
        std::string &reason)
    {
        int result = avformat_alloc_output_context2(&_output, nullptr, nullptr, path.c_str());
        if (result < 0 || !_output) {
            reason = result < 0 ? _error_text(result) : std::string("unknown container");
            return false;
        }
        _stream = avformat_new_stream(_output, nullptr);
        if (!_stream || avcodec_parameters_copy(_stream->codecpar, &parameters) < 0) {
            reason = "no stream";
            return false;
        }
        // The container's own tag for the codec, not the source's.
        _stream->codecpar->codec_tag = 0;
        _stream->time_base = time_base;
        _time_base = time_base;
        result = avio_open(&_output->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (result < 0) {
            reason = _error_text(result);
            return false;
        }
        result = avformat_write_header(_output, nullptr);
        if (result < 0) {
            reason = _error_text(result);
            return false;
        }
        _started = true;
        return true;
    }

    bool write(const std::vector<VideoPacket> &picture, std::int64_t pts, std::int64_t dts,
        std::int64_t duration) override
    {
        if (picture.empty())
            return false;
        const auto first = std::static_pointer_cast<const AVPacket>(picture.front().owner);
        std::unique_ptr<AVPacket, PacketFree> copy;
        if (picture.size() == 1) {
            copy.reset(av_packet_clone(first.get()));
        } else {
            int size = 0;
            for (const VideoPacket &part : picture)
                size += part.size;
            copy.reset(av_packet_alloc());
            if (copy && av_new_packet(copy.get(), size) == 0) {
                uint8_t *end = copy->data;
                for (const VideoPacket &part : picture) {
                    end = std::copy(part.data, part.data + part.size, end);
                    if (part.key)
                        copy->flags |= AV_PKT_FLAG_KEY;
                }
            } else {
                copy.reset();
            }
        }
        if (!copy)
            return false;
        copy->stream_index = _stream->index;
        copy->pts = pts;
        copy->dts = dts;
        // Without it the last picture of an MP4 would last nothing, and players would leave it out.
        copy->duration = duration;
        copy->pos = -1;
        av_packet_rescale_ts(copy.get(), _time_base, _stream->time_base);
        return av_write_frame(_output, copy.get()) >= 0;
    }

    bool finish() override
    {
        if (!_output)
            return false;
        bool finished = _started && av_write_trailer(_output) >= 0;
        if (_output->pb)
            finished = avio_closep(&_output->pb) >= 0 && finished;
        avformat_free_context(_output);
        _output = nullptr;
        return finished;
    }

    AVFormatContext *_output = nullptr;
    AVStream *_stream = nullptr;
    bool _started = false;
    AVRational _time_base { 1, 1 };
};

class Format : public RecordingFormat
{
public:
    explicit Format(Parameters parameters)
        : _parameters(std::move(parameters))
    {
    }
    std::unique_ptr<PacketSink> open(
        const std::string &path, int time_base_num, int time_base_den, std::string &reason) const override
    {
        auto sink = std::make_unique<Sink>();
        if (!sink->open(path, *_parameters, AVRational { time_base_num, time_base_den }, reason))
            return nullptr;
        return sink;
    }

private:
    Parameters _parameters;
};

// Ends a wait of FFmpeg's once its deadline passes or the worker is asked to stop.
struct Deadline
{
    Clock::time_point at;
    const std::atomic<bool> *keep_going = nullptr;

    static int reached(void *opaque)
    {
        const auto *deadline = static_cast<const Deadline *>(opaque);
        return !deadline->keep_going->load() || Clock::now() >= deadline->at;
    }
};

class Source : public VideoSource
{
public:
    ~Source() override { avformat_close_input(&_input); }

    bool open(const std::string &url, int open_timeout_ms, int read_timeout_ms,
        const std::atomic<bool> &keep_going, std::string &reason)
    {
        _read_timeout = std::chrono::milliseconds(read_timeout_ms);
        _deadline.keep_going = &keep_going;
        _deadline.at = Clock::now() + std::chrono::milliseconds(open_timeout_ms);
        _input = avformat_alloc_context();
        if (!_input)
            return false;
        _input->interrupt_callback = { &Deadline::reached, &_deadline };
        AVDictionary *options = nullptr;
        // RTP over the RTSP connection: no lost packets, and no ports to open towards the camera.
        av_dict_set(&options, "rtsp_transport", "tcp", 0);
        // The first picture that tells the size is enough: no wait for twenty to guess the rate from, which
        // a camera that sends one picture and goes quiet would never give.
        av_dict_set(&options, "fpsprobesize", "0", 0);
        int result = avformat_open_input(&_input, url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (result < 0) {
            reason = _error_text(result);
            return false;
        }
        result = avformat_find_stream_info(_input, nullptr);
        if (result < 0) {
            reason = _error_text(result);
            return false;
        }
        _index = av_find_best_stream(_input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (_index < 0) {
            reason = _error_text(_index);
            return false;
        }
        const AVStream *stream = _input->streams[_index];
        AVCodecParameters *parameters = avcodec_parameters_alloc();
        if (!parameters || avcodec_parameters_copy(parameters, stream->codecpar) < 0) {
            avcodec_parameters_free(&parameters);
            return false;
        }
        _parameters = Parameters(parameters, ParametersFree());
        _info.codec = avcodec_get_name(parameters->codec_id);
        const AVCodecDescriptor *descriptor = avcodec_descriptor_get(parameters->codec_id);
        _info.intra_only = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
        _info.time_base_num = stream->time_base.num;
        _info.time_base_den = stream->time_base.den;
        return true;
    }

    bool read(VideoPacket &packet, std::string &reason) override
    {
        _deadline.at = Clock::now() + _read_timeout;
        for (;;) {
            std::unique_ptr<AVPacket, PacketFree> read(av_packet_alloc());
            const int result = av_read_frame(_input, read.get());
            if (result < 0) {
                reason = _error_text(result);
                return false;
            }
            if (read->stream_index != _index)
                continue;
            packet.data = read->data;
            packet.size = read->size;
            packet.pts = read->pts == AV_NOPTS_VALUE ? VideoPacket::no_time : read->pts;
            packet.dts = read->dts == AV_NOPTS_VALUE ? VideoPacket::no_time : read->dts;
            packet.key = read->flags & AV_PKT_FLAG_KEY;
            packet.owner = std::shared_ptr<const AVPacket>(read.release(), PacketFree());
            return true;
        }
    }

    StreamInfo info() const override { return _info; }

    std::unique_ptr<VideoDecoder> decoder() override
    {
        return std::make_unique<Decoder>(_parameters, _info.intra_only);
    }

    std::shared_ptr<const RecordingFormat> recording_format() const override
    {
        return std::make_shared<Format>(_parameters);
    }

private:
    AVFormatContext *_input = nullptr;
    int _index = -1;
    Parameters _parameters;
    StreamInfo _info;
    Deadline _deadline;
    Clock::duration _read_timeout {};
};

class Codecs : public VideoCodecs
{
public:
    Codecs()
    {
        // The stream's own complaints (a damaged part, a late packet) are counted by the worker; FFmpeg's
        // lines about them would only flood the terminal.
        av_log_set_level(AV_LOG_FATAL);
        avformat_network_init();
    }

    std::unique_ptr<VideoSource> open_source(const std::string &url, int open_timeout_ms, int read_timeout_ms,
        const std::atomic<bool> &keep_going, std::string &reason) override
    {
        auto source = std::make_unique<Source>();
        if (!source->open(url, open_timeout_ms, read_timeout_ms, keep_going, reason))
            return nullptr;
        return source;
    }
    bool encode(const std::string &extension, const cv::Mat &frame, std::vector<uchar> &encoded) override
    {
        return cv::imencode(extension, frame, encoded);
    }
};

} // namespace

extern "C" Q_DECL_EXPORT VideoCodecs *gs_video_codecs()
{
    static Codecs codecs;
    return &codecs;
}
