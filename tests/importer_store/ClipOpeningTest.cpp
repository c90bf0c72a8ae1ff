// Opening clips through the engine into the file store: roles, stream mapping on real files,
// refusals, the ProRes notice, the auxiliary object and closing.
#include <gtest/gtest.h>

#include "ClipTestSupport.h"
#include "StoreTestSupport.h"
#include "engine/state/NrFileRole.h"
#include "importer/NothingToImport.h"
#include "importer/StreamMapping.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

using namespace cliptest;
using namespace storetest;

// Each pass looks the clip up three times: a first request, a second call inside it, and a later
// call under a new guard. Six lookups over two passes must log just two opens.
TEST(ClipOpening, OpensAMovieOnceHoldsItAndAnswersLaterRequestsFromTheStore) {
    takeLogs();
    auto store = makeStore();
    for (const std::int32_t stream : {-1, 0}) {
        ZelkorPrivateData clip = makeClip(store.get(), "h264_aac.mp4", stream);
        nr_file_storage_id id = nrFileStorageNoId;
        {
            ClipRequest request(clip);
            ASSERT_TRUE(request.result.ok()) << request.result.details;
            ASSERT_NE(request.entry, nullptr);
            // Kept outside the request so that the hold and use counts can be checked after it has
            // ended.
            id = clip.storageId;
            ASSERT_NE(request.entry->main, nullptr);
            EXPECT_EQ(request.entry->main->role, nrFileRolePlayback);
            EXPECT_EQ(request.entry->streamCount, 1);
            EXPECT_TRUE(request.entry->mainHeader.hasVideo);
            EXPECT_TRUE(request.entry->mainHeader.hasAudio);
            EXPECT_EQ(request.entry->auxiliary, nullptr);  // opened on first use only
            EXPECT_EQ(heldNrFileCount(store.get(), id), 1);
            // A second look in the same request takes no second hold.
            nr_file_entry* again = nullptr;
            NrResult out;
            // The prefs pointer may be null here because the clip is already open and its id leads
            // to the entry. The refusal test below shows that a clip not yet open fails without a
            // block.
            getOrOpenNrFile(out, nullptr, &clip, nullptr, &again);
            EXPECT_EQ(again, request.entry);
            EXPECT_EQ(heldNrFileCount(store.get(), id), 1);
        }
        EXPECT_EQ(heldNrFileCount(store.get(), id), 0);
        EXPECT_EQ(store->slots[nrFileStorageIdIndex(id)].useCount.load(), 0);
        {
            // The next request finds the clip open in the store; no prefs block needed.
            NrFileUseGuard guard(clip.storage, &clip.storageId);
            nr_file_entry* entry = nullptr;
            NrResult out;
            getOrOpenNrFile(out, nullptr, &clip, nullptr, &entry);
            EXPECT_TRUE(out.ok());
            EXPECT_NE(entry, nullptr);
            EXPECT_EQ(clip.storageId, id);
        }
        // Closing comes after both guarded scopes have ended, when the use count is back to 0.
        // Each pass therefore starts with the file closed and has to open it again.
        releaseNrFileOfClip(&clip);
    }
    EXPECT_EQ(store->openFiles.load(), 0);
    EXPECT_EQ(countContaining(takeLogs(), "opening file "), 2);
}

// Each case departs in one way from a block of version 1 and size 32: missing, version 0, size 24,
// version 2. The stream number is tested afterwards with a restored block.
TEST(ClipOpening, RefusesBadPrefsBlocksAndStreamNumbersBelowMinusOneWithoutTakingASlot) {
    auto store = makeStore();
    ZelkorPrivateData clip = makeClip(store.get(), "h264_aac.mp4");
    struct Case {
        std::uint64_t version;
        std::uint64_t size;
        bool present;
    };
    for (const Case c : {Case{1, 32, false}, Case{0, 32, true}, Case{1, 24, true}, Case{2, 32, true}}) {
        clip.prefs.version = c.version;
        clip.prefs.size = c.size;
        nr_file_entry* entry = nullptr;
        NrResult out;
        // An absent block is passed as a null pointer, although clip.prefs itself holds the
        // accepted version and size in that case.
        getOrOpenNrFile(out, nullptr, &clip, c.present ? &clip.prefs : nullptr, &entry);
        EXPECT_EQ(out.code, nrError);
        EXPECT_EQ(out.message, "Zelkor unexpected issue");
        EXPECT_EQ(out.details, "Failed condition loadZelkorPrefs(prefsIn, &prefs) == malNoError");
        EXPECT_EQ(entry, nullptr);
    }
    // The loop left version 2 in the block. Without this reset the request would fail on the prefs
    // and never reach the stream check.
    clip.prefs = ZelkorPrefsBlock{};
    // -1 is accepted elsewhere in these tests, so -2 is the first number that must be refused.
    clip.streamIndex = -2;
    ClipRequest request(clip);
    EXPECT_EQ(request.result.details, "Failed condition zelData.streamID >= 0");
    // The tail has not moved after five refusals, so the checks run before a slot is taken from
    // the ring.
    EXPECT_EQ(store->ringTail.load(), 0u);
}

// Unlike the refusals above, these opens get as far as a slot and fail on the file itself, so the
// slot has to be given back closed.
TEST(ClipOpening, FailedOpensLeaveTheIdNoneAndTheSlotClosed) {
    auto store = makeStore();
    for (const char* fixture : {"garbage.mkv", "empty.mp4", "no_such_file.mp4"}) {
        ZelkorPrivateData clip = makeClip(store.get(), fixture);
        ClipRequest request(clip);
        EXPECT_FALSE(request.result.ok()) << fixture;
        EXPECT_EQ(request.entry, nullptr);
        // Checked while the request is still alive: the failed open cleans up by itself and does
        // not wait for the guard to end.
        EXPECT_EQ(clip.storageId, nrFileStorageNoId) << fixture;
        EXPECT_EQ(store->openFiles.load(), 0) << fixture;
    }
    // One slot for each of the three fixtures. The entry is read without a null check, so this
    // relies on each failed attempt having taken a slot of its own.
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(store->slots[i].lock.busy());
        EXPECT_EQ(store->slots[i].entry->main, nullptr);
    }
}

// Combined mapping puts the video and audio 0 on stream 0 and each further audio track on its own
// stream: 1 video and 3 audio give 3 streams. Split mapping gives the video a stream to itself, so
// the same file has 4, with audio on streams 1 to 3.
TEST(ClipOpening, MapsStreamsOfRealFiles) {
    auto store = makeStore();
    struct Case {
        const char* fixture;
        std::int32_t stream;
        std::uint32_t split;  // prefs u32 at byte 24
        std::int32_t streamCount;
        bool video;
        bool audio;
    };
    const Case cases[] = {
        {"flac_cover.flac", 0, 0, 1, false, true},       // cover art ignored
        {"flac_cover.flac", -1, 0, 1, false, true},
        {"mono_mono_stereo.mkv", 0, 0, 3, true, true},   // combined: video and audio 0
        {"mono_mono_stereo.mkv", 2, 0, 3, false, true},  // audio 2 only
        {"mono_mono_stereo.mkv", 0, 1, 4, true, false},  // split on Premiere Pro: video only
        {"mono_mono_stereo.mkv", 3, 1, 4, false, true},
        {"pcm.wav", -1, 0, 1, false, true},
    };
    for (const Case& c : cases) {
        ZelkorPrivateData clip = makeClip(store.get(), c.fixture, c.stream);
        // Must be set before the request, since the split choice is read from the prefs block when
        // the file is opened.
        clip.prefs.upgraded = c.split;
        {
            ClipRequest request(clip);
            ASSERT_TRUE(request.result.ok()) << c.fixture << " " << c.stream << ": " << request.result.details;
            EXPECT_EQ(request.entry->streamCount, c.streamCount) << c.fixture << " " << c.stream;
            EXPECT_EQ(request.entry->mainHeader.hasVideo != 0, c.video) << c.fixture << " " << c.stream;
            EXPECT_EQ(request.entry->mainHeader.hasAudio != 0, c.audio) << c.fixture << " " << c.stream;
        }
        // Closes the clip so that the next case, often the same fixture with another stream or
        // split value, starts from a fresh open.
        releaseNrFileOfClip(&clip);
    }
    // Stream 3 was valid for this file when split, but combined mapping ends at stream 2, so the
    // same number is now out of range.
    ZelkorPrivateData beyond = makeClip(store.get(), "mono_mono_stereo.mkv", 3);
    ClipRequest request(beyond);
    EXPECT_EQ(request.result.details, "Invalid combined stream ID 3 for 1 video and 3 audio streams");
    EXPECT_EQ(beyond.storageId, nrFileStorageNoId);
}

// Covers containers that open properly but hold only subtitle, time code or data streams. The
// result has its own kind, recognised by isNothingToImportResult, and its details name the
// container and count the streams.
TEST(ClipOpening, FilesWithNoPictureAndNoSoundAreRefusedAsNothingToImportAndLeaveNothingHeld) {
    auto store = makeStore();
    struct Case {
        const char* fixture;
        const char* holds;  // what the message says the file holds
    };
    const Case cases[] = {
        {"nothing_subtitles.mkv", "Matroska / WebM holding 1 subtitle stream"},
        {"nothing_timecode.mov", "QuickTime / MOV holding 1 time code stream"},
        {"nothing_data.ts", "MPEG-TS (MPEG-2 Transport Stream) holding 1 data stream"},
        {"nothing_lyrics.mkv", "LRC lyrics holding 1 subtitle stream"},
        {"nothing_lrc_bytes.mkv", "LRC lyrics holding 1 subtitle stream"},
    };
    for (const Case& c : cases) {
        // The refusal must be the same with no particular stream asked for (-1) and with stream 0,
        // so it has to come before a stream number can be rejected as out of range.
        for (const std::int32_t stream : {-1, 0}) {
            ZelkorPrivateData clip = makeClip(store.get(), c.fixture, stream);
            ClipRequest request(clip);
            EXPECT_TRUE(isNothingToImportResult(request.result)) << c.fixture << ": " << request.result.message;
            EXPECT_EQ(request.result.message, "Nothing to import in file " + clip.path);
            EXPECT_EQ(request.result.details, std::string("FFmpeg reads this file as ") + c.holds +
                                                  " and no video or audio: there is no picture and no sound to import.");
            EXPECT_EQ(request.entry, nullptr);
            EXPECT_EQ(clip.storageId, nrFileStorageNoId);
        }
    }
    EXPECT_EQ(store->openFiles.load(), 0);
    // Goes through the whole slot array, where a slot may have no entry at all, hence the null
    // check that the three-slot loop above does without.
    for (const nr_file_slot& slot : store->slots) {
        EXPECT_FALSE(slot.lock.busy());
        if (slot.entry != nullptr) EXPECT_EQ(slot.entry->main, nullptr);
    }
}

// A codec and a container are refused with the same pattern: a message that ends in the clip's
// path, and a details text that is compared only by its beginning.
TEST(ClipOpening, RefusesUnsupportedCodecsAndContainersWithTheirMessages) {
    auto store = makeStore();
    struct Case {
        const char* fixture;
        const char* message;
        const char* details;
    };
    const Case cases[] = {
        {"store_dxv.mov", "Unsupported codec DXV in file ",
         "If you'd like us to add support for this codec, please let us know at https://"},
        {"store_audio.mlv", "Unsupported format MLV in file ",
         "If you'd like us to add support for this format, please let us know at https://"},
    };
    for (const Case& c : cases) {
        ZelkorPrivateData clip = makeClip(store.get(), c.fixture);
        ClipRequest request(clip);
        EXPECT_EQ(request.result.code, nrError) << c.fixture << ": " << request.result.details;
        EXPECT_EQ(request.result.message, c.message + clip.path);
        // rfind with position 0 can match only at the start, so this is a prefix test and the rest
        // of the address stays unchecked.
        EXPECT_EQ(request.result.details.rfind(c.details, 0), 0u) << request.result.details;
        EXPECT_EQ(clip.storageId, nrFileStorageNoId);
    }
    EXPECT_EQ(store->openFiles.load(), 0);
}

// Of five opens, four are untagged and each logs the warning. Only two notices are shown: one for
// the second open and one for the fourth. The first is reduced, the third repeats a path already
// shown, and the fifth has its tag.
TEST(ClipOpening, UntaggedProresIsLoggedAtEveryOpenAndShownOncePerPath) {
    takeLogs();
    auto store = makeStore();
    auto open = [&](const char* fixture, bool reduceWarnings) {
        ZelkorPrivateData clip = makeClip(store.get(), fixture);
        clip.config.reduceWarnings = reduceWarnings;
        {
            ClipRequest request(clip);
            EXPECT_TRUE(request.result.ok()) << request.result.details;
        }
        // Closing here makes each call a real open. The warning belongs to opening, so a file left
        // open could hide a missing one.
        releaseNrFileOfClip(&clip);
    };
    open("store_prores_untagged_2.mkv", true);  // reduced: logged, not shown
    open("store_prores_untagged.mkv", false);
    open("store_prores_untagged.mkv", false);
    // The first, reduced open of this path must not have used up its one notice, so it is shown
    // now.
    open("store_prores_untagged_2.mkv", false);
    open("prores_hq.mov", false);  // a tagged track
    // Taken once into a variable because taking the logs empties them, and three counts are made
    // on the same lines.
    const std::vector<std::string> lines = takeLogs();
    EXPECT_EQ(countContaining(lines, "ProRes track has no container tag (missing Matroska CodecPrivate FourCC) in "), 4);
    EXPECT_EQ(countContaining(lines, "User Message\nTITLE:   ProRes flavor is not declared in "), 2);
    EXPECT_EQ(countContaining(lines, "It was most likely written by a third-party encoder such as OBS."), 4);  // logged and shown
}

// The same file is tried twice in high priority mode: without a claim it is skipped before any
// open, and with its extension in overrideExtensions it opens under the high priority role.
TEST(ClipOpening, HighPriorityModuleKeepsOnlyClipsItClaims) {
    takeLogs();
    auto store = makeStore();
    ZelkorPrivateData unclaimed = makeClip(store.get(), "h264_aac.mp4");
    unclaimed.highPriority = true;
    {
        ClipRequest request(unclaimed);
        // Skipped with an empty message is a quiet outcome: showResultMessage shows nothing for
        // it, as the ResultMessages test checks.
        EXPECT_EQ(request.result.code, nrSkipped);
        EXPECT_TRUE(request.result.message.empty());
        EXPECT_EQ(unclaimed.storageId, nrFileStorageNoId);
        EXPECT_EQ(store->openFiles.load(), 0);
    }
    EXPECT_EQ(countContaining(takeLogs(), "role=high_priority parent_nr_file_id=-1 action=probe_skipped file=\""), 1);

    ZelkorPrivateData claimed = makeClip(store.get(), "h264_aac.mp4");
    claimed.highPriority = true;
    claimed.config.overrideExtensions = {"mp4"};
    {
        ClipRequest request(claimed);
        ASSERT_TRUE(request.result.ok()) << request.result.details;
        EXPECT_EQ(request.entry->main->role, nrFileRoleHighPriority);
    }
    releaseNrFileOfClip(&claimed);
}

// Follows three settings from the clip's configuration into the entry's options. Recommended,
// maximum and disabled become 0, 1 and 2, and only disabled also asks for the software mode.
TEST(ClipOpening, AppliesTheClipConfigurationToTheOptions) {
    auto store = makeStore();
    struct Case {
        GpuDecodeMode mode;
        bool singleThread;
        std::int32_t gpuDecodeMode;
        const char* hwaccel;
    };
    for (const Case c : {Case{GpuDecodeMode::recommended, false, 0, ""}, Case{GpuDecodeMode::maximum, true, 1, ""},
                         Case{GpuDecodeMode::disabled, false, 2, "software"}}) {
        ZelkorPrivateData clip = makeClip(store.get(), "short.mp4");
        clip.config.gpuDecodeMode = c.mode;
        clip.config.disableMultithreading = c.singleThread;
        clip.config.reduceWarnings = true;
        {
            ClipRequest request(clip);
            ASSERT_TRUE(request.result.ok());
            const NrOpenOptions& options = request.entry->options;
            EXPECT_EQ(options.gpu_decode_mode, c.gpuDecodeMode);
            // An unset mode and an empty one compare equal here, so the first two cases do not
            // tell them apart.
            EXPECT_EQ(options.hwaccel_mode.value_or(""), c.hwaccel);
            // The thread option is set only when multithreading is disabled; otherwise it stays
            // without a value.
            EXPECT_EQ(options.threads.has_value(), c.singleThread);
            EXPECT_EQ(options.reduce_warnings, std::optional<bool>(true));
            EXPECT_EQ(options.accurate_duration, std::optional<bool>(false));
            // The file object carries its own options, so the mode has to reach it as well as the
            // entry.
            EXPECT_EQ(request.entry->main->options.gpu_decode_mode, c.gpuDecodeMode);
        }
        releaseNrFileOfClip(&clip);
    }
}

// The auxiliary object is a second, video-only open of the same file, kept in the entry beside the
// main one. It is created on the first call, returned again by later calls and closed together
// with the clip.
TEST(ClipOpening, AuxiliaryObjectOpensOnFirstUseAndClosesWithTheClip) {
    takeLogs();
    auto store = makeStore();
    ZelkorPrivateData clip = makeClip(store.get(), "h264_aac.mp4");
    // Outlives the request because the log line checked after it names the main file's id as the
    // parent.
    std::int32_t mainId = -1;
    {
        ClipRequest request(clip);
        ASSERT_TRUE(request.result.ok());
        nr_file_entry* entry = request.entry;
        nr_file* auxiliary = nullptr;
        NrFileHeader* header = nullptr;
        NrResult out;
        struct NullCase {
            nr_file_entry* entry;
            nr_file** file;
            NrFileHeader** header;
            const char* details;
        };
        // Each case makes exactly one argument null, so the details show which check refused it.
        for (const NullCase c : {NullCase{nullptr, &auxiliary, &header, "Failed condition zelkorFile != nullptr"},
                                 NullCase{entry, nullptr, &header, "Failed condition nr_file != nullptr"},
                                 NullCase{entry, &auxiliary, nullptr, "Failed condition header != nullptr"}}) {
            getOrOpenAuxiliaryNrFile(out, c.entry, clip.path.c_str(), c.file, c.header);
            EXPECT_EQ(out.details, c.details);
        }
        // None of the three refused calls may have opened the object as a side effect.
        EXPECT_EQ(entry->auxiliary, nullptr);

        ASSERT_TRUE(getOrOpenAuxiliaryNrFile(out, entry, clip.path.c_str(), &auxiliary, &header).ok()) << out.details;
        ASSERT_NE(auxiliary, nullptr);
        EXPECT_EQ(auxiliary, entry->auxiliary);
        // The caller gets a pointer into the entry, not a copy, so it is tied to the entry and its
        // contents are reset when the clip is closed.
        EXPECT_EQ(header, &entry->auxiliaryHeader);
        EXPECT_EQ(auxiliary->role, nrFileRoleAuxiliary);
        EXPECT_EQ(auxiliary->parent_id, entry->main->id);
        EXPECT_FALSE(auxiliary->options.report_gpu_decode_status);
        EXPECT_TRUE(header->hasVideo);
        // The main header of this file has audio too; the auxiliary one leaves it out but keeps
        // the same video stream.
        EXPECT_FALSE(header->hasAudio);
        EXPECT_EQ(header->videoStream, entry->mainHeader.videoStream);
        nr_file* again = nullptr;
        getOrOpenAuxiliaryNrFile(out, entry, clip.path.c_str(), &again, &header);
        EXPECT_EQ(again, auxiliary);
        mainId = entry->main->id;
    }
    EXPECT_EQ(countContaining(takeLogs(), "role=auxiliary parent_nr_file_id=" + std::to_string(mainId) + " action=opened file=\""), 1);
    const nr_file_storage_id id = clip.storageId;
    releaseNrFileOfClip(&clip);
    // The slot keeps its entry object after closing, so it can still be reached through the index
    // in the old id. Only what the entry held is cleared.
    nr_file_entry* closed = store->slots[nrFileStorageIdIndex(id)].entry;
    EXPECT_EQ(closed->main, nullptr);
    EXPECT_EQ(closed->auxiliary, nullptr);
    EXPECT_FALSE(closed->auxiliaryHeader.hasVideo);

    // A clip without video has no auxiliary object.
    ZelkorPrivateData audio = makeClip(store.get(), "pcm.wav");
    ClipRequest request(audio);
    ASSERT_TRUE(request.result.ok());
    nr_file* file = nullptr;
    NrFileHeader* header = nullptr;
    NrResult out;
    getOrOpenAuxiliaryNrFile(out, request.entry, audio.path.c_str(), &file, &header);
    // An error code with an empty message, unlike the null-argument cases, which give details; the
    // caller's file pointer stays null.
    EXPECT_EQ(out.code, nrError);
    EXPECT_TRUE(out.message.empty());
    EXPECT_EQ(file, nullptr);
}

// Closing leaves the clip's id untouched, so the next request arrives with an id that no longer
// matches an open file. It must open the file again and store a different id.
TEST(ClipOpening, AReopenedClipGetsANewIdAfterTheHostClosedIt) {
    auto store = makeStore();
    ZelkorPrivateData clip = makeClip(store.get(), "short.mp4");
    nr_file_storage_id first = nrFileStorageNoId;
    {
        ClipRequest request(clip);
        ASSERT_TRUE(request.result.ok());
        first = clip.storageId;
    }
    releaseNrFileOfClip(&clip);
    EXPECT_EQ(clip.storageId, first);  // stale now
    ClipRequest request(clip);
    ASSERT_TRUE(request.result.ok());
    EXPECT_NE(clip.storageId, first);
    EXPECT_NE(request.entry->main, nullptr);
}

// A result is shown when it has a message or when its code is neither ok nor skipped. An error
// with no text at all is therefore still shown, and the six cases add up to four messages.
TEST(ResultMessages, ShowsResultsByCodeAndSkipsEmptyOkAndSkipped) {
    takeLogs();
    struct Case {
        NrResult result;
        int shown;
    };
    const Case cases[] = {
        {NrResult(nrOk), 0},
        {NrResult(nrSkipped), 0},
        {NrResult(nrOk, "Information title", "text"), 1},
        {NrResult(nrSkipped, "Warning title", "text"), 1},
        {NrResult(nrError, "", ""), 1},
        {NrResult(nrOutOfMemory, "Memory title", "text"), 1},
    };
    int expected = 0;
    for (const Case& c : cases) {
        showResultMessage(nullptr, c.result);
        expected += c.shown;
    }
    // Taken as captured lines and not through takeLogs, because the severity is needed as well as
    // the text.
    const std::vector<zeltest::CapturedLine> lines = zeltest::takeLoggedLines(zlog::debug);
    int shown = 0;
    for (const zeltest::CapturedLine& line : lines)
        if (line.message.rfind("User Message\n", 0) == 0) {
            ++shown;
            if (line.message.find("Warning title") != std::string::npos) {
                // A skipped result that carries a message is logged as a warning.
                EXPECT_EQ(line.severity, zlog::warning);
            }
        }
    EXPECT_EQ(shown, expected);
}
