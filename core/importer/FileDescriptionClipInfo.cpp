/*
 * Answers three smaller questions of the host about a clip: its time code, its analysis text and
 * its preferred frame sizes. Each step fetches the clip's entry with the preferences from the
 * host's record, which opens the clip if needed, and then reads the header or, for the analysis,
 * the main decoding object. Without an entry the answer is imBadFile.
 */
#include <algorithm>
#include <cstring>

#include "engine/open/MediaFile.h"
#include "importer/ClipMessages.h"
#include "importer/ClipOpening.h"
#include "importer/FileDescription.h"
#include "importer/FileDescriptionSupport.h"
#include "importer/ShowMessage.h"
#include "importer/ZelkorPrivateData.h"

namespace {

// At most 17 characters and a terminating zero.
void copyTimecode(char (&field)[18], const std::string& timecode) {
    // The length stops at 17, so index 17 stays free for the terminating zero. An 11-character
    // "01:00:00:00" is copied whole.
    const std::size_t length = std::min<std::size_t>(timecode.size(), sizeof(field) - 1);
    std::memcpy(field, timecode.data(), length);
    field[length] = '\0';
}

}  // namespace

std::int32_t describeTimeInfo(const imStdParms* stdParms, HostTimeInfo* info, ZelkorPrivateData* zelData) {
    NrResult result;
    const nr_file_entry* entry = fetchDescribedEntry(result, stdParms, zelData, info->prefs);
    if (entry == nullptr) {
        showClipResultMessage(stdParms, zelData, result);
        return imBadFile;
    }
    const NrFileHeader& header = entry->mainHeader;
    // A clip without a time code is no error: the record stays as the host passed it.
    if (header.timecode.empty()) return imNoErr;
    // Rate and scale fall back separately: 30000/1001 is kept as it is, while 0/0 becomes 30/1.
    const std::int32_t rate = header.frameRateNum > 0 ? static_cast<std::int32_t>(header.frameRateNum) : 30;
    const std::int32_t scale = header.frameRateDen > 0 ? static_cast<std::int32_t>(header.frameRateDen) : 1;
    copyTimecode(info->timecode, header.timecode);
    copyTimecode(info->altTimecode, header.timecode);
    info->timecodeRate = rate;
    info->altTimecodeRate = rate;
    info->timecodeScale = scale;
    info->altTimecodeScale = scale;
    return imNoErr;
}

std::int32_t describeAnalysis(const imStdParms* stdParms, HostAnalysisRecord* record, ZelkorPrivateData* zelData,
                              std::string& text) {
    NrResult result;
    nr_file_entry* entry = fetchDescribedEntry(result, stdParms, zelData, record->prefs);
    // Unlike the other steps, a failed open shows no message here.
    if (entry == nullptr) return imBadFile;
    result = getFileDescription(entry->main, &text);
    if (result.code == nrOk) return imNoErr;
    // A skip without text has nothing to tell the user, so it fails silently; a skip with text is
    // shown as a warning only.
    if (result.code == nrSkipped && result.message.empty()) return imOtherErr;
    showMessage(stdParms, result.code == nrSkipped ? kMessageWarning : kMessageError, result.message.c_str(),
                result.details.c_str());
    return imOtherErr;
}

std::int32_t describePreferredFrameSize(const imStdParms* stdParms, HostPreferredFrameSize* record,
                                        ZelkorPrivateData* zelData) {
    NrResult result;
    const nr_file_entry* entry = fetchDescribedEntry(result, stdParms, zelData, record->prefs);
    if (entry == nullptr) {
        showClipResultMessage(stdParms, zelData, result);
        return imBadFile;
    }
    static constexpr std::int32_t divisors[] = {1, 2, 4, 8, 16};
    // Must come before the table is read, since the index is the host's.
    if (record->index < 0 || record->index > 4) return imOtherErr;
    const std::int32_t divisor = divisors[record->index];
    // Whole-number division drops the remainder: 1920x1080 gives 240x135 at index 3 and 120x67 at
    // index 4.
    record->width = entry->mainHeader.width / divisor;
    record->height = entry->mainHeader.height / divisor;
    // imIterateFrameSizes makes the host ask again with the next index; index 4 ends the list.
    return record->index < 4 ? imIterateFrameSizes : imNoErr;
}
