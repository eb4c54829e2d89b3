#pragma once
// The SANE calls of one device, behind one interface: sane_init, the device list, sane_open and
// sane_close, the options, sane_start, sane_get_parameters, sane_read and sane_cancel. Two kinds:
// the backend loaded into this process (CSaneInProcess), and a host process of its own that loads
// it (CSaneHostClient), the default, so that a backend that hangs or crashes costs a killed
// process instead of the program. PRAXSDRV_SANE_INPROCESS=1 keeps the backend in this process.
//
// One object drives at most one open device. Start, GetParameters after a start, and Read belong to
// the reader thread; Cancel may come from any thread at any time, as SANE allows; Abandon too.

#include "praxsdrv/PraxsSaneControl.h"

#include <cstdint>
#include <memory>
#include <sane/sane.h>
#include <string>
#include <vector>

class CSaneBackend {
public:
    virtual ~CSaneBackend();

    // The kind the program uses: the host process, or this process under PRAXSDRV_SANE_INPROCESS=1.
    static std::shared_ptr<CSaneBackend> Create();
    static bool InProcessChosen();

    // sane_init; *version the library's version code.
    virtual SANE_Status Init(SANE_Int* version) = 0;
    virtual SANE_Status GetDevices(std::vector<praxssane::DeviceEntry>* devices, bool localOnly) = 0;
    virtual SANE_Status Open(const std::string& name) = 0;
    // sane_close of an open device; a host process ends with it (sane_exit, killed after a short
    // grace period when it does not end by itself).
    virtual void Close() = 0;
    // The descriptor of option `index`, nullptr past the last. Stays valid until Close.
    virtual const SANE_Option_Descriptor* OptionDescriptor(int index) = 0;
    virtual SANE_Status ControlOption(int index, SANE_Action action, void* value, SANE_Int* info) = 0;
    virtual SANE_Status GetParameters(SANE_Parameters* params) = 0;
    // From the next Start on, grey frames may come as 1-bit black and white thresholded at
    // `threshold` (1 .. 256; 0: as the device sends them), as the reader would threshold them;
    // GetParameters after the start tells which came. A host process does it before the bytes
    // cross to this process; a backend in this process leaves it to the reader.
    virtual void PackGreyAsBlackWhite(int threshold) { (void)threshold; }
    virtual SANE_Status Start() = 0;
    virtual SANE_Status Read(uint8_t* data, int maxLength, int* length) = 0;
    // sane_read without a copy where the backend allows it: *data points at the *length bytes
    // read, which stay there until the next Read, ReadInPlace or Start. A host process's bytes
    // are taken where its sane_read wrote them; a backend in this process reads into `scratch`.
    virtual SANE_Status ReadInPlace(const uint8_t** data, int* length, uint8_t* scratch, int scratchLength) {
        *data = scratch;
        return Read(scratch, scratchLength, length);
    }
    virtual void Cancel() = 0;
    virtual std::string StatusText(SANE_Status status) = 0;
    // The device has stopped answering: a host process is killed and reaped, after which every
    // call answers SANE_STATUS_IO_ERROR at once; answers true then. A backend in this process
    // cannot be stopped: false.
    virtual bool Abandon() = 0;
    // The host process has gone (killed, crashed or abandoned).
    virtual bool Gone() = 0;
    // A call kept waiting by the device past the session stop's deadline has ended the host
    // process: the device did not answer. A backend in this process cannot be stopped: false.
    virtual bool GivenUpAtStop() { return false; }
    // The host's process id (0: none, or a backend in this process).
    virtual int ProcessId() = 0;
    // The backend drives the session's device: its waits for the device end with the session's
    // stop deadline (CSaneStopDeadline). A backend in this process cannot be stopped.
    virtual void FollowSessionStop() {}
};
