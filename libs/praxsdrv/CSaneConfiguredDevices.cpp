/*
 * Turns the text of escl.conf into device entries without contacting a scanner. Find walks the
 * folders from ConfigFolders, reads the first escl.conf that opens and passes its text to
 * FromEsclConf. That parser handles one trimmed line at a time, and both its one-line and its
 * section form end in Add, which filters URLs, splits the model and drops duplicates. Nothing is
 * kept between calls, so each Find sees the environment and files as they are then.
 */
#include "praxsdrv/CSaneConfiguredDevices.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The rest of a line after its first word, quotes taken off a quoted model name.
std::string Unquote(const std::string& s) {
    std::string t = Trim(s);
    // Text after the closing quote is dropped: "Maker X" spare gives Maker X. Without a closing
    // quote the text stays as it is, opening quote included.
    if (t.size() >= 2 && t.front() == '"') {
        const size_t close = t.find('"', 1);
        if (close != std::string::npos)
            return t.substr(1, close - 1);
    }
    return t;
}

bool IsScannerUrl(const std::string& url) {
    // rfind with position 0 can match only at the start, so this is a case-sensitive prefix test.
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("unix:", 0) == 0;
}

void Add(std::vector<praxssane::DeviceEntry>* out, const std::string& url, const std::string& model) {
    if (!IsScannerUrl(url))
        return;
    praxssane::DeviceEntry e;
    e.name = "escl:" + url;
    // "Maker Model ..." as written: the first word is taken for the vendor.
    const size_t space = model.find(' ');
    // "Maker X 100" gives vendor "Maker" and model "X 100"; a single word is all model and leaves
    // the vendor empty.
    if (space != std::string::npos) {
        e.vendor = model.substr(0, space);
        e.model = Trim(model.substr(space + 1));
    } else {
        e.model = model;
    }
    e.type = "flatbed scanner";
    // The first entry of a name wins, so a later duplicate does not change its vendor or model.
    for (const praxssane::DeviceEntry& d : *out)
        if (d.name == e.name)
            return;
    out->push_back(e);
}

} // namespace

std::vector<praxssane::DeviceEntry> CSaneConfiguredDevices::FromEsclConf(const std::string& text) {
    std::vector<praxssane::DeviceEntry> out;
    std::istringstream in(text);
    std::string line;
    // A [device] section: its values gather until the next section or the end.
    bool inSection = false;
    std::string type, ip, port, model;
    // Must run before a new section or device line is taken, since it also clears the gathered
    // values. A section lacking ip or port yields nothing; a missing type counts as http.
    const auto endSection = [&] {
        if (inSection && !ip.empty() && !port.empty())
            Add(&out, (type.empty() ? std::string("http") : type) + "://" + ip + ":" + port, model);
        inSection = false;
        type.clear();
        ip.clear();
        port.clear();
        model.clear();
    };
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line == "[device]") {
            endSection();
            inSection = true;
            continue;
        }
        const size_t space = line.find_first_of(" \t");
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : Trim(line.substr(space));
        if (key == "device") {
            // The open section ends here, so type, ip, port or model lines after this one are
            // ignored until the next [device].
            endSection();
            const size_t urlEnd = value.find_first_of(" \t");
            const std::string url = value.substr(0, urlEnd);
            Add(&out, url, urlEnd == std::string::npos ? std::string() : Unquote(value.substr(urlEnd)));
        } else if (inSection && key == "type") {
            type = value;
        } else if (inSection && key == "ip") {
            ip = value;
        } else if (inSection && key == "port") {
            port = value;
        } else if (inSection && key == "model") {
            model = Unquote(value);
        }
    }
    // The last section has no following header to close it.
    endSection();
    return out;
}

std::vector<std::string> CSaneConfiguredDevices::ConfigFolders() {
    std::vector<std::string> folders;
    const char* env = std::getenv("SANE_CONFIG_DIR");
    const std::string dirs = env ? env : "";
    // "/a::/b:" gives /a, /b, /etc/sane.d: empty parts are skipped, and the trailing colon adds
    // the default last.
    bool withDefault = dirs.empty() || dirs.back() == ':';
    size_t at = 0;
    while (at < dirs.size()) {
        const size_t colon = dirs.find(':', at);
        const std::string d = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (!d.empty())
            folders.push_back(d);
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (withDefault)
        folders.push_back("/etc/sane.d");
    return folders;
}

std::vector<praxssane::DeviceEntry> CSaneConfiguredDevices::Find() {
    // SANE reads the first of the folders that holds the file.
    for (const std::string& folder : ConfigFolders()) {
        std::ifstream f(folder + "/escl.conf");
        if (!f)
            continue;
        std::ostringstream text;
        text << f.rdbuf();
        // Returns even when this file names no device; later folders are not merged in.
        return FromEsclConf(text.str());
    }
    return {};
}
