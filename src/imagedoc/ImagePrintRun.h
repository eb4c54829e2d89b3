#pragma once

class CViewTIFF;
class CCustomPrintDlg;
class QPrinter;

// The print sequence of an image view (prepare, begin, each page, end) and its print preview.
class CImagePrintRun {
public:
    // Page range and dialog choices offered for the view's document and selection.
    struct Range {
        int minPage = 1;
        int maxPage = 1;
        bool pageNumbers = false; // the dialog opens on the page range
        bool selection = false;   // the dialog opens on "選択した範囲"
    };

    // The print command: with the dialog, or without it for a command-line print (on a named
    // printer when the command line gave one).
    static void FilePrint(CViewTIFF& view);
    // The print preview of the current page; message 61705 when it cannot be shown.
    static void FilePrintPreview(CViewTIFF& view);

    // The range and the dialog's initial choice; applied to the dialog when one is given.
    static Range PreparePrinting(const CViewTIFF& view, bool preview, CCustomPrintDlg* dialog);
    static void BeginPrinting(bool preview);
    static void EndPrinting(bool preview);
    // The end of a preview: the print state ends and the document window is laid out anew.
    static void EndPrintPreview(CViewTIFF& view);
    // Draws the preview page on the preview's printer.
    static void PrintPreviewPage(const CViewTIFF& view, QPrinter& printer);
};
