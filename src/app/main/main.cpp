// Program entry: hands over to the application object.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Velmora v2.2"));
    w.resize(1024, 700);
    w.show();
    return app.exec();
}
