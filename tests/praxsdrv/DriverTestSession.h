#pragma once
// Drives the driver library through its C functions in the order the scan engine uses them.

#include "praxsdrv/PraxsSimControl.h"
#include "praxsdrv/praxsdrv.h"

#include <cstdint>
#include <string>
#include <vector>

namespace drivertest {

// The three device names the program asks for.
extern const wchar_t* const kDeviceNames[3];

struct PageData {
    ZscScanResultRec first{}; // zscGetScanResult before the first band
    ZscScanResultRec last{};  // zscGetScanResult after the last band
    std::vector<uint8_t> bytes;
    int bands = 0;
    int readResult = 0;     // the result that ended the band loop (1 on success)
    bool exactBands = true; // every result-0 read delivered exactly the length asked
    int bytesPerLine = 0;
};

// Band size the engine asks for: whole multiples of 16 lines within 1 MiB.
int BandBytes(int bytesPerLine);
// Bytes per line the engine reads for a composition.
int EngineBytesPerLine(int composition, const ZscScanResultRec& result);

struct Window {
    int composition = ZSC_COMP_BW;
    int compression = 0;
    int resolution = 200;
    int scale = 1000;
    int widthPx = 0;
    int lengthPx = 0;
    int xOffset = 0, yOffset = 0;
    int eraseLeft = 0, eraseRight = 0, eraseTop = 0, eraseBottom = 0;
    int maxLength = 0;
    bool synchro = false;
    bool mirror = false;
    int quality = 85;
};

class Session {
public:
    ~Session();
    int handle = 0;
    std::vector<int> deviceErrors; // results of zscGetIITLastError after each device error

    int Open();
    int Lock(int mode = 1);
    int SetMode();
    // Start method: 0 scanner's setting, 1 automatic, 2 manual.
    int SetAction(int startMethod = 1);
    // zscScanReady until it answers something other than 2 (at most maxPolls calls; -1 when still 2).
    int WaitReady(int maxPolls = 1000);
    int Scan();
    // Window negotiation as the engine does it, after zscScan. For synchro windows the width comes
    // from zscSetScanParam with the paper list.
    int SetWindow(const Window& w, const std::vector<ZscPaperSizeRec>& paper = {});
    int ReadPage(PageData* page);
    // zscGetStatus while the device is busy.
    int BusyPoll();
    int Unlock();
    int Close();
    // Sense after a device error, as the engine's log asks it.
    int Sense();

private:
    int m_composition = ZSC_COMP_BW;
};

ZscWindowParamRec FillWindow(ZscWindowParamRec rec, const Window& w);

} // namespace drivertest
