#pragma once

#include <QString>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A network scanner for one test: a small eSCL (AirScan) HTTP server on 127.0.0.1 and an ephemeral
// port, with a flatbed that gives one page per scan job. The page is a JPEG of the area, resolution
// and colour mode the job asks for: white, with a black band across its upper quarter, so that
// a page read whole is told from a blank one. With a feeder loaded (LoadFeeder) the scanner lists
// an ADF too, and a job on it hands out the sheets of the load one by one. SANE's own `escl` backend reaches
// it through a private escl.conf (WriteConfig). The server ends when the object goes.
class CTestEsclServer {
public:
    CTestEsclServer() = default;
    ~CTestEsclServer();
    CTestEsclServer(const CTestEsclServer&) = delete;
    CTestEsclServer& operator=(const CTestEsclServer&) = delete;

    // Starts listening; false when no socket could be had.
    bool Start();
    void Stop();
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString Url() const;
    // The SANE device name of the scanner: the escl backend names it by its URL.
    QString SaneName() const { return QStringLiteral("escl:") + Url(); }
    // Writes dll.conf (escl only) and an escl.conf that names this scanner into `folder`, for
    // SANE_CONFIG_DIR.
    bool WriteConfig(const QString& folder) const;

    // Scan jobs created, pages handed out so far.
    int Jobs() const { return m_jobs.load(); }
    int Pages() const { return m_pages.load(); }

    // Puts `sheets` sheets into the feeder (before the device is opened: the capabilities then
    // list the ADF). A job on the feeder hands out one sheet per NextDocument request and answers
    // 404 once the feeder is empty. Sheet n's black band covers n sixteenths of its height from the
    // top (SheetOfBand tells the sheet back from a page's band).
    void LoadFeeder(int sheets);
    // What the NextDocument request numbered `request` (1-based, counted over every feeder job)
    // answers instead of the next sheet: an "image/jpeg" body that is no JPEG, or HTTP 503. Either
    // way the sheet stays in the feeder for the next request. FedGarbage is the body that is no
    // JPEG for a sheet that left the feeder with it, as a scanner that fails a sheet it has fed
    // answers. Stall answers nothing at all: the server takes that request and then no other,
    // until it is stopped (a scanner that hangs).
    enum class Fault { None, Garbage, Unavailable, FedGarbage, Stall };
    void FailRequest(int request, Fault fault);
    // The kinds of request a stall can catch: the capabilities (asked at the device's open), the
    // scan job's creation, a page request of any job.
    enum class Request { Capabilities, ScanJob, NextDocument };
    // The request of kind `kind` numbered `nth` (1-based, counted since Start) is taken and not
    // answered: nothing at all, or (`halfAnswer`) the status line and the first header, and then
    // nothing. The server then takes no other request until Release or Stop.
    void StallAt(Request kind, int nth, bool halfAnswer = false);
    // Ends a stall: the stalled request's connection, and those of the requests that came in
    // during the stall, are closed unanswered, and the server answers every later request again
    // (a scanner that was restarted).
    void Release() { m_released = true; }
    // True once a stalled request has come in.
    bool Stalled() const { return m_stalled.load(); }
    // Sheets that left the feeder (handed out in a 200 answer).
    int SheetsFed() const { return m_fed.load(); }
    // The sheet number whose band covers `bandLines` of a page of `height` lines (0: none).
    static int SheetOfBand(int bandLines, int height);

    static constexpr const char* kMakeAndModel = "Velmora Loopback eSCL";

private:
    void Serve();
    void Answer(int fd);
    // Holds the connection of a stalled request until Release or Stop.
    void Hang();

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::atomic<int> m_jobs{0};
    std::atomic<int> m_pages{0};
    std::mutex m_mutex;
    // Per job: its page, or empty once handed out.
    std::vector<std::string> m_pending;
    // Per job: on the feeder, and the page's width, height, colour and resolution.
    struct JobArea {
        bool feeder = false;
        int width = 0, height = 0, resolution = 0;
        bool colour = false;
    };
    std::vector<JobArea> m_areas;
    std::atomic<int> m_loaded{0};   // sheets put into the feeder
    std::atomic<int> m_fed{0};      // ... and handed out
    std::atomic<int> m_requests{0}; // NextDocument requests of feeder jobs
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_dropQueued{false};
    int m_requestsOfKind[3] = {};
    int m_stallKind = -1;
    int m_stallNth = 0;
    bool m_stallHalf = false;
    int m_faultRequest = 0;
    Fault m_fault = Fault::None;
};
