// Writes the language table from its translators' source:
//     translation-table <translation-source.txt> <translation.csv>
#include "tools/translation-table/TranslationSource.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    // The program name counts as the first argument, so two paths make three.
    if (args.size() != 3) {
        err << "usage: translation-table <source.txt> <table.csv>\n";
        return 2;
    }

    QFile source(args.at(1));
    if (!source.open(QIODevice::ReadOnly)) {
        err << "cannot read " << args.at(1) << "\n";
        return 1;
    }
    QVector<QStringList> rows;
    QString error;
    // Parsing finishes before the output is opened, so an error in the source leaves an existing
    // table untouched.
    if (!TranslationSource::Parse(source.readAll(), rows, &error)) {
        err << args.at(1) << ": " << error << "\n";
        return 1;
    }

    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // write keeps the previous table whole. Without the commit call nothing would appear at the
    // target.
    QSaveFile table(args.at(2));
    if (!table.open(QIODevice::WriteOnly) || table.write(TranslationSource::BuildTable(rows)) < 0 || !table.commit()) {
        err << "cannot write " << args.at(2) << "\n";
        return 1;
    }
    return 0;
}
