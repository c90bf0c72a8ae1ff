// Calls through the modules, with a stand-in core library beside them that reports what it got.
#include "PluginTestSupport.h"
#include "host/PluginModules.h"

#include <gtest/gtest.h>

using namespace plugintest;

namespace {

// What the stand-in core library writes into param1 (see FakeCoreLibrary.c).
struct FakeCall {
    int32_t selector;
    int32_t highPriority;
    void* stdParms;
    void* param2;
};

}  // namespace

// Loads modules into this process, so it runs in a process of its own (see CMakeLists.txt).
TEST(ModuleCalls, PassArgumentsAndResultThroughAddingTheModuleByte)
{
    if (!ownProcess()) GTEST_SKIP() << "runs in a process of its own";
    PluginFolder folder({kModule, kHpModule, kFakeCore});
    const struct {
        const char* file;
        int32_t byte;
    } modules[] = {{"ZelkorAdobe.so", 0}, {"ZelkorAdobeHP.so", 1}};
    for (const auto& m : modules) {
        SCOPED_TRACE(m.file);
        std::string error;
        auto module = simhost::PluginModule::load(folder.path() + "/" + m.file, error);
        ASSERT_NE(module, nullptr) << error;
        EXPECT_EQ(module->properties().kind, hostFourCC('I', 'M', 'P', 'T'));
        const simhost::EntryFunction entry = module->entry();

        FakeCall call{};
        int marker = 0;
        auto* stdParms = reinterpret_cast<imStdParms*>(uintptr_t(0x1000));
        EXPECT_EQ(entry(1234, stdParms, &call, &marker), -1234);  // a negative answer comes back as it is
        EXPECT_EQ(call.selector, 1234);
        EXPECT_EQ(call.highPriority, m.byte);
        EXPECT_EQ(call.stdParms, stdParms);
        EXPECT_EQ(call.param2, &marker);

        call = FakeCall{};
        EXPECT_EQ(entry(1001, nullptr, &call, nullptr), -1001);  // null pointers pass unchanged
        EXPECT_EQ(call.stdParms, nullptr);
        EXPECT_EQ(call.param2, nullptr);
        EXPECT_EQ(call.highPriority, m.byte);
        EXPECT_EQ(entry(999, nullptr, nullptr, nullptr), imUnsupported);
    }
}
