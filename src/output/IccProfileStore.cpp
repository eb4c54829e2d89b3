/*
 * Empties both profile lists, dropping the records they held before.
 */
#include "output/IccProfileStore.h"

void tagIccProfileStore::Load() {
    m_userProfiles.clear();
    m_defaultProfiles.clear();
}
