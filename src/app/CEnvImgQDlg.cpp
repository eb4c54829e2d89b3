/*
 * Lets the user edit eight on/off flags, one per kind of original, and two streak reduction
 * levels. The constructor copies the caller's values into the public members and sets the widgets
 * from them; accept() writes the widgets back into those members. The caller reads them after
 * exec() and does the storing itself, so a cancelled dialog changes nothing.
 */
#include "app/CEnvImgQDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

CEnvImgQDlg::CEnvImgQDlg(const int (&filterTypes)[8], int dotRemovalBR, int dotRemovalGC, QWidget* parent)
    : QDialog(parent), m_dotRemovalBR(dotRemovalBR), m_dotRemovalGC(dotRemovalGC) {
    std::copy(std::begin(filterTypes), std::end(filterTypes), m_filterTypes);
    setWindowTitle(QStringLiteral("細線の処理・ゴミ筋軽減設定"));
    auto* layout = new QVBoxLayout(this);
    auto* thin = new QGroupBox(QStringLiteral("細線の処理設定"), this);
    auto* grid = new QGridLayout(thin);
    grid->addWidget(new QLabel(QStringLiteral("--原稿の画質--"), thin), 0, 0);
    static const char* const kTypes[8] = {"文字線画",   "文字写真",     "印刷写真", "印画紙写真",
                                          "青焼き原稿", "濃度ムラ原稿", "透過原稿", "濃い地色"};
    for (int i = 0; i < 8; ++i) {
        grid->addWidget(new QLabel(QString::fromUtf8(kTypes[i]), thin), i + 1, 0);
        m_checks[i] = new QCheckBox(QStringLiteral("強調する"), thin);
        // Names run from ctl1054 to ctl1061 (1054 + 7); the two combos below follow on with
        // ctl1062 and ctl1063.
        m_checks[i]->setObjectName(QStringLiteral("ctl%1").arg(1054 + i));
        // Any value but 0 counts as checked; accept() writes back exactly 1 or 0.
        m_checks[i]->setChecked(m_filterTypes[i] != 0);
        grid->addWidget(m_checks[i], i + 1, 1);
    }
    layout->addWidget(thin);
    auto* dots = new QGroupBox(QStringLiteral("ゴミ筋軽減処理設定"), this);
    auto* dotGrid = new QGridLayout(dots);
    const QStringList levels = {QStringLiteral("しない"), QStringLiteral("弱"), QStringLiteral("強")};
    m_br = new QComboBox(dots);
    m_br->setObjectName(QStringLiteral("ctl1062"));
    m_br->addItems(levels);
    // The level is the list index itself: 0 is しない, 1 is 弱, 2 is 強.
    m_br->setCurrentIndex(m_dotRemovalBR);
    m_gc = new QComboBox(dots);
    m_gc->setObjectName(QStringLiteral("ctl1063"));
    m_gc->addItems(levels);
    m_gc->setCurrentIndex(m_dotRemovalGC);
    dotGrid->addWidget(new QLabel(QStringLiteral("フルカラー以外"), dots), 0, 0);
    dotGrid->addWidget(m_br, 0, 1);
    dotGrid->addWidget(new QLabel(QStringLiteral("フルカラー"), dots), 1, 0);
    dotGrid->addWidget(m_gc, 1, 1);
    layout->addWidget(dots);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CEnvImgQDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CEnvImgQDlg::reject);
    layout->addWidget(buttons);
}

// The members must be filled before QDialog::accept() ends exec(), because the caller reads them
// right after it.
void CEnvImgQDlg::accept() {
    for (int i = 0; i < 8; ++i)
        m_filterTypes[i] = m_checks[i]->isChecked() ? 1 : 0;
    m_dotRemovalBR = m_br->currentIndex();
    m_dotRemovalGC = m_gc->currentIndex();
    QDialog::accept();
}
