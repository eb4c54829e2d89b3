#pragma once

#include "outputcore/OutputRecords.h"

#include <QByteArray>
#include <QString>

// The XML job ticket that the colour printing server reads beside each page file of a hot folder.

// The ticket of a job: UTF-8 without byte-order mark, a line feed after every line but the last
// ("</qzjobinfo>"). `mainFile` is the page file's name in the hot folder (no folder). Values are
// taken from the job (owner, copies) and its hot-folder part (colour mode, intent, media, ink
// economy, stacker, RIP media name); the collate and reverse lines are written only for a job
// whose `collateLines` flag is set. Characters XML 1.0 does not allow (control characters but
// tab, line feed and carriage return; lone surrogates; U+FFFE and U+FFFF) are left out of values,
// and "&", "<" and ">" are escaped, so the ticket is always well-formed XML.
QByteArray BuildJobTicket(const ftpQueryList& job, const QString& mainFile);

// The text without the characters XML 1.0 does not allow.
QString XmlAllowedText(const QString& text);

// The five additional elements, one line each, from section "XML" of "additional.ini" in the
// user data folder (read as UTF-8, else as CP932); a missing key or file gives the key's default:
// rotation "Auto", ignorepapermargins "On", justification "Center", ifoffline "Wait", ifmismatch
// "Block".
QString GetAdditionalTicketElements();

// The value of a key of an INI text as the system's profile reader gives it: section and key
// compared without case, blanks around them dropped, a value in matching quotes unquoted, at most
// 255 characters; `fallback` when there is no such key.
QString ReadIniValue(const QString& text, const QString& section, const QString& key,
                     const QString& fallback);

// The calibration's test-chart ticket for the chart file `mainFile` (no folder): owner, copies 1,
// colour mode "RGB", intent "RelativeColorimetric", the media type of a paper index ("Bond",
// "Coated", "Glossy", "Tracing", "Film4GA", "Film4CAD"; any other index "Bond"), media source
// "Auto" and the additional elements. UTF-8 without byte-order mark, every line ending in CR LF,
// values escaped as in BuildJobTicket.
QByteArray BuildTestChartTicketText(const QString& mainFile, const QString& owner, int paperType);

// The owner written into the calibration's test-chart ticket: the application's current owner
// name (empty without an application).
QString GetTicketOwnerName();
