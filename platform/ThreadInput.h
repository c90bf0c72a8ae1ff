#pragma once
// Stand-in for a thread's window message queue, as far as a waiting thread needs one: a
// descriptor that becomes readable when input was posted for the thread, and the dispatch that
// empties it. No window system posts here; callers and tests post input themselves.
// The descriptor of the calling thread's queue (made on first use, closed when the thread ends).
int threadInputDescriptor();
// Posts one input event to the calling thread's queue.
void postThreadInput();
// Removes every waiting input of the calling thread's queue; returns how many there were.
unsigned dispatchThreadInput();
