/*
 * Describes the picture side of a clip for the host: size, pixel shape, alpha, colour, codec text
 * and timing. describeVideo works from the header copied at open, and takes the alpha and colour
 * decisions from the support functions shared with the other steps. A clip is then given either a
 * frame rate and count or the still flag, never both.
 */
#include <algorithm>
#include <cctype>

#include "engine/state/NrFile.h"
#include "importer/ClipMessages.h"
#include "importer/ClipOpening.h"
#include "importer/FileDescription.h"
#include "importer/FileDescriptionSupport.h"
#include "importer/HostPixelFormatTable.h"
#include "importer/ZelkorPrivateData.h"

namespace {

// A codec or container name as the description shows it: up to its first comma, upper case.
std::string shownName(const std::string& name) {
    // "mov,mp4,m4a" becomes "MOV". Without a comma, find answers npos and substr keeps the whole
    // name.
    std::string shown = name.substr(0, name.find(','));
    // The characters go in as unsigned char because toupper is undefined for negative values other
    // than EOF.
    std::transform(shown.begin(), shown.end(), shown.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return shown;
}

}  // namespace

std::string getVideoCodecDescription(const nr_file_entry* entry) {
    if (entry != nullptr && entry->main != nullptr) {
        // The encoder tag as the open copied it from the stream: the description takes no lock,
        // and a video read may free the stream meanwhile by opening its demuxer anew.
        const std::string& encoder = entry->mainHeader.encoderTag;
        if (!encoder.empty()) return "Zelkor: " + encoder;
    } else {
        nrUnknownError("Failed getVideoCodecDescription");
    }
    // Only a null entry ends here. An entry without a main object goes on, since its header and
    // container name can still be read, giving for example "Zelkor: H264, MOV, AAC".
    if (entry == nullptr) return "Zelkor: , ";
    const NrFileHeader& header = entry->mainHeader;
    const std::string audio = header.hasAudio ? ", " + shownName(header.audioCodecName) : std::string();
    return "Zelkor: " + shownName(header.videoCodecName) + ", " + shownName(entry->streams.container) + audio;
}

std::int32_t describeVideo(const imStdParms* stdParms, ZelkorPrivateData* zelData, HostFileInfo* info) {
    NrResult result;
    const nr_file_entry* entry = fetchDescribedEntry(result, stdParms, zelData, info->prefs);
    if (entry == nullptr) {
        showClipResultMessage(stdParms, zelData, result);
        return imBadFile;
    }
    const NrFileHeader& header = entry->mainHeader;
    // An audio-only clip is a success: the size is zeroed and the remaining picture fields are
    // left alone.
    if (!header.hasVideo) {
        info->hasVideo = 0;
        info->imageWidth = 0;
        info->imageHeight = 0;
        return imNoErr;
    }
    // A single picture with sound is not a still, because it needs a duration.
    const bool still = header.frameCount <= 1 && !header.hasAudio;
    // A lone PNG picture in a "zelkor" or "apng" file is described as a video of one frame, not as
    // a still.
    const bool pngStill =
        still && header.videoCodecName == "png" && (zelData->extension == "zelkor" || zelData->extension == "apng");

    info->hasVideo = 1;
    info->field54 = 1;
    info->field14 = -1;
    info->imageWidth = header.width;
    info->imageHeight = header.height;
    info->byte18 = 0;
    info->alphaType = describedAlpha(*entry) ? 1 : 5;
    info->pixelAspectNum = static_cast<std::int32_t>(header.aspectNum);
    info->pixelAspectDen = static_cast<std::int32_t>(header.aspectDen);
    // Announced only when the option or the stream gives describeColorSpace something to report;
    // its BT.709 default alone does not count.
    if (hostPastVersion13(zelData->hostApp, zelData->hostVersion[0]) && (entry->options.color_space || streamDescribesColour(header)))
        info->colorInfoSupported = 1;

    // Only a lack of memory stops the step, and the fields set above then stay filled. With other
    // suite errors the clip is described without its text.
    if (makeHostString(stdParms, zelData, getVideoCodecDescription(entry), &info->codecDescription) ==
        kHostSuiteErrOutOfMemory)
        return imMemErr;

    if (!still || pngStill) {
        info->frameRateNum = static_cast<std::int32_t>(header.frameRateNum);
        info->frameRateDen = static_cast<std::int32_t>(header.frameRateDen);
        // Gives 1 for the lone PNG even when the header counted 0 frames.
        info->frameCount = pngStill ? 1 : header.frameCount;
    } else {
        info->isStill = 1;
    }
    return imNoErr;
}
