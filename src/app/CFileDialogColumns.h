#pragma once

#include <QObject>

class QApplication;
class QFileDialog;

// Qt's own file dialogs show their detail columns whole: once a folder is read, the size, type
// and date columns are as wide as their longest entry and the name column takes at least its
// own; the user still drags the borders.
class CFileDialogColumns : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Watches every file dialog the application shows from now on.
    static void Install(QApplication& app);
    // Fits the detail columns of the dialog to what they show now.
    static void Fit(QFileDialog* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
