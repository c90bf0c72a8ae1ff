#pragma once
// A clip's private data: the 16-byte handle the host keeps for the clip, and the importer's
// record it points to.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/file/HeldFileMark.h"

#include "foundation/ZelUserConfig.h"
#include "importer/hostsdk/HostSdk.h"

struct nr_file_storage;
struct ClipShownMessages;
struct ClipAudioState;
struct ClipVideoState;

// The handle's fixed mark; the same in every handle this importer makes.
inline constexpr std::uint64_t kZelkorPrivateDataMagic = 0x5A454C4B4F520201ull;

// The 32-byte prefs block the host stores per clip (little-endian).
inline constexpr std::size_t kPrefsBlockSize = 32;
inline constexpr std::size_t kLegacyPrefsBlockSize = 24;
struct ZelkorPrefsBlock {
    std::uint64_t version = 1;
    std::uint64_t size = kPrefsBlockSize;
    std::uint32_t reserved = 0;
    std::uint32_t carriedValue = 0;  // kept from version-0 blocks; read by the stream mapping
    std::uint32_t upgraded = 0;      // 1 when upgraded from a version-0 block (split stream mapping)
    std::uint32_t reserved2 = 0;
};
static_assert(sizeof(ZelkorPrefsBlock) == kPrefsBlockSize);

struct ZelkorPrivateData {
    std::uint32_t zelkorId = 0;
    std::int32_t storageId = -1;
    nr_file_storage* storage = nullptr;
    ZelkorPrefsBlock prefs;
    std::int32_t streamIndex = -1;
    std::string path;       // UTF-8, as the host named it
    std::string extension;  // lower case, without the dot
    HostFileRef fileHandle = nullptr;
    std::uint32_t importerId = 0;
    std::uint32_t hostApp = 0;
    std::uint32_t hostVersion[3] = {0, 0, 0};
    ZelUserConfig config;
    bool highPriority = false;
    ClipAudioState* audioState = nullptr;
    ClipVideoState* videoState = nullptr;
    HostMemoryFuncs* memoryFuncs = nullptr;
    HostBasicSuite* basicSuite = nullptr;
    ClipHostSuites suites;
    // Set once the seven suites have been acquired for this clip (at its first imGetInfo8).
    bool suitesAcquired = false;
    // The file the clip described, marked at its first open; every later open of the clip must
    // find that file (written under the clip's open lock).
    HeldFileMark describedFile;
    // Whether its sound was described on its own time line (no moving picture placed it), marked
    // with the file: opened again, the clip keeps its sound where it described it.
    bool soundWithoutPicture = false;
    // The messages its reads have shown (ClipMessages.h).
    std::shared_ptr<ClipShownMessages> shownMessages;
};

// The block behind the host's handle.
struct ZelkorPrivateDataHandle {
    std::uint64_t magic;
    ZelkorPrivateData* data;
};
static_assert(sizeof(ZelkorPrivateDataHandle) == 16);

// The record of a valid handle (not null, master pointer not null, magic matches, record not
// null); null for anything else.
ZelkorPrivateData* zelkorPrivateData(HostHandle handle) noexcept;
inline bool isValidZelkorPrivateData(HostHandle handle) noexcept { return zelkorPrivateData(handle) != nullptr; }

// The record of a valid handle; throws std::runtime_error "Adobe supplied invalid Zelkor private
// data" otherwise.
ZelkorPrivateData& requireZelkorPrivateData(HostHandle handle);

// A record with its defaults and both owned state blocks; null when a block cannot be allocated.
ZelkorPrivateData* makeZelkorPrivateData();
// Frees the record and its owned blocks; null does nothing.
void freeZelkorPrivateData(ZelkorPrivateData* data) noexcept;

// Creates the clip's private data in *slot when the slot is empty (see the handlers' creation
// rules); answers an importer result code.
int initializeZelkorData(const imStdParms* stdParms, HostHandle* slot, std::int32_t streamIndex, bool highPriority,
                         const std::string& path);
