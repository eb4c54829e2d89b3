/*
 * Builds the settings record of a CSV job and turns it into and out of its file image. The
 * constructor gives a valid default record, ToImage copies the plain fields behind a zero header
 * word, and FromImage lays the bytes it gets over a default record and passes the result through
 * Sanitize. After Sanitize the order tables can be used as array indexes without a further range
 * check, so code that fills the fields by other means should call it too.
 */
#include "csvcore/CcsvtempleteRec.h"

#include "base/RecordTextFields.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cstring>

// The record's text arrays are the widths the edits and stores work with.
static_assert(sizeof(tag_csvtempleteRec::m_joinString) == TextFieldCapacity(TextField::TemplateJoinString));
static_assert(sizeof(tag_csvtempleteRec::m_resultExtension) ==
              TextFieldCapacity(TextField::TemplateExtension));
static_assert(sizeof(tag_csvtempleteRec::m_separator) == TextFieldCapacity(TextField::TemplateSeparator));
static_assert(sizeof(tag_csvtempleteRec::m_templateName) == TextFieldCapacity(TextField::TemplateName));
static_assert(sizeof(tag_csvtempleteRec::m_textBefore) == TextFieldCapacity(TextField::TemplateTextBefore));
static_assert(sizeof(tag_csvtempleteRec::m_textAfter) == TextFieldCapacity(TextField::TemplateTextAfter));

namespace {

void IdentityOrder(int32_t (&order)[kCsvColumns]) {
    for (int p = 0; p < kCsvColumns; ++p)
        order[p] = p;
}

// A stored order is used only when it names every column exactly once.
void CheckOrder(int32_t (&order)[kCsvColumns]) {
    bool seen[kCsvColumns] = {};
    for (int32_t c : order) {
        // The range test has to come first, as c then indexes seen. No search for missing columns
        // is needed: 256 entries in range without a repeat must name them all. A table that begins
        // 0, 0 fails at its second entry and becomes the identity.
        if (c < 0 || c >= kCsvColumns || seen[c]) {
            IdentityOrder(order);
            return;
        }
        seen[c] = true;
    }
}

void CheckFlags(int32_t (&flags)[kCsvColumns]) {
    for (int32_t& f : flags)
        f = f != 0 ? 1 : 0;
}

int32_t Flag(int32_t v) {
    return v != 0 ? 1 : 0;
}

} // namespace

CcsvtempleteRec::CcsvtempleteRec() {
    // Clears the plain base part only. The class has a virtual destructor, so zeroing the whole
    // object would also wipe its hidden vtable pointer.
    std::memset(static_cast<tag_csvtempleteRec*>(this), 0, sizeof(tag_csvtempleteRec));
    m_tag = kCsvTemplateTag;
    m_recordVersion = 1;
    IdentityOrder(m_saveNameColumnOrder);
    IdentityOrder(m_progressColumnOrder);
    IdentityOrder(m_resultColumnOrder);
    m_makeResultFile = 1;
    m_resultSaveName = 1;
    m_resultLabel = 1;
    m_resultPerScanFile = 1;
}

QByteArray CcsvtempleteRec::ToImage() const {
    csvtempleteImage image;
    image.m_objectHeader = 0;
    // The assignment copies just the plain base, which keeps the vtable pointer out of the file.
    image.m_rec = *this;
    return QByteArray(reinterpret_cast<const char*>(&image), sizeof image);
}

bool CcsvtempleteRec::FromImage(const QByteArray& bytes) {
    // Read into a plain image that starts from the constructed values, so that a short image
    // keeps them for the fields it does not reach.
    csvtempleteImage image;
    image.m_objectHeader = 0;
    image.m_rec = CcsvtempleteRec();
    // The smaller size wins. An image of 100 bytes sets the header word, tag, version and the
    // first 22 entries of the first order table (bytes 12 to 99); bytes after the 6684th are
    // ignored.
    std::memcpy(&image, bytes.constData(), std::min<size_t>(size_t(bytes.size()), sizeof image));
    static_cast<tag_csvtempleteRec&>(*this) = image.m_rec;
    // Eight bytes are the header word and the tag. The constructed record already carries the tag,
    // so without the size test a shorter image would count as tagged.
    const bool tagged = bytes.size() >= 8 && m_tag == kCsvTemplateTag;
    Sanitize();
    return tagged;
}

void CcsvtempleteRec::Sanitize() {
    CheckOrder(m_saveNameColumnOrder);
    CheckOrder(m_progressColumnOrder);
    CheckOrder(m_resultColumnOrder);
    CheckFlags(m_saveNameColumnUsed);
    CheckFlags(m_progressColumnUsed);
    CheckFlags(m_resultColumnUsed);
    for (int32_t* f : {&m_makeResultFile, &m_resultSaveName, &m_resultLabel, &m_resultPerScanFile,
                       &m_skipFirstLine, &m_autoSaveName, &m_addText})
        *f = Flag(*f);
    // There is no upper limit here, since the record does not know how many label files exist;
    // BuildLabelLine checks that end.
    m_labelIndex = std::max<int32_t>(m_labelIndex, 0);
    if (m_saveNamePosition != 0 && m_saveNamePosition != 1)
        m_saveNamePosition = 0;
    if (m_addTextColumn < 0 || m_addTextColumn >= kCsvColumns)
        m_addTextColumn = 0;
    TerminateFixed(m_joinString);
    TerminateFixed(m_resultExtension);
    TerminateFixed(m_separator);
    TerminateFixed(m_templateName);
    TerminateFixed(m_textBefore);
    TerminateFixed(m_textAfter);
}
