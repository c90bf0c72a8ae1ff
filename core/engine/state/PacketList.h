#pragma once
// A queue of owned packets: a singly linked list with first, last and count.
#include <cstdint>

struct AVPacket;

struct PacketListNode {
    AVPacket* packet = nullptr;
    PacketListNode* next = nullptr;
};

struct PacketList {
    PacketListNode* first = nullptr;
    PacketListNode* last = nullptr;
    std::int64_t count = 0;
};

// Takes ownership of the packet; false (packet untouched) when no node can be allocated.
bool appendPacket(PacketList& list, AVPacket* packet);
// Removes the first packet and hands it over; null when the list is empty.
AVPacket* popFirstPacket(PacketList& list);
// Frees every packet and node.
void clearPacketList(PacketList& list);
