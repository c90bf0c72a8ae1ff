/*
 * Appends at the tail and pops at the head in constant time, so packets leave in the order they
 * came.
 */
#include "engine/state/PacketList.h"

#include <new>

extern "C" {
#include <libavcodec/packet.h>
}

bool appendPacket(PacketList& list, AVPacket* packet) {
    auto* node = new (std::nothrow) PacketListNode{packet, nullptr};
    if (node == nullptr) return false;
    if (list.last != nullptr) list.last->next = node;
    else list.first = node;
    list.last = node;
    ++list.count;
    return true;
}

AVPacket* popFirstPacket(PacketList& list) {
    PacketListNode* node = list.first;
    if (node == nullptr) return nullptr;
    list.first = node->next;
    // Popping the only node must clear last too, or the next append would write through a deleted
    // node.
    if (list.first == nullptr) list.last = nullptr;
    --list.count;
    AVPacket* packet = node->packet;
    delete node;
    return packet;
}

void clearPacketList(PacketList& list) {
    PacketListNode* node = list.first;
    while (node != nullptr) {
        PacketListNode* next = node->next;
        // Frees the packet itself, unlike popFirstPacket, which leaves that to its caller.
        av_packet_free(&node->packet);
        delete node;
        node = next;
    }
    list = PacketList{};
}
