#pragma once
// The calls in flight on each clip, known by the host's handle of the clip. A close of the clip
// waits until the calls that entered before it have left, so that it never frees what they still
// use; a call on a handle that is closing, closed, or not made by this importer is refused without
// reading the handle.
#include "importer/hostsdk/HostSdk.h"

struct ZelkorPrivateData;

// One call on a clip, for its length. data() is the clip's record, or null when the call is
// refused.
class ClipCall {
public:
    explicit ClipCall(HostHandle handle);
    ~ClipCall();
    ClipCall(const ClipCall&) = delete;
    ClipCall& operator=(const ClipCall&) = delete;
    ZelkorPrivateData* data() const { return data_; }

private:
    HostHandle handle_;
    ZelkorPrivateData* data_ = nullptr;
};

// Makes the handle of a new clip known, with its record.
void registerClipHandle(HostHandle handle, ZelkorPrivateData* data);
// Whether calls on the handle are taken now.
bool clipHandleOpen(HostHandle handle);
// Refuses every later call on the handle, waits until the calls in flight have left and forgets
// the handle. Its record, which the caller then frees; null when the handle is unknown or another
// close has it.
ZelkorPrivateData* retireClipHandle(HostHandle handle);
