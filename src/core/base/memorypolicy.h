#pragma once

namespace tarnwick {

// Makes every allocation from 128 KiB up its own mapping, given back to the system when freed.
// Call once at start, before any connection exists.
void giveLargeBuffersBackWhenFreed();

// Gives the system the free memory the heap still holds, for example after connections closed.
void giveFreedMemoryBack();

} // namespace tarnwick
