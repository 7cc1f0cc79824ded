#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Supplier Cleanse"));
    w.resize(962, 739);
    w.show();
    return app.exec();
}
