/*
 * Assembles the six wizard pages around one shared working state and keeps the window's size and
 * position. Each page gets the wizard itself and through it that state. A page change ends in
 * OnPageChanged, which tells the new page that it is active, and both finishing and cancelling
 * leave through done.
 */
#include "csvjob/CCSVWizard.h"

#include "csvjob/CWizPP1.h"
#include "csvjob/CWizPP2.h"
#include "csvjob/CWizPP2_1.h"
#include "csvjob/CWizPP3.h"
#include "csvjob/CWizPP4.h"
#include "csvjob/CWizPP5.h"
#include "platform/MessageBox.h"
#include "platform/WindowStateStore.h"

namespace {
const QString kGeometryKey = QStringLiteral("wizposinfo");
}

CCSVWizard::CCSVWizard(const CsvWizardSettings& settings, QWidget* parent)
    : QWizard(parent), CCSVWizardState(settings) {
    // The state's own questions use this as their parent. They read it when they are asked, so
    // setting it after the base constructor is early enough.
    m_dialogParent = this;
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::NoCancelButton, false);
    setSizeGripEnabled(true);
    m_page1 = new CWizPP1(this);
    m_page2 = new CWizPP2(this);
    m_page3 = new CWizPP2_1(this);
    m_page4 = new CWizPP3(this);
    m_page5 = new CWizPP4(this);
    m_page6 = new CWizPP5(this);
    setPage(Page1, m_page1);
    setPage(Page2, m_page2);
    setPage(Page3, m_page3);
    setPage(Page4, m_page4);
    setPage(Page5, m_page5);
    setPage(Page6, m_page6);
    // Connected before the wizard is first shown, so the start page gets its OnSetActive too.
    connect(this, &QWizard::currentIdChanged, this, &CCSVWizard::OnPageChanged);
    resize(640, 520);
    // Comes after resize, so that stored geometry takes the place of the default size.
    CWindowStateStore(kGeometryKey).RestoreGeometry(this);
}

CCSVWizard::~CCSVWizard() = default;

void CCSVWizard::OnPageChanged(int id) {
    // The id is -1 when there is no current page; page() then gives null, and so does the cast.
    if (auto* p = qobject_cast<CWizPage*>(page(id)))
        p->OnSetActive();
}

void CCSVWizard::reject() {
    // The second button, No, is the default, so a stray Enter keeps the wizard open.
    if (AppMessageBoxId(3000, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    // The base call ends in done, so the geometry is saved on cancel as well.
    QWizard::reject();
}

void CCSVWizard::done(int result) {
    CWindowStateStore(kGeometryKey).SaveGeometry(this);
    QWizard::done(result);
}
