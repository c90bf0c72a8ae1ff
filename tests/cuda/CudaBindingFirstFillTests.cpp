// Eight threads make the binding's first call at the same moment: the driver is loaded and the
// table filled once, and every call reaches the driver.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakecuda/FakeCudaControl.h"
#include "gpu/CudaDriver.h"
#include "support/TestSupport.h"

TEST(CudaBindingFirstFill, EightThreadsFillTheTableOnce) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    FakeCudaClient fake;
    fake.reset();
    constexpr int threads = 8;
    std::atomic<int> waiting{threads};
    std::vector<CUresult> results(threads, -1);
    std::vector<std::thread> callers;
    for (int i = 0; i < threads; ++i) {
        callers.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            results[i] = cudaDriver::cuInit(0);
        });
    }
    for (std::thread& caller : callers) caller.join();
    for (CUresult result : results) EXPECT_EQ(result, 0);
    EXPECT_EQ(fake.callCount("cuInit"), threads);
    const std::string log = fake.callLog();
    std::size_t queries = 0;
    for (std::size_t at = log.find("cuGetProcAddress cuInit "); at != std::string::npos;
         at = log.find("cuGetProcAddress cuInit ", at + 1))
        ++queries;
    EXPECT_EQ(queries, 1u);
    EXPECT_EQ(fake.callCount("cuDriverGetVersion"), 1);
}
