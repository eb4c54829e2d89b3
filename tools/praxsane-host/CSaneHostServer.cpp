#include "CSaneHostServer.h"

#include "praxsdrv/CSaneLineAssembler.h"
#include "praxsdrv/CSaneLineConverter.h"
#include "praxsdrv/CSaneWire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

CSaneHostServer::CSaneHostServer(int controlFd, int dataFd, int framesFd, int freedFd)
    : m_control(controlFd), m_data(dataFd), m_framesFd(framesFd), m_freed(freedFd) {}

bool CSaneHostServer::WriteRecord(int32_t kind, int32_t status, const void* data, int32_t n) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    const CSaneWire::RecordHead head{kind, status, n, -1, 0, 0};
    return CSaneWire::WriteAll(m_data, &head, sizeof head) &&
           (n == 0 || CSaneWire::WriteAll(m_data, data, size_t(n)));
}

uint8_t* CSaneHostServer::NextSlot() {
    while (m_slotsOut >= CSaneWire::kSlots) {
        char freed[CSaneWire::kSlots];
        const ssize_t r = read(m_freed, freed, sizeof freed);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return nullptr; // the library has gone
        m_slotsOut -= int(r);
    }
    return m_frames + size_t(m_nextSlot) * CSaneWire::kSlotBytes;
}

bool CSaneHostServer::SendSlot(int32_t n) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    const CSaneWire::RecordHead head{CSaneWire::kData, SANE_STATUS_GOOD, n, m_nextSlot, 0, 1};
    ++m_slotsOut;
    EndSlot();
    return CSaneWire::WriteAll(m_data, &head, sizeof head);
}

bool CSaneHostServer::SendHeldLocked(bool ends) {
    if (m_held.length == 0)
        return true;
    const CSaneWire::RecordHead head{CSaneWire::kData, SANE_STATUS_GOOD, m_held.length,
                                     m_held.slot,      m_held.offset,    ends ? 1 : 0};
    m_held.length = 0;
    return CSaneWire::WriteAll(m_data, &head, sizeof head);
}

void CSaneHostServer::Sender() {
    std::unique_lock<std::mutex> lock(m_sendMutex);
    for (;;) {
        if (m_held.length == 0) {
            m_sendChanged.wait(lock);
            continue;
        }
        const auto due = m_held.since + std::chrono::milliseconds(kHoldMs);
        if (std::chrono::steady_clock::now() < due) {
            m_sendChanged.wait_until(lock, due);
            continue;
        }
        SendHeldLocked(false); // (a library that has gone is seen by the worker)
    }
}

void CSaneHostServer::EndSlot() {
    m_nextSlot = (m_nextSlot + 1) % CSaneWire::kSlots;
}

SANE_Status CSaneHostServer::ReadBlock(uint8_t* block, int maxLength, SANE_Int* n) {
    *n = 0;
    const SANE_Status s = sane_read(m_handle, block, m_tail.NextLength(maxLength), n);
    m_tail.Took(*n);
    return s;
}

void CSaneHostServer::Stream() {
    // The reads go one after the other into a slot. What they bring is held back while more comes
    // at once, and sent when the slot is full, when its oldest byte has waited kHoldMs (the sender
    // thread sends it while the worker waits inside the backend), or with the frame's end: the
    // library is woken once a slot rather than once a read (a backend that hands out a pipe's worth
    // at a time fills a slot in eight reads), and hands the slot back once. The worker's lock is
    // taken after a read only, and the sender woken only when bytes begin to be held.
    uint8_t* slot = nullptr;
    int32_t used = 0;
    for (;;) {
        if (!slot && !(slot = NextSlot()))
            return; // the library has gone
        SANE_Int n = 0;
        const SANE_Status s = ReadBlock(slot + used, CSaneWire::kSlotBytes - used, &n);
        std::unique_lock<std::mutex> lock(m_sendMutex);
        if (s != SANE_STATUS_GOOD) {
            // What was read goes out, then the record of the frame's end, which ends the slot in
            // use too.
            const bool sent = SendHeldLocked(false);
            if (used > 0)
                EndSlot();
            lock.unlock();
            if (sent)
                WriteRecord(CSaneWire::kData, s, nullptr, 0);
            return;
        }
        if (n <= 0)
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (used == 0)
            ++m_slotsOut; // out from its first bytes until the library hands it back
        const bool starts = m_held.length == 0;
        if (starts)
            m_held = Held{m_nextSlot, used, 0, now};
        m_held.length += n;
        used += n;
        const bool ends = CSaneWire::kSlotBytes - used < CSaneWire::kSlotLeastRoom;
        if ((ends || now - m_held.since >= std::chrono::milliseconds(kHoldMs)) && !SendHeldLocked(ends))
            return;
        if (starts && m_held.length > 0)
            m_sendChanged.notify_all(); // the sender times the bytes now held
        if (ends) {
            EndSlot();
            slot = nullptr;
            used = 0;
        }
    }
}

void CSaneHostServer::StreamPacked(const SANE_Parameters& p, CSaneLineConverter& conv) {
    const size_t bpl = size_t(p.bytes_per_line);
    const size_t out = size_t(conv.OutputBytesPerLine());
    // Lines go out a slot at a time.
    const size_t perRecord = std::max<size_t>(1, size_t(CSaneWire::kSlotBytes) / out);
    if (out > size_t(CSaneWire::kSlotBytes))
        return; // (a packed line is an eighth of a grey line that sane_read could not hand out)
    m_block.resize(CSaneWire::kSlotBytes);
    CSaneLineAssembler assembler(bpl);
    size_t lines = 0;
    uint8_t* slot = nullptr;
    const auto flush = [&] {
        const bool ok = lines == 0 || SendSlot(int32_t(lines * out));
        lines = 0;
        slot = nullptr;
        return ok;
    };
    for (;;) {
        SANE_Int n = 0;
        const SANE_Status s = ReadBlock(m_block.data(), CSaneWire::kSlotBytes, &n);
        if (s != SANE_STATUS_GOOD) {
            if (flush())
                WriteRecord(CSaneWire::kData, s, nullptr, 0);
            return;
        }
        const bool goesOn = assembler.Feed(m_block.data(), size_t(n), [&](const uint8_t* whole) {
            if (!slot && !(slot = NextSlot()))
                return false;
            conv.Convert(whole, slot + lines * out);
            return ++lines < perRecord || flush();
        });
        if (!goesOn)
            return; // the library has gone
    }
}

void CSaneHostServer::Worker() {
    for (;;) {
        int32_t packThreshold = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_startWanted; });
            m_startWanted = false;
            packThreshold = m_packThreshold;
        }
        m_tail.BeforeStart();
        const SANE_Status s = sane_start(m_handle);
        SANE_Parameters p{};
        const SANE_Status ps = s == SANE_STATUS_GOOD ? sane_get_parameters(m_handle, &p) : s;
        if (ps == SANE_STATUS_GOOD)
            m_tail.Started(p);
        // Only 8- and 16-bit grey frames are packed; the library is told the frame it gets.
        const bool pack = packThreshold > 0 && ps == SANE_STATUS_GOOD && p.format == SANE_FRAME_GRAY &&
                          (p.depth == 8 || p.depth == 16) && p.pixels_per_line > 0 &&
                          p.bytes_per_line >= p.pixels_per_line * (p.depth / 8);
        std::optional<CSaneLineConverter> conv;
        if (pack)
            conv.emplace(0, p.depth, p.pixels_per_line, p.bytes_per_line, SaneOutput::BlackWhite,
                         packThreshold);
        const int packedBpl = pack ? conv->OutputBytesPerLine() : 0;
        const int32_t words[7] = {
            ps,      p.format,          p.last_frame, pack ? packedBpl : p.bytes_per_line, p.pixels_per_line,
            p.lines, pack ? 1 : p.depth};
        // The data of a frame whose parameters are known follows at once.
        if (WriteRecord(CSaneWire::kStarted, s, words, sizeof words) && s == SANE_STATUS_GOOD &&
            ps == SANE_STATUS_GOOD) {
            if (pack)
                StreamPacked(p, *conv);
            else
                Stream();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = false;
        m_changed.notify_all();
    }
}

void CSaneHostServer::PutDescriptors(CSaneWire& answer) {
    std::vector<const SANE_Option_Descriptor*> all;
    for (SANE_Int i = 0; m_handle; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
        if (!d)
            break;
        all.push_back(d);
    }
    answer.PutInt(int32_t(all.size()));
    for (const SANE_Option_Descriptor* d : all) {
        answer.PutString(d->name);
        answer.PutString(d->title);
        answer.PutString(d->desc);
        answer.PutInt(d->type);
        answer.PutInt(d->unit);
        answer.PutInt(d->size);
        answer.PutInt(d->cap);
        answer.PutInt(d->constraint_type);
        switch (d->constraint_type) {
        case SANE_CONSTRAINT_STRING_LIST: {
            int32_t n = 0;
            while (d->constraint.string_list && d->constraint.string_list[n])
                ++n;
            answer.PutInt(n);
            for (int32_t i = 0; i < n; ++i)
                answer.PutString(d->constraint.string_list[i]);
            break;
        }
        case SANE_CONSTRAINT_WORD_LIST: {
            const int32_t n = d->constraint.word_list ? d->constraint.word_list[0] : 0;
            answer.PutInt(n);
            for (int32_t i = 1; i <= n; ++i)
                answer.PutInt(d->constraint.word_list[i]);
            break;
        }
        case SANE_CONSTRAINT_RANGE:
            answer.PutInt(d->constraint.range ? d->constraint.range->min : 0);
            answer.PutInt(d->constraint.range ? d->constraint.range->max : 0);
            answer.PutInt(d->constraint.range ? d->constraint.range->quant : 0);
            break;
        default:
            break;
        }
    }
}

void CSaneHostServer::Answer(int32_t op, CSaneWire& request, CSaneWire& answer) {
    switch (op) {
    case CSaneWire::kInit: {
        // SANE is started once; a host started ahead of need is asked again when it is taken.
        SANE_Status s = SANE_STATUS_GOOD;
        if (!m_inited) {
            s = sane_init(&m_version, nullptr);
            m_inited = s == SANE_STATUS_GOOD;
        }
        answer.PutInt(s);
        answer.PutInt(m_version);
        break;
    }
    case CSaneWire::kGetDevices: {
        int32_t localOnly = 0;
        request.GetInt(&localOnly);
        const SANE_Device** list = nullptr;
        const SANE_Status s = sane_get_devices(&list, localOnly ? SANE_TRUE : SANE_FALSE);
        answer.PutInt(s);
        int32_t n = 0;
        while (s == SANE_STATUS_GOOD && list && list[n])
            ++n;
        answer.PutInt(n);
        for (int32_t i = 0; i < n; ++i) {
            answer.PutString(list[i]->name);
            answer.PutString(list[i]->vendor);
            answer.PutString(list[i]->model);
            answer.PutString(list[i]->type);
        }
        break;
    }
    case CSaneWire::kOpen: {
        std::string name;
        request.GetString(&name);
        SANE_Status s = SANE_STATUS_INVAL;
        if (!m_handle) {
            s = sane_open(name.c_str(), &m_handle);
            if (s != SANE_STATUS_GOOD)
                m_handle = nullptr;
        }
        answer.PutInt(s);
        break;
    }
    case CSaneWire::kDescriptors:
        PutDescriptors(answer);
        break;
    case CSaneWire::kControl: {
        int32_t index = 0, action = 0;
        std::vector<uint8_t> value;
        request.GetInt(&index);
        request.GetInt(&action);
        request.GetBytes(&value);
        const SANE_Option_Descriptor* d = m_handle ? sane_get_option_descriptor(m_handle, index) : nullptr;
        if (!d) {
            answer.PutInt(SANE_STATUS_INVAL);
            answer.PutInt(0);
            answer.PutBytes(nullptr, 0);
            break;
        }
        // The buffer is as large as either end thinks the option is; the library gets back as many
        // bytes as it sent.
        const size_t asked = value.size();
        value.resize(std::max(asked, size_t(std::max<SANE_Int>(d->size, 0))) + 1, 0);
        SANE_Int info = 0;
        const bool noValue =
            action == SANE_ACTION_SET_AUTO || d->type == SANE_TYPE_BUTTON || d->type == SANE_TYPE_GROUP;
        const SANE_Status s = sane_control_option(m_handle, index, SANE_Action(action),
                                                  noValue ? nullptr : value.data(), &info);
        answer.PutInt(s);
        answer.PutInt(info);
        answer.PutBytes(value.data(), asked);
        break;
    }
    case CSaneWire::kParameters: {
        SANE_Parameters p{};
        const SANE_Status s = m_handle ? sane_get_parameters(m_handle, &p) : SANE_STATUS_INVAL;
        answer.PutInt(s);
        for (int32_t w : {int32_t(p.format), int32_t(p.last_frame), p.bytes_per_line, p.pixels_per_line,
                          p.lines, p.depth})
            answer.PutInt(w);
        break;
    }
    case CSaneWire::kStart: {
        int32_t packThreshold = 0;
        request.GetInt(&packThreshold);
        std::unique_lock<std::mutex> lock(m_mutex);
        // A frame the library has not read to its end is over before the next starts.
        m_changed.wait(lock, [&] { return !m_busy; });
        if (!m_handle) {
            answer.PutInt(SANE_STATUS_INVAL);
            break;
        }
        m_busy = true;
        m_startWanted = true;
        m_packThreshold = std::clamp(packThreshold, 0, 256);
        m_changed.notify_all();
        answer.PutInt(SANE_STATUS_GOOD);
        break;
    }
    case CSaneWire::kCancel:
        if (m_handle)
            sane_cancel(m_handle);
        m_tail.Cancel(); // a worker waiting for the frame's tail goes on to find the frame cancelled
        answer.PutInt(SANE_STATUS_GOOD);
        break;
    case CSaneWire::kStatusText: {
        int32_t status = 0;
        request.GetInt(&status);
        answer.PutInt(SANE_STATUS_GOOD);
        answer.PutString(sane_strstatus(SANE_Status(status)));
        break;
    }
    default:
        answer.PutInt(SANE_STATUS_UNSUPPORTED);
        break;
    }
}

void CSaneHostServer::Shutdown() {
    if (m_handle) {
        bool busy = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            busy = m_busy;
        }
        if (busy) {
            sane_cancel(m_handle);
            m_tail.Cancel();
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return !m_busy; });
            if (m_busy)
                return; // the backend keeps its reader: nothing more is asked of it
        }
        sane_close(m_handle);
        m_handle = nullptr;
    }
    if (m_inited)
        sane_exit();
    m_inited = false;
}

int CSaneHostServer::Run() {
    void* frames = mmap(nullptr, CSaneWire::kFramesBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_framesFd, 0);
    if (frames == MAP_FAILED)
        return 1;
    m_frames = static_cast<uint8_t*>(frames);
    m_worker = std::thread([this] { Worker(); });
    m_worker.detach();
    std::thread([this] { Sender(); }).detach();
    CSaneWire request, answer;
    for (;;) {
        if (!request.Receive(m_control))
            break; // the library has gone
        int32_t op = 0;
        request.GetInt(&op);
        if (op == CSaneWire::kExit)
            break;
        answer.Clear();
        Answer(op, request, answer);
        if (!answer.Send(m_control))
            break;
    }
    Shutdown();
    return 0;
}
