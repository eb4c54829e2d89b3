/*
 * Reads a scenario in JSON and passes it to the simulated device. ParseFile loads the text and
 * gives its folder to ParseText, which checks and stores the values in the scenario's members;
 * ApplyTo then pushes them through the device's setters. The helpers convert one JSON value each
 * and report a fault by throwing, with the path of the faulty key, and ParseText turns that into
 * false and a message. Parsing does not touch the device, so a scenario that fails to load changes
 * nothing there as long as ApplyTo is called after success alone.
 */
#include "praxsdrv/CSimScenario.h"

#include "praxsdrv/CSimDevice.h"
#include "praxsdrv/CSimSheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>
#include <stdexcept>

namespace {

// The names that a scripted result may carry. They are compared exactly, case included, and a name
// outside the list fails the load.
const char* const kFunctions[] = {
    "zscOpenMulti",      "zscClose",         "zscLockEx",         "zscUnLock",         "zscGetInformation",
    "zscGetModeParam",   "zscSetModeParam",  "zscGetActionParam", "zscSetActionParam", "zscGetWindowParam",
    "zscSetWindowParam", "zscSetScanParam",  "zscGetStatus",      "zscScanReady",      "zscScan",
    "zscRead",           "zscGetScanResult", "zscScanCancel",     "zscReScan",         "zscGetIITLastError",
    "zscFreeMemory"};

// A type of its own lets ParseText catch scenario faults alone; other exceptions, such as running
// out of memory, pass through to the caller.
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Builds messages such as "timing.busyPolls: a number is expected". The root object has an empty
// path, so its faults are given without the prefix. It never returns, which lets the converters go
// on without an else.
[[noreturn]] void Fail(const QString& where, const QString& what) {
    throw ScenarioError((where.isEmpty() ? what : where + ": " + what).toStdString());
}

// Since absent keys are simply skipped by the readers, a misspelt key would otherwise go unnoticed
// and leave its default in force. The first unknown key ends the load.
void CheckKeys(const QJsonObject& o, const QString& where, std::initializer_list<const char*> allowed) {
    QSet<QString> known;
    for (const char* k : allowed)
        known.insert(QString::fromLatin1(k));
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!known.contains(it.key()))
            Fail(where, QStringLiteral("unknown key \"%1\"").arg(it.key()));
    }
}

// The type is tested first because toObject answers an empty object for any other value, which
// would read as "no keys given". A missing key arrives as an undefined value and fails here too.
QJsonObject Object(const QJsonValue& v, const QString& where) {
    if (!v.isObject())
        Fail(where, QStringLiteral("an object is expected"));
    return v.toObject();
}

// Integers are JSON numbers or strings such as "0x3000000".
int64_t Integer(const QJsonValue& v, const QString& where, int64_t min, int64_t max) {
    int64_t value = 0;
    // Qt hands JSON numbers over as doubles, so 3.0 passes as 3 while 3.5 is refused by the
    // comparison with its floor.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d != std::floor(d))
            Fail(where, QStringLiteral("a whole number is expected"));
        // Range-check in double before converting: a value past int64_t's range has no
        // integer conversion at all.
        if (!(std::fabs(d) < 9.0e18))
            Fail(where, QStringLiteral("%1 is outside %2 .. %3").arg(d).arg(min).arg(max));
        value = int64_t(d);
    } else if (v.isString()) {
        bool ok = false;
        // Base 0 takes the base from the prefix: "0x3000000" gives 50331648, "12" gives 12, and a
        // leading zero means octal, so "010" gives 8. Blanks around the number are trimmed, and
        // text that does not fit in 64 bits clears ok.
        value = v.toString().trimmed().toLongLong(&ok, 0);
        if (!ok)
            Fail(where, QStringLiteral("\"%1\" is not a number").arg(v.toString()));
    } else {
        Fail(where, QStringLiteral("a number is expected"));
    }
    // Both limits are inclusive. Callers that narrow the answer to int rely on this check, as
    // their limits lie within the range of int.
    if (value < min || value > max)
        Fail(where, QStringLiteral("%1 is outside %2 .. %3").arg(value).arg(min).arg(max));
    return value;
}

// Unlike Integer, this takes no strings, so "210" in quotes is refused for a width.
double Real(const QJsonValue& v, const QString& where, double min, double max) {
    if (!v.isDouble())
        Fail(where, QStringLiteral("a number is expected"));
    const double d = v.toDouble();
    // Written as a negated range so that a NaN, for which each comparison is false, is refused as
    // well.
    if (!(d >= min && d <= max))
        Fail(where, QStringLiteral("%1 is outside %2 .. %3").arg(d).arg(min).arg(max));
    return d;
}

// No conversion from 0, 1 or "true" takes place: toBool would quietly answer false for them, so
// the type is tested first.
bool Boolean(const QJsonValue& v, const QString& where) {
    if (!v.isBool())
        Fail(where, QStringLiteral("true or false is expected"));
    return v.toBool();
}

// As toString answers an empty string for other types, the test is what makes a number or a
// missing key fail.
QString Text(const QJsonValue& v, const QString& where) {
    if (!v.isString())
        Fail(where, QStringLiteral("a string is expected"));
    return v.toString();
}

// A delay is a number of calls, or {"calls": n, "ms": m}.
praxssim::Delay DelayOf(const QJsonValue& v, const QString& where) {
    // Starts from the default delay and overwrites the parts given: 3 sets calls to 3 and leaves
    // ms alone, {"ms": 250} sets ms and leaves calls alone, and {} is accepted as the default.
    praxssim::Delay d;
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        CheckKeys(o, where, {"calls", "ms"});
        if (o.contains("calls"))
            d.calls = int(Integer(o["calls"], where + ".calls", 0, 1000000));
        if (o.contains("ms"))
            d.ms = Integer(o["ms"], where + ".ms", 0, 86400000);
    } else {
        d.calls = int(Integer(v, where, 0, 1000000));
    }
    return d;
}

// Fills one sheet description; a key that is absent keeps the default of SheetDescription. The
// where path, such as "sheets[2]", is extended for each key so that a message points at the exact
// value.
praxssim::SheetDescription SheetOf(const QJsonValue& v, const QString& where, const QString& baseDir) {
    const QJsonObject o = Object(v, where);
    CheckKeys(o, where,
              {"name", "widthMm", "lengthMm", "image", "imageDpi", "textLines", "ruleAngle", "specks",
               "redMarks", "greyRamp", "colourBars", "faults"});
    praxssim::SheetDescription s;
    if (o.contains("name"))
        s.name = Text(o["name"], where + ".name").toStdString();
    if (o.contains("widthMm"))
        s.widthMm = Real(o["widthMm"], where + ".widthMm", 10, 2000);
    if (o.contains("lengthMm"))
        s.lengthMm = Real(o["lengthMm"], where + ".lengthMm", 10, 6000);
    if (o.contains("image")) {
        QString path = Text(o["image"], where + ".image");
        // A relative image path is taken from the scenario's folder rather than the working
        // directory, so a scenario can be moved together with its images. The result is stored in
        // the byte encoding that the system uses for file names.
        if (QFileInfo(path).isRelative())
            path = QDir(baseDir).filePath(path);
        s.imagePath = QFile::encodeName(path).toStdString();
    }
    if (o.contains("imageDpi"))
        s.imageDpi = Real(o["imageDpi"], where + ".imageDpi", 10, 4800);
    praxssim::GeneratedContent& g = s.generate;
    if (o.contains("textLines"))
        g.textLines = int(Integer(o["textLines"], where + ".textLines", 0, 1000));
    if (o.contains("ruleAngle")) {
        // The presence of the key turns the rule on. An angle of 0 is therefore a rule without
        // slope, not the absence of one.
        g.rule = true;
        g.ruleAngleDeg = Real(o["ruleAngle"], where + ".ruleAngle", -45, 45);
    }
    if (o.contains("specks")) {
        // toArray would answer an empty list for a single number, so "specks": 5 is refused here
        // instead of being read as no specks.
        if (!o["specks"].isArray())
            Fail(where + ".specks", QStringLiteral("a list of sizes in pixels is expected"));
        const QJsonArray a = o["specks"].toArray();
        for (int i = 0; i < a.size(); ++i)
            g.speckSizesPx.push_back(
                int(Integer(a[i], QStringLiteral("%1.specks[%2]").arg(where).arg(i), 1, 200)));
    }
    if (o.contains("redMarks"))
        g.redMarks = int(Integer(o["redMarks"], where + ".redMarks", 0, 100));
    if (o.contains("greyRamp"))
        g.greyRamp = Boolean(o["greyRamp"], where + ".greyRamp");
    if (o.contains("colourBars"))
        g.colourBars = Boolean(o["colourBars"], where + ".colourBars");
    if (o.contains("faults")) {
        // Faults have a path and a key list of their own, so a bad value is reported as, for
        // example, "sheets[0].faults.jamAtBand". Keys that are left out keep the defaults of the
        // description.
        const QString fw = where + ".faults";
        const QJsonObject f = Object(o["faults"], fw);
        CheckKeys(f, fw,
                  {"jamAtBand", "tooLong", "sizeNotDetected", "tooWide", "dataLeftAtUnlock",
                   "lengthNeverReported", "endlessData"});
        if (f.contains("jamAtBand"))
            s.faults.jamAtBand = int(Integer(f["jamAtBand"], fw + ".jamAtBand", 0, 1000000));
        if (f.contains("tooLong"))
            s.faults.tooLong = Boolean(f["tooLong"], fw + ".tooLong");
        if (f.contains("sizeNotDetected"))
            s.faults.sizeNotDetected = Boolean(f["sizeNotDetected"], fw + ".sizeNotDetected");
        if (f.contains("tooWide"))
            s.faults.tooWide = Boolean(f["tooWide"], fw + ".tooWide");
        if (f.contains("dataLeftAtUnlock"))
            s.faults.dataLeftAtUnlock =
                int(Integer(f["dataLeftAtUnlock"], fw + ".dataLeftAtUnlock", 0, 1 << 30));
        if (f.contains("lengthNeverReported"))
            s.faults.lengthNeverReported = Boolean(f["lengthNeverReported"], fw + ".lengthNeverReported");
        if (f.contains("endlessData"))
            s.faults.endlessData = Boolean(f["endlessData"], fw + ".endlessData");
    }
    if (!s.imagePath.empty()) {
        // A trial load: the sheet is built, loaded and dropped, so that an unreadable image fails
        // the scenario with the sheet's path in the message rather than turning up during a scan.
        // Sheets without an image skip this.
        CSimSheet sheet(s);
        std::string error;
        if (!sheet.Load(&error))
            Fail(where, QString::fromStdString(error));
    }
    return s;
}

} // namespace

bool CSimScenario::ParseFile(const std::string& path, std::string* error) {
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        // The error pointer is optional here and in ParseText; the return value alone tells
        // success.
        if (error)
            *error = "cannot read the scenario file \"" + path + "\"";
        return false;
    }
    const QByteArray data = file.readAll();
    // The folder is made absolute, so relative paths in the scenario keep their meaning if the
    // working directory changes later.
    return ParseText(data.toStdString(), QFileInfo(file.fileName()).absolutePath().toStdString(), error);
}

// Values go straight into the members as they are read. When a later key fails, the earlier ones
// stay stored, so the object is fit for ApplyTo only after true. A second parse into the same
// object keeps values that the new text does not name, and adds its results to those already
// there.
bool CSimScenario::ParseText(const std::string& json, const std::string& baseDir, std::string* error) {
    try {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
        // A null document means that the text could not be parsed; the offset in the message
        // counts bytes from its start.
        if (doc.isNull())
            Fail(QString(), QStringLiteral("not valid JSON at offset %1: %2")
                                .arg(parseError.offset)
                                .arg(parseError.errorString()));
        // Valid JSON with an array at the top is still refused, since the sections are looked up
        // by key.
        if (!doc.isObject())
            Fail(QString(), QStringLiteral("the scenario must be a JSON object"));
        const QJsonObject root = doc.object();
        CheckKeys(root, QString(), {"device", "timing", "sheets", "refillOnOpen", "results", "traceFile"});
        const QString base = QString::fromStdString(baseDir);

        // Each section is optional, and so is each key in it: what is missing keeps the member's
        // present value.
        if (root.contains("device")) {
            const QString w = QStringLiteral("device");
            const QJsonObject d = Object(root["device"], w);
            CheckKeys(d, w,
                      {"name", "vendor", "product", "revision", "capability", "configuration", "pageMemoryMB",
                       "hddSizeMB", "baseResolution", "minResolution", "maxResolution", "maxWidth",
                       "maxLength", "manualStart", "unplugged", "copierWindow"});
            if (d.contains("name"))
                m_deviceName = Text(d["name"], w + ".name").toStdWString();
            if (d.contains("vendor"))
                m_info.vendor = Text(d["vendor"], w + ".vendor").toStdWString();
            if (d.contains("product"))
                m_info.product = Text(d["product"], w + ".product").toStdWString();
            if (d.contains("revision"))
                m_info.revision = Text(d["revision"], w + ".revision").toStdWString();
            // The upper limit of 255 confines the value to one byte; the wider settings below stop
            // at INT32_MAX, so the cast to int loses nothing. Flags may be given in hexadecimal as
            // strings, such as "0x10" for 16.
            if (d.contains("capability"))
                m_info.capability = int(Integer(d["capability"], w + ".capability", 0, 255));
            if (d.contains("configuration"))
                m_info.configuration = int(Integer(d["configuration"], w + ".configuration", 0, INT32_MAX));
            if (d.contains("pageMemoryMB"))
                m_info.pageMemoryMB = int(Integer(d["pageMemoryMB"], w + ".pageMemoryMB", 0, INT32_MAX));
            if (d.contains("hddSizeMB"))
                m_info.hddSizeMB = int(Integer(d["hddSizeMB"], w + ".hddSizeMB", 0, INT32_MAX));
            if (d.contains("baseResolution"))
                m_info.baseResolution = int(Integer(d["baseResolution"], w + ".baseResolution", 50, 2400));
            if (d.contains("minResolution"))
                m_info.minResolution = int(Integer(d["minResolution"], w + ".minResolution", 50, 2400));
            if (d.contains("maxResolution"))
                m_info.maxResolution = int(Integer(d["maxResolution"], w + ".maxResolution", 50, 2400));
            if (d.contains("maxWidth"))
                m_info.maxWidth = int(Integer(d["maxWidth"], w + ".maxWidth", 1, 1000000));
            if (d.contains("maxLength"))
                m_info.maxLength = int(Integer(d["maxLength"], w + ".maxLength", 1, 10000000));
            if (d.contains("manualStart"))
                m_manualStart = Boolean(d["manualStart"], w + ".manualStart");
            if (d.contains("unplugged"))
                m_unplugged = Boolean(d["unplugged"], w + ".unplugged");
            // A nested object with its own path and key list; giving the threshold alone leaves
            // the composition and the resolution as they are.
            if (d.contains("copierWindow")) {
                const QString cw = w + ".copierWindow";
                const QJsonObject c = Object(d["copierWindow"], cw);
                CheckKeys(c, cw, {"composition", "resolution", "threshold"});
                if (c.contains("composition"))
                    m_copier.composition = int(Integer(c["composition"], cw + ".composition", 0, 15));
                if (c.contains("resolution"))
                    m_copier.resolution = int(Integer(c["resolution"], cw + ".resolution", 50, 2400));
                if (c.contains("threshold"))
                    m_copier.threshold = int(Integer(c["threshold"], cw + ".threshold", 0, 255));
            }
        }

        if (root.contains("timing")) {
            const QString w = QStringLiteral("timing");
            const QJsonObject t = Object(root["timing"], w);
            CheckKeys(t, w,
                      {"busyPolls", "scanResultDelay", "readDelay", "paperFeedDelay", "scanStartDelay",
                       "windowBusy", "startButton", "idlePollPauseMs"});
            // This and idlePollPauseMs are plain whole numbers; the other timing keys go through
            // DelayOf and take either a count of calls or an object.
            if (t.contains("busyPolls"))
                m_timing.busyPolls = int(Integer(t["busyPolls"], w + ".busyPolls", 0, 1000000));
            if (t.contains("scanResultDelay"))
                m_timing.scanResultDelay = DelayOf(t["scanResultDelay"], w + ".scanResultDelay");
            if (t.contains("readDelay"))
                m_timing.readDelay = DelayOf(t["readDelay"], w + ".readDelay");
            if (t.contains("paperFeedDelay"))
                m_timing.paperFeedDelay = DelayOf(t["paperFeedDelay"], w + ".paperFeedDelay");
            if (t.contains("scanStartDelay"))
                m_timing.scanStartDelay = DelayOf(t["scanStartDelay"], w + ".scanStartDelay");
            if (t.contains("windowBusy"))
                m_timing.windowBusy = DelayOf(t["windowBusy"], w + ".windowBusy");
            if (t.contains("startButton"))
                m_timing.startButton = DelayOf(t["startButton"], w + ".startButton");
            if (t.contains("idlePollPauseMs"))
                m_timing.idlePollPauseMs =
                    int(Integer(t["idlePollPauseMs"], w + ".idlePollPauseMs", 0, 10000));
        }

        if (root.contains("sheets")) {
            if (!root["sheets"].isArray())
                Fail(QStringLiteral("sheets"), QStringLiteral("a list of sheets is expected"));
            const QJsonArray a = root["sheets"].toArray();
            // The list is gathered apart and stored once all its sheets have passed, so a fault in
            // the third sheet does not leave two behind. An empty array is stored too and means no
            // sheets, unlike a missing key, for which ApplyTo takes DefaultSheets.
            std::vector<praxssim::SheetDescription> sheets;
            for (int i = 0; i < a.size(); ++i)
                sheets.push_back(SheetOf(a[i], QStringLiteral("sheets[%1]").arg(i), base));
            m_sheets = sheets;
        }
        if (root.contains("refillOnOpen"))
            m_refillOnOpen = Boolean(root["refillOnOpen"], QStringLiteral("refillOnOpen"));

        if (root.contains("results")) {
            if (!root["results"].isArray())
                Fail(QStringLiteral("results"), QStringLiteral("a list of scripted results is expected"));
            const QJsonArray a = root["results"].toArray();
            for (int i = 0; i < a.size(); ++i) {
                const QString w = QStringLiteral("results[%1]").arg(i);
                const QJsonObject r = Object(a[i], w);
                CheckKeys(r, w, {"function", "call", "times", "result", "sense"});
                praxssim::ScriptedResult s;
                // The function has no separate test for presence: a missing key comes out
                // undefined and Text refuses it.
                s.function = Text(r["function"], w + ".function").toStdString();
                bool known = false;
                for (const char* f : kFunctions)
                    known = known || s.function == f;
                if (!known)
                    Fail(w + ".function", QStringLiteral("\"%1\" is not a driver function")
                                              .arg(QString::fromStdString(s.function)));
                // The result has to be spelled out, so that an entry without one is not read as
                // some default answer. The call, times and sense keys may be left out and then
                // keep the defaults of ScriptedResult.
                if (!r.contains("result"))
                    Fail(w, QStringLiteral("\"result\" is missing"));
                s.result = int(Integer(r["result"], w + ".result", INT32_MIN, INT32_MAX));
                if (r.contains("call"))
                    s.call = int(Integer(r["call"], w + ".call", 1, INT32_MAX));
                // Counts start at 1 here and for call, so 0 is refused; the result itself may be
                // any 32-bit value, negative ones included.
                if (r.contains("times"))
                    s.times = int(Integer(r["times"], w + ".times", 1, INT32_MAX));
                if (r.contains("sense"))
                    s.sense = int(Integer(r["sense"], w + ".sense", 0, INT32_MAX));
                // The entries keep the order of the file, and ApplyTo hands them over in that
                // order.
                m_results.push_back(s);
            }
        }
        if (root.contains("traceFile")) {
            QString path = Text(root["traceFile"], QStringLiteral("traceFile"));
            // Resolved against the same folder as the images. The path is only stored at this
            // point; no file is opened or created.
            if (QFileInfo(path).isRelative())
                path = QDir(base).filePath(path);
            m_traceFile = QFile::encodeName(path).toStdString();
        }
    } catch (const ScenarioError& e) {
        if (error)
            *error = e.what();
        return false;
    }
    return true;
}

// Hands over all settings, including those that the JSON did not name, so the scenario's own
// values replace what the device had. It calls neither Reset nor ClearScriptedResults, so a caller
// that wants to start from a known state has to do that first.
void CSimScenario::ApplyTo(CSimDevice& device) const {
    device.SetInformation(m_info);
    device.SetTiming(m_timing);
    device.SetCopierWindow(m_copier);
    device.SetDeviceName(m_deviceName);
    device.SetManualStartDefault(m_manualStart);
    device.SetUnplugged(m_unplugged);
    // The same list serves as the first feeder load and as the refill, so a refill brings back the
    // sheets the scenario began with. An empty list given on purpose is kept, because the test
    // asks whether m_sheets is set and not whether it holds any.
    const std::vector<praxssim::SheetDescription> sheets = m_sheets ? *m_sheets : praxssim::DefaultSheets();
    device.SetRefillSheets(sheets, m_refillOnOpen);
    device.SetFeeder(sheets);
    for (const praxssim::ScriptedResult& r : m_results)
        device.AddScriptedResult(r);
    device.SetTraceFile(m_traceFile);
}
