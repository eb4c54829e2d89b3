#pragma once
// What an eSCL (AirScan) scanner says of its feeder, asked over plain HTTP where SANE cannot tell
// it: SANE's escl backend reports a page request the scanner refused (an HTTP error) as an empty
// feeder, and only the scanner's own status shows that paper is still in it.

#include <string>

class CEsclStatus {
public:
    // The scanner's AdfState ("ScannerAdfLoaded", "ScannerAdfEmpty" ...) for a SANE device named
    // "escl:http://host:port..." (the escl backend's names), asked with GET /eSCL/ScannerStatus
    // within `timeoutMs`; "" for another device, or when the scanner does not answer with one.
    static std::string AdfState(const std::string& saneName, int timeoutMs);
    // The host, port and path prefix of such a name; false for another device.
    static bool ParseName(const std::string& saneName, std::string* host, std::string* port,
                          std::string* root);
    // The AdfState element's text in a ScannerStatus document ("" without one).
    static std::string AdfStateOf(const std::string& statusXml);
};
