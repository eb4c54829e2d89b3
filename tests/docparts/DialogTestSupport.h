#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QWidget>

// Drives the early image-document dialogs as a person would.
namespace dialogtest {

inline void ShowActive(QWidget* w) {
    w->show();
    QApplication::setActiveWindow(w);
    QApplication::processEvents();
}

// Types text key by key, each key carrying its character (so any script can be typed).
inline void TypeText(QWidget* w, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, n);
        i += n - 1;
        const int key = ch.size() == 1 && ch.at(0).unicode() < 128 ? int(ch.at(0).toUpper().unicode())
                                                                   : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, ch);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, ch);
        QApplication::sendEvent(w, &release);
    }
}

inline void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    TypeText(edit, text);
}

// Clicks a button; check boxes and radio buttons on their indicator.
inline void Click(QAbstractButton* button) {
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
    else
        QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
}

template <typename T> T* Ctl(const QWidget* w, int id) {
    return w->findChild<T*>(QStringLiteral("ctl%1").arg(id));
}

} // namespace dialogtest
