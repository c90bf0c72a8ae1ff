#pragma once
// Settings windows of several programs edit the one Config.toml. A window holds this lock while it
// has text typed that is not written yet; a window becoming active takes it for the moment of its
// load, so that it waits for the save of the window just left and shows what that one wrote. The
// lock is an advisory lock on "Config.toml.lock" in the user data folder: it goes with the process
// that holds it, whatever way that process ends.
#include <chrono>
#include <functional>

class ConfigEditLock {
public:
    ConfigEditLock() = default;
    ~ConfigEditLock() { release(); }
    ConfigEditLock(const ConfigEditLock&) = delete;
    ConfigEditLock& operator=(const ConfigEditLock&) = delete;

    // Takes the lock, waiting at most `wait` for another holder to let go. False when it was not
    // taken (no user data folder, the lock file cannot be made, or still held after the wait): the
    // caller goes on without it. onWait, when given, is called once as the wait for another holder
    // begins.
    bool acquire(std::chrono::milliseconds wait, const std::function<void()>& onWait = {});
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
