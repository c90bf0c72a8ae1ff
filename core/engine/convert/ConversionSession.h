#pragma once
// Conversion sessions: a frame request can run in two stages, decoding on the clip's decoding
// object under its decode mutex and conversion under its conversion mutex, so that one request's
// decode can overlap another's conversion. The conversion runs on a session: a second nr_file of
// role conversion that opens no demuxer or decoder, borrows the source's video stream, and keeps
// its own CPU conversion state, status fields and GPU converter caches.
#include "engine/state/FrameRequest.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"
#include "foundation/PixelFormat.h"

struct AVFrame;
struct ZelkorFrameDecodeTelemetry;

// A new session for the source, owned by the caller (release it with destroyConversionSession);
// null for a null source or when it cannot be built (the failure is logged). Never throws.
nr_file* createConversionSession(nr_file* source) noexcept;

// Converts a frame that the source decoded (readNrVideoFrameDecodedImpl) into the request's
// planes, on the session. hardwareSidecar is the decoded frame's hardware picture, or null. The
// telemetry record of the decoded read provides the hardware fields and receives the conversion's
// timings and paths. The caller serialises all calls on one session.
void convertDecodedFrameWithSession(NrResult& out, nr_file* session, nr_file* source, FrameRequest* request,
                                    AVFrame* decoded, AVFrame* hardwareSidecar, ZelkorFrameDecodeTelemetry* telemetry);

// Releases everything the session holds and frees it. Null does nothing.
void destroyConversionSession(nr_file* session);

// Logs why a session for the source could not be built ("unknown exception" for null).
void logSessionCreationFailure(const nr_file& source, const char* message);
