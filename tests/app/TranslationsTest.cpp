// Qt's own texts in the program's language: standard buttons and the file and page set-up
// dialogs read Japanese once the program's translations are installed.
#include "app/QtTranslations.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// Holds kana or kanji: a Japanese text, not Qt's English one.
bool IsJapanese(const QString& text) {
    for (QChar c : text)
        if ((c.unicode() >= 0x3040 && c.unicode() <= 0x30FF) ||
            (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF))
            return true;
    return false;
}

} // namespace

TEST(Translations, QtsOwnStringsAreJapanese) {
    ASSERT_TRUE(InstallQtTranslations(*qApp));
    // A second start-up call installs nothing more.
    ASSERT_TRUE(InstallQtTranslations(*qApp));
    EXPECT_EQ(qApp->findChildren<QTranslator*>().size(), 1);

    QMessageBox box(QMessageBox::Question, QStringLiteral("Velmora v2.2"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    for (QMessageBox::StandardButton b :
         {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok, QMessageBox::Cancel}) {
        const QString text = box.button(b)->text();
        // "OK" stays "OK" in Japanese too.
        if (b != QMessageBox::Ok) {
            EXPECT_TRUE(IsJapanese(text)) << text.toStdString();
        }
    }

    QFileDialog open;
    open.setOption(QFileDialog::DontUseNativeDialog, true);
    open.setAcceptMode(QFileDialog::AcceptOpen);
    QFileDialog save;
    save.setOption(QFileDialog::DontUseNativeDialog, true);
    save.setAcceptMode(QFileDialog::AcceptSave);
    for (QFileDialog* dialog : {&open, &save}) {
        for (QFileDialog::DialogLabel label :
             {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::FileType, QFileDialog::Accept,
              QFileDialog::Reject}) {
            const QString text = dialog->labelText(label);
            EXPECT_TRUE(IsJapanese(text)) << int(label) << " " << text.toStdString();
        }
    }
    // Their titles ("Open", "Save As").
    EXPECT_TRUE(IsJapanese(open.windowTitle())) << open.windowTitle().toStdString();
    EXPECT_TRUE(IsJapanese(save.windowTitle())) << save.windowTitle().toStdString();

    // Texts of Qt's dialogs that Qt's own translation lacks: the print dialog's page choice, the
    // file dialog's folder type.
    EXPECT_TRUE(IsJapanese(QCoreApplication::translate("QPrintSettingsOutput", "Pages")));
    EXPECT_TRUE(IsJapanese(
        QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms")));
    // What Qt's translation has is still found there.
    EXPECT_TRUE(IsJapanese(QCoreApplication::translate("QPrintSettingsOutput", "Copies")));

    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    QPageSetupDialog setup(&printer);
    EXPECT_TRUE(IsJapanese(setup.windowTitle())) << setup.windowTitle().toStdString();
}
