#include "app/Application.h"
#include "app/Windows.h"
#include "controls/WindowPlacement.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);

    // The five windows, alive until the program ends. The first is the main window; the
    // others stay hidden until a command shows them.
    TStartupWindows windows;
    CenterOnScreen(&windows.principal);
    windows.principal.show();
    return app.exec();
}
