/*
 * Settles a video request's pixel format in two steps that share one OutputFormatChoice: the first
 * makes sure a format is known, the second turns it into a host code. The natural format is cached
 * in the clip's atomic slot, so later requests skip the probe and its mutex.
 */
#include "importer/OutputFormatChoice.h"

#include "engine/open/ActualPixelFormat.h"
#include "importer/HostPixelFormatTable.h"

namespace {
bool formatSettled(const OutputFormatChoice& choice) {
    return choice.naturalFormat != 0 || choice.forcedFormat != 0 || choice.outputFormats.size() == 1;
}
}  // namespace

NrResult& selectOutputPixelFormat(NrResult& out, nr_file* mainFile, std::mutex& mainDecodeMutex,
                                  std::atomic<std::int32_t>& naturalFormatSlot, OutputFormatChoice& choice) {
    choice.naturalFormat = naturalFormatSlot.load();
    // A clip with two output formats and no forced or natural format goes on to the probe; with
    // one output format it stops here.
    if (formatSettled(choice)) {
        out = NrResult();
        return out;
    }
    if (mainFile == nullptr) {
        out = NrResult(nrError);
        return out;
    }
    std::lock_guard<std::mutex> lock(mainDecodeMutex);
    choice.naturalFormat = naturalFormatSlot.load();  // another request may have probed meanwhile
    if (formatSettled(choice)) {
        out = NrResult();
        return out;
    }
    // The value is 0 here, as a known natural format would have returned above.
    auto probed = static_cast<ZelPixelFormat>(choice.naturalFormat);
    out = GetActualPixelFormat(mainFile, &probed);
    // After any other code the slot stays 0, so the next request that is not settled probes again.
    if (out.code == nrOk || out.code == nrSkipped) {
        naturalFormatSlot.store(static_cast<std::int32_t>(probed));
        choice.naturalFormat = static_cast<std::int32_t>(probed);
    }
    return out;
}

std::uint32_t chooseOutputHostFormat(const OutputFormatChoice& choice) {
    std::int32_t format = 0;
    if (choice.forcedFormat != 0)
        format = choice.forcedFormat;
    else if (choice.naturalFormat != 0)
        format = choice.naturalFormat;
    else if (choice.outputFormats.size() == 1)
        format = choice.outputFormats[0];
    else
        return choice.requestedHostFormat;
    return hostFormatForZelFormat(static_cast<ZelPixelFormat>(format), choice.fullRange);
}
