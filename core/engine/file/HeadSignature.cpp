/*
 * Hashes a file's head, letting the container rows try first: the first signHead that accepts the
 * head decides the hash, and a head none accepts is hashed as it stands.
 */
#include "engine/file/HeadSignature.h"

#include <cstdint>
#include <vector>

#include "engine/file/ContainerTable.h"

void mixSignatureBytes(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Multiplying after each byte makes the hash depend on the bytes' order.
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
}

std::uint64_t headSignature(const unsigned char* bytes, std::size_t count) {
    std::uint64_t hash = headSignatureSeed;
    for (const ContainerRow& row : containerRows())
        if (row.signHead != nullptr && row.signHead(hash, bytes, count)) return hash;
    mixSignatureBytes(hash, bytes, count);
    return hash;
}

bool signHeadCleared(std::uint64_t& hash, const unsigned char* bytes, std::size_t count,
                     bool (*clear)(std::vector<unsigned char>& head)) {
    // Clearing works on a copy, so the caller's bytes stay unchanged.
    std::vector<unsigned char> head(bytes, bytes + count);
    if (!clear(head)) return false;
    mixSignatureBytes(hash, head.data(), head.size());
    return true;
}
