#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Windows.h"
#include "controls/WindowPlacement.h"
#include <QTimer>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    // Qt has taken its own options out of the arguments by now.
    const QString picture = CommandLinePicture(app.arguments().mid(1));

    // The five windows, alive until the program ends. The first is the main window; the
    // others stay hidden until a command shows them.
    TStartupWindows windows;
    CenterOnScreen(&windows.principal);
    windows.principal.show();
    // A file given by the file manager or the shell opens once the window is up, so that
    // an error box has the window behind it.
    if (!picture.isEmpty())
        QTimer::singleShot(0, &windows.principal, [&] { OpenCommandLinePicture(windows.principal, picture); });
    return app.exec();
}
