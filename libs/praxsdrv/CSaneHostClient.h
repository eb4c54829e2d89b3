#pragma once
// The library's end of the SANE host process (praxsane-host, in the tools folder beside the
// library): starts it, passes every SANE call to it over a control socket (CSaneWire) and takes the
// image data it streams where the host's sane_read wrote it, in frame memory both map; only a
// record of each block comes over a pipe. A host that dies, or that Abandon gives up on, is killed and
// reaped; every call then answers SANE_STATUS_IO_ERROR at once. Close lets the host close the
// device and SANE and end, and kills it after a short grace period when it does not.

#include "praxsdrv/CSaneBackend.h"
#include "praxsdrv/CSaneWire.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <sys/types.h>

class CSaneHostClient : public CSaneBackend {
public:
    // How long Close waits for the host to end by itself.
    static constexpr int kCloseGraceMs = 1000;
    // How often a call waiting for the host looks whether the session's stop has passed its deadline.
    static constexpr int kStopPollMs = 50;

    CSaneHostClient();
    ~CSaneHostClient() override;
    CSaneHostClient(const CSaneHostClient&) = delete;
    CSaneHostClient& operator=(const CSaneHostClient&) = delete;

    // Where the host program is: tools/praxsane-host beside the library.
    static std::string HostProgramPath();

    SANE_Status Init(SANE_Int* version) override;
    // Init with the host started with the environment `environment` ("NAME=value" texts), as it
    // was when the caller took it; a host that a spare may keep is started so (CSaneSpareHost).
    SANE_Status InitWith(const std::vector<std::string>& environment, SANE_Int* version);
    // Init in two halves, for a host started ahead of need: BeginInit starts the host (with the
    // environment `environment`, "NAME=value" texts, as it was when the start was decided) and asks
    // it to start SANE without waiting; FinishInit takes the answer and makes one more round trip,
    // so that a host that has stopped answering since is found. Each answer is waited for at most
    // timeoutMs; a host that does not answer in time, or has gone, is killed and reaped, and
    // FinishInit answers SANE_STATUS_IO_ERROR.
    bool BeginInit(const std::vector<std::string>& environment);
    SANE_Status FinishInit(SANE_Int* version, int timeoutMs);
    SANE_Status GetDevices(std::vector<praxssane::DeviceEntry>* devices, bool localOnly) override;
    SANE_Status Open(const std::string& name) override;
    void Close() override;
    const SANE_Option_Descriptor* OptionDescriptor(int index) override;
    SANE_Status ControlOption(int index, SANE_Action action, void* value, SANE_Int* info) override;
    SANE_Status GetParameters(SANE_Parameters* params) override;
    void PackGreyAsBlackWhite(int threshold) override { m_packThreshold = threshold; }
    SANE_Status Start() override;
    SANE_Status Read(uint8_t* data, int maxLength, int* length) override;
    SANE_Status ReadInPlace(const uint8_t** data, int* length, uint8_t* scratch, int scratchLength) override;
    void Cancel() override;
    std::string StatusText(SANE_Status status) override;
    bool Abandon() override;
    bool Gone() override { return m_gone; }
    bool GivenUpAtStop() override { return m_givenUpAtStop; }
    int ProcessId() override;
    void FollowSessionStop() override { m_followsStop = true; }
    // How many host processes this process has started.
    static int HostsStarted() { return s_started; }

private:
    struct Option;
    struct Descriptors;

    // Starts the host process, with the environment given (nullptr: this process's own).
    bool Spawn(const std::vector<std::string>* environment = nullptr);
    // sane_init in the host started by Spawn.
    SANE_Status InitStarted(SANE_Int* version);
    static std::atomic<int> s_started;
    // One request and its answer; false (and the host killed) when the host has gone, or when a
    // session's stop has passed its deadline while the device kept the answer back.
    bool Call(const CSaneWire& request, CSaneWire* answer);
    std::atomic<bool> m_followsStop{false};
    // Waits until the host's answer begins; false once the session's stop has passed its deadline
    // (for the session's device only).
    bool AwaitAnswer();
    bool LoadDescriptors();
    // Reads `n` bytes from the data pipe, taking as many as the pipe holds at once: while the host
    // is ahead of the reader, the records it has written come with one read.
    bool ReadData(void* data, size_t n);
    // Reads one record head from the data pipe.
    bool ReadRecord(CSaneWire::RecordHead* head);
    // The next data record of the frame into m_recordLeft and m_recordAt: GOOD, or how the frame
    // ended.
    SANE_Status NextRecord();
    // The slot of the record last read goes back to the host once nothing looks at it any more:
    // after its last record, or (`frameEnded`) when the frame has ended with it.
    void GiveSlotBack(bool frameEnded = false);
    // The rest of a frame that was not read to its end is dropped.
    void DrainFrame();
    // Kills the host (when it still runs) and reaps it; the pipes then end.
    void KillAndReap();
    // Waits at most `ms` for the host to end and reaps it; false when it was still running at the
    // deadline. m_processMutex held.
    bool WaitForEndLocked(int ms);

    std::mutex m_callMutex; // one request at a time on the control socket
    std::mutex m_processMutex;
    pid_t m_pid = 0;
    int m_pidfd = -1; // readable once the host has ended
    bool m_reaped = false;
    int m_control = -1;
    int m_data = -1;
    static constexpr size_t kDataBufferBytes = 64 * sizeof(CSaneWire::RecordHead);
    std::vector<uint8_t> m_dataBuffer; // what the data pipe handed out and was not yet read
    size_t m_dataPos = 0, m_dataEnd = 0;
    int m_freed = -1;            // one byte for every slot handed back
    uint8_t* m_frames = nullptr; // the frame memory (CSaneWire)
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_givenUpAtStop{false}; // set before m_gone, by a call that outlived the stop
    bool m_open = false;
    bool m_initAsked = false; // BeginInit's answer has not been read

    // Every generation of descriptors stays until the end: pointers handed out stay valid.
    std::vector<std::unique_ptr<Descriptors>> m_generations;
    bool m_descriptorsValid = false;

    // The reader thread's frame.
    bool m_streamOpen = false;
    int64_t m_recordLeft = 0;
    const uint8_t* m_recordAt = nullptr; // the record's bytes not yet handed out
    bool m_holdsSlot = false;            // a slot not yet handed back
    bool m_slotEnds = false;             // the record last read is its slot's last
    SANE_Status m_streamEnd = SANE_STATUS_EOF;
    bool m_haveStartParams = false;
    SANE_Status m_startParamStatus = SANE_STATUS_GOOD;
    SANE_Parameters m_startParams{};
    int m_packThreshold = 0; // asked of the next start: 0 frames as the device sends them
};
