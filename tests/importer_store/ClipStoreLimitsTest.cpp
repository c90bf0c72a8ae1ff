// The store's bounds with real clips: the 4097th clip closes the oldest one, open files stay
// bounded, and a clip held by another thread is not closed under it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ClipTestSupport.h"
#include "StoreTestSupport.h"

using namespace cliptest;
using namespace storetest;

namespace {
std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Raises the soft limit of open files to the hard limit, as an editing host does.
bool raiseOpenFileLimit(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    limit.rlim_cur = std::min(limit.rlim_max, wanted);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}
}  // namespace

TEST(ClipStoreLimits, OpeningMoreClipsThanSlotsClosesTheOldestWithoutClosingAHeldClip) {
    auto store = makeStore();
    // Every open clip keeps its demuxers' files open.
    std::vector<ZelkorPrivateData> clips;
    clips.reserve(nrFileStorageSlotCount + 1);
    for (std::uint32_t i = 0; i <= nrFileStorageSlotCount; ++i) clips.push_back(makeClip(store.get(), "store_tiny.wav"));
    auto openClip = [&](ZelkorPrivateData& clip) {
        ClipRequest request(clip);
        return request.result.ok();
    };
    ASSERT_TRUE(openClip(clips[0]));
    const std::size_t perClipBefore = openDescriptorCount();
    ASSERT_TRUE(openClip(clips[1]));
    const std::size_t perClip = openDescriptorCount() - perClipBefore;
    ASSERT_TRUE(raiseOpenFileLimit(static_cast<rlim_t>(openDescriptorCount() + (perClip + 1) * (nrFileStorageSlotCount + 16))))
        << "the open-file limit cannot hold " << nrFileStorageSlotCount << " clips";

    for (std::uint32_t i = 2; i < nrFileStorageSlotCount; ++i) ASSERT_TRUE(openClip(clips[i])) << i;
    EXPECT_EQ(store->openFiles.load(), static_cast<std::int32_t>(nrFileStorageSlotCount));
    const std::size_t fullDescriptors = openDescriptorCount();

    // Another thread holds the oldest clip while the 4097th is opened.
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::atomic<int> closedUnderHolder{0};
    std::thread holder([&] {
        ClipRequest request(clips[0]);
        ASSERT_TRUE(request.result.ok());
        nr_file* main = request.entry->main;
        holding = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
            if (request.entry->main != main || main->path.empty()) ++closedUnderHolder;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        released = true;
    });
    while (!holding.load()) std::this_thread::yield();
    const nr_file_storage_id oldest = clips[0].storageId;
    ASSERT_TRUE(openClip(clips[nrFileStorageSlotCount]));
    EXPECT_TRUE(released.load());
    holder.join();
    EXPECT_EQ(closedUnderHolder.load(), 0);

    EXPECT_EQ(store->evictionCount.load(), 1u);
    EXPECT_EQ(store->openFiles.load(), static_cast<std::int32_t>(nrFileStorageSlotCount));
    EXPECT_LE(openDescriptorCount(), fullDescriptors);
    EXPECT_EQ(nrFileStorageIdIndex(clips[nrFileStorageSlotCount].storageId), nrFileStorageIdIndex(oldest));
    EXPECT_EQ(validNrFileSlot(store.get(), oldest), nullptr);
    // A request on the closed clip opens it again (closing the next oldest).
    ASSERT_TRUE(openClip(clips[0]));
    EXPECT_NE(clips[0].storageId, oldest);
    EXPECT_EQ(store->evictionCount.load(), 2u);
    EXPECT_EQ(validNrFileSlot(store.get(), clips[1].storageId), nullptr);
}
