#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Tervan"));
    window.setWindowTitle(QStringLiteral("Tervan Version 1.0.0.18"));
    window.setStyleSheet(QStringLiteral("background:#333333;color:white;"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
