#pragma once
// nr_file_entry: the decoding objects of one open clip and the four mutexes that serialise work on
// them. A file-store slot owns its entry; the entry stays allocated after the slot is closed and is
// replaced at the slot's next placement.
#include <cstdint>
#include <mutex>

#include "engine/state/NrFile.h"
#include "engine/state/NrFileHeader.h"
#include "engine/state/NrOpenOptions.h"

struct ConversionSession;

struct nr_file_entry {
    nr_file* main = nullptr;       // owned: the clip's main decoding object
    nr_file* auxiliary = nullptr;  // owned: the GPU-capable second object, opened on first use
    NrFileStreamList streams;      // streams of the main object
    NrOpenOptions options;         // the clip's options; every decoding object gets a copy
    NrFileHeader mainHeader;       // opened streams of the main object
    NrFileHeader auxiliaryHeader;  // opened video stream of the auxiliary object
    std::mutex decodeMainMutex;           // decoding on main
    std::mutex decodeAuxiliaryMutex;      // opening of and decoding on auxiliary
    std::mutex conversionMainMutex;       // conversions through mainConversionSession
    std::mutex conversionAuxiliaryMutex;  // conversions through auxiliaryConversionSession
    ConversionSession* mainConversionSession = nullptr;       // owned
    ConversionSession* auxiliaryConversionSession = nullptr;  // owned
    std::int32_t streamCount = 0;  // streams the clip offers the host

    nr_file_entry() = default;
    nr_file_entry(const nr_file_entry&) = delete;
    nr_file_entry& operator=(const nr_file_entry&) = delete;
    // Destroys the conversion sessions and closes any decoding object still open.
    ~nr_file_entry();
};

// Allocates a new initial entry into *slotEntry, destroying and freeing the previous one.
void createNrFileEntry(nr_file_entry** slotEntry);

// Closes the entry's decoding objects and conversion sessions under all four of its mutexes, then
// resets it to its initial state. The caller makes sure that nobody holds the clip.
void closeNrFileEntry(nr_file_entry& entry);

// Locks the entry's four mutexes together without deadlock: lock one, try the others; on a
// failed try unlock all, yield, and start again with the one that failed.
void lockAllEntryMutexes(nr_file_entry& entry);
// Unlocks decodeMain, decodeAuxiliary, conversionMain, conversionAuxiliary in that order.
void unlockAllEntryMutexes(nr_file_entry& entry) noexcept;
