#pragma once

#include "praxsdrv/praxsdrv.h"

// A record the driver library handed out goes back to it, and the pointer is cleared.
template <class Record> void FreeDriverRecord(Record*& record) {
    if (record)
        zscFreeMemory(&record);
    record = nullptr;
}
