#pragma once

#include "platform/TextCodec.h"

#include <QString>
#include <array>
#include <cstddef>
#include <cstring>

// Every text field of the program's fixed-layout records, with its width: the bytes of its
// character array, one of them the terminating zero. Texts are stored as UTF-8, so a Japanese
// character takes three of those bytes. Each record's source checks its arrays against this
// table, and the edits that feed a field limit their input by it: what the user can type is what
// the record stores, never a text cut without a word.
enum class TextField {
    LprServer,          // divFTPserverList::serverName
    LprAlias,           // divFTPserverList::aliasName
    LprQueue,           // divFTPserverList::queueName
    HotFolderPath,      // hotFolderServerList::serverPath
    HotFolderProfile,   // hotFolderServerList::iccfilename (a profile or RIP media name)
    HotFolderAlias,     // hotFolderServerList::aliasname
    PrintSheetFolder,   // pjSheetFolderList::folderPath
    JobFileToSend,      // ftpQueryList::fileToSend
    JobNamePath,        // ftpQueryList::namePath
    JobOwner,           // ftpQueryList::ownerName
    StampFont,          // StringPatternRec::fontName
    StampText,          // StringPatternRec::fixedText
    TemplateJoinString, // tag_csvtempleteRec::m_joinString
    TemplateExtension,  // tag_csvtempleteRec::m_resultExtension
    TemplateSeparator,  // tag_csvtempleteRec::m_separator
    TemplateName,       // tag_csvtempleteRec::m_templateName
    TemplateTextBefore, // tag_csvtempleteRec::m_textBefore
    TemplateTextAfter,  // tag_csvtempleteRec::m_textAfter
    SaveFolder,         // m_saveFolder of the scan parameter blocks
    Count
};

struct TextFieldWidth {
    TextField field;
    const char* name; // record and field, for messages and test output
    size_t capacity;  // bytes of the array, the terminating zero included
};

inline constexpr std::array<TextFieldWidth, size_t(TextField::Count)> kTextFieldWidths{{
    {TextField::LprServer, "divFTPserverList.serverName", 64},
    {TextField::LprAlias, "divFTPserverList.aliasName", 64},
    {TextField::LprQueue, "divFTPserverList.queueName", 64},
    {TextField::HotFolderPath, "hotFolderServerList.serverPath", 130},
    {TextField::HotFolderProfile, "hotFolderServerList.iccfilename", 64},
    {TextField::HotFolderAlias, "hotFolderServerList.aliasname", 64},
    {TextField::PrintSheetFolder, "pjSheetFolderList.folderPath", 262},
    {TextField::JobFileToSend, "ftpQueryList.fileToSend", 260},
    {TextField::JobNamePath, "ftpQueryList.namePath", 260},
    {TextField::JobOwner, "ftpQueryList.ownerName", 40},
    {TextField::StampFont, "StringPatternRec.fontName", 64},
    {TextField::StampText, "StringPatternRec.fixedText", 64},
    {TextField::TemplateJoinString, "tag_csvtempleteRec.m_joinString", 8},
    {TextField::TemplateExtension, "tag_csvtempleteRec.m_resultExtension", 8},
    {TextField::TemplateSeparator, "tag_csvtempleteRec.m_separator", 8},
    {TextField::TemplateName, "tag_csvtempleteRec.m_templateName", 64},
    {TextField::TemplateTextBefore, "tag_csvtempleteRec.m_textBefore", 64},
    {TextField::TemplateTextAfter, "tag_csvtempleteRec.m_textAfter", 64},
    {TextField::SaveFolder, "tagScanParamBlock.m_saveFolder", 260},
}};

constexpr bool TextFieldTableInOrder() {
    for (size_t i = 0; i < kTextFieldWidths.size(); ++i)
        if (size_t(kTextFieldWidths[i].field) != i)
            return false;
    return true;
}
static_assert(TextFieldTableInOrder());

// The size of the field's array.
constexpr size_t TextFieldCapacity(TextField field) {
    return kTextFieldWidths[size_t(field)].capacity;
}
// The most text bytes the field holds.
constexpr qsizetype TextFieldBytes(TextField field) {
    return FixedTextBytes(TextFieldCapacity(field));
}
// True when the text fits the field whole.
bool FitsTextField(TextField field, const QString& text);
// What the field holds for that text: the text itself when it fits, else the text cut at a
// character boundary (the form a cut value of an older settings file takes). Comparisons with a
// stored field (duplicates, names in use) are made on this form.
QString StoredTextForm(TextField field, const QString& text);

// Writes the text whole into the field's array, the bytes after it zero. A text that does not fit
// is not stored: false, and the array is left as it was.
template <TextField F, size_t N> bool StoreTextField(char (&dest)[N], const QString& text) {
    static_assert(N == TextFieldCapacity(F), "the array is not that field");
    if (!FitsTextField(F, text))
        return false;
    std::memset(dest, 0, N);
    return CopyToFixed(dest, text);
}
// The field's text.
template <TextField F, size_t N> QString ReadTextField(const char (&src)[N]) {
    static_assert(N == TextFieldCapacity(F), "the array is not that field");
    return FromFixed(src);
}
