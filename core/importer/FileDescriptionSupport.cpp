#include "importer/FileDescriptionSupport.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "engine/state/NrFile.h"
#include "importer/ClipOpening.h"
#include "importer/FileDescription.h"
#include "importer/ZelkorPrivateData.h"

nr_file_entry* fetchDescribedEntry(NrResult& out, const imStdParms* stdParms, ZelkorPrivateData* zelData,
                                   const void* prefs) {
    nr_file_entry* entry = nullptr;
    getOrOpenNrFile(out, stdParms, zelData, prefs, &entry);
    if (out.ok() && entry == nullptr) out = nrUnknownError("Failed condition zelkorFile != nullptr");
    return out.ok() ? entry : nullptr;
}

HostSuiteError makeHostString(const imStdParms* stdParms, const ZelkorPrivateData* zelData, const std::string& text,
                              HostString* out) {
    const auto make = [&](const HostStringSuite* suite) -> HostSuiteError {
        if (suite == nullptr || suite->allocateFromUTF8 == nullptr) return kHostSuiteErrNotFound;
        return suite->allocateFromUTF8(reinterpret_cast<const std::uint8_t*>(text.c_str()), out);
    };
    if (zelData != nullptr && zelData->suites.string != nullptr) return make(zelData->suites.string);
    ScopedHostSuite<HostStringSuite> suite(stdParms);
    return make(suite.get());
}

bool describedAlpha(const nr_file_entry& entry) {
    // The header's facts, copied from the stream at open: the description takes no lock, and a
    // video read may free the stream meanwhile by opening its demuxer anew.
    const NrFileHeader& header = entry.mainHeader;
    if (entry.options.alpha || entry.main == nullptr || !header.hasVideo) return header.hasAlpha != 0;
    if (header.videoCodecId != AV_CODEC_ID_VP8 && header.videoCodecId != AV_CODEC_ID_VP9) return header.hasAlpha != 0;
    // VP8 and VP9 carry alpha only as a second picture beside the frame, which the container
    // announces with the alpha_mode tag; the stream's pixel format never shows it.
    return header.alphaModeTagged != 0;
}

bool streamGivesColour(const NrFileHeader& header) noexcept {
    return header.colourGiven && header.colourPrimaries != 2 && header.colourTransfer != 2 && header.colourMatrix != 2;
}

const char* streamMatrixColourSpaceName(const NrFileHeader& header) noexcept {
    if (!header.colourGiven) return nullptr;
    switch (header.colourMatrix) {  // named by the colour space option's names
        case AVCOL_SPC_BT709: return colorSpaceOptionName(3);
        case AVCOL_SPC_BT470BG: return colorSpaceOptionName(2);
        case AVCOL_SPC_SMPTE170M: return colorSpaceOptionName(1);
        case AVCOL_SPC_BT2020_NCL: return colorSpaceOptionName(6);
        default: return nullptr;
    }
}

bool streamDescribesColour(const NrFileHeader& header) noexcept {
    return streamGivesColour(header) || streamMatrixColourSpaceName(header) != nullptr;
}
