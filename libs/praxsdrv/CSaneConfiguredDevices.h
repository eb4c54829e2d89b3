#pragma once
// The network scanners the SANE backends are told of in their configuration files, for a device
// list that does not depend on discovery: the `escl` backend names each `device <URL> [model]`
// line and each `[device]` section (type, ip, port, model) of its escl.conf, as "escl:<URL>".
// A model written there ("Maker Model ...") gives the entry's vendor (its first word) and model:
// the backend lists such a device only where discovery finds it.
// The configuration is looked for as SANE looks for it: in the folders of SANE_CONFIG_DIR, then in
// /etc/sane.d when that variable is unset or ends with ':'.

#include "praxsdrv/PraxsSaneControl.h"

#include <string>
#include <vector>

class CSaneConfiguredDevices {
public:
    // The devices of the backends' configuration files found now.
    static std::vector<praxssane::DeviceEntry> Find();
    // The devices an escl.conf names.
    static std::vector<praxssane::DeviceEntry> FromEsclConf(const std::string& text);
    // The folders SANE reads its configuration from, in order.
    static std::vector<std::string> ConfigFolders();
};
