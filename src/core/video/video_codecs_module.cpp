// The gs_video_codecs module: the stream read, decoded and recorded with FFmpeg's own libraries, and
// photos encoded with OpenCV, behind the VideoCodecs interface.
#include "core/video/video_codecs.h"

#include <QtGlobal>

#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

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
        return true;
    }

    void set_tag(const std::string &key, const std::string &value) override
    {
        if (!_started)
            av_dict_set(&_output->metadata, key.c_str(), value.c_str(), 0);
    }

    bool write(const std::vector<VideoPacket> &picture, std::int64_t pts, std::int64_t dts,
        std::int64_t duration) override
    {
        if (picture.empty() || !_start())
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

    // The header goes out with the first picture, so that tags set until then are in it.
    bool _start()
    {
        if (_started)
            return true;
        if (_failed)
            return false;
        AVDictionary *options = nullptr;
        // An MP4 keeps tags of any name only as the muxer's own metadata tags; other containers ignore it.
        av_dict_set(&options, "movflags", "use_metadata_tags", 0);
        _started = avformat_write_header(_output, &options) >= 0;
        av_dict_free(&options);
        _failed = !_started;
        return _started;
    }

    AVFormatContext *_output = nullptr;
    AVStream *_stream = nullptr;
    bool _started = false;
    bool _failed = false;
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

struct InputClose
{
    void operator()(AVFormatContext *input) const { avformat_close_input(&input); }
};
using Input = std::unique_ptr<AVFormatContext, InputClose>;

Input _open_input(const std::string &path, std::string &reason)
{
    AVFormatContext *input = nullptr;
    const int result = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        reason = _error_text(result);
        return nullptr;
    }
    return Input(input);
}

// A recording read back. Pictures that stand alone are read as packets and only the one asked for is
// decoded; pictures that depend on each other are decoded on from the key picture before.
class Recording : public RecordedVideo
{
public:
    ~Recording() override { sws_freeContext(_scaler); }

    bool open(const std::string &path, std::string &reason)
    {
        _input = _open_input(path, reason);
        if (!_input)
            return false;
        int result = avformat_find_stream_info(_input.get(), nullptr);
        if (result < 0) {
            reason = _error_text(result);
            return false;
        }
        _index = av_find_best_stream(_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (_index < 0) {
            reason = _error_text(_index);
            return false;
        }
        _stream = _input->streams[_index];
        const AVCodecDescriptor *descriptor = avcodec_descriptor_get(_stream->codecpar->codec_id);
        _intra_only = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
        _start = _stream->start_time != AV_NOPTS_VALUE ? _stream->start_time : 0;
        if (_stream->duration != AV_NOPTS_VALUE && _stream->duration > 0)
            _duration = _seconds(_start + _stream->duration);
        else if (_input->duration != AV_NOPTS_VALUE)
            _duration = double(_input->duration) / AV_TIME_BASE;
        _frame.reset(av_frame_alloc());
        _ahead_frame.reset(av_frame_alloc());
        if (!_open_codec(0)) {
            reason = "no decoder for " + std::string(avcodec_get_name(_stream->codecpar->codec_id));
            return false;
        }
        return true;
    }

    double duration() const override { return _duration; }
    int width() const override { return _stream->codecpar->width; }
    int height() const override { return _stream->codecpar->height; }

    bool picture_at(double seconds, cv::Mat &picture, double &picture_seconds) override
    {
        if (!_find(seconds))
            return false;
        if (_intra_only && !_decode_shown(picture))
            return false;
        if (picture.empty())
            picture.create(_frame->height << _lowres, _frame->width << _lowres, CV_8UC3);
        const AVPixelFormat format = picture.channels() == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
        if (!_convert(*_frame, picture, format, _scaler))
            return false;
        picture_seconds = _seconds(_shown_pts);
        return true;
    }

    std::optional<double> picture_start_at(double seconds) override
    {
        if (!_find(seconds))
            return std::nullopt;
        return _seconds(_shown_pts);
    }

private:
    bool _find(double seconds)
    {
        // A hair over the end still shows the last picture: the caller's moment went through doubles.
        if (seconds > _duration + 1e-6 || seconds < -1e-6)
            return false;
        // The slot a moment falls in, not the nearest: a picture shows from its own time on.
        const std::int64_t target = _start
            + std::int64_t(std::floor(seconds * _stream->time_base.den / _stream->time_base.num + 1e-6));
        return _intra_only ? _find_packet(target) : _find_frame(target);
    }

    double _seconds(std::int64_t pts) const { return double(pts - _start) * av_q2d(_stream->time_base); }

    bool _open_codec(int lowres)
    {
        _context = _open_decoder(*_stream->codecpar, lowres);
        _lowres = _context ? _context->lowres : 0;
        return bool(_context);
    }

    // The next packet of the picture stream that holds a picture (an AVI's empty chunks repeat the one
    // before), or nothing at the end.
    std::unique_ptr<AVPacket, PacketFree> _read()
    {
        for (;;) {
            std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
            if (!packet || av_read_frame(_input.get(), packet.get()) < 0)
                return nullptr;
            if (packet->stream_index != _index || packet->size <= 0)
                continue;
            if (packet->pts == AV_NOPTS_VALUE)
                packet->pts = packet->dts;
            return packet;
        }
    }

    void _seek(std::int64_t target)
    {
        av_seek_frame(_input.get(), _index, target, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(_context.get());
        _shown.reset();
        _ahead.reset();
        _has_shown = false;
        _has_ahead = false;
        _draining = false;
        _decoded_pts = AV_NOPTS_VALUE;
    }

    // The key picture at or before `target` from the index; nothing when the index does not say.
    std::optional<std::int64_t> _key_before(std::int64_t target) const
    {
        const int entry = av_index_search_timestamp(_stream, target, AVSEEK_FLAG_BACKWARD);
        if (entry < 0)
            return std::nullopt;
        return avformat_index_get_entry(_stream, entry)->timestamp;
    }

    // Going on from where the last request left off costs less than a seek when nothing but the pictures
    // between lies on the way: for pictures that depend on each other, when no key picture lies between.
    bool _can_go_on(std::int64_t target) const
    {
        if (!_has_shown || _shown_pts > target)
            return false;
        if (_intra_only)
            return target - _shown_pts <= std::int64_t(_stream->time_base.den / _stream->time_base.num);
        const auto key = _key_before(target);
        return key ? *key <= _shown_pts
                   : target - _shown_pts <= std::int64_t(2 * _stream->time_base.den / _stream->time_base.num);
    }

    // After a seek that landed past the moment (an index that is coarse, or none), the next try goes this
    // much further back, doubling.
    std::int64_t _back_step() const
    {
        return std::max<std::int64_t>(1, _stream->time_base.den / _stream->time_base.num);
    }

    bool _find_packet(std::int64_t target)
    {
        std::int64_t back = 0;
        for (int attempt = 0; attempt < 12; ++attempt) {
            if (attempt > 0 || !_can_go_on(target))
                _seek(target - back);
            for (;;) {
                std::unique_ptr<AVPacket, PacketFree> packet
                    = _has_ahead ? std::exchange(_ahead, nullptr) : _read();
                _has_ahead = false;
                if (!packet)
                    break;
                if (packet->pts > target) {
                    _ahead = std::move(packet);
                    _has_ahead = true;
                    break;
                }
                _shown = std::move(packet);
                _shown_pts = _shown->pts;
                _has_shown = true;
            }
            if (_has_shown)
                return true;
            // The moment lies before the first picture: the first one shows.
            if (_has_ahead && (_ahead->pts <= _start || target - back <= _start)) {
                _shown = std::exchange(_ahead, nullptr);
                _shown_pts = _shown->pts;
                _has_ahead = false;
                _has_shown = true;
                return true;
            }
            back = back ? back * 2 : _back_step();
        }
        return false;
    }

    bool _decode_shown(const cv::Mat &picture)
    {
        const int lowres = _lowres_for(picture);
        if (lowres != _lowres) {
            if (!_open_codec(lowres))
                return false;
            _decoded_pts = AV_NOPTS_VALUE;
        }
        if (_decoded_pts == _shown_pts)
            return true;
        if (avcodec_send_packet(_context.get(), _shown.get()) < 0) {
            // A decoder that refused a picture may keep a broken state.
            _open_codec(_lowres);
            return false;
        }
        av_frame_unref(_frame.get());
        if (avcodec_receive_frame(_context.get(), _frame.get()) < 0)
            return false;
        _decoded_pts = _shown_pts;
        return true;
    }

    // The largest reduction the decoder offers that still gives at least the wanted size each way.
    int _lowres_for(const cv::Mat &picture) const
    {
        if (picture.empty())
            return 0;
        const int most = std::min(3, _context ? int(_context->codec->max_lowres) : 0);
        int lowres = 0;
        while (lowres < most && (width() >> (lowres + 1)) >= picture.cols
            && (height() >> (lowres + 1)) >= picture.rows)
            ++lowres;
        return lowres;
    }

    // The next decoded picture into `frame`; false at the end.
    bool _receive(AVFrame *frame)
    {
        for (;;) {
            av_frame_unref(frame);
            const int received = avcodec_receive_frame(_context.get(), frame);
            if (received >= 0) {
                if (frame->best_effort_timestamp == AV_NOPTS_VALUE)
                    frame->best_effort_timestamp = frame->pkt_dts;
                return true;
            }
            if (received != AVERROR(EAGAIN) || _draining)
                return false;
            const std::unique_ptr<AVPacket, PacketFree> packet = _read();
            if (!packet) {
                _draining = true;
                avcodec_send_packet(_context.get(), nullptr);
                continue;
            }
            // A damaged picture is left out; the ones after it decode as well as they can.
            avcodec_send_packet(_context.get(), packet.get());
        }
    }

    bool _find_frame(std::int64_t target)
    {
        std::int64_t back = 0;
        for (int attempt = 0; attempt < 12; ++attempt) {
            if (attempt > 0 || !_can_go_on(target))
                _seek(target - back);
            for (;;) {
                if (!_has_ahead) {
                    if (!_receive(_ahead_frame.get()))
                        break;
                    _has_ahead = true;
                }
                if (_ahead_frame->best_effort_timestamp > target)
                    break;
                std::swap(_frame, _ahead_frame);
                _shown_pts = _frame->best_effort_timestamp;
                _has_ahead = false;
                _has_shown = true;
            }
            if (_has_shown)
                return true;
            if (_has_ahead && (_ahead_frame->best_effort_timestamp <= _start || target - back <= _start)) {
                std::swap(_frame, _ahead_frame);
                _shown_pts = _frame->best_effort_timestamp;
                _has_ahead = false;
                _has_shown = true;
                return true;
            }
            back = back ? back * 2 : _back_step();
        }
        return false;
    }

    Input _input;
    AVStream *_stream = nullptr;
    int _index = -1;
    bool _intra_only = false;
    std::int64_t _start = 0;
    double _duration = 0;
    std::unique_ptr<AVCodecContext, ContextFree> _context;
    int _lowres = 0;
    // The picture shown at the last request (its packet for pictures that stand alone, else decoded into
    // _frame) and the first one after it, already read.
    std::unique_ptr<AVPacket, PacketFree> _shown;
    std::unique_ptr<AVPacket, PacketFree> _ahead;
    std::unique_ptr<AVFrame, FrameFree> _frame;
    std::unique_ptr<AVFrame, FrameFree> _ahead_frame;
    bool _has_shown = false;
    bool _has_ahead = false;
    std::int64_t _shown_pts = 0;
    std::int64_t _decoded_pts = AV_NOPTS_VALUE;
    bool _draining = false;
    SwsContext *_scaler = nullptr;
};

class Clip : public ClipWriter
{
public:
    ~Clip() override
    {
        sws_freeContext(_scaler);
        if (_output) {
            if (_output->pb)
                avio_closep(&_output->pb);
            avformat_free_context(_output);
        }
    }

    bool open(const std::string &path, int width, int height, int fps, int threads, std::string &reason)
    {
        const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) {
            reason = "no libx264 encoder";
            return false;
        }
        int result = avformat_alloc_output_context2(&_output, nullptr, "mp4", path.c_str());
        if (result < 0 || !_output) {
            reason = result < 0 ? _error_text(result) : std::string("no mp4 muxer");
            return false;
        }
        _context.reset(avcodec_alloc_context3(codec));
        if (!_context)
            return false;
        _context->width = width;
        _context->height = height;
        _context->time_base = AVRational { 1, fps };
        _context->framerate = AVRational { fps, 1 };
        _context->pix_fmt = AV_PIX_FMT_YUV420P;
        _context->gop_size = 2 * fps;
        _context->thread_count = threads;
        if (_output->oformat->flags & AVFMT_GLOBALHEADER)
            _context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // A minute of 720p costs some 17 CPU seconds with the decoding and drawing (veryfast: 20, ultrafast:
        // 11 but blocky): over twice real time even on one free core of two.
        av_opt_set(_context->priv_data, "preset", "superfast", 0);
        av_opt_set(_context->priv_data, "crf", "23", 0);
        result = avcodec_open2(_context.get(), codec, nullptr);
        if (result < 0) {
            reason = _error_text(result);
            return false;
        }
        _stream = avformat_new_stream(_output, nullptr);
        if (!_stream || avcodec_parameters_from_context(_stream->codecpar, _context.get()) < 0) {
            reason = "no stream";
            return false;
        }
        _stream->time_base = _context->time_base;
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
        _frame.reset(av_frame_alloc());
        _packet.reset(av_packet_alloc());
        if (!_frame || !_packet)
            return false;
        _frame->format = AV_PIX_FMT_YUV420P;
        _frame->width = width;
        _frame->height = height;
        return av_frame_get_buffer(_frame.get(), 0) >= 0;
    }

    bool write(const cv::Mat &bgr, std::int64_t index) override
    {
        if (bgr.cols != _context->width || bgr.rows != _context->height || bgr.type() != CV_8UC3
            || av_frame_make_writable(_frame.get()) < 0)
            return false;
        _scaler = sws_getCachedContext(_scaler, bgr.cols, bgr.rows, AV_PIX_FMT_BGR24, _frame->width,
            _frame->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!_scaler)
            return false;
        const uint8_t *planes[4] = { bgr.data, nullptr, nullptr, nullptr };
        const int strides[4] = { int(bgr.step[0]), 0, 0, 0 };
        sws_scale(_scaler, planes, strides, 0, bgr.rows, _frame->data, _frame->linesize);
        _frame->pts = index;
        return avcodec_send_frame(_context.get(), _frame.get()) >= 0 && _drain();
    }

    bool finish() override
    {
        if (!_output)
            return false;
        bool finished = avcodec_send_frame(_context.get(), nullptr) >= 0 && _drain();
        finished = av_write_trailer(_output) >= 0 && finished;
        finished = avio_closep(&_output->pb) >= 0 && finished;
        avformat_free_context(_output);
        _output = nullptr;
        return finished;
    }

private:
    bool _drain()
    {
        for (;;) {
            const int received = avcodec_receive_packet(_context.get(), _packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return false;
            av_packet_rescale_ts(_packet.get(), _context->time_base, _stream->time_base);
            _packet->stream_index = _stream->index;
            if (av_interleaved_write_frame(_output, _packet.get()) < 0)
                return false;
        }
    }

    AVFormatContext *_output = nullptr;
    AVStream *_stream = nullptr;
    std::unique_ptr<AVCodecContext, ContextFree> _context;
    std::unique_ptr<AVFrame, FrameFree> _frame;
    std::unique_ptr<AVPacket, PacketFree> _packet;
    SwsContext *_scaler = nullptr;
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
    std::unique_ptr<RecordedVideo> open_recording(const std::string &path, std::string &reason) override
    {
        auto recording = std::make_unique<Recording>();
        if (!recording->open(path, reason))
            return nullptr;
        return recording;
    }
    std::map<std::string, std::string> file_tags(const std::string &path) override
    {
        std::map<std::string, std::string> tags;
        std::string reason;
        const Input input = _open_input(path, reason);
        if (!input)
            return tags;
        const AVDictionaryEntry *tag = nullptr;
        while ((tag = av_dict_get(input->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
            tags[tag->key] = tag->value;
        return tags;
    }
    std::unique_ptr<ClipWriter> open_clip_writer(
        const std::string &path, int width, int height, int fps, int threads, std::string &reason) override
    {
        auto clip = std::make_unique<Clip>();
        if (!clip->open(path, width, height, fps, threads, reason))
            return nullptr;
        return clip;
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
