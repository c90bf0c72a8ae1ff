#include "Utils/CommonAppInfo.h"

#include <mutex>

namespace {
struct SharedAppInfo {
    std::mutex mutex;
    CommonAppInfo info;
};

SharedAppInfo& sharedAppInfo() {
    static SharedAppInfo shared;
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
