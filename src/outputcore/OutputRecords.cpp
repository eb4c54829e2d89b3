#include "outputcore/OutputRecords.h"

#include <cstring>

void hotFolderServerList::Init() {
    std::memset(this, 0, sizeof(*this));
    iccUsage = 1;
    paperType = -1;
}
