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
// a page read whole is told from a blank one. SANE's own `escl` backend reaches it through a
// private escl.conf (WriteConfig). The server ends when the object goes.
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

    static constexpr const char* kMakeAndModel = "Velmora Loopback eSCL";

private:
    void Serve();
    void Answer(int fd);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::atomic<int> m_jobs{0};
    std::atomic<int> m_pages{0};
    std::mutex m_mutex;
    // Per job: its page, or empty once handed out.
    std::vector<std::string> m_pending;
};
