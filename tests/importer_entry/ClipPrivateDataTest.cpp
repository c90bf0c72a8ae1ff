// A clip's private data through the entry: creation at imOpenFile8 and imGetInfo8, the prefs
// block, the host suites a clip holds, quiet and close, and the host memory balance.
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "EntryTestSupport.h"
#include "importer/ZelkorPrivateData.h"
#include "support/LogCapture.h"

namespace zeltest {
namespace {

// Drives the importer through callEntry as a host would, with host memory and suites counted by
// the fake host. A test that gets private data or a prefs block has to give both back before it
// ends, because the balance is checked after each test.
class ClipPrivateData : public EntryTest {
protected:
    // A forgotten closeClip or disposePtr shows up here, as do suites that the close did not
    // release.
    void TearDown() override {
        EXPECT_TRUE(host.heldSuites().empty());
        EXPECT_EQ(host.liveHandles(), 0);
        EXPECT_EQ(host.livePointers(), 0);
    }

    // Closes the clip as the host does and disposes the record's prefs block.
    template <typename Record>
    void closeClip(Record& record, HostFileRef* fileRef = nullptr) {
        // The entry receives the address of this local copy. The null it leaves there is written
        // back below, so the record does not keep a handle to closed private data.
        HostHandle handle = record.privateData;
        // Stands for "no file open" when the caller has no reference to pass; the close must
        // accept it.
        HostFileRef none = hostInvalidFileRef();
        EXPECT_EQ(callEntry(imCloseFile, fileRef ? fileRef : &none, &handle), imNoErr);
        EXPECT_EQ(handle, nullptr);
        record.privateData = handle;
    }

    TempDir folder;
};

TEST_F(ClipPrivateData, OpenFileMissingDirectoryAndExisting) {
    // Missing file: imBadFile, the private data stays attached.
    std::u16string missing = utf16Path((folder.path() / "missing.mkv").string());
    alignas(8) HostFileOpenRecord record{};
    record.filePath = missing.c_str();
    record.streamIndex = 0;
    HostFileRef fileRef = nullptr;
    EXPECT_EQ(callEntry(imOpenFile8, &fileRef, &record), imBadFile);
    ZelkorPrivateData* data = zelkorPrivateData(record.privateData);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->extension, "mkv");
    EXPECT_EQ(data->streamIndex, 0);
    EXPECT_EQ(fileRef, nullptr);
    // The failed open still left private data behind, so the clip needs its close all the same.
    closeClip(record);

    // A folder is not a file.
    std::u16string directory = utf16Path(folder.path().string());
    alignas(8) HostFileOpenRecord folderRecord{};
    folderRecord.filePath = directory.c_str();
    EXPECT_EQ(callEntry(imOpenFile8, &fileRef, &folderRecord), imBadFile);
    closeClip(folderRecord);

    // An existing file: the handle goes to both references; a second open changes nothing.
    const auto path = folder.path() / "Clip.MP4";
    std::ofstream(path) << "data";
    std::u16string existing = utf16Path(path.string());
    alignas(8) HostFileOpenRecord open{};
    open.filePath = existing.c_str();
    open.streamIndex = 1;
    EXPECT_EQ(callEntry(imOpenFile8, &fileRef, &open), imNoErr);
    ASSERT_TRUE(hostFileRefIsOpen(fileRef));
    const HostFileRef recordRef = open.fileRef;
    const std::uint32_t fileType = open.fileType;
    EXPECT_EQ(recordRef, fileRef);
    EXPECT_EQ(fileType, 0x53444B5Fu);
    // The extension is kept in lower case: Clip.MP4 gives mp4.
    EXPECT_EQ(zelkorPrivateData(open.privateData)->extension, "mp4");
    // A fresh null reference shows whether the second open writes to it. The record already
    // carries its private data and file, so the reference must stay null and the handle must stay
    // the same.
    HostFileRef second = nullptr;
    const HostHandle firstHandle = open.privateData;
    EXPECT_EQ(callEntry(imOpenFile8, &second, &open), imNoErr);
    EXPECT_EQ(second, nullptr);
    const HostHandle secondHandle = open.privateData;
    EXPECT_EQ(secondHandle, firstHandle);

    // Quiet closes the file reference and keeps the private data.
    HostFileRef quietRef = fileRef;
    HostHandle openHandle = open.privateData;
    EXPECT_EQ(callEntry(imQuietFile, &quietRef, &openHandle), imNoErr);
    EXPECT_EQ(quietRef, hostInvalidFileRef());
    EXPECT_NE(zelkorPrivateData(open.privateData), nullptr);
    // Closes with the reference that quiet has already invalidated. Passing fileRef would hand
    // over the old value of a file that is closed by now.
    closeClip(open, &quietRef);
}

// Here no imQuietFile comes first, so imCloseFile itself has to close the file and invalidate the
// reference.
TEST_F(ClipPrivateData, CloseReleasesTheFileReference) {
    const auto path = folder.path() / "a.wav";
    std::ofstream(path) << "data";
    std::u16string wide = utf16Path(path.string());
    alignas(8) HostFileOpenRecord open{};
    open.filePath = wide.c_str();
    HostFileRef fileRef = nullptr;
    ASSERT_EQ(callEntry(imOpenFile8, &fileRef, &open), imNoErr);
    closeClip(open, &fileRef);
    EXPECT_EQ(fileRef, hostInvalidFileRef());
}

// imGetInfo8 without a description of the file still checks and settles the prefs block.
struct PrefsCase {
    const char* name;
    std::uint64_t version;
    std::uint64_t size;  // 0: no block
    // -1 means the block must be accepted: the call may answer anything except
    // imInvalidPreferences, since the file has no description here.
    int result;
};

TEST_F(ClipPrivateData, PrefsBlockKeptUpgradedOrRefused) {
    // Version and size must match as a pair: 1 goes with 32 bytes and 0 with 24. Version 1 with 24
    // bytes is refused although both numbers are valid apart.
    const PrefsCase cases[] = {
        {"none", 0, 0, -1},
        {"current", 1, 32, -1},
        {"version 0", 0, 24, -1},
        {"version 1 of 24 bytes", 1, 24, imInvalidPreferences},
        {"version 2", 2, 32, imInvalidPreferences},
    };
    std::u16string path = utf16Path((folder.path() / "clip.mkv").string());
    for (const PrefsCase& c : cases) {
        alignas(8) HostFileInfo info{};
        info.filePath = path.c_str();
        if (c.size) {
            // The block comes from the host's allocator because it is later given back with
            // disposePtr, and it starts zeroed, so the bytes not set below are known.
            info.prefs = host.newPtrClear(c.size);
            std::memcpy(info.prefs, &c.version, 8);
            std::memcpy(info.prefs + 8, &c.size, 8);
            const std::uint32_t carried = 0xABCD1234u;
            // Bytes 20 to 23 are the last four of the 24-byte form, so the value exists in both
            // sizes and must survive the upgrade.
            std::memcpy(info.prefs + 20, &carried, 4);
        }
        const int result = callEntry(imGetInfo8, nullptr, &info);
        if (c.result >= 0) {
            EXPECT_EQ(result, c.result) << c.name;
        } else {
            EXPECT_NE(result, imInvalidPreferences) << c.name;
            // Read again after the call: with no block given, the entry must have supplied one,
            // and a 24-byte block is too small for the 32 bytes expected now.
            const char* prefs = info.prefs;
            ASSERT_NE(prefs, nullptr) << c.name;
            ZelkorPrefsBlock block;
            std::memcpy(&block, prefs, sizeof block);
            EXPECT_EQ(block.version, 1u) << c.name;
            EXPECT_EQ(block.size, 32u) << c.name;
            EXPECT_EQ(block.carriedValue, c.size ? 0xABCD1234u : 0u) << c.name;
            // Set for the 24-byte block alone; a new block and a current one both have 0.
            EXPECT_EQ(block.upgraded, c.size == 24 ? 1u : 0u) << c.name;
            // The clip's private data must hold the same 32 bytes as the host's block.
            EXPECT_EQ(std::memcmp(&zelkorPrivateData(info.privateData)->prefs, &block, sizeof block), 0) << c.name;
            // This clip never went through imOpenFile8, where the stream index is taken from the
            // open record; -1 marks it as not set.
            EXPECT_EQ(zelkorPrivateData(info.privateData)->streamIndex, -1) << c.name;
        }
        // closeClip gives back the private data but not this block, so it is disposed here to keep
        // livePointers at 0.
        host.disposePtr(info.prefs);
        closeClip(info);
    }
}

TEST_F(ClipPrivateData, SuitesAcquiredOncePerClipAndReleasedExactly) {
    std::u16string path = utf16Path((folder.path() / "clip.mkv").string());
    // The fake host's count may include earlier tests, so the check below uses the difference.
    const int timeSuiteBefore = host.acquireCount(kHostTimeSuiteName);

    // A host without the Time suite: the other six are given back at once, the answer is malUnknownError.
    host.refuseSuite(kHostTimeSuiteName);
    alignas(8) HostFileInfo info{};
    info.filePath = path.c_str();
    EXPECT_EQ(callEntry(imGetInfo8, nullptr, &info), malUnknownError);
    EXPECT_TRUE(host.heldSuites().empty());

    // Offered again: the next imGetInfo8 acquires all seven, a repeated one acquires nothing more.
    host.offerAllSuites();
    callEntry(imGetInfo8, nullptr, &info);
    callEntry(imGetInfo8, nullptr, &info);
    // One more in total: the refused attempt does not count, the second call acquires the suite
    // and the third finds it held.
    EXPECT_EQ(host.acquireCount(kHostTimeSuiteName), timeSuiteBefore + 1);
    const auto held = host.heldSuites();
    EXPECT_EQ(held.size(), 7u);
    for (const auto& [name, count] : held) EXPECT_EQ(count, 1) << name;

    host.disposePtr(info.prefs);
    // The close must release all seven suites; TearDown checks that none is left.
    closeClip(info);
}

TEST_F(ClipPrivateData, PathsWithQuotesAndLineBreaksAreEscapedInLogLines) {
    takeLoggedLines(zlog::verbose);
    const auto path = folder.path() / "a\"b\nc.mkv";
    std::ofstream(path) << "data";
    std::u16string wide = utf16Path(path.string());
    alignas(8) HostFileOpenRecord open{};
    open.filePath = wide.c_str();
    HostFileRef fileRef = nullptr;
    ASSERT_EQ(callEntry(imOpenFile8, &fileRef, &open), imNoErr);
    bool found = false;
    for (const auto& line : takeLoggedLines(zlog::verbose)) {
        // Other lines may be logged during the open, so just the one with this prefix is examined;
        // found makes the test fail if it never appears.
        if (line.message.rfind("Opening media file: ", 0) != 0) continue;
        found = true;
        EXPECT_EQ(line.message.find('\n'), std::string::npos);
        // The quote must appear as backslash and quote, and the line break as backslash and n,
        // which keeps the message on one line.
        EXPECT_NE(line.message.find("a\\\"b\\nc.mkv"), std::string::npos) << line.message;
    }
    EXPECT_TRUE(found);
    closeClip(open, &fileRef);
}

}  // namespace
}  // namespace zeltest
