/*
 * Plays an eSCL scanner over plain HTTP on the loopback address, producing its pages with libjpeg.
 * One thread runs Serve, which accepts a connection, lets Answer read and reply to a single
 * request, and closes it, so requests are handled strictly one after another. A POST creates a job
 * whose number is its place in m_pending and m_areas, and NextDocument requests then fetch its
 * pages. The test thread steers faults, stalls and the feeder through atomics and fields guarded
 * by m_mutex. Start must come before Url or WriteConfig, which use the port it obtains.
 */
#include "support/TestEscl.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// CapabilitiesWithFeeder cuts and inserts by searching for the PlatenInputCaps and Platen tags, so
// these must stay spelled as they are, with a line break after the closing Platen tag.
const char kCapabilities[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<scan:ScannerCapabilities xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">
<pwg:Version>2.63</pwg:Version>
<pwg:MakeAndModel>Velmora Loopback eSCL</pwg:MakeAndModel>
<pwg:SerialNumber>0001</pwg:SerialNumber>
<scan:UUID>5e1f0c1e-0000-4000-8000-000000000001</scan:UUID>
<scan:Platen>
<scan:PlatenInputCaps>
<scan:MinWidth>16</scan:MinWidth>
<scan:MaxWidth>2550</scan:MaxWidth>
<scan:MinHeight>16</scan:MinHeight>
<scan:MaxHeight>3507</scan:MaxHeight>
<scan:MaxScanRegions>1</scan:MaxScanRegions>
<scan:SettingProfiles>
<scan:SettingProfile>
<scan:ColorModes>
<scan:ColorMode>Grayscale8</scan:ColorMode>
<scan:ColorMode>RGB24</scan:ColorMode>
</scan:ColorModes>
<scan:DocumentFormats>
<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>
<scan:DocumentFormatExt>image/jpeg</scan:DocumentFormatExt>
</scan:DocumentFormats>
<scan:SupportedResolutions>
<scan:DiscreteResolutions>
<scan:DiscreteResolution><scan:XResolution>75</scan:XResolution><scan:YResolution>75</scan:YResolution></scan:DiscreteResolution>
<scan:DiscreteResolution><scan:XResolution>100</scan:XResolution><scan:YResolution>100</scan:YResolution></scan:DiscreteResolution>
<scan:DiscreteResolution><scan:XResolution>300</scan:XResolution><scan:YResolution>300</scan:YResolution></scan:DiscreteResolution>
</scan:DiscreteResolutions>
</scan:SupportedResolutions>
</scan:SettingProfile>
</scan:SettingProfiles>
<scan:MaxOpticalXResolution>300</scan:MaxOpticalXResolution>
<scan:MaxOpticalYResolution>300</scan:MaxOpticalYResolution>
</scan:PlatenInputCaps>
</scan:Platen>
</scan:ScannerCapabilities>
)";

// Answer inserts the feeder's state before the closing tag when sheets were loaded.
const char kStatus[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<scan:ScannerStatus xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">
<pwg:Version>2.63</pwg:Version>
<pwg:State>Idle</pwg:State>
</scan:ScannerStatus>
)";

int Number(const std::string& xml, const char* tag, int fallback) {
    // The prefix is optional, and the tag must follow it directly: "Width" matches <scan:Width>
    // but not <scan:MaxWidth>.
    const std::regex re(std::string("<[a-z]*:?") + tag + ">\\s*([0-9]+)\\s*<");
    std::smatch m;
    return std::regex_search(xml, m, re) ? std::stoi(m[1]) : fallback;
}

// The capabilities with an ADF beside the platen that takes the same settings.
std::string CapabilitiesWithFeeder() {
    std::string caps = kCapabilities;
    const size_t from = caps.find("<scan:PlatenInputCaps>") + std::strlen("<scan:PlatenInputCaps>");
    const size_t to = caps.find("</scan:PlatenInputCaps>");
    // Copying the flatbed's inner settings keeps both sources alike when kCapabilities is changed.
    const std::string settings = caps.substr(from, to - from);
    const std::string adf =
        "<scan:Adf>\n<scan:AdfSimplexInputCaps>" + settings +
        "</scan:AdfSimplexInputCaps>\n<scan:FeederCapacity>50</scan:FeederCapacity>\n"
        "<scan:AdfOptions><scan:AdfOption>DetectPaperLoaded</scan:AdfOption></scan:AdfOptions>\n"
        "</scan:Adf>\n";
    caps.insert(caps.find("</scan:Platen>") + std::strlen("</scan:Platen>\n"), adf);
    return caps;
}

// The page of a job: white, a black band across its first `bandLines` lines (its upper quarter
// unless told).
std::string Page(int width, int height, bool colour, int resolution, int bandLines = -1) {
    // Keeps tiny or zero sizes away from libjpeg, whose standard error handler ends the process on
    // an empty image.
    width = std::max(width, 8);
    height = std::max(height, 8);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = colour ? 3 : 1;
    c.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    // Needs the input colour space set above, and resets the density, which is therefore set after
    // it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // Unit 1 means dots per inch, so the JPEG carries the resolution the job asked for.
    c.density_unit = 1;
    c.X_density = c.Y_density = UINT16(resolution);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(size_t(width) * (colour ? 3 : 1));
    // A height of 366 gives a band of 91 lines.
    if (bandLines < 0)
        bandLines = height / 4;
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), y < bandLines ? 0 : 255);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string page(reinterpret_cast<const char*>(out), size);
    // With a null buffer and size 0, jpeg_mem_dest allocates the output with malloc; it is the
    // caller's to free once copied.
    free(out);
    return page;
}

bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the client into an error return instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void Respond(int fd, const char* status, const std::string& type, const std::string& body,
             const std::string& extra = std::string()) {
    std::string head = std::string("HTTP/1.1 ") + status + "\r\n";
    if (!type.empty())
        head += "Content-Type: " + type + "\r\n";
    head += extra;
    // The length lets the client know where the body ends, also for an empty one, and the close
    // header tells it to open a new connection for its next request.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    SendAll(fd, head + body);
}

} // namespace

CTestEsclServer::~CTestEsclServer() {
    Stop();
}

bool CTestEsclServer::Start() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the system choose a free port, which getsockname reads back below, so servers of
    // parallel tests do not collide.
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(m_listener);
        m_listener = -1;
        return false;
    }
    m_port = ntohs(a.sin_port);
    // Cleared before the thread starts, or Serve would return at once after an earlier Stop.
    m_stop = false;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

// The listener is closed only after the join, because Serve polls it until then. An idle Serve
// notices m_stop within its 100 ms poll, and Hang within 20 ms. Calling this again, or without
// Start, does nothing more.
void CTestEsclServer::Stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

// Also restarts the request count, so the number given to FailRequest counts from the latest load.
void CTestEsclServer::LoadFeeder(int sheets) {
    m_loaded = sheets;
    m_fed = 0;
    m_requests = 0;
}

void CTestEsclServer::FailRequest(int request, Fault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultRequest = request;
    m_fault = fault;
}

void CTestEsclServer::StallAt(Request kind, int nth, bool halfAnswer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The value doubles as the index into m_requestsOfKind, whose size must match the number of
    // Request kinds.
    m_stallKind = int(kind);
    m_stallNth = nth;
    m_stallHalf = halfAnswer;
}

int CTestEsclServer::SheetOfBand(int bandLines, int height) {
    // Undoes the band computed in Answer: on 366 lines sheet 3 has 366 * 3 / 16 = 68 black lines,
    // and 68 * 16 / 366 = 2.97 rounds back to 3. Rounding is needed because the band was cut down
    // to whole lines.
    return height > 0 ? int(std::lround(bandLines * 16.0 / height)) : 0;
}

QString CTestEsclServer::Url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

bool CTestEsclServer::WriteConfig(const QString& folder) const {
    QDir().mkpath(folder);
    QFile dll(folder + "/dll.conf");
    QFile escl(folder + "/escl.conf");
    if (!dll.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !escl.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Naming a single backend keeps SANE from loading others and finding real scanners.
    dll.write("escl\n");
    escl.write(QStringLiteral("device %1 \"%2\"\n").arg(Url(), QString::fromLatin1(kMakeAndModel)).toUtf8());
    return true;
}

void CTestEsclServer::Serve() {
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        // The timeout is what lets the loop look at m_stop while no client connects.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Answer(fd);
        ::close(fd);
        // The flag is set by Hang and cleared here in one step, so the queue is emptied once per
        // stall. The stalled connection itself was closed just above.
        if (m_dropQueued.exchange(false)) {
            // Back from a stall: the requests that came in meanwhile are dropped unanswered.
            while (::poll(&p, 1, 0) > 0) {
                const int queued = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (queued < 0)
                    break;
                ::close(queued);
            }
        }
    }
}

// Runs on the server thread, so while it waits nothing else is accepted; new connections pile up
// in the listen queue. The stalled connection stays open because Serve closes it only after Answer
// returns.
void CTestEsclServer::Hang() {
    m_stalled = true;
    while (!m_stop && !m_released)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_dropQueued = true;
}

void CTestEsclServer::Answer(int fd) {
    // The request head, then as much body as it announces.
    std::string in;
    char buf[8192];
    size_t headEnd = std::string::npos;
    // Gives up after 10 seconds of silence, on a closed connection or on an error. Answer then
    // returns without a reply, and Serve closes the connection.
    const auto readSome = [&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        in.append(buf, size_t(n));
        return true;
    };
    // Searches everything received so far, so an end of head split over two reads is still found.
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos)
        if (!readSome())
            return;
    const std::string head = in.substr(0, headEnd);
    // Header names are matched without regard to case; the path is taken from the untouched head,
    // as it is case-sensitive.
    std::string lower = head;
    for (char& ch : lower)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    size_t length = 0;
    // The 15 skips "content-length:". Without that header length stays 0 and no body is awaited.
    if (const size_t at = lower.find("content-length:"); at != std::string::npos)
        length = size_t(std::strtoul(lower.c_str() + at + 15, nullptr, 10));
    // A client that sends this header holds its body back until told to go on, so the reply must
    // precede the read loop below.
    if (lower.find("expect: 100-continue") != std::string::npos)
        SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    while (in.size() < headEnd + 4 + length)
        if (!readSome())
            return;
    const std::string body = in.substr(headEnd + 4, length);
    const std::string method = head.substr(0, head.find(' '));
    const size_t pathAt = head.find(' ') + 1;
    std::string path = head.substr(pathAt, head.find(' ', pathAt) - pathAt);
    if (const size_t scheme = path.find("://"); scheme != std::string::npos)
        path = path.substr(path.find('/', scheme + 3)); // an absolute URL
    // The 13 is the length of "/NextDocument", so /eSCL/ScanJobs/2/NextDocument qualifies.
    const bool nextDocument = method == "GET" && path.rfind("/eSCL/ScanJobs/", 0) == 0 && path.size() > 13 &&
                              path.compare(path.size() - 13, 13, "/NextDocument") == 0;
    // Stays -1 for status, DELETE and unknown requests, which are neither counted nor stalled.
    int kind = -1;
    if (method == "GET" && path == "/eSCL/ScannerCapabilities")
        kind = int(Request::Capabilities);
    else if (method == "POST" && path == "/eSCL/ScanJobs")
        kind = int(Request::ScanJob);
    else if (nextDocument)
        kind = int(Request::NextDocument);
    bool stall = false, half = false;
    if (kind >= 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The count goes up before the comparison, so each request of a known kind is counted even
        // when another kind is to stall. The initial m_stallNth of 0 can never match.
        stall = ++m_requestsOfKind[kind] == m_stallNth && kind == m_stallKind;
        half = m_stallHalf;
    }
    if (stall) {
        if (half)
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: ");
        Hang();
        return;
    }

    if (method == "GET" && path == "/eSCL/ScannerCapabilities") {
        // Depends on the sheets loaded, not on those left, so the ADF stays listed after the
        // feeder has run empty.
        Respond(fd, "200 OK", "text/xml",
                m_loaded.load() > 0 ? CapabilitiesWithFeeder() : std::string(kCapabilities));
    } else if (method == "GET" && path == "/eSCL/ScannerStatus") {
        std::string status = kStatus;
        if (m_loaded.load() > 0) {
            // With 2 sheets loaded the state turns to empty once 2 were fed.
            const char* adf = m_fed.load() < m_loaded.load() ? "ScannerAdfLoaded" : "ScannerAdfEmpty";
            status.insert(status.find("</scan:ScannerStatus>"),
                          std::string("<scan:AdfState>") + adf + "</scan:AdfState>\n");
        }
        Respond(fd, "200 OK", "text/xml", status);
    } else if (method == "POST" && path == "/eSCL/ScanJobs") {
        const int resolution = Number(body, "XResolution", 100);
        // The area is given in 1/300 inch: a width of 850 at 100 dpi makes 850 * 100 / 300 = 283
        // pixels.
        const int width = Number(body, "Width", 850) * resolution / 300;
        const int height = Number(body, "Height", 1100) * resolution / 300;
        const bool colour = body.find("RGB24") != std::string::npos;
        const bool feeder = body.find("Feeder") != std::string::npos;
        int job = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A feeder job stores an empty page, as its sheets are drawn on request. Both lists
            // grow together under one lock, so the same index serves both and their size is the
            // new job's 1-based number.
            m_pending.push_back(feeder ? std::string() : Page(width, height, colour, resolution));
            m_areas.push_back(JobArea{feeder, width, height, resolution, colour});
            job = int(m_pending.size());
        }
        ++m_jobs;
        Respond(fd, "201 Created", std::string(), std::string(),
                "Location: " + Url().toStdString() + "/eSCL/ScanJobs/" + std::to_string(job) + "\r\n");
    } else if (nextDocument) {
        // Skips the 15 characters of "/eSCL/ScanJobs/"; atoi stops at the next slash. Text that is
        // no number gives 0, which the range checks below refuse.
        const int job = std::atoi(path.c_str() + 15);
        std::string page;
        Fault fault = Fault::None;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (job >= 1 && job <= int(m_areas.size()) && m_areas[size_t(job - 1)].feeder) {
                const JobArea& a = m_areas[size_t(job - 1)];
                // Counts requests of all feeder jobs, faulty ones included. The initial
                // m_faultRequest of 0 never matches, as the count starts at 1.
                if (++m_requests == m_faultRequest) {
                    fault = m_fault;
                    // Uses up the sheet: with 3 loaded and request 2 failing this way, request 3
                    // delivers sheet 3. After Garbage or Unavailable it would deliver sheet 2.
                    if (fault == Fault::FedGarbage && m_fed < m_loaded)
                        ++m_fed;
                } else if (m_fed < m_loaded) {
                    const int sheet = ++m_fed;
                    // The height is raised to 8 as Page does, so the band is a share of the height
                    // really drawn.
                    page =
                        Page(a.width, a.height, a.colour, a.resolution, std::max(a.height, 8) * sheet / 16);
                }
            } else if (job >= 1 && job <= int(m_pending.size())) {
                // The swap leaves an empty string behind, so a second request for the same flatbed
                // job gets the 404 that ends it.
                page.swap(m_pending[size_t(job - 1)]);
            }
        }
        // Done after the lock is released, so the test can still call FailRequest or StallAt
        // during the stall. Nothing is sent afterwards.
        if (fault == Fault::Stall) {
            Hang();
        } else if (fault == Fault::Garbage || fault == Fault::FedGarbage) {
            Respond(fd, "200 OK", "image/jpeg", std::string(512, 'x'));
        } else if (fault == Fault::Unavailable) {
            Respond(fd, "503 Service Unavailable", std::string(), std::string());
        } else if (page.empty()) {
            Respond(fd, "404 Not Found", std::string(), std::string());
        } else {
            ++m_pages;
            Respond(fd, "200 OK", "image/jpeg", page);
        }
    } else if (method == "DELETE") {
        // The job's entries stay in place, so the numbers of other jobs remain valid.
        Respond(fd, "200 OK", std::string(), std::string());
    } else {
        Respond(fd, "404 Not Found", std::string(), std::string());
    }
}
