#pragma once
// KVD documents are written and read through the test build of the KVD library (header only:
// for the test programs that link the formats library).

#include "formats/CKVDDecoder.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

inline void UseKvdTestLibrary() {
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), "installpath", testenv::BuildDir() + "/kvdapi-test");
    KVDCONVERTER::KvdSettings s;
    s.kd6Compatible = 0;
    s.kvdNewApi = 1;
    KVDCONVERTER::SetKvdSettings(s);
}
