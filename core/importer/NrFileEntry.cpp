/*
 * Runs the life of one clip's decoding objects: allocation into a slot, joint locking, closing and
 * final destruction. Closing and destruction both drop the conversion sessions before the media
 * files, auxiliary before main. Closing does this with the four mutexes held and clears the
 * remaining fields afterwards, so the entry can stay in its slot.
 */
#include "importer/NrFileEntry.h"

#include <array>
#include <thread>

#include "engine/convert/ConversionSession.h"
#include "engine/open/MediaFile.h"

namespace {
// This order sets both the rotation in lockAllEntryMutexes and the unlock order.
std::array<std::mutex*, 4> entryMutexes(nr_file_entry& entry) {
    return {&entry.decodeMainMutex, &entry.decodeAuxiliaryMutex, &entry.conversionMainMutex,
            &entry.conversionAuxiliaryMutex};
}

void destroySessions(nr_file_entry& entry) {
    destroyConversionSession(entry.mainConversionSession);
    // Nulled so that the destructor, which runs this again after a close, does not destroy a
    // session twice.
    entry.mainConversionSession = nullptr;
    destroyConversionSession(entry.auxiliaryConversionSession);
    entry.auxiliaryConversionSession = nullptr;
}

void resetEntryState(nr_file_entry& entry) {
    entry.auxiliaryHeader = NrFileHeader{};
    entry.mainHeader = NrFileHeader{};
    entry.streams = NrFileStreamList{};
    entry.options = NrOpenOptions{};
    entry.streamCount = 0;
}
}  // namespace

nr_file_entry::~nr_file_entry() {
    destroySessions(*this);
    CloseMediaFile(&auxiliary);
    CloseMediaFile(&main);
}

void createNrFileEntry(nr_file_entry** slotEntry) {
    if (slotEntry == nullptr) return;
    // Allocated before the old entry is deleted: if new throws, the slot still holds its previous
    // entry.
    auto* fresh = new nr_file_entry();
    delete *slotEntry;
    *slotEntry = fresh;
}

void lockAllEntryMutexes(nr_file_entry& entry) {
    const std::array<std::mutex*, 4> mutexes = entryMutexes(entry);
    std::size_t first = 0;
    for (;;) {
        // Only this lock blocks, and nothing else is held while it waits. If mutex 2 is busy in
        // the first round, 1 and 0 are unlocked and the next round waits on 2, then tries 3, 0 and
        // 1.
        mutexes[first]->lock();
        std::size_t failed = mutexes.size();
        for (std::size_t step = 1; step < mutexes.size(); ++step) {
            const std::size_t index = (first + step) % mutexes.size();
            if (!mutexes[index]->try_lock()) {
                failed = index;
                // Unlock what this round took, in reverse.
                for (std::size_t back = step; back-- > 0;) mutexes[(first + back) % mutexes.size()]->unlock();
                break;
            }
        }
        if (failed == mutexes.size()) return;
        std::this_thread::yield();
        first = failed;
    }
}

void unlockAllEntryMutexes(nr_file_entry& entry) noexcept {
    for (std::mutex* mutex : entryMutexes(entry)) mutex->unlock();
}

void closeNrFileEntry(nr_file_entry& entry) {
    lockAllEntryMutexes(entry);
    try {
        destroySessions(entry);
        CloseMediaFile(&entry.auxiliary);
        CloseMediaFile(&entry.main);
        // The headers' channel layouts are released with the headers themselves.
    } catch (...) {
        // On this path the reset below is skipped.
        unlockAllEntryMutexes(entry);
        throw;
    }
    unlockAllEntryMutexes(entry);
    resetEntryState(entry);
}
