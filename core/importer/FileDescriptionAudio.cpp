extern "C" {
#include <libavutil/mathematics.h>
}

#include "importer/ClipMessages.h"
#include "importer/ClipOpening.h"
#include "importer/FileDescription.h"
#include "importer/FileDescriptionSupport.h"
#include "importer/ZelkorPrivateData.h"

namespace {

// The host's sample type for the source's sample kind (packed and planar alike).
std::int32_t hostSampleType(std::int32_t sampleType) noexcept {
    // The source kind picks the host's own number, so 16-bit samples (1) become 3. A kind outside
    // 0 to 4 is no failure here: it is answered with 14.
    switch (sampleType) {
        case 0: return 1;  // unsigned 8-bit
        case 1: return 3;  // signed 16-bit
        case 2: return 5;  // signed 32-bit
        case 3: return 6;  // float
        case 4: return 7;  // double
        default: return 14;
    }
}

}  // namespace

// The entry comes from fetchDescribedEntry, which opens the clip when needed, so this step does
// not depend on describeVideo having run. A clip without audio is still a success.
std::int32_t describeAudio(const imStdParms* stdParms, ZelkorPrivateData* zelData, HostFileInfo* info) {
    NrResult result;
    const nr_file_entry* entry = fetchDescribedEntry(result, stdParms, zelData, info->prefs);
    if (entry == nullptr) {
        showClipResultMessage(stdParms, zelData, result);
        return imBadFile;
    }
    const NrFileHeader& header = entry->mainHeader;
    if (header.hasAudio) {
        info->hasAudio = 1;
        info->audioSampleType = hostSampleType(header.sampleType);
        info->audioChannels = header.channels;
        info->audioSampleRate = static_cast<float>(header.sampleRate);
        // 2,500,000 microseconds at 48,000 Hz give 120,000 samples. av_rescale_rnd keeps the
        // product from overflowing 64 bits, and halves round away from zero.
        info->audioDurationSamples = av_rescale_rnd(header.audioDurationMicros, header.sampleRate, 1000000, AV_ROUND_NEAR_INF);
    } else {
        // Each audio field is written here too, so the record keeps no values from before the
        // call.
        info->hasAudio = 0;
        info->audioSampleType = 6;
        info->audioChannels = 0;
        info->audioSampleRate = 0.0f;
        info->audioDurationSamples = 0;
    }
    return imNoErr;
}
