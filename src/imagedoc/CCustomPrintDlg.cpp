/*
 * Puts a margins tab with the shrink check box into the system print dialog, seeds it from the
 * print host and writes user clicks back there; Run executes the dialog or hands it to an
 * installed runner.
 */
#include "imagedoc/CCustomPrintDlg.h"

#include "imagedoc/ImagePrintHost.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

namespace {

// A function-local static is built on first use, whatever the order in which static objects are
// initialised.
CCustomPrintDlg::Runner& RunnerOverride() {
    static CCustomPrintDlg::Runner runner;
    return runner;
}

} // namespace

CCustomPrintDlg::CCustomPrintDlg(QPrinter* printer, QWidget* parent) : QPrintDialog(printer, parent) {
    auto* page = new QWidget;
    page->setWindowTitle(QStringLiteral("余白"));
    auto* group = new QGroupBox(QStringLiteral("余白"), page);
    m_shrink = new QCheckBox(QStringLiteral("印刷可能な領域に縮小する"), group);
    m_shrink->setObjectName(QStringLiteral("1017"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_shrink);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    layout->addStretch(1);
    IImagePrintHost* host = ImagePrintHost();
    // Without a host the box starts checked, and clicks then change only the box.
    m_shrink->setChecked(host ? host->ShrinkPrint() : true);
    // clicked follows user action alone, so setChecked in code does not write to the host.
    connect(m_shrink, &QCheckBox::clicked, this, [this] {
        if (IImagePrintHost* h = ImagePrintHost())
            h->SetShrinkPrint(m_shrink->isChecked());
    });
    setOptionTabs({page});
}

int CCustomPrintDlg::Run() {
    if (const Runner& runner = RunnerOverride())
        return runner(*this);
    return exec();
}

void CCustomPrintDlg::SetRunnerForTest(Runner runner) {
    RunnerOverride() = std::move(runner);
}
