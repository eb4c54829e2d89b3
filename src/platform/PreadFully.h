#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Reads up to n bytes at offset from the descriptor without moving its file position, going on
// after short reads and interrupted calls until n bytes are read or the file ends. The bytes read
// (fewer than n only at the end of the file), or -1 on a read error.
ssize_t PreadFully(int fd, uint64_t offset, void* buf, size_t n);
