#pragma once
// The process-wide store of published frame decode records, keyed by the caller's request id. An
// in-process caller tags its requests with an id and collects each record once.
#include <cstdint>

#include "engine/telemetry/FrameDecodeTelemetry.h"

// Stores a copy of the record under its request_id, replacing an earlier one; id 0 is ignored.
// An allocation failure propagates to the caller.
void storeDecodeTelemetry(const ZelkorFrameDecodeTelemetry& record);

// Moves the record of the id out of the store: copies it into out when out is not null, erases
// it and answers true; false when the store holds nothing under the id.
bool takeDecodeTelemetry(std::uint64_t requestId, ZelkorFrameDecodeTelemetry* out);
