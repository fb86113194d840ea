// The station's checks of a remote control message: whatever arrives on the control topic, a message is
// taken only when its mac is the seat's signature over what it says, and the same message is never taken
// twice. A seat's will names a seat and nothing else.
#include "core/share/control_protocol.h"
#include "core/share/remote_seat.h"
#include "fuzz_check.h"

namespace {

const QByteArray key = "fuzz-seat-key-0123456789abcdef0123456789";
// 2026-12-17T10:00:00.000+08:00, the time of the seed messages.
constexpr qint64 clock_ms = 1797472800000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload = fuzz_bytes(data, size);
    ControlVerifier verifier(QStringLiteral("drone-7"), QStringLiteral("00112233445566778899aabbccddeeff"),
        { { QStringLiteral("alice"), key } }, [] { return clock_ms; });
    const ControlVerifier::Verdict verdict = verifier.verify(payload);
    if (verdict.rejection == ControlVerifier::Rejection::none) {
        fuzz_require(payload.size() <= max_control_message_bytes, "a taken message is small");
        fuzz_require(
            control_mac(key, verdict.message.signed_text(QStringLiteral("drone-7"))) == verdict.message.mac,
            "a taken message carries the seat's signature");
        fuzz_require(bool(verdict.command) == (verdict.request == ControlRequest::command),
            "a taken message is a command or a request, not both");
        fuzz_require(verifier.verify(payload).rejection == ControlVerifier::Rejection::old_counter,
            "the same message is not taken twice");
    }
    if (const std::optional<QString> seat = seat_gone(payload))
        fuzz_require(valid_seat_name(*seat), "a will names a seat");
    return 0;
}
