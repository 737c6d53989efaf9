// Saves what an X server's screen shows, whole or a part of it, to each file
// named on the command line; the file name's suffix picks the format (PNG for
// people, PPM for scripts that read pixels).
// Usage: screen-grab [--rect X Y W H] <file> [<file>...]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    int first = 1;
    QRect rect(0, 0, -1, -1);
    if (argc > 5 && std::strcmp(argv[1], "--rect") == 0)
    {
        rect = QRect(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
        first = 6;
    }
    if (first >= argc)
    {
        std::fprintf(stderr, "usage: screen-grab [--rect X Y W H] <file> [<file>...]\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot =
        screen ? screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()) : QPixmap();
    if (shot.isNull())
    {
        std::fprintf(stderr, "could not grab the screen; is an X server running?\n");
        return 1;
    }
    for (int i = first; i < argc; ++i)
    {
        if (!shot.save(QString::fromLocal8Bit(argv[i])))
        {
            std::fprintf(stderr, "could not save %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
