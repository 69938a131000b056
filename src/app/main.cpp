#include "app/FirstWindow.h"
#include "model/NoteStore.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Narvelo"));
    QApplication::setStyle(QStringLiteral("Fusion"));

    NoteStore store;
    Note *note = store.loadOrCreate();
    FirstWindow window(store, *note);
    QObject::connect(&app, &QApplication::aboutToQuit, &window, &FirstWindow::quit);
    window.show();
    return app.exec();
}
