#pragma once

#include <cstddef>
#include <cstdint>

// Writes n bytes at offset through the descriptor without moving its file position, going on
// after short writes and interrupted calls. False when a write fails or writes nothing (a full
// disk).
bool PwriteFully(int fd, uint64_t offset, const void* buf, size_t n);
