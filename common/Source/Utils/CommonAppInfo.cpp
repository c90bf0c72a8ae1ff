#include "Utils/CommonAppInfo.h"

#include <mutex>

namespace {
struct SharedAppInfo {
    std::mutex mutex;
    CommonAppInfo info;
};

SharedAppInfo& sharedAppInfo() {
    // Never destroyed: host threads may still read it while exit-time destructors run.
    static SharedAppInfo& shared = *new SharedAppInfo;
    return shared;
}
}  // namespace

CommonAppInfo commonAppInfo() {
    SharedAppInfo& shared = sharedAppInfo();
    std::lock_guard lock(shared.mutex);
    return shared.info;
}

void setCommonAppInfo(const CommonAppInfo& info) {
    SharedAppInfo& shared = sharedAppInfo();
    std::lock_guard lock(shared.mutex);
    shared.info = info;
}
