// The log line naming the adapter a D3D11VA device runs on, and its warning when the adapter
// cannot be read.
#include <gtest/gtest.h>

#include "D3D11TestSupport.h"
#include "gpu/D3D11AdapterLog.h"
#include "support/LogCapture.h"

using namespace d3d11test;

// Each call of logSelectedD3D11Adapter must leave exactly one line, so the test takes the captured
// lines after the calls and checks count, severity and text.
TEST(D3D11AdapterLog, NamesTheAdapterOrTheFailingCall) {
    TestDevice device;
    // Discards what making the device may have logged, so the count of two below covers only the
    // two calls.
    zeltest::takeLoggedLines(zlog::verbose);
    logSelectedD3D11Adapter(device.ref(), "");
    logSelectedD3D11Adapter(device.ref(), "0x10de");
    auto lines = zeltest::takeLoggedLines(zlog::verbose);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].severity, zlog::info);
    EXPECT_EQ(lines[0].function, "logSelectedD3D11Adapter");
    EXPECT_EQ(lines[0].message,
              "[GPU] backend=d3d11va selected_adapter=\"Software Direct3D 11 device (CPU)\" vendor_id=0x1414 "
              "device_id=0x008c requested_vendor_id=none");
    // The requested vendor is repeated as written, "0x10de" here and "4318" below, though both are
    // the same number; an empty string becomes "none".
    EXPECT_EQ(lines[1].message,
              "[GPU] backend=d3d11va selected_adapter=\"Software Direct3D 11 device (CPU)\" vendor_id=0x1414 "
              "device_id=0x008c requested_vendor_id=0x10de");

    // Each of the three calls failing names its HRESULT; nothing stays alive.
    const std::int64_t live = softwareD3D11Counters().liveObjects;
    const struct {
        D3D11Call call;
        HRESULT result;
        const char* hex;
    } failures[] = {{D3D11Call::QueryDxgiDevice, E_NOINTERFACE, "0x80004002"},
                    {D3D11Call::GetAdapter, E_FAIL, "0x80004005"},
                    {D3D11Call::GetAdapterDesc, E_OUTOFMEMORY, "0x8007000e"}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.hex);
        // One failure per round, further along the chain each time. The second round can only name
        // E_FAIL if the first round's failure no longer applies.
        injectD3D11Failure(f.call, f.result);
        logSelectedD3D11Adapter(device.ref(), "4318");
        lines = zeltest::takeLoggedLines(zlog::verbose);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, zlog::warning);
        EXPECT_EQ(lines[0].message, std::string("[GPU] backend=d3d11va selected_adapter=unavailable "
                                                "requested_vendor_id=4318 hresult=") + f.hex);
        // When GetAdapterDesc fails, the earlier steps have already succeeded, so an unchanged
        // count shows that what they obtained was released.
        EXPECT_EQ(softwareD3D11Counters().liveObjects, live);
    }
    clearD3D11Failures();

    // A reference that holds no D3D11VA device.
    logSelectedD3D11Adapter(nullptr, "");
    lines = zeltest::takeLoggedLines(zlog::verbose);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "[GPU] backend=d3d11va selected_adapter=unavailable requested_vendor_id=none hresult=0x80004003");
}
