#pragma once

#include <QEvent>
#include <QObject>

// Counts the events of one type that the objects it is installed on receive.
class EventCounter : public QObject {
public:
    explicit EventCounter(QEvent::Type type) : m_type(type) {}
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QEvent::Type m_type;
};
