#pragma once
// The device choice given in the environment (PRAXSDRV_DEVICE) when it names no device.

#include <string>

namespace praxssane {

// PRAXSDRV_DEVICE as it is set when it names neither "sim" nor "sane:<name>", else "". While it
// is set so, zscOpenMulti opens no device and fails with ZSC_ERR_INVALIDPARAMETER: a mistyped
// choice is told to the user instead of scanning from another device.
std::string RefusedDeviceChoice();

} // namespace praxssane
