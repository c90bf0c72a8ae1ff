/*
 * Formats a decode record as the inside of a JSON object and sends it to the process-wide support
 * writer. The append helpers put a comma before their member, so the body opens with two fixed
 * members and the order of the calls is the order of the keys. writeFrameTelemetryJson first asks
 * whether the writer is on, then builds the text, and holds the mutex just for the write.
 */
#include "engine/telemetry/FrameTelemetryLine.h"

#include <cmath>
#include <locale>
#include <mutex>
#include <sstream>

#include "foundation/PixelFormat.h"
#include "foundation/SupportFrameTelemetry.h"

namespace {

// The key goes out unescaped, so it must be a plain literal without quotes or backslashes. A width
// of 1920 becomes ,"width":1920.
void appendInteger(std::ostream& out, const char* key, long long value) {
    out << ",\"" << key << "\":" << value;
}

// Kept apart from appendInteger so that a 64-bit request id above the signed range keeps its value
// instead of turning negative.
void appendUnsigned(std::ostream& out, const char* key, unsigned long long value) {
    out << ",\"" << key << "\":" << value;
}

// Any non-zero byte reads as true. Streaming the byte itself would print it as a character, not as
// a number.
void appendFlag(std::ostream& out, const char* key, std::uint8_t value) {
    out << ",\"" << key << "\":" << (value != 0 ? "true" : "false");
}

// The stream's default format (six significant digits, general notation); NaN and infinity
// have no JSON form and are written as null.
void appendNumber(std::ostream& out, const char* key, double value) {
    out << ",\"" << key << "\":";
    // Six digits round the longer values: 12.3456789 is written as 12.3457 and 1234567.8 as
    // 1.23457e+06, both valid JSON numbers.
    if (std::isfinite(value)) out << value;
    else out << "null";
}

// Values other than 0 and 2 share the last name, so 1 and 7 both read "gpu_if_available". A new
// policy needs its own line here to be told apart.
const char* policyName(std::uint8_t policy) {
    if (policy == 0) return "baseline";
    if (policy == 2) return "gpu_decode_cpu_convert";
    return "gpu_if_available";
}

}  // namespace

void appendJsonEscaped(std::ostream& out, const char* key, const std::string& value) {
    out << ",\"" << key << "\":\"" << appendJsonEscapedTelemetry(value) << '"';
}

// Nothing ties the record's fields to these calls: a field added to the record stays out of the
// line until it gets a call here.
std::string frameTelemetryBody(const ZelkorFrameDecodeTelemetry& r) {
    std::ostringstream out;
    // A new stream takes the global locale, which could print 12.5 as 12,5 or 1920 as 1,920 and
    // break the JSON. The classic locale rules that out.
    out.imbue(std::locale::classic());
    out << "\"source\":\"zelkor\",\"type\":\"frame\"";
    appendUnsigned(out, "request_id", r.request_id);
    appendJsonEscaped(out, "file_path", r.file_path);
    appendInteger(out, "nr_file_id", r.nr_file_id);
    appendInteger(out, "stream_index", r.stream_index);
    appendInteger(out, "requested_frame", r.requested_frame);
    appendInteger(out, "output_frame", r.output_frame);
    appendFlag(out, "exact_match", r.exact_match);
    appendJsonEscaped(out, "result", r.result);
    appendJsonEscaped(out, "intent", r.intent);
    appendInteger(out, "width", r.width);
    appendInteger(out, "height", r.height);
    // The record keeps the format as a number; the line carries its name, so the integer is cast
    // back to the enum here.
    appendJsonEscaped(out, "output_format", pixelFormatName(static_cast<ZelPixelFormat>(r.output_format)));
    appendJsonEscaped(out, "output_range", r.output_range != 0 ? "full" : "limited");
    appendJsonEscaped(out, "policy", policyName(r.policy));
    appendJsonEscaped(out, "policy_reason", r.policy_reason);
    appendJsonEscaped(out, "cache_source", r.cache_source);
    appendJsonEscaped(out, "position_decision", r.position_decision);
    appendInteger(out, "position_current_frame", r.position_current_frame);
    appendInteger(out, "position_candidate_frame", r.position_candidate_frame);
    // Negative values pass through unchanged: an estimate left at the record's default appears as
    // -1, not as null.
    appendNumber(out, "position_continue_estimate_ms", r.position_continue_estimate_ms);
    appendNumber(out, "position_seek_estimate_ms", r.position_seek_estimate_ms);
    appendNumber(out, "seek_ms", r.seek_ms);
    appendNumber(out, "preroll_ms", r.preroll_ms);
    appendNumber(out, "position_ms", r.position_ms);
    appendNumber(out, "decode_ms", r.decode_ms);
    appendNumber(out, "transfer_ms", r.transfer_ms);
    appendNumber(out, "convert_ms", r.convert_ms);
    appendNumber(out, "convert_scale_ms", r.convert_scale_ms);
    appendNumber(out, "convert_pack_ms", r.convert_pack_ms);
    appendNumber(out, "convert_setup_ms", r.convert_setup_ms);
    appendNumber(out, "total_ms", r.total_ms);
    appendJsonEscaped(out, "convert_path", r.convert_path);
    appendJsonEscaped(out, "transfer_stage", r.transfer_stage);
    appendJsonEscaped(out, "direct_convert_capability", r.direct_convert_capability);
    appendJsonEscaped(out, "direct_convert_expected_path", r.direct_convert_expected_path);
    appendJsonEscaped(out, "direct_convert_fallback_reason", r.direct_convert_fallback_reason);
    appendInteger(out, "sws_threads", r.sws_threads);
    appendInteger(out, "decoded_frame_count", r.decoded_frame_count);
    appendUnsigned(out, "ffmpeg_receive_calls", r.ffmpeg_receive_calls);
    appendUnsigned(out, "ffmpeg_synchronous_receive_calls", r.ffmpeg_synchronous_receive_calls);
    appendFlag(out, "ffmpeg_frame_threads_active", r.ffmpeg_frame_threads_active);
    appendFlag(out, "hw_decode", r.hw_decode);
    appendFlag(out, "hw_transfer_to_cpu", r.hw_transfer_to_cpu);
    appendJsonEscaped(out, "hw_frame_format", r.hw_frame_format);
    appendJsonEscaped(out, "hw_frames_format", r.hw_frames_format);
    appendJsonEscaped(out, "hw_device", r.hw_device);
    appendJsonEscaped(out, "hw_sw_format", r.hw_sw_format);
    appendJsonEscaped(out, "backend_surface", r.backend_surface);
    return out.str();
}

void writeFrameTelemetryJson(const ZelkorFrameDecodeTelemetry& record) noexcept {
    SupportFrameTelemetryWriter& writer = SupportFrameTelemetryWriter::instance();
    // With the writer off, a frame costs just this check: no text is built and no lock is taken.
    if (!writer.enabled.load()) return;
    // The function is noexcept, so an exception leaving it would end the process. Running out of
    // memory while the body is built stops at the catch instead.
    try {
        const std::string body = frameTelemetryBody(record);
        // Threads that finish frames at the same time format in parallel and wait for each other
        // only during the write.
        std::lock_guard<std::mutex> lock(writer.mutex);
        // writeRecordLocked checks the switch again under the mutex, opens the file, writes the
        // pending dropped-events line, rotates at the size limit and counts what it drops.
        writer.writeRecordLocked(body);
    } catch (...) {
    }
}
