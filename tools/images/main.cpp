// Writes the built-in images into a folder:
//     setup-images <folder>
#include "tools/images/SetupImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    // The program's own name counts as an argument, so one folder makes two.
    if (args.size() != 2) {
        err << "usage: setup-images <folder>\n";
        return 2;
    }
    const QDir dir(args.at(1));
    // Creates missing parents too, and succeeds when the folder already exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        err << "cannot create " << args.at(1) << "\n";
        return 1;
    }
    // Stops at the first failure; images written before it stay in the folder.
    for (const SetupImages::NamedImage &named : SetupImages::All()) {
        if (!named.image.save(dir.filePath(named.fileName), "PNG")) {
            err << "cannot write " << dir.filePath(named.fileName) << "\n";
            return 1;
        }
    }
    QVector<QImage> icons;
    for (const int size : SetupImages::ProgramIconSizes)
        icons << SetupImages::ProgramIcon(size);
    QSaveFile icon(dir.filePath(QLatin1String(SetupImages::ProgramIconFile)));
    const QByteArray bytes = SetupImages::IconFile(icons);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves an earlier icon as it was.
    if (!icon.open(QIODevice::WriteOnly) || icon.write(bytes) != bytes.size() || !icon.commit()) {
        err << "cannot write " << icon.fileName() << "\n";
        return 1;
    }
    return 0;
}
