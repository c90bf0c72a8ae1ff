// The pool of four Direct3D 11 converter slots: a fifth converting thread waits, a thread takes its
// preferred slot, and releasing the pool lets every device object go (at once for idle slots, at
// the end of the lease for a busy one).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <vector>

#include "D3D11TestSupport.h"
#include "engine/convert/D3D11ConversionPaths.h"
#include "gpu/D3D11ConverterPool.h"
#include "platform/ThreadInfo.h"
#include "support/TestSupport.h"

using namespace convtest;
using namespace d3d11test;

namespace {

const bool smallFramesConvert = [] { return setenv("ZELKOR_GPU_CONVERT_MIN_PIXELS", "0", 0) == 0; }();

D3D11ConversionPlan directNv12Plan() {
    D3D11ConversionPlan plan;
    plan.supported = true;
    plan.kind = d3d11KindYuv420p;
    plan.color.colorOk = true;
    plan.color.matrixKind = 2;
    plan.color.colorRange = 1;
    return plan;
}

int busySlots(D3D11ConverterPool& pool) {
    std::lock_guard lock(pool.mutex);
    int busy = 0;
    for (const D3D11ConverterState& slot : pool.slots) busy += slot.busy ? 1 : 0;
    return busy;
}

}  // namespace

TEST(D3D11Pool, FifthConvertingThreadWaitsForASlot) {
    ASSERT_TRUE(smallFramesConvert);
    zeltest::TempDir folder;
    TestDevice device;
    FramePtr software = testFrame(folder.path(), AV_PIX_FMT_NV12, 64, 48);
    ASSERT_TRUE(software);
    BufferPtr frames;
    FramePtr hardware = uploadFrame(device, software.get(), frames);
    ASSERT_TRUE(hardware);
    const std::string expected = cpuConversion(software.get(), ZelPixelFormat::YUV420P, 64, 48, 0);

    const int before = device.lock().locks;  // the upload locked the device too
    // Conversions stop at the device lock until the gate opens, each holding its slot.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    device.lock().gate = [&] {
        std::unique_lock lock(gateMutex);
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return open; });
    };
    constexpr int kThreads = 5;
    std::vector<std::string> outputs(kThreads);
    std::vector<std::string> paths(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            OutputBuffer output(ZelPixelFormat::YUV420P, 64, 48);
            paths[i] = convertD3D11Frame(directNv12Plan(), hardware.get(), output.request(0)).path;
            outputs[i] = output.packed();
        });
    }
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return device.lock().locks >= before + 4; }));
    }
    // Four hold a slot at the lock; the fifth never gets that far while they do.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(device.lock().locks.load(), before + 4);
    EXPECT_EQ(busySlots(d3d11ConverterPool()), 4);
    {
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(device.lock().locks.load(), before + kThreads);
    EXPECT_EQ(device.lock().unlocks.load(), before + kThreads);
    EXPECT_EQ(busySlots(d3d11ConverterPool()), 0);
    EXPECT_EQ(softwareD3D11Counters().concurrentContextUse, 0);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(paths[i], "d3d11_direct_yuv420p_nv12");
        EXPECT_EQ(outputs[i], expected);
    }
}

TEST(D3D11Pool, ThreadTakesItsPreferredSlotThenTheNext) {
    // 64-bit FNV-1a over the id's four bytes, least significant first; the slot is the low two bits.
    EXPECT_EQ(d3d11PreferredSlot(0), 1);
    EXPECT_EQ(d3d11PreferredSlot(1), 0);
    EXPECT_EQ(d3d11PreferredSlot(2), 3);
    EXPECT_EQ(d3d11PreferredSlot(0x01020304), 1);
    D3D11ConverterPool& pool = d3d11ConverterPool();
    const std::int32_t preferred = d3d11PreferredSlot(currentThreadId());
    const D3D11ConverterLease first = leaseD3D11Converter(pool);
    const D3D11ConverterLease second = leaseD3D11Converter(pool);
    EXPECT_EQ(first.slot, preferred);
    EXPECT_EQ(second.slot, (preferred + 1) % 4);
    releaseD3D11ConverterLease(second);
    releaseD3D11ConverterLease(first);
    EXPECT_EQ(leaseD3D11Converter(pool).slot, preferred);
    releaseD3D11ConverterLease({&pool, preferred});
}

// The slots keep the device and the frame's texture between leases; releasing the pool drops them,
// a busy slot's only when its lease ends, and then no device object is left.
TEST(D3D11Pool, ReleasingThePoolLetsEveryObjectGo) {
    ASSERT_TRUE(smallFramesConvert);
    zeltest::TempDir folder;
    D3D11ConverterPool& pool = d3d11ConverterPool();
    {
        TestDevice device;
        FramePtr software = testFrame(folder.path(), AV_PIX_FMT_NV12, 160, 90);
        ASSERT_TRUE(software);
        BufferPtr frames;
        FramePtr hardware = uploadFrame(device, software.get(), frames);
        ASSERT_TRUE(hardware);
        for (const auto& [width, height] : {std::pair{160, 90}, std::pair{80, 44}}) {
            OutputBuffer output(ZelPixelFormat::YUV420P, width, height);
            D3D11ConversionPlan plan = directNv12Plan();
            EXPECT_TRUE(convertD3D11Frame(plan, hardware.get(), output.request(0)).converted);
        }
        // A lease holding the device across the release keeps it until the lease ends.
        const D3D11ConverterLease lease = leaseD3D11Converter(pool);
        D3D11ConverterState& slot = pool.slots[lease.slot];
        if (slot.device == nullptr) {
            device.record()->device->AddRef();
            slot.device = device.record()->device;
        }
        releaseD3D11ConverterPool(pool);
        EXPECT_NE(slot.device, nullptr);
        EXPECT_TRUE(slot.releasePending);
        for (std::size_t i = 0; i < pool.slots.size(); ++i) {
            if (int(i) != lease.slot) {
                EXPECT_EQ(pool.slots[i].device, nullptr);
            }
        }
        releaseD3D11ConverterLease(lease);
        EXPECT_EQ(slot.device, nullptr);
        EXPECT_FALSE(slot.releasePending);
        EXPECT_EQ(device.lock().locks.load(), device.lock().unlocks.load());
    }
    const SoftwareD3D11Counters counters = softwareD3D11Counters();
    EXPECT_EQ(counters.liveObjects, 0);
    EXPECT_EQ(counters.mapped, 0);
}
