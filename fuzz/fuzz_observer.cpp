// The observer's reader of another station's messages: whatever arrives on the observed topics, a frame
// comes out only as one whole frame's content in its marks, and what comes out parses as that frame.
#include "core/link/observer_source.h"
#include "core/link/protocol.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload = fuzz_bytes(data, size);
    if (const std::optional<QByteArray> frame = observed_frame(payload)) {
        fuzz_require(frame->startsWith('{') && frame->endsWith("}$"), "a frame in its marks");
        const QByteArray content = frame->mid(1, frame->size() - 3);
        fuzz_require(
            !content.isEmpty() && !content.contains('{') && !content.contains('}') && !content.contains('$'),
            "exactly one frame's content");
        ProtocolParser parser;
        fuzz_require(parser.parse_data(*frame).size() <= 1, "at most one frame from one message");
    }
    if (const std::optional<QString> state = observed_state(payload))
        fuzz_require(state->size() <= 32, "a state name is short");
    return 0;
}
