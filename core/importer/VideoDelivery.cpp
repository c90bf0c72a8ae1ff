/*
 * Answers the host's request for one video frame. NerithGetSourceVideo opens the file, turns the
 * host time into a frame index, settles size and pixel format, and asks the host's frame cache. On
 * a miss it makes a host buffer and fills it from the thumbnail cache or by decoding. The order
 * matters: the format must be settled before the cache is asked, and a thumbnail is stored before
 * the time code is drawn on it. Until the frame is handed over, PendingPPix owns the buffer, so
 * each failing return releases it and clears the host's slot.
 */
#include "importer/VideoDelivery.h"

#include <limits>
#include <string>

#include "engine/telemetry/BenchmarkEvents.h"
#include "engine/telemetry/FrameDecodeTelemetry.h"
#include "engine/telemetry/FrameTelemetryLine.h"
#include "foundation/EnvSwitches.h"
#include "foundation/FrameImage.h"
#include "foundation/Logger.h"
#include "foundation/ThumbnailCache.h"
#include "gpu/DecodePolicy.h"
#include "importer/ClipMessages.h"
#include "importer/ClipOpening.h"
#include "importer/ResultMessage.h"
#include "importer/DecodeTelemetryInterface.h"
#include "importer/FrameReadPipeline.h"
#include "importer/HostPixelFormatTable.h"
#include "importer/NrFileEntry.h"
#include "importer/OutputFormatChoice.h"
#include "importer/PPixBuffer.h"
#include "importer/RenderNames.h"
#include "importer/SelectorNames.h"
#include "importer/ShowMessage.h"
#include "importer/SourceVideoRequest.h"
#include "importer/TextOverlay.h"
#include "importer/ZelkorPrivateData.h"

namespace {

// The PPix of a request until it is handed to the host: every way out before that disposes it and
// clears the host's output slot (exceptions included).
class PendingPPix {
public:
    // Keeps a reference to the suites and writes through outFrame without a null check, so both
    // must be valid for the object's whole life.
    PendingPPix(const ClipHostSuites& suites, PPixHand* outFrame) : suites_(suites), outFrame_(outFrame) {}
    ~PendingPPix() { discard(); }
    // A copy would dispose the same buffer twice.
    PendingPPix(const PendingPPix&) = delete;
    PendingPPix& operator=(const PendingPPix&) = delete;

    // Does not release a buffer already held: call discard() first, as makeFrameBuffer does before
    // its second attempt.
    void hold(PPixHand ppix) {
        ppix_ = ppix;
        *outFrame_ = ppix;
    }
    PPixHand get() const { return ppix_; }
    void discard() {
        if (ppix_ == nullptr) return;
        *outFrame_ = nullptr;
        if (suites_.ppix != nullptr && suites_.ppix->dispose != nullptr) suites_.ppix->dispose(ppix_);
        ppix_ = nullptr;
    }
    // Gives up ownership but leaves the host's slot filled, so the destructor has nothing left to
    // undo.
    PPixHand handOver() {
        PPixHand ppix = ppix_;
        ppix_ = nullptr;
        return ppix;
    }

private:
    const ClipHostSuites& suites_;
    PPixHand* outFrame_;
    PPixHand ppix_ = nullptr;
};

// The host pixel format of a PPix, or 0 when the host cannot tell.
std::uint32_t ppixFormat(const ClipHostSuites& suites, PPixHand ppix) {
    std::uint32_t format = 0;
    if (ppix == nullptr || suites.ppix == nullptr || suites.ppix->getPixelFormat == nullptr) return 0;
    if (suites.ppix->getPixelFormat(ppix, &format) != kHostSuiteNoError) return 0;
    return format;
}

// Several host formats can map to one format; the first matching table row wins, and no match
// gives the invalid format.
std::uint32_t firstHostFormatOf(std::int32_t zelFormat) {
    for (const HostPixelFormatRow& row : hostPixelFormatTable)
        if (static_cast<std::int32_t>(row.zelFormat) == zelFormat) return row.hostFormat;
    return PrPixelFormat_Invalid;
}

// 0 stands for a missing suite or a failed call; the caller refuses the request then, because no
// frame index can be worked out without a tick rate.
std::int64_t ticksPerSecond(const ClipHostSuites& suites) {
    std::int64_t ticks = 0;
    if (suites.time == nullptr || suites.time->getTicksPerSecond == nullptr) return 0;
    if (suites.time->getTicksPerSecond(&ticks) != kHostSuiteNoError) return 0;
    return ticks;
}

void showWarning(const imStdParms* stdParms, const NrResult& result) {
    showMessage(stdParms, kHostEventTypeWarning, result.message.c_str(), result.details.c_str());
}

// The frame line and the in-process record of a frame served from a cache.
struct CacheHit {
    const char* policyReason;
    const char* positionDecision;
    const char* convertPath;
    // Adds the selected decode policy to the record; set for thumbnail cache hits, not for host
    // cache hits.
    bool withPolicy;
};

// Nothing is decoded on a hit, so the record names the requested frame as the output frame and an
// exact match. The size comes from the format entry, and the output format from the one really
// delivered.
void reportCacheHit(const ZelkorPrivateData& data, const NrFileHeader& header, const HostFrameFormat& entry,
                    std::int32_t frameIndex, std::int32_t renderIntent, std::uint32_t deliveredFormat,
                    const CacheHit& hit) {
    const ZelkorVHostDecodeRequest request = ZelkorVHostCurrentDecodeRequest();
    ZelkorFrameDecodeTelemetry record;
    record.request_id = request.requestId;
    record.file_path = data.path;
    record.stream_index = data.streamIndex;
    record.requested_frame = frameIndex;
    record.output_frame = frameIndex;
    record.exact_match = 1;
    record.result = "ok";
    // A non-zero request id means a decode request is current on this call, and its own intent is
    // used; otherwise the intent is derived from the render intent.
    const DecodeRequestIntent intent = request.requestId != 0 ? static_cast<DecodeRequestIntent>(request.intent)
                                                              : decodeRequestIntentFromRenderIntent(renderIntent);
    record.intent = zelkorDecodeRequestIntentToString(intent);
    record.width = entry.width;
    record.height = entry.height;
    const ZelPixelFormat deliveredZelFormat = zelFormatForHostFormat(deliveredFormat);
    record.output_format = static_cast<std::int32_t>(deliveredZelFormat);
    record.output_range =
        outputFullRange(deliveredZelFormat, fullRangeForHostFormat(deliveredFormat, header.fullRange), std::nullopt) == 1
            ? 1
            : 0;
    if (hit.withPolicy) record.policy = static_cast<std::uint8_t>(zelkorSelectedDecodePolicyId());
    record.policy_reason = hit.policyReason;
    record.position_decision = hit.positionDecision;
    record.convert_path = hit.convertPath;
    record.hw_device = "unknown";
    writeFrameTelemetryJson(record);
    // Without a request id the record is only written as a telemetry line.
    if (record.request_id != 0) ZelkorVHostPublishDecodeMetadata(record);
}

void logRequest(const ZelkorPrivateData& data, const HostSourceVideoRecord& record, const NrFileHeader& header,
                std::int64_t frameIndex, bool cached) {
    // Leaves before any text is formatted, as this runs for each frame request that gets past the
    // format choice.
    if (!zlog::accepts(zlog::debug)) return;
    // Only a direction of exactly 1.0 gets the green F; other values get the red B. The escape
    // codes colour a terminal.
    const char* mark = record.playDirection == 1.0 ? "\x1b[32mF\x1b[0m" : "\x1b[31mB\x1b[0m";
    const std::string intentText =
        fmt::format("{} {} {}x", renderIntentName(record.renderIntent), mark, record.rate);
    ZEL_LOG_FN(zlog::debug, "NerithGetSourceVideo", "[{}] frame {} / {} {} {} {}x{} {}", data.importerId, frameIndex,
               header.frameCount, renderQualityName(record.renderQuality), intentText, record.formats[0].width,
               record.formats[0].height, cached ? " (cached)" : "");
}

// The host's frame cache, asked before any buffer is made. True on a hit (the output holds it).
bool serveFromHostCache(const ZelkorPrivateData& data, HostSourceVideoRecord& record, const NrFileHeader& header,
                        std::int32_t frameIndex) {
    // Needs the cache switch, the output slot, the suite function and at least one format entry;
    // lacking one counts as a miss, and the caller goes on to make a buffer.
    const ClipHostSuites& suites = data.suites;
    if (!adobePpixCacheEnabled() || record.outFrame == nullptr || suites.ppixCache == nullptr ||
        suites.ppixCache->getFrameFromCache == nullptr || record.formats == nullptr || record.formatCount < 1)
        return false;
    *record.outFrame = nullptr;
    // The slot was cleared just before, so an old pointer in it cannot pass for a hit. All the
    // host's format entries are offered, the first already holding the format chosen for this
    // answer.
    const HostSuiteError error = suites.ppixCache->getFrameFromCache(
        data.importerId, data.streamIndex, frameIndex, record.formatCount, record.formats, record.outFrame, nullptr, 0);
    if (error != kHostSuiteNoError || *record.outFrame == nullptr) return false;
    // The cached frame may be in another of the offered formats, so the report asks the frame
    // itself.
    const std::uint32_t delivered = ppixFormat(suites, *record.outFrame);
    logBenchmarkEventsDisabledIfRequested();
    reportCacheHit(data, header, record.formats[0], frameIndex, record.renderIntent, delivered,
                   {"Adobe PPix cache hit", "host_cache", "adobe_ppix_cache", false});
    return true;
}

// The pixel format of the answer; false when the natural-format probe failed (shown to the user).
bool chooseAnswerFormat(const imStdParms* stdParms, ZelkorPrivateData& data, nr_file_entry& entry,
                        HostFrameFormat& format, std::uint32_t originalHostFormat, const SourceVideoRequestClass& kind) {
    // The first thumbnail is fixed to 8-bit BGRA, which needs no probe and is a layout the time
    // code can be drawn into.
    if (kind.thumbFirst) {
        format.pixelFormat = PrPixelFormat_BGRA_4444_8u;
        return true;
    }
    const ZelkorVHostDecodeRequest request = ZelkorVHostCurrentDecodeRequest();
    OutputFormatChoice choice;
    // By now this may be the format from the file's options, not the one the host sent.
    choice.requestedHostFormat = format.pixelFormat;
    // 0 means no forced format. The current decode request comes first; the environment switch is
    // looked at only for utility requests that force nothing themselves.
    choice.forcedFormat = static_cast<std::int32_t>(request.pixelFormat);
    if (choice.forcedFormat == 0 && kind.utility && envFlag("ZELKOR_PRPRO_FORCE_REQUESTED_UTILITY_FORMAT", false))
        choice.forcedFormat = static_cast<std::int32_t>(zelFormatForHostFormat(originalHostFormat));
    // With a current decode request the range follows the format the host first sent, hence
    // originalHostFormat; otherwise the file's own range is used.
    choice.fullRange = request.requestId != 0 ? fullRangeForHostFormat(originalHostFormat, entry.mainHeader.fullRange)
                                              : entry.mainHeader.fullRange;
    choice.outputFormats = entry.mainHeader.outputFormats;
    NrResult probe;
    selectOutputPixelFormat(probe, entry.main, entry.decodeMainMutex, data.videoState->naturalFormat, choice);
    // A skipped probe is not a failure: the choice goes on with the values at hand.
    if (probe.code != nrOk && probe.code != nrSkipped) {
        showClipResultMessage(stdParms, &data, probe);
        return false;
    }
    format.pixelFormat = chooseOutputHostFormat(choice);
    return true;
}

// Makes the host buffer. A host that answers with another pixel format than the one asked for is
// asked once more for the format it gave, so the planes always describe the buffer's own layout;
// the entry then names the format delivered.
std::int32_t makeFrameBuffer(const ZelkorPrivateData& data, HostFrameFormat& format, std::uint32_t originalHostFormat,
                             PendingPPix& pending, PPixBufferInfo& info) {
    // Asking for format A and getting B discards the buffer and asks for B. If the second buffer
    // is in yet another format, the request ends as unsupported, so a host that keeps changing its
    // answer cannot loop here.
    for (int attempt = 0; attempt < 2; ++attempt) {
        info = PPixBufferInfo{};
        const std::int32_t result = createPPix(data.suites, format.width, format.height, format.pixelFormat, info);
        if (result != imNoErr) {
            ZEL_LOG_ERROR("Adobe PPix creation failed: requested={} selected={} dimensions={}x{} path={} stage={} "
                          "result={} buffer_path={} row_bytes={} buffer_height={} storage_size={}",
                          hostPixelFormatName(originalHostFormat), hostPixelFormatName(format.pixelFormat), format.width,
                          format.height, info.route, info.stage, importerErrorName(result), info.layout,
                          info.layoutRowBytes, info.layoutHeight, info.storageSize);
            return result;
        }
        // Held before its format is checked, so later returns release it.
        pending.hold(info.ppix);
        const std::uint32_t delivered = ppixFormat(data.suites, info.ppix);
        logBenchmarkEventsDisabledIfRequested();
        // 0 means the host could not name the format; the buffer is then taken to be as requested.
        if (delivered == 0 || delivered == format.pixelFormat) return imNoErr;
        ZEL_LOG_WARN("The host made a {} buffer for a {} request", hostPixelFormatName(delivered),
                     hostPixelFormatName(format.pixelFormat));
        pending.discard();
        // A format without a counterpart in our own formats cannot be filled, so a second buffer
        // would be useless.
        if (zelFormatForHostFormat(delivered) == ZelPixelFormat::NONE) return imUnsupported;
        format.pixelFormat = delivered;
    }
    return imUnsupported;
}

// The decoding object, header, mutexes and conversion-session slot of one read.
struct ReadTarget {
    // These belong together: a file must be read under its own mutexes and with its own conversion
    // session, so never mix main and auxiliary members.
    nr_file* file;
    const NrFileHeader* header;
    std::mutex* decode;
    std::mutex* conversion;
    ConversionSession** session;
    bool auxiliary;
};

// Isolated and utility requests go to a second decoding object, so they do not take the main one's
// mutex or move its position. All other requests stay on main, as do those whose decode request
// forbids the auxiliary or whose policy asks for the primary context.
ReadTarget chooseDecodingObject(ZelkorPrivateData& data, nr_file_entry& entry, std::int32_t renderIntent,
                                const SourceVideoRequestClass& kind) {
    ReadTarget main{entry.main, &entry.mainHeader, &entry.decodeMainMutex, &entry.conversionMainMutex,
                    &entry.mainConversionSession, false};
    const ZelkorVHostDecodeRequest request = ZelkorVHostCurrentDecodeRequest();
    // Applies only while a decode request is current; a zero id leaves allowAuxiliary unread.
    const bool boundToMain = request.requestId != 0 && request.allowAuxiliary == 0;
    DecodePolicyContext context;
    context.intent = decodeRequestIntentFromRenderIntent(renderIntent);
    context.isolatedRequest = kind.isolated || kind.utility ? 1 : 0;
    const DecodePolicyDecision decision = evaluateZelkorDecodePolicy(zelkorSelectedDecodePolicyId(), context);
    const bool usePrimary = decision.usePrimaryContext.value_or(false);
    if (!(kind.isolated || kind.utility) || boundToMain || usePrimary) return main;

    NrResult opened;
    nr_file* auxiliary = nullptr;
    NrFileHeader* auxiliaryHeader = nullptr;
    getOrOpenAuxiliaryNrFile(opened, &entry, data.path.c_str(), &auxiliary, &auxiliaryHeader);
    // A failed auxiliary open is only logged, because the main object can serve the frame as well.
    if (auxiliary == nullptr || auxiliaryHeader == nullptr) {
        ZEL_LOG_WARN("failed to open auxiliary video context");
        return main;
    }
    return ReadTarget{auxiliary, auxiliaryHeader, &entry.decodeAuxiliaryMutex, &entry.conversionAuxiliaryMutex,
                      &entry.auxiliaryConversionSession, true};
}

// The image borrows the plane and stride arrays inside info and owns no memory, so info must
// outlive it and must not be refilled meanwhile. Drawing into the image writes straight into the
// host's buffer.
FrameImage frameImageOver(PPixBufferInfo& info, const HostFrameFormat& format, ZelPixelFormat zelFormat,
                          const NrFileHeader& header, const NrOpenOptions& options) {
    FrameImage image;
    image.width = format.width;
    image.height = format.height;
    image.planes = info.planes;
    image.strides = info.rowBytes;
    image.format = zelFormat;
    image.rotation = header.rotation;
    // The range is derived from the delivered format, which can differ from the requested one
    // after makeFrameBuffer, and from the file's colour range option.
    image.fullRange = outputFullRange(zelFormat, fullRangeForHostFormat(format.pixelFormat, header.fullRange),
                                      options.color_range);
    return image;
}

bool thumbnailCacheAllowed(const ZelkorPrivateData& data, const SourceVideoRequestClass& kind) {
    return kind.thumbFirst && !data.config.disableThumbnailCache;
}

}  // namespace

// Returns imNoErr with the frame in the host's slot, or an error code. The first format entry of
// the host's record is changed on the way: it receives the override, the default size and the
// format delivered.
int NerithGetSourceVideo(const imStdParms* stdParms, HostSourceVideoRecord* record, ZelkorPrivateData* data) {
    // The later code uses these pointers without further checks; PendingPPix in particular needs
    // the output slot.
    if (record == nullptr || data == nullptr || record->formats == nullptr || record->formatCount < 1 ||
        record->outFrame == nullptr || data->videoState == nullptr)
        return imOtherErr;

    NrResult result;
    nr_file_entry* entry = nullptr;
    getOrOpenNrFile(result, stdParms, data, record->prefs, &entry);
    if (!result.ok() || entry == nullptr) {
        showClipResultMessage(stdParms, data, result);
        return imDecompressionError;
    }
    const NrFileHeader& header = entry->mainHeader;
    HostFrameFormat& format = record->formats[0];

    // Saved before the override below, since the range choice and the log of a failed buffer refer
    // to what the host sent.
    const std::uint32_t originalHostFormat = format.pixelFormat;
    if (entry->options.pixel_format) format.pixelFormat = firstHostFormatOf(*entry->options.pixel_format);

    const std::int64_t ticks = ticksPerSecond(data->suites);
    if (ticks <= 0) {
        ZEL_LOG_ERROR("The host's time suite gave no tick rate");
        return imDecompressionError;
    }
    const std::int64_t index = frameIndexForHostTime(record->frameTime, header.frameRateNum, header.frameRateDen, ticks);
    // Checked at 64 bits, because the cast below would turn an index above the 32-bit range into a
    // wrong frame number.
    if (index < 0 || index > std::numeric_limits<std::int32_t>::max()) {
        logFrameOutsideFile();
        return imFrameNotFound;
    }
    const auto frameIndex = static_cast<std::int32_t>(index);

    // A size of 0 x 0 means the host left it open. It is filled in here because the
    // classification, the cache lookup and the buffer all use it.
    if (format.width == 0 && format.height == 0) {
        format.width = header.width;
        format.height = header.height;
    }
    const SourceVideoRequestClass kind = classifySourceVideoRequest(
        {record->renderIntent, frameIndex, format.width, format.height, header.width, header.height},
        envFlag("ZELKOR_PRPRO_ISOLATED_GPU_PREFETCH", true));

    // Must come before the cache lookup, which offers the host this very format entry.
    if (!chooseAnswerFormat(stdParms, *data, *entry, format, originalHostFormat, kind)) return imDecompressionError;

    if (serveFromHostCache(*data, *record, header, frameIndex)) {
        logRequest(*data, *record, header, frameIndex, true);
        return imNoErr;
    }
    logRequest(*data, *record, header, frameIndex, false);

    // Created only after the cache lookup, so a frame the host's cache delivered is never disposed
    // here.
    PendingPPix pending(data->suites, record->outFrame);
    PPixBufferInfo info;
    const std::int32_t created = makeFrameBuffer(*data, format, originalHostFormat, pending, info);
    if (created != imNoErr) return created;
    FrameImage image = frameImageOver(info, format, zelFormatForHostFormat(format.pixelFormat), header, entry->options);

    // A poster belongs to the file the clip reads, not to whatever its path names now.
    ThumbnailSource source;
    // The identity is taken once and used for both lookup and store, so a picture is filed under
    // the file it was decoded from. Without an identity the thumbnail cache is left out.
    const bool thumbnailCache =
        thumbnailCacheAllowed(*data, kind) && entry->main != nullptr && entry->main->heldFile.identityNow(source);
    bool fromThumbnailCache = false;
    if (thumbnailCache) {
        // A hit fills the host's buffer through the image. An error here only warns the user, and
        // without a hit the frame is decoded.
        const NrResult lookup = lookupThumbnailFrame(data->path, source, image, frameIndex, &fromThumbnailCache);
        if (lookup.code != nrOk) showWarning(stdParms, lookup);
        if (fromThumbnailCache)
            reportCacheHit(*data, header, format, frameIndex, record->renderIntent, format.pixelFormat,
                           {"Zelkor thumbnail cache hit", "thumbnail_cache", "zelkor_thumbnail_cache", true});
    }

    if (!fromThumbnailCache) {
        // Chosen only on a miss, so a cached thumbnail never opens an auxiliary file.
        const ReadTarget target = chooseDecodingObject(*data, *entry, record->renderIntent, kind);
        const ZelkorVHostDecodeRequest request = ZelkorVHostCurrentDecodeRequest();
        const std::uint16_t word = makeRequestIntentWord(record->renderIntent, target.auxiliary, request.requestId != 0,
                                                         static_cast<DecodeRequestIntent>(request.intent));
        // Uses the header of the object that decodes, which may be the auxiliary one.
        const std::int32_t matrix =
            sourceVideoColourMatrix(hostPastVersion13(data->hostApp, data->hostVersion[0]), entry->options.color_space,
                                    *target.header);
        NerithReadFrameToBuffer(result, target.file, *target.header, entry->options, matrix, frameIndex, format,
                                info.planes, info.rowBytes, frameReadAccurate, word, *target.decode,
                                *target.conversion, target.session);
        if (!result.ok()) {
            showClipResultMessage(stdParms, data, describeFrameNotFound(result, frameIndex, target.header->frameCount));
            // The destructor of pending disposes the buffer and clears the slot on this return.
            return hostResultForReadFailure(result.code);
        }
        // Stored before the time code is drawn, so the cache holds the plain picture and a later
        // hit gets the text by the current setting. A failed store does not fail the request.
        if (thumbnailCache) {
            const NrResult stored = storeThumbnailFrame(data->path, source, image, frameIndex);
            if (stored.code != nrOk) showWarning(stdParms, stored);
        }
    }

    // A poster with the time code drawn on it is not the plain frame: it stays out of the host's
    // frame cache, so that a later plain request for the frame decodes it clean.
    bool overlaid = false;
    if (kind.thumbFirst) overlaid = drawTimecodeOverlay(image, header.timecode, data->config.thumbnailTimecode);

    // From here no failure return follows, so the buffer can go to the host.
    const PPixHand delivered = pending.handOver();
    // Caching is optional: the result of the add is not looked at, and the delivered frame stands
    // either way.
    if (!overlaid && adobePpixCacheEnabled() && data->suites.ppixCache != nullptr &&
        data->suites.ppixCache->addFrameToCache != nullptr)
        data->suites.ppixCache->addFrameToCache(data->importerId, data->streamIndex, delivered, frameIndex, nullptr, 0);
    return imNoErr;
}
