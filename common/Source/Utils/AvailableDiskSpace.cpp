/*
 * Asks the platform for the free space at a path in native form, turning a known error into an
 * exception that names that path.
 */
#include "Utils/AvailableDiskSpace.h"

#include "platform/DiskSpace.h"
#include "platform/NativeFiles.h"

std::int64_t getAvailableDiskSpace(std::filesystem::path path) {
    const std::filesystem::path native(nativePath(path.string()));
    const DiskSpaceAnswer answer = platformAvailableDiskSpace(native);
    if (answer.ok) return answer.availableBytes;
    if (answer.error) throw std::filesystem::filesystem_error("getAvailableDiskSpace", native, answer.error);
    return -1;
}
