#pragma once
// The support telemetry frame line: one JSON line per delivered video frame, written through the
// process-wide SupportFrameTelemetryWriter while support telemetry is on.
#include <ostream>
#include <string>

#include "engine/telemetry/FrameDecodeTelemetry.h"

// Writes a comma, the quoted key, a colon and the value as a JSON string.
void appendJsonEscaped(std::ostream& out, const char* key, const std::string& value);

// The line's body (members without braces): "source" and "type", then one member per record
// field in the record's order. A number that is not finite is written as null.
std::string frameTelemetryBody(const ZelkorFrameDecodeTelemetry& record);

// Appends the record's line to the support frame telemetry file when the writer is on; the body
// is built before the writer's mutex is taken. Failures are counted by the writer as dropped
// lines and never reach the caller.
void writeFrameTelemetryJson(const ZelkorFrameDecodeTelemetry& record) noexcept;
