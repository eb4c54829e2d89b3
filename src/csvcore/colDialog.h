#pragma once

#include <QDialog>
#include <QStringList>

class CMyListCtrl;
class QLineEdit;
class QPushButton;

// Chooses the column of a CSV file-name list that holds the file names and the line at which
// reading starts. It works on the lines of the open file: the shown line's fields are listed one
// per row; a click on a row sets the column. On OK the reader position (m_nextLine) is the start
// line, so the caller's next read returns it; Cancel hands over nothing.
class colDialog : public QDialog {
    Q_OBJECT
public:
    colDialog(const QStringList& fileLines, QWidget* parent = nullptr);

    int m_column = 1; // the chosen column, counted from 1
    QString m_line;   // the line read last
    int m_fieldCount = 0;
    int m_startLine = 1; // counted from 1
    int m_nextLine = 0;  // zero-based index of the line the next read returns

    // Runs the dialog on a file's lines; true on OK with the column and the zero-based first row.
    static bool Choose(QWidget* parent, const QStringList& fileLines, int& column, int& firstRow);

    void OnStartLineChanged();
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FillList();
    // Rewinds and reads count lines; the last one read goes to m_line. Returns how many were read.
    int ReadLines(int count);

    QStringList m_file;
    CMyListCtrl* m_list;
    QLineEdit* m_startEdit;
    QPushButton* m_ok;
    bool m_initialised = false;
};
